// The built module, loaded by file name with its entry points found by name,
// as a host does (plugin/host_module.h), with the loader's words for a file
// that does not load. No test framework here: the test programs, the
// conformance program and the benchmarks each report a failed load in their
// own way around it.
#pragma once

#include "plugin/host_module.h"

#include <dlfcn.h>
#include <string>

namespace fixture {

using module_entries = dyn_nad_module;
using dll_main_fn = dyn_nad_dll_main_fn;

// Loads the module at `path` into `m` (dyn_nad_module_load). Returns true
// when its entry points are all found; otherwise `error` holds the loader's
// message when the file does not load, or "no export NAME" for the first
// entry point missing, and nothing stays loaded.
inline bool load_module_entries(const char* path, module_entries& m, std::string& error) {
    dlerror();  // so that the message below is this load's
    if (dyn_nad_module_load(&m, path)) return true;
    const char* why =
        m.library == nullptr && std::string(m.missing) == "the file" ? dlerror() : nullptr;
    error = why != nullptr ? why : std::string("no export ") + m.missing;
    return false;
}

}  // namespace fixture
