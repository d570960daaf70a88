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
    // For each subcommand, help must succeed and mention the subcommand on standard output.
    for (const char* cmd : {"forward", "reverse", "info", "check", "plot", "demo"}) {
        const run_result h = run_tool({cmd, "--help"});
        EXPECT_EQ(h.status, 0) << cmd;
        EXPECT_TRUE(contains(h.out, cmd)) << cmd << ": " << h.out;
    }
}

TEST(ToolCli, UsageErrorsAreOneLine) {
    // The misuses are an unknown option, 40 decimals, two grid options at once, commands short of
    // an argument, and an unknown command.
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
        // The second argument is read only when there is one, as some cases consist of the command
        // alone.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        expect_error(r, "");
    }
}

}  // namespace
}  // namespace tooltest
