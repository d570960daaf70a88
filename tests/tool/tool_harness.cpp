/*
 * Runs the command-line tool in child processes and collects their results, builds grid files for
 * it to read, and drives the loaded module directly so that tests can compare the two. The runners
 * build an argument list and environment changes, then hand both to `fixture::run_program`. They
 * clear the module's variables so that settings of the test process don't leak into the child.
 * Module sessions share one loaded module and the process environment.
 */
#include "tests/tool/tool_harness.h"

#include "plugin/module_rules.h"

#include "testkit/posix_owners.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace tooltest {

run_result run_tool(const std::vector<std::string>& args, fixture::program_options options) {
    std::vector<std::string> argv = {QUELMARN_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The unsetting entries go in front, so a caller's own entry for the same variable comes later
    // and prevails.
    options.env.insert(options.env.begin(),
                       {{GRID_DIR_VARIABLE, nullptr}, {"QUELMARN_MODULE", nullptr}});
    return fixture::run_program(argv, options);
}

run_result run_tool(const std::vector<std::string>& args, const std::string& input,
                    const env_list& env) {
    fixture::program_options options;
    options.input = input;
    options.env = env;
    return run_tool(args, std::move(options));
}

run_result run_tool_in_shell(const std::string& setup, const std::string& redirections,
                             const std::vector<std::string>& args, const std::string& input) {
    // After `-c`, sh takes the operand behind the script as `$0` and the rest as `$@`, so
    // arguments reach the tool without being parsed as shell text. With `exec` the tool replaces
    // the shell, and the exit status is its own.
    std::vector<std::string> shell = {"/bin/sh", "-c",
                                      setup + " exec \"$0\" \"$@\" " + redirections,
                                      QUELMARN_TOOL_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    fixture::program_options options;
    options.input = input;
    options.env = {{GRID_DIR_VARIABLE, nullptr}, {"QUELMARN_MODULE", nullptr}};
    return fixture::run_program(shell, options);
}

run_result run_tool_unprivileged(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    // Only root may switch ids, so other users run the tool directly. Clearing the groups matters
    // because supplementary groups would otherwise still grant access.
    if (geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(QUELMARN_TOOL_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    fixture::program_options options;
    options.env = {{GRID_DIR_VARIABLE, nullptr}, {"QUELMARN_MODULE", nullptr}};
    return fixture::run_program(argv, options);
}

// Both the limit and an ignored signal survive `exec`, so they still hold in the tool: 8 blocks of
// 512 bytes give 4096.
run_result run_tool_with_file_limit(const std::vector<std::string>& args) {
    // The shell sets the limit (`ulimit -f` counts 512-byte blocks in dash)
    // and ignores SIGXFSZ, so the write fails rather than kills; then it
    // becomes the tool.
    return run_tool_in_shell("ulimit -f 8 && trap '' XFSZ &&", "", args);
}

void exec_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUELMARN_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    fixture::exec_program(argv);
}

bool tool_has_proj() { return contains(run_tool({"forward", "--help"}).out, "  --from CRS"); }

void expect_error(const run_result& r, const std::string& part) {
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(r.err.rfind("quelmarn: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, part)) << "expected \"" << part << "\" in: " << r.err;
}

// A file that can't be opened gives "", just as an empty one does.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, "a\n\n" gives "a" and "", and ""
// gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) v.push_back(line);
    return v;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

fixture::grid_file nested_grid() {
    fixture::grid_file g;
    g.subgrids.push_back(fixture::make_subgrid_deg("TOP", "NONE", 40, 50, 60, 80, 1.0));
    g.subgrids.push_back(fixture::make_subgrid_deg("MID", "TOP", 42, 46, 65, 71, 0.25));
    // Twelve steps of 1/12 degree span 43 to 44, and eighteen span 66 to 67.5.
    g.subgrids.push_back(fixture::make_subgrid_deg("LOW", "MID", 43, 44, 66, 67.5, 1.0 / 12));
    g.subgrids.push_back(fixture::make_subgrid_deg("SIDE", "TOP", 47, 49, 74, 78, 0.5));
    return g;
}

std::string grid_dir(const temp_dir& t, const std::string& name,
                     const std::vector<unsigned char>& bytes) {
    const std::string dir = t.path + "/" + name;
    mkdir(dir.c_str(), 0755);
    // The suffix is appended as it stands, so it must bring its own separator. The temporary
    // stream closes at the end of this statement, before the directory is returned.
    std::ofstream(dir + GRID_PATH_SUFFIX, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir;
}

std::vector<unsigned char> real_grid() { return fixture::shared_test_grid_for_module(); }

namespace {}  // namespace

const fixture::module_entries& reference_module() {
    // Unloaded at the program's end.
    static const dyn_nad::loaded_module m(QUELMARN_MODULE_PATH);
    return m;
}

module_session::module_session(const char* dir) {
    if (dir)
        setenv(GRID_DIR_VARIABLE, dir, 1);
    else
        unsetenv(GRID_DIR_VARIABLE);
    // The variable is set before `init` runs, and `ok` records whether a reference was taken.
    ok = m.init != nullptr && m.init(&handle) == 1;
}

// Closes only what `init` granted. The variable is removed, not restored to an earlier value, so
// an enclosing session loses its setting too.
module_session::~module_session() {
    if (ok) m.close(handle);
    unsetenv(GRID_DIR_VARIABLE);
}

}  // namespace tooltest
