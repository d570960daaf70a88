// The subcommands of the quelmarn tool. Each returns the process exit status;
// errors are written to stderr as one line starting "quelmarn: ".
#pragma once

#include "ntv2/host_point.h"
#include "tools/system/owned.h"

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

// Whether the first row of each file (after comments and blank lines) is a
// header: with --csv, when none of its fields is a number (or an angle, or
// "*"; "W83" and "N27" are names); with --header always, with --no-header
// never.
enum class header_rule {
    automatic,
    present,
    absent
};

struct convert_options {
    shift_direction direction = SHIFT_FORWARD;
    grid_choice grid;
    bool csv = false;      // delimited columns (--csv, --delimiter)
    char delimiter = ',';  // with csv: ',', ';', '|' or tab
    header_rule header = header_rule::automatic;
    std::string lon_col = "1", lat_col = "2";  // 1-based numbers, or header names
    int decimals = -1;  // -1: 9 for degrees, 5 for the seconds of --dms, 4 for --to units
    bool dms = false;   // write degrees, minutes and seconds
    bool keep_unconverted = false;
    bool strict = false;             // stop at the first unreadable line
    std::string output;              // -o FILE, replaced whole at the end; "": standard output
    std::string from_crs, to_crs;    // --from, --to: "" for degrees on that side
    std::vector<std::string> files;  // empty, or "-": standard input
};

// Exit statuses of forward and reverse (and of a command line that does not
// parse).
enum exit_status : int {
    EXIT_ALL_READ = 0,    // every line read (points outside the grid included)
    EXIT_FATAL = 1,       // no grid, an input that cannot be opened or read, a failed write
    EXIT_USAGE = 2,       // bad usage, an unknown CRS and a column name the header lacks
                          // included
    EXIT_UNREADABLE = 3,  // some lines could not be read (--strict: the first one)
};

// Text written in place of both coordinates of a point that is not converted.
constexpr const char* UNCONVERTED_MARK = "*";

// What a line that cannot be read becomes when its columns cannot be told
// apart (too few, an open quote), when both coordinate fields hold words (a
// header's names), or when it is longer than the tool reads whole: a
// comment, so that it passes through the next run.
constexpr const char* UNREADABLE_PREFIX = "# unreadable: ";

int run_convert(const convert_options& options);
int run_info(const std::string& path, bool json);
int run_check(const grid_choice& choice);
int run_plot(const std::string& path, const std::string& output, int width);
int run_demo(const std::string& dir, const std::string& module);

// One line on stderr: "quelmarn: <message>".
void report_error(const std::string& message);

}  // namespace tool
