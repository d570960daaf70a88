// Child processes for the tests (POSIX), the one harness they share: an owner
// for a child that kills and reaps it when the test ends first, a function run
// in a child with a time limit and its report, and a program run with
// arguments, environment changes, standard input from a file and its output
// captured. No test framework here: child_scenario.h turns a child's checks
// and its end into a GoogleTest result.
#pragma once

#include "testkit/posix_owners.h"

#include <sys/types.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

// How a child ended.
struct child_end {
    enum how {
        exited,
        signalled,
        timed_out,
        lost
    } how = lost;
    int code = -1;   // exited: the exit status
    int signal = 0;  // signalled: the signal
    // "exited with status 1", "was killed by signal 11 (Segmentation fault)"
    std::string describe() const;
};

// A child process from fork, waited for by `wait`, or killed (SIGKILL) and
// reaped when the owner goes first: a failed assertion between the fork and
// the wait leaves no process behind.
class child_process {
  public:
    child_process() noexcept = default;
    explicit child_process(pid_t pid) noexcept : pid_(pid) {}  // in the parent
    child_process(child_process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    child_process& operator=(child_process&& other) noexcept;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();

    pid_t pid() const noexcept { return pid_; }

    // Waits for the end; with `seconds` above 0, kills the child when it is
    // not over by then (timed_out).
    child_end wait(unsigned seconds = 0);
    // The same, to a deadline on the monotonic clock (seconds, as
    // monotonic_seconds gives).
    child_end wait_until(double deadline);

  private:
    void kill_and_reap() noexcept;
    pid_t pid_ = -1;
};

// Forks: in the child, runs `body` and exits (_exit) with the status it
// returns; in the parent, returns the child's owner (without a process when
// fork fails).
child_process start_child(const std::function<int()>& body);

// Seconds on the monotonic clock.
double monotonic_seconds();

// ---- A function in a child --------------------------------------------------

// The exit statuses of a scenario's child.
constexpr int CHILD_PASSED = 0, CHILD_FAILED = 1, CHILD_SKIPPED = 77;

// In a scenario's child: appends a line to the report its parent receives.
// Written at once, so a child that dies later has still told what it saw.
void report_to_parent(const std::string& line);

struct child_outcome {
    enum result {
        passed,
        failed,
        skipped,
        killed
    } result = failed;
    std::string report;  // what the child reported, then how it ended
};

// Runs `scenario` in a forked child, whose exit status is the one it returns
// (CHILD_PASSED, CHILD_FAILED, CHILD_SKIPPED), and gathers what it reports.
// A child that does not end within `seconds` is killed. Passed: it exited
// with CHILD_PASSED; skipped: with CHILD_SKIPPED, the report saying why;
// killed: a signal ended it, or the time limit; failed otherwise.
child_outcome run_in_child(const std::function<int()>& scenario, unsigned seconds);

// ---- A program --------------------------------------------------------------

// Environment changes for a program: a value, or null to unset the name.
using env_changes = std::vector<std::pair<std::string, const char*>>;

struct program_options {
    std::string input;                // standard input from this file; "" for /dev/null
    bool input_through_pipe = false;  // the input fed through a pipe by a writer
                                      // process: a stream with no size
    bool stderr_on_terminal = false;  // standard error on a pseudo-terminal
    env_changes env;
    unsigned seconds = 120;  // killed when not over by then; 0: no limit
};

struct program_result {
    int status = -1;  // the exit status; -1 when it did not exit
    child_end end;
    std::string out;  // standard output (to a file while it runs)
    std::string err;  // standard error, or what the terminal showed
};

// Runs the program `argv[0]` (a path) with `argv`, waits for it and returns
// what it wrote. A program that cannot be started exits with 127.
program_result run_program(const std::vector<std::string>& argv,
                           const program_options& options = {});

// In a child: replaces the process with `argv[0]` run with `argv`; exits
// with 127 when it cannot be started.
[[noreturn]] void exec_program(const std::vector<std::string>& argv);

}  // namespace fixture
