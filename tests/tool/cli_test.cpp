// The tool's command line: version, help, and usage errors.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tooltest {
namespace {

TEST(ToolCli, VersionAndHelp) {
    const run_result v = run_tool({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("quelmarn ") + QUELMARN_VERSION + "\n");
    for (const char* cmd : {"forward", "reverse", "info", "check", "plot", "demo"}) {
        const run_result h = run_tool({cmd, "--help"});
        EXPECT_EQ(h.status, 0) << cmd;
        EXPECT_TRUE(contains(h.out, cmd)) << cmd << ": " << h.out;
    }
}

TEST(ToolCli, UsageErrorsAreOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"forward", "--no-such-option"},
        {"forward", "-d", "40"},
        {"forward", "--grid", "a", "--grid-dir", "b"},
        {"info"},
        {"plot", "x.gsb"},
        {"frobnicate"},
    };
    for (const auto& args : cases) {
        const run_result r = run_tool(args);
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        expect_error(r, "");
    }
}

// Output that does not reach standard output (a full disk, a closed
// stream) is a fatal error with its reason, for every subcommand: the final
// flush and close included.
TEST(ToolCli, LostOutputIsAnError) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string grid = dir + "/NTV2_0.GSB";
    spit(t.path + "/in.txt", "-70.5 45.25\n");
    struct lost_case {
        std::vector<std::string> args;
        const char* redirection;
        const char* reason;
    };
    const std::vector<lost_case> cases = {
        {{"--version"}, ">/dev/full", "No space left on device"},
        {{"--help"}, ">/dev/full", "No space left on device"},
        {{"forward", "--help"}, ">/dev/full", "No space left on device"},
        {{"info", grid}, ">/dev/full", "No space left on device"},
        {{"info", "--json", grid}, ">/dev/full", "No space left on device"},
        {{"check", "--grid-dir", dir}, ">/dev/full", "No space left on device"},
        {{"demo", t.path + "/demo"}, ">/dev/full", "No space left on device"},
        {{"forward", "--grid-dir", dir, t.path + "/in.txt"},
         ">/dev/full",
         "No space left on device"},
        {{"plot", grid, "-o", "-"}, ">/dev/full", "No space left on device"},
        {{"info", grid}, ">&-", "Bad file descriptor"},
        {{"forward", "--grid-dir", dir, t.path + "/in.txt"}, ">&-", "Bad file descriptor"},
    };
    for (const lost_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "") + " " + c.redirection);
        const run_result r = run_tool_in_shell("", c.redirection, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "quelmarn: cannot write ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    }
}

}  // namespace
}  // namespace tooltest
