// NTv2 grid-shift engine: the contents page.
//
// Units and signs, everywhere in the engine: coordinates, bounds, increments
// and shifts are in arc-seconds; latitude is positive north and longitude is
// positive WEST, as the NTv2 format stores them. A point is passed latitude
// first, longitude second.
//
// The grid file is a sequence of 16-byte records counted from 0; record k
// begins at byte 16 * k. Headers live in memory after loading; node records
// stay in the file and are read on demand, and a grid keeps those it has
// read within its node budget (below). A grid may also be opened from bytes
// in memory, which it reads in place.
//
// Threads: a loaded grid is never written again (its node blocks are
// filled under a lock and read without one), so any number of threads may
// shift with one grid at once. What a conversion leaves for the next (the
// edge category, the shift, the last cell's nodes, the search memo) lives
// in an ntv2_context, which one thread uses at a time.
//
// Nodes of a sub-grid: row 0 is the southern-most node row and column 0 the
// eastern-most column (longitudes grow westwards); node (row, col) is record
// first_node + row * nodes_per_row + col.
//
// Status values: engine operations return 0 for success and 1 for failure;
// the sub-grid search returns an index into `subgrids` or -1.
//
// What the engine does, in the order a point meets it:
//   loading    ntv2_walk_headers, ntv2_walk_memory         (header_walk.cpp)
//              ntv2_load, ntv2_load_memory, ntv2_free      (grid_file.cpp)
//   context    ntv2_context_init                           (interpolate.cpp)
//   search     ntv2_find_subgrid                           (subgrid_search.cpp)
//   nodes      ntv2_interpolate                            (interpolate.cpp)
//   shifts     ntv2_forward, ntv2_reverse                  (shift.cpp)
// How it is made fast (the block cache of node records, the search index and
// memo, the node layouts) is behind ntv2/internal.h and changes no result,
// for a file that is not changed while the grid is open.
#pragma once

#include <cstdint>

struct platform_file;
struct ntv2_speedups;

// Where a point lies on the sub-grid chosen for it, compared exactly. Only the
// north bound (n_lat) and the west bound (w_long, the larger longitude) count;
// points on the south or east bound are interior. The values are bit flags
// (EDGE_CORNER == EDGE_NORTH | EDGE_WEST), and they rank the categories when
// siblings of one level share a point: the lowest wins.
enum : int32_t {
    EDGE_INTERIOR = 0,  // lat < n_lat and lon < w_long
    EDGE_NORTH = 1,     // lat == n_lat and lon < w_long
    EDGE_WEST = 2,      // lat < n_lat and lon == w_long
    EDGE_CORNER = 3,    // lat == n_lat and lon == w_long
};

// Size of a record of the file, in bytes.
constexpr int64_t NTV2_RECORD_SIZE = 16;

// Records of the overview header (records 0 to 10), and of each sub-grid
// header.
constexpr int32_t NTV2_OVERVIEW_RECORDS = 11;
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

// Nodes along one axis of a sub-grid, from its bounds and increment as the
// interpolation counts them: trunc((high - low) / increment + 1e-12) + 1,
// each step in that order. -1 when the increment is not positive and
// finite, or the quotient is not a number or leaves the 32-bit range.
// (Rows: s_lat, n_lat, lat_inc; columns: e_long, w_long, long_inc.)
int64_t ntv2_node_count(double low, double high, double increment) noexcept;

// Where a grid's records are read from: its file, or bytes in memory.
struct ntv2_source {
    platform_file* file;         // open read-only for the grid's whole life;
                                 // null for a grid in memory
    const unsigned char* bytes;  // the file's bytes, read in place; null
                                 // for a grid read from its file
    int64_t size;                // bytes at `bytes`
};

