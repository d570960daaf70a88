// What an NTv2 file holds and what the module will do with it.
//
// read_grid_report() takes the file's headers from the engine's own walk
// (ntv2_walk_headers, read on past a refusal so that a refused file can be
// shown), puts the walk's refusal into one plain sentence, and adds the
// warnings that follow from the headers: how the search nests the sub-grids,
// which it never reaches, and what it cannot convert.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive WEST.
#pragma once

#include "tools/system/text.h"  // quote_text, which shows the report's texts

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct overview_header {
    int32_t num_orec = 0, num_srec = 0;
    int32_t num_file = 0;                              // as stored, whatever the walk could read
    std::string gs_type, version, system_f, system_t;  // trimmed as the loader does
    double major_f = 0, minor_f = 0, major_t = 0, minor_t = 0;
};

struct subgrid_header {
    std::string sub_name, parent, created, updated;       // trimmed texts
    double s_lat = 0, n_lat = 0, e_long = 0, w_long = 0;  // arc-seconds
    double lat_inc = 0, long_inc = 0;                     // arc-seconds
    int32_t gs_count = 0;
    int64_t header_record = 0;  // record index of the SUB_NAME record
    int64_t first_node = 0;     // record index of the first node

    // Derived from the headers read.
    int64_t rows = -1, cols = -1;  // nodes the bounds imply; -1 when they cannot
    int depth = -1;                // nesting level from the top (0), -1 unreachable
    int parent_index = -1;         // the sub-grid it hangs below, -1 for null
    std::vector<int> children;     // sub-grids that hang below it, in file order
};

struct grid_warning {
    std::string code;     // short stable identifier, e.g. "gs_count"
    int subgrid = -1;     // index of the sub-grid concerned, or -1
    std::string message;  // one plain sentence
};

// Where loading the file ends. The file system tells a path that does not
// exist, one that cannot be examined and one that is no regular file; the
// walk tells the rest, from its open and first read on, except not_ntv2,
// which the tool sees in the first bytes of a file the walk refuses.
enum class load_step {
    loaded,           // ntv2_load returns a grid
    not_found,        // the path does not exist
    not_openable,     // cannot be examined, or exists but cannot be opened for reading
    not_readable,     // no regular file, or reading fails at once
    overview_short,   // an overview record cannot be read
    system_f,         // SYSTEM_F does not match the expected source datum
    system_t,         // SYSTEM_T does not match the expected target datum
    num_file,         // NUM_FILE is negative, or more than the file can hold
    no_memory,        // the sub-grid table cannot be allocated
    subgrid_read,     // a sub-grid header record cannot be read
    subgrid_key,      // the first record of a sub-grid header is not SUB_NAME
    subgrid_too_far,  // a header beyond the 32-bit node record range
    not_ntv2,         // refused, and record 0 does not hold the key NUM_OREC:
                      // the file is no NTv2 grid at all
};

// What a file that is no NTv2 grid seems to be, from its first bytes.
enum class other_format {
    ntv2,     // an NTv2 file, or not looked at
    gtx,      // a 40-byte GTX header whose node count fits the file's size
    tiff,     // a TIFF (or BigTIFF) byte-order mark: a GeoTIFF grid, say
    text,     // printable text
    unknown,  // anything else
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

    other_format format = other_format::ntv2;  // with not_ntv2: what the file seems
    int64_t gtx_rows = 0, gtx_cols = 0;        // with other_format::gtx

    std::vector<grid_warning> warnings;  // what the module does with the file

    bool loads() const { return step == load_step::loaded; }
    // The file cannot be read at all, or is no NTv2 file: there is nothing
    // to show of it.
    bool unreadable() const {
        return step == load_step::not_found || step == load_step::not_openable ||
               step == load_step::not_readable || step == load_step::not_ntv2;
    }
};

// Reads the file at `path` and judges it as ntv2_load(path, from_datum,
// to_datum) does. With null datums the file's own names are expected (the
// tool's --grid option). A file the walk refuses whose first 8 bytes are not
// the key NUM_OREC is reported as no NTv2 file (not_ntv2), with nothing of
// its headers. Throws only when memory is short.
grid_report read_grid_report(const std::string& path, const char* from_datum, const char* to_datum);

// check's explanation of the module's refusal of the grid file in directory
// `dir`, named by `setting` (the environment variable, or "--grid-dir"):
// its sentences, the reason first, then what to do (the grid under another
// name and the command that links it, a value that names the file, ...).
// Defined with check (report/info.cpp).
std::vector<std::string> refusal_explained(const std::string& dir, const std::string& setting);

}  // namespace tool
