// NTv2 engine internals: record reading and decoding, and the speed-ups that
// ntv2_load builds for a grid. Shared by the engine's own files and by the
// tests and benchmarks that look inside; the tool and the module's face see
// only ntv2/ntv2.h. None of this changes a result: a grid without its
// speed-ups (ntv2_load_plain) shifts every point bit for bit alike.
#pragma once

#include "ntv2/ntv2.h"

#include <cstdint>

struct ntv2_buffer;
struct ntv2_search_index;
struct ntv2_search_memo;
struct ntv2_node_layout;

// ---- Records ----------------------------------------------------------------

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

// Empties the module-wide node cache (the last cell's four nodes).
void ntv2_clear_node_cache() noexcept;

// ---- Speed-ups ----------------------------------------------------------------

// The load-time speed-ups of one grid, built together and released together.
// A part may be null (memory was short): that part then takes its plain path.
struct ntv2_speedups {
    ntv2_buffer* buffer;       // window of the file for node reads
    ntv2_search_index* index;  // each level's candidates, by parent name
    ntv2_search_memo* memo;    // last certain choice of the search; set only
                               // with `index`
    ntv2_node_layout* layouts; // per sub-grid: nodes per row, last row
};

// The speed-ups for `grid`'s headers, or null when memory is short. They copy
// header values: built after the table is final.
ntv2_speedups* ntv2_speedups_build(const ntv2_grid* grid) noexcept;

// Releases speed-ups; null is ignored.
void ntv2_speedups_release(ntv2_speedups* speedups) noexcept;

// ntv2_load without the speed-ups: every node read is one record, every level
// of the search looks at every sub-grid, each interpolation works out its
// sub-grid's layout.
ntv2_grid* ntv2_load_plain(const char* path, const char* from_datum,
                           const char* to_datum) noexcept;

// The window of node records.

// Size of a grid's window of node records, in bytes (4096 records).
constexpr int64_t NTV2_BUFFER_SIZE = 65536;

// A new, empty window for one grid, or null when memory is short.
ntv2_buffer* ntv2_buffer_create() noexcept;

// Releases a window; null is ignored.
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

// The search index and memo.

// Candidates of every level of the search, grouped by parent name, for the
// sub-grids of `grid`; null when the table is empty or memory is short (the
// search then looks at every sub-grid).
ntv2_search_index* ntv2_search_index_build(const ntv2_grid* grid) noexcept;

// Releases an index; null is ignored.
void ntv2_search_index_release(ntv2_search_index* index) noexcept;

// A new, empty memo of the search (it holds no point), or null when memory is
// short. A memo belongs to one grid and to the index that grid had when the
// memo was first written; it is released with either of them.
ntv2_search_memo* ntv2_search_memo_create() noexcept;

// Releases a memo; null is ignored.
void ntv2_search_memo_release(ntv2_search_memo* memo) noexcept;

// The sub-grid the memo holds for (lat, lon), or -1 when the point is not
// strictly inside its region (NaN never is). `memo` is not null.
int ntv2_search_memo_lookup(const ntv2_search_memo* memo, double lat,
                            double lon) noexcept;

// The node layouts.

// Each sub-grid's node layout (nodes per row, the north bound in rows, and
// whether its increments allow interpolation), as ntv2_interpolate would
// compute it on every call; null when the table is empty or memory is short.
ntv2_node_layout* ntv2_node_layouts_build(const ntv2_grid* grid) noexcept;

// Releases a layout table; null is ignored.
void ntv2_node_layouts_release(ntv2_node_layout* layouts) noexcept;
