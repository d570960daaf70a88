// NTv2 grid-shift engine.
//
// Units and signs, everywhere in the engine: coordinates, bounds, increments
// and shifts are in arc-seconds; latitude is positive north and longitude is
// positive WEST, as the NTv2 format stores them. A point is passed latitude
// first, longitude second.
//
// The grid file is a sequence of 16-byte records counted from 0; record k
// begins at byte 16 * k. Headers live in memory after loading; node records
// stay in the file and are read on demand through one window of at most
// 64 KiB of consecutive records, refilled by one positioned read.
//
// Status values: engine operations return 0 for success and 1 for failure;
// the sub-grid search returns an index into `subgrids` or -1.
//
// Units of the engine (one source file each):
//   grid_file.cpp       loading and releasing a grid file; header values
//   node_buffer.cpp     the window of node records that node reads go through
//   subgrid_search.cpp  choosing the densest sub-grid that holds a point
//   interpolate.cpp     node values, the node cache, the bilinear interpolation
//   shift.cpp           the forward shift and the four-pass inverse
#pragma once

#include <cstdint>

struct platform_file;
struct ntv2_buffer;
struct ntv2_search_index;
struct ntv2_search_memo;
struct ntv2_node_layout;

// Where a point lies on the sub-grid chosen for it, compared exactly. Only the
// north bound (n_lat) and the west bound (w_long, the larger longitude) count;
// points on the south or east bound are interior. The values rank the
// categories when siblings of one level share a point: the lowest wins.
enum : int32_t {
    EDGE_INTERIOR = 0,  // lat < n_lat and lon < w_long
    EDGE_NORTH = 1,     // lat == n_lat and lon < w_long
    EDGE_WEST = 2,      // lat < n_lat and lon == w_long
    EDGE_CORNER = 3,    // lat == n_lat and lon == w_long
};

// Size of a record of the file, in bytes.
constexpr int64_t NTV2_RECORD_SIZE = 16;

// Number of records in one sub-grid header.
constexpr int32_t NTV2_SUBGRID_HEADER_RECORDS = 11;

// One sub-grid header, values as stored in the file.
struct ntv2_subgrid {
    double s_lat;        // south bound, arc-seconds, positive north
    double n_lat;        // north bound, arc-seconds, positive north
    double e_long;       // east bound, arc-seconds, positive west (the smaller)
    double w_long;       // west bound, arc-seconds, positive west (the larger)
    double lat_inc;      // node spacing in latitude, arc-seconds
    double long_inc;     // node spacing in longitude, arc-seconds
    int32_t gs_count;    // number of node records that follow the header
    int32_t first_node;  // record index of the first node, from file start
    char sub_name[8];    // trimmed name; NOT terminated when all 8 are used
    char parent[8];      // trimmed parent name ("NONE" at the top level); ditto
};

// One opened grid file: its overview header, its sub-grid headers in file
// order, and the scratch fields that carry results between engine steps.
struct ntv2_grid {
    platform_file* file;     // open read-only for the grid's whole life
    int32_t num_orec;        // record index of the first sub-grid header
    int32_t num_srec;        // kept, not used: headers are 11 records each
    int32_t num_file;        // number of entries in `subgrids`
    ntv2_subgrid* subgrids;  // owned table, entry i is the i-th header
    int32_t edge_case;       // category left by the last sub-grid search
    char gs_type[10];        // trimmed texts, always NUL-terminated
    char version[10];
    char system_f[10];       // source datum, e.g. "NAD27"
    char system_t[10];       // target datum, e.g. "NAD83"
    double major_t;          // target ellipsoid, metres (kept, not used)
    double minor_t;
    double major_f;          // source ellipsoid, metres (kept, not used)
    double minor_f;
    double lat_shift;        // last interpolated shift, arc-seconds, north
    double lon_shift;        // last interpolated shift, arc-seconds, west
    // Built by ntv2_load and released by ntv2_free. A grid put together by
    // other means may leave any of them none: node records are then read one
    // at a time, every level of the search looks at every sub-grid, and the
    // interpolation works out the layout on each call. The index, the memo
    // and the layouts copy header values: whoever changes `subgrids` after
    // loading releases them and sets them to none (or builds them again).
    ntv2_buffer* buffer;       // window of the file for node reads
    ntv2_search_index* index;  // each level's candidates, by parent name
    ntv2_node_layout* layouts; // per sub-grid: nodes per row, last row
    // Built by ntv2_load with the index (none without one) and released by
    // ntv2_free; the search uses it only while `index` is set, and WRITES it:
    // a search may record in it the sub-grid it chose with a region where
    // the search is bound to choose it again (see ntv2_find_subgrid). Like
    // edge_case, per-call state of a module that runs on one thread.
    ntv2_search_memo* memo;    // last certain choice of the search
};

// Loads the headers of the NTv2 file at `path` (used unchanged) and checks
// that it shifts from `from_datum` to `to_datum` (compared over at most 8
// characters). Returns a new grid owned by the caller, or none; a failed load
// leaves nothing open or allocated.
ntv2_grid* ntv2_load(const char* path, const char* from_datum,
                     const char* to_datum) noexcept;

