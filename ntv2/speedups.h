// The load-time speed-ups of one grid (ntv2_grid::speedups): built by one
// call and released by one call (grid_file.cpp), read by the search and the
// interpolation. Nothing here changes a result for a file that is not
// changed while the grid is open: a grid without them (ntv2_load_plain)
// shifts every point bit for bit alike.
#pragma once

#include "ntv2/ntv2.h"

struct ntv2_block_cache;   // ntv2/record_reader.h
struct ntv2_search_index;  // ntv2/search_index.h
struct ntv2_node_layout;   // ntv2/interpolate_internal.h

// Three parts, each its own allocation, so that each stays null on its own
// when memory is short and the engine then takes that part's plain path
// (and so that the node source can be replaced without touching the rest).
// The index and the layouts are never written after they are built; the
// block cache is shared by the threads that read it (record_reader.h). The
// search memo, which the search writes, is each context's.
struct ntv2_speedups {
    ntv2_block_cache* blocks;   // null: each node read is one record (and
                                // always for a grid in memory)
    ntv2_search_index* index;   // null: every level scans the whole table
    ntv2_node_layout* layouts;  // null: each interpolation works out its
                                // sub-grid's layout
};

// The speed-ups for `grid`'s headers, with a block cache of at most
// `node_budget` bytes for its file (null when the budget holds no block,
// the table has no sub-grid or the grid is in memory), or null when memory
// is short. They copy header values: built after the table is final, and
// released before it changes.
ntv2_speedups* ntv2_speedups_build(const ntv2_grid* grid,
                                   int64_t node_budget = NTV2_NODE_BUDGET_DEFAULT) noexcept;

// Releases speed-ups with all their parts; null is ignored.
void ntv2_speedups_release(ntv2_speedups* speedups) noexcept;

// ntv2_load without the speed-ups (grid->speedups null): every node read is
// one record, every level of the search scans every sub-grid, and each
// interpolation works out its sub-grid's layout.
ntv2_grid* ntv2_load_plain(const char* path, const char* from_datum, const char* to_datum) noexcept;

// ntv2_load with every byte of the file read into memory at load, which the
// grid then owns and reads its records from, as a grid loaded from memory
// does: the engine's own search and interpolation with no node read from
// the file at all, the reference that the benchmark and the tests hold the
// block cache against. Never the module's: its memory grows with the file.
// Null, with nothing left open or allocated, when the file is refused, it
// cannot be read whole, or any part of the reference cannot be allocated
// (never the plain paths in its place).
ntv2_grid* ntv2_load_in_memory(const char* path, const char* from_datum,
                               const char* to_datum) noexcept;
