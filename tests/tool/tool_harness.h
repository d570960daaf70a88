// Running the quelmarn tool as a child process, the fixture grids its tests
// share, and the built module as the reference for its shifts.
#pragma once

#include "plugin/dyn_nad.h"
#include "testkit/byte_patches.h"
#include "testkit/child_process.h"
#include "testkit/fixture_grids.h"
#include "testkit/module_loader.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include <string>
#include <vector>

namespace tooltest {

using fixture::temp_dir;

// ---- The tool as a child process (testkit/child_process.h) ----------

using fixture::unique_fd;
using run_result = fixture::program_result;  // status, out, err
using env_list = fixture::env_changes;       // a value, or null to unset

// Runs the tool with `args` as `options` say. The child starts without the
// module's environment variable and QUELMARN_MODULE unless `options.env`
// sets them.
run_result run_tool(const std::vector<std::string>& args, fixture::program_options options);

// Runs the tool with `args`, standard input from `input` (a path; "" for
// /dev/null), and `env` as above.
run_result run_tool(const std::vector<std::string>& args, const std::string& input = "",
                    const env_list& env = {});

// run_tool under a limit of 4096 bytes on the files the tool writes: a
// write past it fails with EFBIG, as on a full disk.
run_result run_tool_with_file_limit(const std::vector<std::string>& args);

// The tool run with `args` as a user without root's privileges: as root,
// as the user nobody (setpriv), so that file permissions bind; otherwise as
// the user running the tests. The files it uses must be open to that user.
run_result run_tool_unprivileged(const std::vector<std::string>& args);

// The tool run by /bin/sh: `setup` first (shell commands ending in "&&", or
// ""), then the tool with `args` and the shell's `redirections` ("<&-",
// ">/dev/full"), standard input from `input` as for run_tool.
run_result run_tool_in_shell(const std::string& setup, const std::string& redirections,
                             const std::vector<std::string>& args, const std::string& input = "");

// In a child: replaces the process with the tool run with `args`; exits
// with 127 when it cannot be started.
[[noreturn]] void exec_tool(const std::vector<std::string>& args);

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
