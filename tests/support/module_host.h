// Running a scenario against the built module as a host would: in a child
// process of its own (so the module's state is fresh: loaded, used and
// unloaded there only), with the module loaded by dlopen and its entry points
// found by name.
#pragma once

#include "plugin/dyn_nad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

struct module_entries {
    void* library = nullptr;
    dyn_nad_init_fn init = nullptr;
    dyn_nad_forward_fn forward = nullptr;
    dyn_nad_reverse_fn reverse = nullptr;
    dyn_nad_close_fn close = nullptr;
};

// Loads the module at `path` and looks up its four entry points; fails the
// current test when any is missing.
inline module_entries load_module(const char* path) {
    module_entries m;
    m.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m.library == nullptr) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        return m;
    }
    m.init = reinterpret_cast<dyn_nad_init_fn>(dlsym(m.library, "dyn_nad_init"));
    m.forward = reinterpret_cast<dyn_nad_forward_fn>(dlsym(m.library, "dyn_nad_forward"));
    m.reverse = reinterpret_cast<dyn_nad_reverse_fn>(dlsym(m.library, "dyn_nad_reverse"));
    m.close = reinterpret_cast<dyn_nad_close_fn>(dlsym(m.library, "dyn_nad_close"));
    if (!m.init || !m.forward || !m.reverse || !m.close) ADD_FAILURE() << "entry point missing";
    return m;
}

// Runs `scenario` in a forked child. Its test failures are printed by the
// child as they happen; the parent fails the test when the child reports a
// failure, crashes or exits otherwise than normally.
inline void in_child(const std::function<void()>& scenario) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        scenario();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the scenario's process died of signal " << WTERMSIG(status);
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the scenario failed in its own process (its messages are above)";
    }
}

}  // namespace fixture