// One opened grid file: its overview header and its sub-grid headers in
// file order. Not written once loaded (the speed-ups' node blocks are
// filled under their own lock).
struct ntv2_grid {
    ntv2_source source;      // the file, or the bytes in memory
    int32_t num_orec;        // record index of the first sub-grid header
    int32_t num_srec;        // kept, not used: headers are 11 records each
    int32_t num_file;        // number of entries in `subgrids`
    ntv2_subgrid* subgrids;  // owned table, entry i is the i-th header
    char gs_type[10];        // trimmed texts, always NUL-terminated
    char version[10];
    char system_f[10];  // source datum, e.g. "NAD27"
    char system_t[10];  // target datum, e.g. "NAD83"
    double major_t;     // target ellipsoid, metres (kept, not used)
    double minor_t;
    double major_f;  // source ellipsoid, metres (kept, not used)
    double minor_f;
    // Built by ntv2_load, released by ntv2_free (ntv2/internal.h); null
    // leaves the engine on its plain paths, with the same results for a
    // file that is not changed while the grid is open. It copies header
    // values: whoever changes `subgrids` after loading releases it first.
    ntv2_speedups* speedups;
    // Bytes the grid owns and reads its records from (ntv2_load_in_memory);
    // null when `source.bytes` is borrowed or there are none.
    unsigned char* owned_bytes;
};

// ---- Contexts ---------------------------------------------------------------

// The search memo: the sub-grid the search is bound to choose, in
// EDGE_INTERIOR, for every point strictly inside an open box (arc-seconds,
// bounds as in ntv2_subgrid). Empty: subgrid -1 and NaN bounds, which hold
// no point (docs/search-memo.md).
struct ntv2_search_memo {
    double s_lat, n_lat, e_long, w_long;
    int32_t subgrid;
};

// The node block a context read last, for the reads that follow inside it
// (record_reader.cpp): records first .. first + count - 1 in slot `slot` of
// the grid's block cache, as long as the slot's sequence is still
// `sequence`. count 0: none.
struct ntv2_block_cursor {
    int64_t first;
    int64_t count;
    int32_t slot;
    uint32_t sequence;
};

// What one conversion leaves for the next: one thread at a time uses a
// context, with one grid or several (it forgets what it held when it meets
// another grid). Plain data: ntv2_context_init makes it empty (so does
// zero-filling it: `ntv2_context ctx = {};`), and it owns nothing, so it is
// dropped without a release. Whoever frees a grid that a
// context has met and loads another makes that context empty first, since
// the new grid may lie at the same address.
struct ntv2_context {
    const ntv2_grid* grid;  // the grid the caches below belong to; null: none
    int32_t edge_case;      // category left by the last sub-grid search
    double lat_shift;       // last interpolated shift, arc-seconds, north
    double lon_shift;       // last interpolated shift, arc-seconds, west
    // The node cache: latitude shifts of the last cell's corners A, B, C, D,
    // then its longitude shifts, arc-seconds as widened from the file's
    // floats; keyed by cached_node, 0 (empty) or 1 + corner A's record.
    double node_cache[8];
    int32_t cached_node;
    ntv2_search_memo memo;     // written by the search, with the index
    ntv2_block_cursor cursor;  // the node block read last
};

// Makes `ctx` empty: no grid, no cell cached, an empty memo.
void ntv2_context_init(ntv2_context* ctx) noexcept;

// ---- Loading ----------------------------------------------------------------

// Why a walk over a file's headers refused the file, in the order of the
// walk's steps; NTV2_ACCEPTED when it did not.
enum ntv2_refusal : int32_t {
    NTV2_ACCEPTED = 0,
    NTV2_NOT_OPENED = 1,         // cannot be opened, or is not a regular file
    NTV2_OVERVIEW_SHORT = 2,     // an overview record (0 to 10) cannot be read
    NTV2_WRONG_SOURCE = 3,       // SYSTEM_F (record 5) is not the source asked for
    NTV2_WRONG_TARGET = 4,       // SYSTEM_T (record 6) is not the target asked for
    NTV2_NEGATIVE_COUNT = 5,     // NUM_FILE (record 2) is below 0
    NTV2_SIZE_UNKNOWN = 6,       // the file's size cannot be learnt
    NTV2_TOO_MANY_SUBGRIDS = 7,  // NUM_FILE headers of 11 records exceed the file
    NTV2_NO_MEMORY = 8,          // the grid record or its sub-grid table cannot
                                 // be allocated
    NTV2_HEADER_SHORT = 9,       // a record of a sub-grid header cannot be read
    NTV2_NOT_SUB_NAME = 10,      // a sub-grid header's first key is not SUB_NAME
    NTV2_BEYOND_INDEX = 11,      // a header past the 32-bit record range of nodes
};

