// The built module, loaded by file name with its entry points found by name,
// as a host does (plugin/host_module.h's dyn_nad::loaded_module, which owns
// it), with the loader's words for a file that does not load. No test
// framework here: the test programs, the conformance program and the
// benchmarks each report a failed load in their own way around it.
#pragma once

#include "plugin/host_module.h"

#include <dlfcn.h>
#include <memory>
#include <string>

namespace fixture {

using module_entries = dyn_nad_module;
using dll_main_fn = dyn_nad_dll_main_fn;

// Why `m` holds no module, asked straight after its load failed: the
// loader's message when the file did not load, or "no export NAME" for the
// first entry point missing.
inline std::string load_failure(const dyn_nad_module& m) {
    const bool file = m.missing != nullptr && std::string(m.missing) == "the file";
    const char* why = file ? dlerror() : nullptr;
    if (why != nullptr) return why;
    return m.missing != nullptr ? std::string("no export ") + m.missing : "not loaded";
}

// The module at `path` with all its entry points, unloaded when the owner
// goes; null, with `error` set by load_failure, when it does not load whole.
inline std::unique_ptr<dyn_nad::loaded_module> load_module(const char* path, std::string& error) {
    dlerror();  // so that a message after the load is this load's
    auto m = std::make_unique<dyn_nad::loaded_module>(path);
    if (m->loaded()) return m;
    error = load_failure(*m);
    return nullptr;
}

}  // namespace fixture
