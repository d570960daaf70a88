// Loading and releasing an NTv2 grid: the walk over its headers
// (header_walk.cpp), then the speed-ups of the loaded grid, built from the
// parts that record_reader.cpp (the block cache), search_index.cpp and
// interpolate.cpp keep.
#include "ntv2/interpolate_internal.h"
#include "ntv2/record_reader.h"
#include "ntv2/search_index.h"
#include "ntv2/speedups.h"

#include "platform/platform.h"

#include <cstdlib>

ntv2_speedups* ntv2_speedups_build(const ntv2_grid* grid, int64_t node_budget) noexcept {
    auto* s = static_cast<ntv2_speedups*>(std::calloc(1, sizeof(ntv2_speedups)));
    if (s == nullptr) return nullptr;
    // A table with no sub-grid has no node to read.
    if (grid->num_file > 0)
        s->blocks = ntv2_block_cache_create(node_budget, platform_size(grid->file));
    s->index = ntv2_search_index_build(grid);
    // The memo is written only by a search that has the index.
    if (s->index != nullptr) s->memo = ntv2_search_memo_create();
    s->layouts = ntv2_node_layouts_build(grid);
    return s;
}

void ntv2_speedups_release(ntv2_speedups* speedups) noexcept {
    if (speedups == nullptr) return;
    ntv2_block_cache_release(speedups->blocks);
    ntv2_search_index_release(speedups->index);
    ntv2_search_memo_release(speedups->memo);
    ntv2_node_layouts_release(speedups->layouts);
    std::free(speedups);
}

ntv2_grid* ntv2_load_plain(const char* path, const char* from_datum,
                           const char* to_datum) noexcept {
    ntv2_walk_report report;
    return ntv2_walk_headers(path, from_datum, to_datum, 0, &report);
}

ntv2_grid* ntv2_load_with_budget(const char* path, const char* from_datum, const char* to_datum,
                                 int64_t node_budget) noexcept {
    ntv2_grid* grid = ntv2_load_plain(path, from_datum, to_datum);
    // Speed only, never results: a grid whose speed-ups cannot be built
    // (memory short) takes the plain paths.
    if (grid != nullptr) grid->speedups = ntv2_speedups_build(grid, node_budget);
    return grid;
}

ntv2_grid* ntv2_load(const char* path, const char* from_datum, const char* to_datum) noexcept {
    return ntv2_load_with_budget(path, from_datum, to_datum, NTV2_NODE_BUDGET_DEFAULT);
}

ntv2_grid* ntv2_load_in_memory(const char* path, const char* from_datum,
                               const char* to_datum) noexcept {
    ntv2_grid* grid = ntv2_load_with_budget(path, from_datum, to_datum, 0);
    if (grid == nullptr) return nullptr;
    ntv2_speedups* s = grid->speedups;
    if (s != nullptr) s->blocks = ntv2_block_cache_of_whole_file(grid->file);
    // The reference has every part or is not made: a part missing would
    // time the plain path in its place.
    const bool table = grid->num_file > 0;
    if (s == nullptr || s->blocks == nullptr ||
        (table && (s->index == nullptr || s->memo == nullptr || s->layouts == nullptr))) {
        ntv2_free(grid);
        return nullptr;
    }
    return grid;
}

void ntv2_free(ntv2_grid* grid) noexcept {
    if (grid == nullptr) return;
    platform_close(grid->file);
    ntv2_speedups_release(grid->speedups);
    std::free(grid->subgrids);
    std::free(grid);
    // Node records are keyed by record index alone; a different file loaded
    // next would otherwise be shifted with this file's cached nodes.
    ntv2_clear_node_cache();
}