// What a walk over the headers read, and where and why it refused the file.
struct ntv2_walk_report {
    ntv2_refusal refusal;        // the first refusal; NTV2_ACCEPTED for a file
                                 // the loader takes; NTV2_NO_MEMORY whenever
                                 // the walk gives null for lack of memory
    int64_t record;              // the record the refusal concerns; -1 when it
                                 // concerns no one record
    int32_t subgrid;             // the sub-grid header it concerns (0-based);
                                 // -1 when it concerns no header
    int64_t header_record;       // first record of that header (where its
                                 // SUB_NAME should stand); -1 as `subgrid`
    unsigned char key[8];        // NTV2_NOT_SUB_NAME: the key found there;
                                 // otherwise zero bytes
    int64_t file_size;           // bytes when the walk began; -1 unknown
    int32_t stored_num_file;     // NUM_FILE as stored (records 0 to 10 read);
                                 // 0 otherwise
    int32_t subgrids_read;       // headers read, the leading entries of subgrids
    int32_t open_error;          // NTV2_NOT_OPENED: the platform layer's reason
                                 // (platform_open); 0 otherwise
    int32_t first_key_read;      // 1 when record 0 could be read
    unsigned char first_key[8];  // its key (bytes 0 to 7): "NUM_OREC" in an
                                 // NTv2 file; zero bytes when not read
};

// The key record 0 of every NTv2 file begins with.
constexpr char NTV2_FIRST_KEY[8] = {'N', 'U', 'M', '_', 'O', 'R', 'E', 'C'};

// The one walk over the headers of the NTv2 file at `path` (used unchanged):
// records 0 to 10, the datum names (compared over at most 8 characters; a
// null name accepts the file's own), NUM_FILE against the file's size, then
// each sub-grid header from record NUM_OREC on, the next one GS_COUNT node
// records after it. Fills `report`, and returns a new grid owned by the
// caller with its file open, or null.
//
// With `read_on` 0 (the loader), a refused file gives null and leaves nothing
// open or allocated. With `read_on` 1 (for showing a file), the walk keeps
// the first refusal and goes on past the datum names and an excessive
// NUM_FILE while the file holds headers; a refused file then gives a grid
// for display only, whose num_file is the headers read (the stored value
// is in the report), and null only when it cannot be opened or memory is
// short. The walk builds no speed-ups.
ntv2_grid* ntv2_walk_headers(const char* path, const char* from_datum, const char* to_datum,
                             int read_on, ntv2_walk_report* report) noexcept;

// The same walk over `size` bytes at `bytes`, a whole NTv2 file in memory
// (the file's size is `size`; nothing is opened). The grid returned reads
// its records from those bytes in place: they must stay alive and
// unchanged until it is freed.
ntv2_grid* ntv2_walk_memory(const void* bytes, int64_t size, const char* from_datum,
                            const char* to_datum, int read_on, ntv2_walk_report* report) noexcept;

// The key the published layout puts at record `k` (0 to 10) of the overview
// header, or of a sub-grid header; null for any other `k`.
const char* ntv2_overview_key(int k) noexcept;
const char* ntv2_subgrid_key(int k) noexcept;

// Reads CREATED and UPDATED (records 2 and 3 of its header, which the loader
// skips) of sub-grid `index` into `created` and `updated`, trimmed as every
// header text and NOT terminated when all 8 characters are used. Returns 0,
// or 1 when a record cannot be read (both then empty).
int ntv2_read_subgrid_dates(const ntv2_grid* grid, int32_t index, char created[8],
                            char updated[8]) noexcept;

