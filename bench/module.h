// The built module, loaded by file name and called through its exported
// entry points, as a host does; unloaded by its owner.
#pragma once

#include "testkit/module_loader.h"
#include "testkit/posix_owners.h"

#include <string>

namespace bench {

using library_ptr = fixture::module_ptr;

struct module {
    library_ptr library;
    dyn_nad_init_fn init = nullptr;
    dyn_nad_forward_fn forward = nullptr;
    dyn_nad_reverse_fn reverse = nullptr;
    dyn_nad_close_fn close = nullptr;
};

// Loads the module at `path` into `m`, with its own copy of the module state
// (two different files give two independent modules). Returns false and
// fills `error` on failure; `m` then holds no module.
inline bool load_module(const std::string& path, module& m, std::string& error) {
    fixture::module_entries e;
    const bool found = fixture::load_module_entries(path.c_str(), e, error);
    m = module{};
    if (!found) {
        if (e.library != nullptr) {
            error = "an entry point is missing in " + path;
            dlclose(e.library);
        }
        return false;
    }
    m.library.reset(e.library);
    m.init = e.init, m.forward = e.forward, m.reverse = e.reverse, m.close = e.close;
    return true;
}

// One reference to the module's grid: dyn_nad_init when made, dyn_nad_close
// when it goes, if the init succeeded.
struct reference {
    const module& m;
    void* handle = nullptr;
    const int ok;
    explicit reference(const module& mod) : m(mod), ok(mod.init(&handle)) {}
    ~reference() {
        if (ok) m.close(handle);
    }
    reference(const reference&) = delete;
    reference& operator=(const reference&) = delete;
};

}  // namespace bench
