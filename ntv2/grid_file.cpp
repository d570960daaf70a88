// Loading and releasing an NTv2 grid file: the walk over its headers, then
// the speed-ups of the loaded grid.
#include "ntv2/internal.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

int ntv2_read_record(platform_file* file, int64_t index,
                     unsigned char record[16]) noexcept {
    // A record beyond byte 2^63 cannot exist; refuse rather than wrap.
    if (index < 0 || index > std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE)
        return 1;
    if (platform_seek(file, index * NTV2_RECORD_SIZE) != 0) return 1;
    if (platform_read(file, record, NTV2_RECORD_SIZE) != NTV2_RECORD_SIZE) return 1;
    return 0;
}

ntv2_speedups* ntv2_speedups_build(const ntv2_grid* grid) noexcept {
    auto* s = static_cast<ntv2_speedups*>(std::calloc(1, sizeof(ntv2_speedups)));
    if (s == nullptr) return nullptr;
    s->buffer = ntv2_buffer_create();
    s->index = ntv2_search_index_build(grid);
    if (s->index != nullptr) s->memo = ntv2_search_memo_create();
    s->layouts = ntv2_node_layouts_build(grid);
    return s;
}

void ntv2_speedups_release(ntv2_speedups* speedups) noexcept {
    if (speedups == nullptr) return;
    ntv2_buffer_release(speedups->buffer);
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

ntv2_grid* ntv2_load(const char* path, const char* from_datum,
                     const char* to_datum) noexcept {
    ntv2_grid* grid = ntv2_load_plain(path, from_datum, to_datum);
    // Speed only, never results: without them, nodes are read one record at
    // a time, the search looks at every sub-grid on every level and each
    // interpolation works out its sub-grid's layout.
    if (grid != nullptr) grid->speedups = ntv2_speedups_build(grid);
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
