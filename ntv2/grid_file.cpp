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
#include <limits>

ntv2_speedups* ntv2_speedups_build(const ntv2_grid* grid, int64_t node_budget) noexcept {
    auto* s = static_cast<ntv2_speedups*>(std::calloc(1, sizeof(ntv2_speedups)));
    if (s == nullptr) return nullptr;
    // A table with no sub-grid has no node to read, and a grid in memory
    // reads its nodes in place.
    if (grid->num_file > 0 && grid->source.bytes == nullptr)
        s->blocks = ntv2_block_cache_create(node_budget, platform_size(grid->source.file));
    s->index = ntv2_search_index_build(grid);
    s->layouts = ntv2_node_layouts_build(grid);
    return s;
}

void ntv2_speedups_release(ntv2_speedups* speedups) noexcept {
    if (speedups == nullptr) return;
    ntv2_block_cache_release(speedups->blocks);
    ntv2_search_index_release(speedups->index);
    ntv2_node_layouts_release(speedups->layouts);
    std::free(speedups);
}

ntv2_grid* ntv2_load_plain(const char* path, const char* from_datum,
                           const char* to_datum) noexcept {
    ntv2_walk_report report;
    return ntv2_walk_headers(path, from_datum, to_datum, 0, &report);
}

ntv2_grid* ntv2_load_with_budget(const char* path, const char* from_datum, const char* to_datum,
                                 int64_t node_budget, ntv2_walk_report* report) noexcept {
    ntv2_walk_report own;
    ntv2_grid* grid =
        ntv2_walk_headers(path, from_datum, to_datum, 0, report != nullptr ? report : &own);
    // Speed only, never results: a grid whose speed-ups cannot be built
    // (memory short) takes the plain paths.
    if (grid != nullptr) grid->speedups = ntv2_speedups_build(grid, node_budget);
    return grid;
}

ntv2_grid* ntv2_load(const char* path, const char* from_datum, const char* to_datum) noexcept {
    return ntv2_load_with_budget(path, from_datum, to_datum, NTV2_NODE_BUDGET_DEFAULT);
}

ntv2_grid* ntv2_load_memory(const void* bytes, int64_t size, const char* from_datum,
                            const char* to_datum, ntv2_walk_report* report) noexcept {
    ntv2_walk_report own;
    ntv2_grid* grid =
        ntv2_walk_memory(bytes, size, from_datum, to_datum, 0, report != nullptr ? report : &own);
    if (grid != nullptr) grid->speedups = ntv2_speedups_build(grid, 0);
    return grid;
}

ntv2_grid* ntv2_load_in_memory(const char* path, const char* from_datum,
                               const char* to_datum) noexcept {
    ntv2_grid* grid = ntv2_load_plain(path, from_datum, to_datum);
    if (grid == nullptr) return nullptr;
    // The whole file, read once: one object may span at most PTRDIFF_MAX
    // bytes, half of size_t's range, so on 32-bit systems a file of 2 GiB
    // or more has no image.
    const int64_t size = platform_size(grid->source.file);
    auto* bytes = size >= 0 && static_cast<uint64_t>(size) <= std::numeric_limits<size_t>::max() / 2
                      ? static_cast<unsigned char*>(std::malloc(size > 0 ? size_t(size) : 1))
                      : nullptr;
    const bool whole = bytes != nullptr &&
                       platform_read_at(grid->source.file, 0, bytes, static_cast<size_t>(size)) ==
                           static_cast<size_t>(size);
    if (!whole) {
        std::free(bytes);
        ntv2_free(grid);
        return nullptr;
    }
    platform_close(grid->source.file);
    grid->source = {nullptr, bytes, size};
    grid->owned_bytes = bytes;
    grid->speedups = ntv2_speedups_build(grid, 0);
    // The reference has every part or is not made: a part missing would
    // time the plain path in its place.
    const bool table = grid->num_file > 0;
    const ntv2_speedups* s = grid->speedups;
    if (s == nullptr || (table && (s->index == nullptr || s->layouts == nullptr))) {
        ntv2_free(grid);
        return nullptr;
    }
    return grid;
}

void ntv2_free(ntv2_grid* grid) noexcept {
    if (grid == nullptr) return;
    platform_close(grid->source.file);
    ntv2_speedups_release(grid->speedups);
    std::free(grid->subgrids);
    std::free(grid->owned_bytes);
    std::free(grid);
}
