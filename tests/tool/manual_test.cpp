// The manual page and the bash completion the build writes: they name every
// subcommand and option that the tool's own --help shows, the page is sound
// roff, and the completion offers what each place on the command line takes.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace tooltest {
namespace {

// What --help shows of one command: its option spellings ("-d",
// "--decimals"), its positionals ("FILE"), and its subcommands.
struct help_text {
    std::vector<std::string> options, positionals, subcommands;
};

help_text read_help(const std::vector<std::string>& args) {
    const run_result r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    help_text h;
    std::string section;
    for (const std::string& line : lines_of(r.out)) {
        if (!line.empty() && line[0] != ' ') {
            section = line;
            continue;
        }
        if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ') continue;
        const std::string first = line.substr(2, line.find(' ', 2) - 2);
        if (section == "Options:") {
            size_t start = 0;
            while (start < first.size()) {
                const size_t comma = first.find(',', start);
                h.options.push_back(first.substr(start, comma - start));
                start = comma == std::string::npos ? first.size() : comma + 1;
            }
        } else if (section == "Positionals:") {
            h.positionals.push_back(first);
        } else if (section == "Subcommands:") {
            h.subcommands.push_back(first);
        }
    }
    return h;
}

// An option as the page writes it: bold, each hyphen a minus.
std::string roff_option(const std::string& option) {
    std::string s = "\\fB";
    for (char c : option) s += c == '-' ? std::string("\\-") : std::string(1, c);
    return s + "\\fR";
}

// Runs `script` with bash; its standard output.
std::string bash_output(const std::string& script) {
    temp_dir t;
    const std::string file = t.path + "/script.sh";
    spit(file, script);
    const std::string out = t.path + "/out";
    const std::string command = "bash --norc --noprofile " + file + " > " + out + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << slurp(out);
    return slurp(out);
}

// The words the completion offers for the command line `words`, the last
// of them the one being completed (it may be empty).
std::vector<std::string> completions(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += " '" + w + "'";
    const std::string out = bash_output("source '" QUELMARN_COMPLETION
                                        "'\n"
                                        "COMP_WORDS=(quelmarn" +
                                        array + ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                                        "\n_quelmarn\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    std::vector<std::string> v;
    for (const std::string& l : lines_of(out))
        if (!l.empty()) v.push_back(l);
    return v;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(ToolManual, NamesEveryCommandAndOption) {
    const std::string page = slurp(QUELMARN_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << "no manual page at " QUELMARN_MAN_PAGE;
    EXPECT_TRUE(contains(page, ".TH QUELMARN 1 \"\" \"quelmarn " QUELMARN_VERSION "\""));
    const help_text top = read_help({"--help"});
    ASSERT_FALSE(top.subcommands.empty());
    for (const std::string& o : top.options) EXPECT_TRUE(contains(page, roff_option(o))) << o;
    for (const std::string& cmd : top.subcommands) {
        SCOPED_TRACE(cmd);
        EXPECT_TRUE(contains(page, ".SS \"quelmarn " + cmd)) << "no section for " << cmd;
        const size_t at = page.find(".SS \"quelmarn " + cmd);
        const size_t end = page.find("\n.S", at + 1);
        const std::string section = page.substr(at, end - at);
        const help_text h = read_help({cmd, "--help"});
        for (const std::string& o : h.options)
            if (o != "-h" && o != "--help") {
                EXPECT_TRUE(contains(section, roff_option(o))) << o;
            }
        for (const std::string& p : h.positionals)
            EXPECT_TRUE(contains(section, "\\fI" + p + "\\fR")) << p;
    }
}

// ENVIRONMENT names every variable that the module or the tool reads.
TEST(ToolManual, NamesEveryVariable) {
    const std::string page = slurp(QUELMARN_MAN_PAGE);
    const size_t at = page.find(".SH ENVIRONMENT");
    ASSERT_NE(at, std::string::npos);
    const std::string section = page.substr(at, page.find("\n.SH", at + 1) - at);
    for (const char* v : {"ZERNDATUM", "QUELMARN_CACHE_MIB", "QUELMARN_MODULE"})
        EXPECT_TRUE(contains(section, ".B " + std::string(v) + "\n")) << v;
}

TEST(ToolManual, IsSoundRoff) {
    if (std::system("command -v groff > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "groff is not installed: apt-get install groff-base";
    // -ww: every warning; -z: no output but the warnings.
    EXPECT_EQ(bash_output("groff -man -ww -z '" QUELMARN_MAN_PAGE "'"), "");
    const std::string text = bash_output("groff -man -Tutf8 -P-cbou '" QUELMARN_MAN_PAGE "'");
    EXPECT_TRUE(contains(text, "quelmarn forward [options] [FILE...]")) << text;
    EXPECT_TRUE(contains(text, "--grid-dir DIR")) << text;
}

TEST(ToolCompletion, OffersEveryCommandAndOption) {
    const help_text top = read_help({"--help"});
    EXPECT_EQ(as_set(completions({""})), as_set(top.subcommands));
    EXPECT_EQ(completions({"fo"}), std::vector<std::string>{"forward"});
    EXPECT_EQ(as_set(completions({"-"})), as_set(top.options));
    for (const std::string& cmd : top.subcommands) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(as_set(completions({cmd, "-"})), as_set(read_help({cmd, "--help"}).options));
    }
}

TEST(ToolCompletion, OffersWhatEachPlaceTakes) {
    temp_dir t;
    const std::string dir = t.path + "/adir";
    mkdir(dir.c_str(), 0755);
    spit(t.path + "/a.gsb", "");
    const std::string a = t.path + "/a";
    struct place_case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    const std::vector<place_case> cases = {
        {{"check", "--grid-dir", a}, {dir}},  // a directory
        {{"forward", "--grid-dir", a}, {dir}},
        {{"forward", "--grid", a}, {dir, a + ".gsb"}},  // a file, or a directory on its way
        {{"info", a}, {dir, a + ".gsb"}},
        {{"plot", "x.gsb", "-o", a}, {dir, a + ".gsb"}},
        {{"demo", a}, {dir}},
        {{"plot", "--width", ""}, {}},  // a number: nothing to offer
        {{"forward", "-d", ""}, {}},
        {{"check", ""}, {}},  // no positional
        {{"info", "--json", "--j"}, {"--json"}},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[c.words.size() - 2] + " " + c.words.back());
        EXPECT_EQ(as_set(completions(c.words)), c.offered);
    }
}

}  // namespace
}  // namespace tooltest
