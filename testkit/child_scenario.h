// A scenario of a GoogleTest test run in a child process of its own: its
// EXPECT_ and ASSERT_ checks reach this test's result through the child's
// report, and a GTEST_SKIP in it skips the test. For a module's state that
// must start fresh (loaded, used and unloaded in the child only), for a
// change made by another process, and for a call that may hang or crash.
#pragma once

#include "testkit/child_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace fixture {

namespace detail {

// In the child: every failed or skipped part of the test, sent to the
// parent as it happens (the child itself prints none of them).
class report_listener : public testing::EmptyTestEventListener {
  public:
    bool failed = false, skipped = false;
    void OnTestPartResult(const testing::TestPartResult& part) override {
        if (part.skipped()) {
            skipped = true;
        } else if (part.failed()) {
            failed = true;
        } else {
            return;
        }
        report_to_parent(std::string(part.file_name() ? part.file_name() : "?") + ":" +
                         std::to_string(part.line_number()) + ": " + part.message());
    }
};

}  // namespace detail

// Runs `scenario` in a forked child that is killed after `seconds`, and
// makes its outcome this test's: the child's failures, a crash or the time
// limit fail the test with the child's report; a skip in the child skips the
// test (so call this last in a test). Returns true when the child passed.
inline bool in_child(const std::function<void()>& scenario, unsigned seconds = 60) {
    const child_outcome out = run_in_child(
        [&] {
            testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
            delete listeners.Release(listeners.default_result_printer());
            auto* listener = new detail::report_listener;
            listeners.Append(listener);  // owned by GoogleTest from here on
            scenario();
            return listener->failed    ? CHILD_FAILED
                   : listener->skipped ? CHILD_SKIPPED
                                       : CHILD_PASSED;
        },
        seconds);
    switch (out.result) {
    case child_outcome::passed: return true;
    case child_outcome::skipped: [&] { GTEST_SKIP() << out.report; }(); return false;
    case child_outcome::failed:
        ADD_FAILURE() << "the scenario failed in its own process:\n" << out.report;
        return false;
    case child_outcome::killed:
        ADD_FAILURE() << "the scenario's process did not end by itself:\n" << out.report;
        return false;
    }
    return false;
}

}  // namespace fixture