// Closes the grid's file and releases it with its table; none is ignored.
// Also empties the node cache, so a grid loaded next never sees this one's
// nodes.
void ntv2_free(ntv2_grid* grid) noexcept;

// Returns the index of the densest sub-grid that holds (lat, lon), or -1, and
// records the point's edge category on it in grid->edge_case. `grid` is not
// none. With an index and a memo, a point strictly inside the region the memo
// holds gets the memo's sub-grid (category EDGE_INTERIOR) without a descent,
// which is the descent's own answer there; a descent that ends in a sub-grid
// whose region can be proven records it in the memo.
int ntv2_find_subgrid(ntv2_grid* grid, double lat, double lon) noexcept;

// Interpolates the shift at (lat, lon) in sub-grid `index`, as chosen by the
// search just before for the same point. On 0 the shift is in
// grid->lat_shift and grid->lon_shift; on 1 both are unchanged.
int ntv2_interpolate(ntv2_grid* grid, double lat, double lon,
                     int index) noexcept;

// Shifts the point from the file's source datum to its target datum.
// Returns 0 and replaces *lat and *lon, or 1 and leaves them unchanged.
int ntv2_forward(ntv2_grid* grid, double* lat, double* lon) noexcept;

// Shifts the point from the target datum back to the source datum by a fixed
// four-pass inversion of the forward shift. Result as ntv2_forward.
int ntv2_reverse(ntv2_grid* grid, double* lat, double* lon) noexcept;

// Reads record `index` of `file` into `record`: a seek to byte 16 * index and
// a read of 16 bytes. Returns 0, or 1 when the index lies before the start of
// the file, the seek fails or fewer than 16 bytes come.
int ntv2_read_record(platform_file* file, int64_t index,
                     unsigned char record[16]) noexcept;

// Values of a header record, whose key fills bytes 0 to 7 and whose value
// fills bytes 8 to 15, little-endian as stored whatever the host's order.
// The integer of bytes 8 to 11, two's complement.
int32_t ntv2_record_int(const unsigned char record[16]) noexcept;

// The IEEE double of bytes 8 to 15.
double ntv2_record_real(const unsigned char record[16]) noexcept;

// The text of bytes 8 to 15 into `out`: cut at the first NUL, then trailing
// blanks and NULs cleared from the end. Inner blanks stay; a tab or any other
// character ends the trimming as a letter does. `out` is NOT terminated when
// all 8 characters are used.
void ntv2_record_text(const unsigned char record[16], char out[8]) noexcept;

// One node value of a node record: the IEEE single of the 4 bytes at `value`,
// little-endian (bytes 0 to 3 hold the latitude shift, 4 to 7 the longitude
// shift, arc-seconds).
float ntv2_node_value(const unsigned char value[4]) noexcept;

// Size of a grid's window of node records, in bytes (4096 records).
constexpr int64_t NTV2_BUFFER_SIZE = 65536;

// A new, empty window for one grid, or none when memory is short.
ntv2_buffer* ntv2_buffer_create() noexcept;

// Releases a window; none is ignored.
void ntv2_buffer_release(ntv2_buffer* buffer) noexcept;

// Reads node record `index` of the grid's file into `record` through the
// grid's window: from the window when it holds the record, otherwise after
// refilling it by one positioned read. `last` (not below `index`) is the last
// record the caller reads next for the same cell, so that one refill serves
// them all; records lo .. hi - 1 are those of the cell's sub-grid, to which a
// refill keeps where it can. A grid without a window reads the record with
// ntv2_read_record. Returns 0, or 1 when the record cannot be read, as
// ntv2_read_record does.
int ntv2_read_node(ntv2_grid* grid, int64_t index, int64_t last, int64_t lo, int64_t hi,
                   unsigned char record[16]) noexcept;

// Candidates of every level of the search, grouped by parent name, for the
// sub-grids of `grid`; none when the table is empty or memory is short (the
// search then looks at every sub-grid).
ntv2_search_index* ntv2_search_index_build(const ntv2_grid* grid) noexcept;

// Releases an index; none is ignored.
void ntv2_search_index_release(ntv2_search_index* index) noexcept;

// A new, empty memo of the search (it holds no point), or none when memory is
// short. A memo belongs to one grid and to the index that grid had when the
// memo was first written; it is released with either of them.
ntv2_search_memo* ntv2_search_memo_create() noexcept;

// Releases a memo; none is ignored.
void ntv2_search_memo_release(ntv2_search_memo* memo) noexcept;

// The sub-grid the memo holds for (lat, lon), or -1 when the point is not
// strictly inside its region (NaN never is). `memo` is not none.
int ntv2_search_memo_lookup(const ntv2_search_memo* memo, double lat,
                            double lon) noexcept;

// Each sub-grid's node layout (nodes per row, the north bound in rows, and
// whether its increments allow interpolation), as ntv2_interpolate would
// compute it on every call; none when the table is empty or memory is short.
ntv2_node_layout* ntv2_node_layouts_build(const ntv2_grid* grid) noexcept;

// Releases a layout table; none is ignored.
void ntv2_node_layouts_release(ntv2_node_layout* layouts) noexcept;

// Empties the module-wide node cache.
void ntv2_clear_node_cache() noexcept;
