/*
 * Finds test grids by name in one directory, worked out afresh on each call, and reports an absent
 * grid as an empty path or empty bytes, not as an error.
 */
#include "testkit/shared_grids.h"

#include "testkit/byte_patches.h"
#include "testkit/temp_dir.h"

#include <cstdlib>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fixture {

std::string shared_grids_dir() {
    const char* env = std::getenv("QUELMARN_SHARED_GRIDS");
    // A variable set to nothing counts as unset; otherwise the paths built from it would start at
    // the root.
    return env != nullptr && *env != '\0' ? env : QUELMARN_SHARED_GRIDS_DIR;
}

std::string shared_test_grid(const std::string& name) {
    const std::string p = shared_grids_dir() + "/" + name;
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(p.c_str());
    const bool readable =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    const bool readable = access(p.c_str(), R_OK) == 0;
#endif
    return readable ? p : std::string();
}

std::string shared_test_grid_missing(const std::string& name) {
    return "the shared grid " + name + " is not in " + shared_grids_dir() +
           ": set QUELMARN_SHARED_GRIDS=DIR, the directory that holds it";
}

std::vector<unsigned char> shared_test_grid_for_module(const std::string& name) {
    const std::string path = shared_test_grid(name);
    // The path is tested first, so with_module_datums is not called for an absent grid.
    return path.empty() ? std::vector<unsigned char>() : with_module_datums(read_file(path));
}

}  // namespace fixture
