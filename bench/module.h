// The built module, loaded by file name and called through its exported
// entry points, as a host does.
#pragma once

#include "tests/support/module_loader.h"

#include <string>

namespace bench {

using module = fixture::module_entries;

// Loads the module at `path` with its own copy of the module state (two
// different files give two independent modules). Returns false and fills
// `error` on failure.
inline bool load_module(const std::string& path, module& m, std::string& error) {
    if (fixture::load_module_entries(path.c_str(), m, error)) return true;
    if (m.library != nullptr) error = "an entry point is missing in " + path;
    return false;
}

}  // namespace bench
