// The load-time speed-ups of one grid (ntv2_grid::speedups): built by one
// call and released by one call (grid_file.cpp), read by the search and the
// interpolation. Nothing here changes a result for a file that is not
// changed while the grid is open: a grid without them (ntv2_load_plain)
// shifts every point bit for bit alike.
#pragma once

#include "ntv2/ntv2.h"

struct ntv2_block_cache;   // ntv2/record_reader.h
struct ntv2_search_index;  // ntv2/search_index.h
struct ntv2_search_memo;   // ntv2/search_index.h
struct ntv2_node_layout;   // ntv2/interpolate_internal.h

// Four parts, each its own allocation, so that each stays null on its own
// when memory is short and the engine then takes that part's plain path
// (and so that the node source can be replaced without touching the rest).
struct ntv2_speedups {
    ntv2_block_cache* blocks;   // null: each node read is one record
    ntv2_search_index* index;   // null: every level scans the whole table
    ntv2_search_memo* memo;     // null: no memo; used only with `index`,
                                // and written by the search
    ntv2_node_layout* layouts;  // null: each interpolation works out its
                                // sub-grid's layout
};

// The speed-ups for `grid`'s headers, with a block cache of at most
// `node_budget` bytes for its file (null when the budget holds no block or
// the table has no sub-grid), or null when memory is short. They copy header values: built after the table
// is final, and released before it changes.
ntv2_speedups* ntv2_speedups_build(const ntv2_grid* grid,
                                   int64_t node_budget = NTV2_NODE_BUDGET_DEFAULT) noexcept;

// Releases speed-ups with all their parts; null is ignored.
void ntv2_speedups_release(ntv2_speedups* speedups) noexcept;

// ntv2_load without the speed-ups (grid->speedups null): every node read is
// one record, every level of the search scans every sub-grid, and each
// interpolation works out its sub-grid's layout.
ntv2_grid* ntv2_load_plain(const char* path, const char* from_datum, const char* to_datum) noexcept;

// ntv2_load with every record of the file read into memory at load, and no
// budget: the engine's own search and interpolation with no node read at
// all, the reference that the benchmark and the tests hold the block cache
// against. Never the module's: its memory grows with the file. Null, with
// nothing left open or allocated, when the file is refused or any part of
// the reference cannot be allocated (never the plain paths in its place).
ntv2_grid* ntv2_load_in_memory(const char* path, const char* from_datum,
                               const char* to_datum) noexcept;
