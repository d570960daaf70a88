// The built module, loaded by file name and called through its exported
// entry points, as a host does.
#pragma once

#include "plugin/dyn_nad.h"

#include <dlfcn.h>
#include <string>

namespace bench {

struct module {
    void* so = nullptr;
    dyn_nad_init_fn init = nullptr;
    dyn_nad_forward_fn forward = nullptr;
    dyn_nad_reverse_fn reverse = nullptr;
    dyn_nad_close_fn close = nullptr;
};

// Loads the module at `path` with its own copy of the module state (two
// different files give two independent modules). Returns false and fills
// `error` on failure.
inline bool load_module(const std::string& path, module& m, std::string& error) {
    m.so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.so == nullptr) {
        error = dlerror();
        return false;
    }
    m.init = reinterpret_cast<dyn_nad_init_fn>(dlsym(m.so, "dyn_nad_init"));
    m.forward = reinterpret_cast<dyn_nad_forward_fn>(dlsym(m.so, "dyn_nad_forward"));
    m.reverse = reinterpret_cast<dyn_nad_reverse_fn>(dlsym(m.so, "dyn_nad_reverse"));
    m.close = reinterpret_cast<dyn_nad_close_fn>(dlsym(m.so, "dyn_nad_close"));
    if (!m.init || !m.forward || !m.reverse || !m.close) {
        error = "an entry point is missing in " + path;
        return false;
    }
    return true;
}

}  // namespace bench
