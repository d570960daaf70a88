// Running a scenario against the built module as a host would: in a child
// process of its own (so the module's state is fresh: loaded, used and
// unloaded there only), with the module loaded by dlopen and its entry points
// found by name.
#pragma once

#include "plugin/dyn_nad.h"
#include "tests/support/module_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

// Loads the module at `path` and looks up its four entry points; fails the
// current test when any is missing.
inline module_entries load_module(const char* path) {
    module_entries m;
    std::string error;
    if (!load_module_entries(path, m, error)) {
        if (m.library == nullptr)
            ADD_FAILURE() << "dlopen " << path << ": " << error;
        else
            ADD_FAILURE() << "entry point missing";
    }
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
