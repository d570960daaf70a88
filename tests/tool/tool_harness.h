// Running the quelmarn tool as a child process, the fixture grids its tests
// share, and the built module as the reference for its shifts.
#pragma once

#include "plugin/dyn_nad.h"
#include "tests/support/module_loader.h"
#include "tests/support/byte_patches.h"
#include "tests/support/fixture_grids.h"
#include "tests/support/shared_grids.h"
#include "tests/support/temp_dir.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tooltest {

using fixture::temp_dir;

// ---- Child processes --------------------------------------------------------

// A child process, waited for by `wait`, or killed and waited for when the
// owner goes first (a failed assertion between fork and wait).
class child_process {
public:
    explicit child_process(pid_t pid) : pid_(pid) {}  // from fork, in the parent
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();

    // The exit status, or -1 when it did not exit (a signal, or no child).
    int wait();

private:
    pid_t pid_;
};

// A file descriptor of the test process, closed when the owner goes.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd();
    int get() const { return fd_; }

private:
    int fd_;
};

// In a child: replaces the process with the tool, run with `args`; exits
// with 127 when it cannot be started.
[[noreturn]] void exec_tool(const std::vector<std::string>& args);

struct run_result {
    int status = -1;  // exit status, or -1 when the child did not exit
    std::string out, err;
};

// Environment changes for the child: a value, or null to unset.
using env_list = std::vector<std::pair<std::string, const char*>>;

// Runs the tool with `args`, standard input from `input` (a path; "" for
// /dev/null). The child starts without the module's environment variable
// and QUELMARN_MODULE unless `env` sets them.
run_result run_tool(const std::vector<std::string>& args, const std::string& input = "",
                    const env_list& env = {});

// An error is one line on stderr, "quelmarn: ...", and a non-zero exit.
void expect_error(const run_result& r, const std::string& part);

// ---- Text and files ---------------------------------------------------------

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text);
std::vector<std::string> lines_of(const std::string& text);
bool contains(const std::string& text, const std::string& part);

// ---- Fixture grids ----------------------------------------------------------

// Three levels of nesting and a second child, NAD27 to NAD83: TOP, MID below
// it, LOW below MID, and SIDE below TOP.
fixture::grid_file nested_grid();

// Writes `bytes` as the module's grid file in a new directory `name` under
// `t`; returns the directory.
std::string grid_dir(const temp_dir& t, const std::string& name,
                     const std::vector<unsigned char>& bytes);

// The shared real grid with its blank datum names patched to the module's,
// or empty bytes when it is absent.
std::vector<unsigned char> real_grid();

// ---- The reference ----------------------------------------------------------

// The built module, loaded once for the whole test program. A module that
// does not load, or lacks an entry point, leaves those entries null.
const fixture::module_entries& reference_module();

// Points the module's environment variable at `dir` (unsets it for null) and
// takes a reference; the destructor gives it back.
struct module_session {
    const fixture::module_entries& m = reference_module();
    void* handle = nullptr;
    bool ok = false;
    explicit module_session(const char* dir);
    ~module_session();
    module_session(const module_session&) = delete;
    module_session& operator=(const module_session&) = delete;
};

}  // namespace tooltest
