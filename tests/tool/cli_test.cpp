// The tool's command line: version, help, and usage errors.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace tooltest {
namespace {

// The version output is compared whole, so an added word or a lost newline fails the test. Help is
// looser: each subcommand must exit with 0 and name itself in its text, which leaves the wording
// free to change.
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
        // The second argument is read only when there is one: "info" and "frobnicate" stand alone
        // in the table, and args[1] would be out of range for them.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        expect_error(r, "");
    }
}

// Output that does not reach standard output (a full disk, a closed
// stream) is a fatal error with its reason, for every subcommand: the final
// flush and close included.
TEST(ToolCli, LostOutputIsAnError) {
    temp_dir t;
    // The grid and the input file are good, so the place where the output goes is the one thing
    // that can make these runs fail.
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string grid = dir + "/NTV2_0.GSB";
    spit(t.path + "/in.txt", "-70.5 45.25\n");
    struct lost_case {
        std::vector<std::string> args;
        const char* redirection;
        const char* reason;
    };
    // /dev/full opens normally and fails every write with ENOSPC, while >&- starts the tool with
    // descriptor 1 closed, so that writing gives EBADF. The third member is the system's text for
    // that error.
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
        // Prefix and reason are checked apart, which leaves out the name of the output that stands
        // between them.
        EXPECT_TRUE(contains(r.err, "quelmarn: cannot write ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    }
}

// A file's name from outside never reaches the terminal raw: its control
// characters (an escape sequence here) are shown as \xNN in every message.
TEST(ToolCli, ControlCharactersOfNamesAreEscaped) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    // The hex escape ends at '[', so this name holds one raw ESC byte. In `shown` the backslash is
    // doubled, which makes it the four characters \x1b that a message must print instead.
    const std::string odd = t.path + "/a\x1b[31mred";
    const std::string shown = t.path + "/a\\x1b[31mred";
    // The link gives a valid grid the odd name, so info and plot can load it and get as far as
    // printing a name.
    ASSERT_EQ(symlink((dir + "/NTV2_0.GSB").c_str(), (odd + ".gsb").c_str()), 0);
    spit(odd + ".txt", "bad 45\n");
    struct escaped_case {
        std::vector<std::string> args;
        std::string out_part, err_part;
    };
    // Only the .gsb and .txt names exist. The .none files are therefore missing, and an output
    // below `odd` fails because there is no such directory.
    const std::vector<escaped_case> cases = {
        {{"info", odd + ".gsb"}, "File " + shown + ".gsb (", ""},
        {{"forward", "--grid-dir", dir, odd + ".none"}, "", "cannot open " + shown + ".none: "},
        {{"forward", "--grid-dir", dir, odd + ".txt"}, "", "unreadable: " + shown + ".txt:1: "},
        {{"forward", "--grid", odd + ".none"}, "", shown + ".none"},
        {{"forward", "--grid-dir", dir, "-o", odd + "/x.txt", odd + ".txt"},
         "",
         "cannot write " + shown + "/x.txt: "},
        {{"plot", odd + ".gsb", "-o", odd + "/x.svg"}, "", "cannot write " + shown + "/x.svg: "},
    };
    for (const escaped_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const run_result r = run_tool(c.args);
        // Both streams are searched for a raw ESC in every case, also where the expected part for
        // that stream is empty and its text is not compared.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        if (!c.out_part.empty()) {
            EXPECT_TRUE(contains(r.out, c.out_part)) << r.out;
        }
        if (!c.err_part.empty()) {
            EXPECT_TRUE(contains(r.err, c.err_part)) << r.err;
        }
    }
}

}  // namespace
}  // namespace tooltest
