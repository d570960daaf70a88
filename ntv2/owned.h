// Owning types for the engine's handles, and for the C handles that go with
// them, for the C++ code above the engine (the tool, the NTv2 writer, the
// benchmarks, the tests): each releases its handle when it goes out of
// scope, so no early return, exception or failed assertion leaks one. The
// engine and the module keep their plain C records.
#pragma once

#include "ntv2/ntv2.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

// A grid from ntv2_load or ntv2_walk_headers, released with ntv2_free.
struct grid_deleter {
    void operator()(ntv2_grid* grid) const noexcept { ntv2_free(grid); }
};
using grid_ptr = std::unique_ptr<ntv2_grid, grid_deleter>;

// A stdio stream, closed with fclose (whose result is then lost: a writer
// that must know whether its data reached the file closes it itself with
// `release()` and fclose).
struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Memory from malloc, released with free (a path from grid_file_path, say).
struct malloc_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using malloc_ptr = std::unique_ptr<T, malloc_deleter>;
