// Owners of the engine's records for the C++ code above the engine (the
// library's report, the tool, the tests and benchmarks): each releases what
// it holds when it goes out of scope, on every way out.
#pragma once

#include "ntv2/ntv2.h"
#include "ntv2/search_index.h"

#include <memory>

// A grid from ntv2_load or ntv2_walk_headers, released with ntv2_free.
struct grid_deleter {
    void operator()(ntv2_grid* grid) const noexcept { ntv2_free(grid); }
};
using grid_ptr = std::unique_ptr<ntv2_grid, grid_deleter>;

// A search index from ntv2_search_index_build.
struct search_index_releaser {
    void operator()(ntv2_search_index* index) const noexcept { ntv2_search_index_release(index); }
};
using search_index_ptr = std::unique_ptr<ntv2_search_index, search_index_releaser>;
