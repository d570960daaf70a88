// Owning types for the C handles that the tool, the benchmarks and the tests
// hold: each releases its handle when it goes out of scope, so no early
// return, exception or failed assertion leaks one. The engine and the module
// keep their plain C records; these are for the C++ code above them.
#pragma once

#include "library/engine_owners.h"  // grid_ptr

#include <cstdio>
#include <cstdlib>
#include <memory>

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
