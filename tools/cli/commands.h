// The subcommands of the quelmarn tool. Each returns the process exit status;
// errors are written to stderr as one line starting "quelmarn: ".
#pragma once

#include "ntv2/host_point.h"
#include "tools/convert/text_conversion.h"
#include "ntv2/owned.h"

#include <string>
#include <vector>

namespace tool {

// Which grid a command shifts with: --grid FILE (any NTv2 file, shifting
// between the datums its header names), else --grid-dir DIR, else the
// directory in the module's environment variable; both of the latter load
// the grid file in DIR by the module's own path rule and datum names.
struct grid_choice {
    std::string grid_file;
    std::string grid_dir;
    bool grid_dir_given = false;
};

// The path the module opens for directory `dir` (plugin/module_rules.h).
std::string module_grid_path(const std::string& dir);

// Loads the chosen grid. Returns it, or null after writing the reason to
// stderr.
grid_ptr open_grid(const grid_choice& choice);

struct convert_options {
    shift_direction direction = SHIFT_FORWARD;
    grid_choice grid;
    text_settings text;              // its CRS facts filled in from --from and --to
    std::string output;              // -o FILE, replaced whole at the end; "": standard output
    bool force = false;              // -o replaces a write-protected FILE
    std::string from_crs, to_crs;    // --from, --to: "" for degrees on that side
    bool allow_datum = false;        // a CRS on another datum than the grid's side, taken as it
    std::vector<std::string> files;  // empty, or "-": standard input
};

int run_convert(const convert_options& options);
int run_info(const std::string& path, bool json);
int run_check(const grid_choice& choice);
int run_plot(const std::string& path, const std::string& output, int width,
             const std::string& boundaries_file);
int run_demo(const std::string& dir, const std::string& module);

// One line on stderr: "quelmarn: <message>".
void report_error(const std::string& message);

}  // namespace tool
