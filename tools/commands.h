// The subcommands of the quelmarn tool. Each returns the process exit status;
// errors are written to stderr as one line starting "quelmarn: ".
#pragma once

#include "plugin/conversion.h"

#include <string>
#include <vector>

struct ntv2_grid;

namespace tool {

// Which grid a command shifts with: --grid FILE (any NTv2 file, shifting
// between the datums its header names), else --grid-dir DIR, else the
// directory in ZERNDATUM; both of the latter load DIR + "/NTV2_0.GSB" as the
// module does, from "NAD27" to "NAD83".
struct grid_choice {
    std::string grid_file;
    std::string grid_dir;
    bool grid_dir_given = false;
};

// Loads the chosen grid. Returns it, or none after writing the reason to
// stderr.
ntv2_grid* open_grid(const grid_choice& choice);

struct convert_options {
    shift_direction direction = SHIFT_FORWARD;
    grid_choice grid;
    bool csv = false;
    std::string lon_col = "1", lat_col = "2";  // 1-based numbers, or CSV header names
    int decimals = 9;
    bool keep_unconverted = false;
    std::vector<std::string> files;  // none, or "-": standard input
};

// Text written in place of both coordinates of a point that is not converted.
constexpr const char* UNCONVERTED_MARK = "*";

int run_convert(const convert_options& options);
int run_info(const std::string& path, bool json);
int run_check(const grid_choice& choice);
int run_plot(const std::string& path, const std::string& output, int width);
int run_demo(const std::string& dir, const std::string& module);

// One line on stderr: "quelmarn: <message>".
void report_error(const std::string& message);

}  // namespace tool