// Loads the headers of the NTv2 file at `path` (used unchanged) by the walk
// above and checks that it shifts from `from_datum` to `to_datum` (null: the
// file's own). Returns a new grid owned by the caller, with its speed-ups
// and the default node budget (below), or null; a failed load leaves
// nothing open or allocated.
ntv2_grid* ntv2_load(const char* path, const char* from_datum, const char* to_datum) noexcept;

// ---- Node memory ------------------------------------------------------------

// A loaded grid keeps the node records its points have read, in whole blocks
// of the file, within a budget of bytes that counts everything it allocates
// for them; past the budget, a block not used lately makes room. So a
// grid's memory is its header tables plus at most its budget, whatever the
// file's size. Nothing is read before a point needs it, and a budget too
// small for one block (0, say) keeps no node: each is read when needed.
// For a file that is not changed while the grid is open, results never
// depend on the budget; a block held keeps what it read, as a stream's
// buffer does (docs/robustness.md).
constexpr int64_t NTV2_NODE_BUDGET_DEFAULT = int64_t{16} << 20;  // 16 MiB

// ntv2_load with a node budget of `node_budget` bytes instead of the
// default; `report`, when not null, receives the walk's report (why a file
// was refused, say).
ntv2_grid* ntv2_load_with_budget(const char* path, const char* from_datum, const char* to_datum,
                                 int64_t node_budget, ntv2_walk_report* report = nullptr) noexcept;

// Loads a grid from `size` bytes at `bytes`, a whole NTv2 file in memory, as
// ntv2_load loads a file (the walk: ntv2_walk_memory). The grid reads its
// nodes from those bytes in place, with no node budget and no copy: they
// must stay alive and unchanged until it is freed. Null when refused or
// memory is short; `report` as for ntv2_load_with_budget.
ntv2_grid* ntv2_load_memory(const void* bytes, int64_t size, const char* from_datum,
                            const char* to_datum, ntv2_walk_report* report = nullptr) noexcept;

// Closes the grid's file and releases it with its table, speed-ups and the
// bytes it owns; null is ignored. Contexts that met it keep their caches:
// make them empty (ntv2_context_init) before they meet another grid.
void ntv2_free(ntv2_grid* grid) noexcept;

// ---- Search -----------------------------------------------------------------

// Nesting is taken from the names alone: a sub-grid hangs below the one whose
// name its parent agrees with on this many characters (a name that ends
// earlier agrees only with one that ends at the same place). The top level's
// parent is "NONE".
constexpr int NTV2_PARENT_MATCH = 6;

// Whether the names `a` and `b` (up to 8 characters, ended by a NUL or by the
// 8th) agree on their first `n` characters, as the search compares them.
bool ntv2_names_agree(const char* a, const char* b, int n) noexcept;

// Returns the index of the densest sub-grid of `grid` that holds (lat, lon),
// or -1, and records the point's edge category on it in ctx->edge_case.
// `grid` and `ctx` are not null. Bounds are compared exactly.
int ntv2_find_subgrid(const ntv2_grid* grid, ntv2_context* ctx, double lat, double lon) noexcept;

// ---- Interpolation ----------------------------------------------------------

// Interpolates the shift at (lat, lon) in sub-grid `index`, as chosen by the
// search just before with the same context for the same point. On 0 the
// shift is in ctx->lat_shift and ctx->lon_shift; on 1 both are unchanged. A
// shift that is not finite (a grid whose nodes hold NaN or infinity) is a
// failure.
int ntv2_interpolate(const ntv2_grid* grid, ntv2_context* ctx, double lat, double lon,
                     int index) noexcept;

// ---- Shifts -----------------------------------------------------------------

// Shifts the point from the file's source datum to its target datum.
// Returns 0 and replaces *lat and *lon, or 1 and leaves them unchanged
// (also when `grid` or `ctx` is null).
int ntv2_forward(const ntv2_grid* grid, ntv2_context* ctx, double* lat, double* lon) noexcept;

// Shifts the point from the target datum back to the source datum by a fixed
// four-pass inversion of the forward shift. Result as ntv2_forward.
int ntv2_reverse(const ntv2_grid* grid, ntv2_context* ctx, double* lat, double* lon) noexcept;
