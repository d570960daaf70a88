// The built module loaded by a test as a host loads it: by file name with
// dlopen, its entry points found by name, and unloaded by its owner. A
// scenario that needs the module's state fresh runs in a child process of
// its own (child_scenario.h) and loads it there.
#pragma once

#include "testkit/module_loader.h"

#include <gtest/gtest.h>

namespace fixture {

// The module at `path` with its four entry points and DllMain, unloaded when
// the owner goes. When the file does not load or an entry point is missing,
// the current test fails and loaded() is false.
struct hosted_module : dyn_nad::loaded_module {
    explicit hosted_module(const char* path) : dyn_nad::loaded_module(path) {
        if (!loaded()) ADD_FAILURE() << "loading " << path << ": " << load_failure(*this);
    }
};

}  // namespace fixture
