// The report of an NTv2 file: what the engine's walk over its headers read
// (ntv2_walk_headers or ntv2_walk_memory, read on past a refusal so that a
// refused file can be shown), the one sentence that says why the module
// refuses the file, how the search nests the sub-grids (from the engine's own
// search index), and the warnings that follow from the headers: which
// sub-grids the search never reaches, and what it cannot convert.
//
// The one home of these rules, inside libquelmarn: its quelmarn_describe_file
// and quelmarn_describe_memory write the report as JSON (report_json.cpp),
// for the bindings, and the tool shows it (`quelmarn info`, `check`, `plot`),
// adding only what the file system tells of a path. C++; memory shortage
// throws std::bad_alloc. Nothing is printed, and no locale is read.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive WEST.
#pragma once

#include "library/text_quoting.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace report {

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

// Where loading the file ends. The walk tells most, from its open and first
// read on; not_ntv2 is seen in the first bytes of a file the walk refuses.
// not_found, and not_openable and not_readable for a path that is no regular
// file, are for a caller that looks at the file system before the walk (the
// tool): the report itself never gives not_found.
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
    std::string path;        // what the file is called in sentences and in the
                             // JSON's "file": its path, or a name for bytes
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

// The system's words for platform_open's error code (the walk report's
// open_error), from a caller that has seen the file exist; "" for none.
using open_error_words = std::string (*)(int32_t open_error);

// Reads the file at `path` and judges it as ntv2_load(path, from_datum,
// to_datum) does; `name` stands for the path in the sentences and in `path`
// of the report. Null datums expect the file's own names. A file the walk
// refuses whose first 8 bytes are not the key NUM_OREC is reported as no
// NTv2 file (not_ntv2), with nothing of its headers. A file that cannot be
// opened is said to exist, with `words` for the reason, when `words` is
// given; without, the sentence gives the system's error number alone.
grid_report read_file(const char* path, const std::string& name, const char* from_datum,
                      const char* to_datum, open_error_words words = nullptr);

// The same for `size` bytes at `bytes`, a whole file in memory, called `name`.
grid_report read_memory(const void* bytes, int64_t size, const std::string& name,
                        const char* from_datum, const char* to_datum);

// The bounds of the top-level sub-grids together, arc-seconds as in the
// headers (west positive). False when no sub-grid is at the top level.
struct coverage_box {
    double south = 0, north = 0, east = 0, west = 0;
};
bool coverage(const grid_report& r, coverage_box& c);

// Where a document goes, piece by piece: write(to, text, size) for each.
struct text_sink {
    void (*write)(void* to, const char* text, size_t size);
    void* to;
};

// The report as the JSON document of `quelmarn info --json`, pretty-printed
// with an indent of 2 and ended by a newline (report_json.cpp): "file",
// "size", "overview" (when records 0 to 10 were read), "coverage_deg" (when
// a sub-grid is at the top level), "subgrids", "module" {"loads", "reason"}
// and "warnings". Degrees there have longitude positive east; numbers that
// are not finite are null; texts that are not UTF-8 have U+FFFD in place of
// each bad sequence. Written member by member: the sub-grids, a million in a
// large file, are never held as text all at once.
void write_json(const grid_report& r, text_sink out);

}  // namespace report
