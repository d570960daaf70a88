// The built module, loaded by file name with dlopen and its entry points
// found by name with dlsym, as a host does. No test framework here: the test
// programs, the conformance program and the benchmarks each report a failed
// load in their own way around it.
#pragma once

#include "plugin/dyn_nad.h"

#include <dlfcn.h>
#include <cstdint>
#include <cstring>
#include <string>

namespace fixture {

// The module entry, as the operating system calls it: module handle, reason
// (0 process detach, 1 process attach, 2 thread attach, 3 thread detach),
// reserved pointer. The POSIX build exports it for hosts that unload the
// module themselves.
using dll_main_fn = int (*)(void* module, uint32_t reason, void* reserved);

struct module_entries {
    void* library = nullptr;  // from dlopen; null when the file did not load
    dyn_nad_init_fn init = nullptr;
    dyn_nad_forward_fn forward = nullptr;
    dyn_nad_reverse_fn reverse = nullptr;
    dyn_nad_close_fn close = nullptr;
    dll_main_fn dll_main = nullptr;  // looked up only when asked for
};

// The symbol `name` of `library` as a function pointer of type F, or null.
template <class F>
F module_symbol(void* library, const char* name) {
    void* p = dlsym(library, name);
    F f;
    static_assert(sizeof f == sizeof p, "function and data pointers differ in size");
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// Loads the module at `path` (RTLD_NOW | RTLD_LOCAL: a second file is a
// second, independent module) into `m` and looks up dyn_nad_init,
// dyn_nad_forward, dyn_nad_reverse, dyn_nad_close and, with `with_dll_main`,
// DllMain. Returns true when all are found. Otherwise `error` holds the
// loader's message when the file does not load (m.library is then null), or
// "no export NAME" for the first entry point missing, in that order; the
// library stays loaded and the entry points found are filled in.
inline bool load_module_entries(const char* path, module_entries& m, std::string& error,
                                bool with_dll_main = false) {
    m = module_entries{};
    m.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m.library == nullptr) {
        const char* why = dlerror();
        error = why ? why : "?";
        return false;
    }
    m.init = module_symbol<dyn_nad_init_fn>(m.library, "dyn_nad_init");
    m.forward = module_symbol<dyn_nad_forward_fn>(m.library, "dyn_nad_forward");
    m.reverse = module_symbol<dyn_nad_reverse_fn>(m.library, "dyn_nad_reverse");
    m.close = module_symbol<dyn_nad_close_fn>(m.library, "dyn_nad_close");
    if (with_dll_main) m.dll_main = module_symbol<dll_main_fn>(m.library, "DllMain");
    const char* missing = !m.init                        ? "dyn_nad_init"
                          : !m.forward                   ? "dyn_nad_forward"
                          : !m.reverse                   ? "dyn_nad_reverse"
                          : !m.close                     ? "dyn_nad_close"
                          : with_dll_main && !m.dll_main ? "DllMain"
                                                         : nullptr;
    if (missing == nullptr) return true;
    error = std::string("no export ") + missing;
    return false;
}

}  // namespace fixture
