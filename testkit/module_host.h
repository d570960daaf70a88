// The built module loaded by a test as a host loads it: by file name with
// dlopen, its entry points found by name, and closed with dlclose by its
// owner. A scenario that needs the module's state fresh runs in a child
// process of its own (child_scenario.h) and loads it there.
#pragma once

#include "testkit/module_loader.h"
#include "testkit/posix_owners.h"

#include <gtest/gtest.h>

#include <string>

namespace fixture {

// The module at `path` with its four entry points (and DllMain with
// `with_dll_main`), closed when the owner goes. When the file does not load
// or an entry point is missing, the current test fails and `loaded` is
// false.
struct hosted_module : module_entries {
    module_ptr owner;  // owns `library`
    bool loaded = false;

    explicit hosted_module(const char* path) {
        std::string error;
        loaded = load_module_entries(path, *this, error);
        owner.reset(library);
        if (!loaded) ADD_FAILURE() << "loading " << path << ": " << error;
    }
};

}  // namespace fixture
