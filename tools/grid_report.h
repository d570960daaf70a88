// What an NTv2 file holds and what the engine's loader will do with it.
//
// read_grid_report() reads the file with the loader's own record reader and
// in the loader's own order (overview records 0 to 10, the datum names, the
// NUM_FILE check, then each sub-grid header from NUM_OREC on), and records
// the first step at which ntv2_load() would give up, in one plain sentence.
// Unlike the loader it goes on reading where it can, so that `info` can show
// a file that the module refuses.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive WEST.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct overview_header {
    int32_t num_orec = 0, num_srec = 0, num_file = 0;
    std::string gs_type, version, system_f, system_t;  // trimmed as the loader does
    double major_f = 0, minor_f = 0, major_t = 0, minor_t = 0;
};

struct subgrid_header {
    std::string sub_name, parent, created, updated;  // trimmed texts
    double s_lat = 0, n_lat = 0, e_long = 0, w_long = 0;  // arc-seconds
    double lat_inc = 0, long_inc = 0;                     // arc-seconds
    int32_t gs_count = 0;
    int64_t header_record = 0;  // record index of the SUB_NAME record
    int64_t first_node = 0;     // record index of the first node

    // Derived from the headers read.
    int64_t rows = -1, cols = -1;  // nodes the bounds imply; -1 when they cannot
    int depth = -1;                // nesting level from the top (0), -1 unreachable
    int parent_index = -1;         // the sub-grid it hangs below, -1 for none
    std::vector<int> children;     // sub-grids that hang below it, in file order
};

struct grid_warning {
    std::string code;     // short stable identifier, e.g. "gs_count"
    int subgrid = -1;     // index of the sub-grid concerned, or -1
    std::string message;  // one plain sentence
};

// Where the loader's walk through the file ends.
enum class load_step {
    loaded,           // ntv2_load returns a grid
    not_found,        // the path does not exist
    not_openable,     // exists but cannot be opened for reading
    not_readable,     // opens but reading fails (a directory, for instance)
    overview_short,   // an overview record cannot be read
    system_f,         // SYSTEM_F does not match the expected source datum
    system_t,         // SYSTEM_T does not match the expected target datum
    num_file,         // NUM_FILE is negative
    subgrid_read,     // a sub-grid header record cannot be read
    subgrid_key,      // the first record of a sub-grid header is not SUB_NAME
    subgrid_too_far,  // a header beyond the 32-bit node record range
};

struct grid_report {
    std::string path;
    int64_t file_size = -1;  // bytes, -1 when unknown
    bool overview_complete = false;
    overview_header overview;
    std::vector<subgrid_header> subgrids;  // the headers read, in file order

    load_step step = load_step::loaded;
    int64_t failed_record = -1;  // the record the loader stops at, or -1
    std::string failure;         // one sentence: why the load fails; "" if loaded

    std::vector<grid_warning> warnings;  // what the module does with the file
};

// Reads the file at `path` and judges it as ntv2_load(path, from_datum,
// to_datum) would. With `from_datum` none, the file's own datum names are
// expected (the tool's --grid option). Never throws for a bad file.
grid_report read_grid_report(const std::string& path, const char* from_datum,
                             const char* to_datum);

// Names as the sub-grid search compares them: equal on the first n
// characters, a shorter name agreeing only with one that ends at the same
// place.
bool names_agree(const std::string& a, const std::string& b, size_t n);

// Degrees, minutes, seconds and a hemisphere letter: 45°30'00.000"N.
std::string format_dms(double arc_seconds, char positive, char negative);

// A text with its unprintable bytes shown as \xNN, in double quotes.
std::string quote_text(const std::string& text);

}  // namespace tool
