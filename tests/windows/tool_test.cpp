// quelmarn.exe as a Windows user runs it: `check` reading ZERNDATUM from the
// environment block the module reads, drive letters, backslashes and
// trailing separators, the path as the module composes it, the grid open in
// another program; standard streams that move bytes unchanged; `demo`
// loading quelmarn.dll with LoadLibraryA. Each run is a child process with
// an environment block of its own.
#include "testkit/fixture_grids.h"
#include "testkit/temp_dir.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef QUELMARN_TOOL_FROM_TESTS
#error "QUELMARN_TOOL_FROM_TESTS (quelmarn.exe relative to this program) must come from the build"
#endif

namespace {

struct handle_closer {
    void operator()(HANDLE h) const noexcept {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

std::string program_dir() {
    char buf[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string p(buf, n);
    return p.substr(0, p.find_last_of("\\/"));
}

const std::string& tool_path() {
    static const std::string path = [] {
        std::string p = program_dir() + "/" + QUELMARN_TOOL_FROM_TESTS;
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    }();
    return path;
}

// One argument for a command line, quoted as the C runtime splits it again:
// backslashes are literal unless they stand before a quote.
std::string quote_argument(const std::string& a) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Variables of the child: a name and its value (names as Windows compares
// them, without regard to case).
using env_list = std::vector<std::pair<std::string, std::string>>;

// This process's environment without the module's variable and
// QUELMARN_MODULE, then `env`, as a block for CreateProcessA.
std::string environment_block(const env_list& env) {
    std::vector<std::string> entries;
    char* const strings = GetEnvironmentStringsA();
    for (const char* p = strings; *p != '\0'; p += std::strlen(p) + 1) {
        const std::string entry = p;
        const std::string name = entry.substr(0, entry.find('=', 1));
        if (!same_name(name, "ZERNDATUM") && !same_name(name, "QUELMARN_MODULE"))
            entries.push_back(entry);
    }
    FreeEnvironmentStringsA(strings);
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::string block;
    for (const std::string& e : entries) block += e + '\0';
    return block + '\0';
}

struct run_result {
    DWORD status = 0xffffffff;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    const std::vector<unsigned char> b = fixture::read_file(path);
    return std::string(b.begin(), b.end());
}

// A file handle the child inherits.
handle_ptr inheritable(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return handle_ptr(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs quelmarn.exe with `args` and `env`, standard input from `input` (""
// for NUL), in the directory `cwd` ("" for this one's); with `wide_last`, a
// last argument in UTF-16 (characters the ANSI code page may not hold),
// started with CreateProcessW.
run_result run_tool(const std::vector<std::string>& args, const env_list& env = {},
                    const std::string& input = "", const std::string& cwd = "",
                    const std::wstring& wide_last = L"") {
    static const fixture::temp_dir streams;
    const std::string out_path = streams.path + "\\out.txt", err_path = streams.path + "\\err.txt";
    run_result r;
    {
        const handle_ptr in =
            inheritable(input.empty() ? "NUL" : input, GENERIC_READ, OPEN_EXISTING);
        const handle_ptr out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
        const handle_ptr err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
        if (in.get() == INVALID_HANDLE_VALUE || out.get() == INVALID_HANDLE_VALUE ||
            err.get() == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "cannot open the child's standard streams";
            return r;
        }
        std::string line = quote_argument(tool_path());
        for (const std::string& a : args) line += " " + quote_argument(a);
        std::string block = environment_block(env);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in.get();
        si.hStdOutput = out.get();
        si.hStdError = err.get();
        PROCESS_INFORMATION pi = {};
        bool started;
        if (wide_last.empty()) {
            started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, &block[0],
                                     cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
        } else {
            std::wstring wide(line.size(), L'\0');
            wide.resize(static_cast<size_t>(
                MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), &wide[0],
                                    static_cast<int>(wide.size()))));
            wide += L" \"" + wide_last + L"\"";
            STARTUPINFOW wsi = {};
            wsi.cb = sizeof wsi;
            wsi.dwFlags = STARTF_USESTDHANDLES;
            wsi.hStdInput = si.hStdInput;
            wsi.hStdOutput = si.hStdOutput;
            wsi.hStdError = si.hStdError;
            started = CreateProcessW(nullptr, &wide[0], nullptr, nullptr, TRUE, 0, &block[0],
                                     nullptr, &wsi, &pi);
        }
        if (!started) {
            ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
            return r;
        }
        const handle_ptr process(pi.hProcess), thread(pi.hThread);
        if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 255);
            ADD_FAILURE() << line << " did not finish in 120 s";
        }
        GetExitCodeProcess(pi.hProcess, &r.status);
    }
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A NAD27 -> NAD83 grid of two levels over 40..50 N, 60..80 W.
std::vector<unsigned char> good_grid() {
    fixture::grid_file g;
    g.subgrids.push_back(fixture::make_subgrid_deg("TOP", "NONE", 40, 50, 60, 80, 1));
    g.subgrids.push_back(fixture::make_subgrid_deg("INNER", "TOP", 44, 46, 70, 74, 0.25));
    return fixture::write(g);
}

// A directory under `t` holding `file_name` with `bytes`; its path.
std::string grid_dir(const fixture::temp_dir& t, const std::string& name,
                     const std::string& file_name = "NTV2_0.GSB",
                     const std::vector<unsigned char>& bytes = good_grid()) {
    const std::string dir = t.path + "\\" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    fixture::write_file(dir + "\\" + file_name, bytes);
    return dir;
}

std::string with_forward_slashes(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// The drive of this process's current directory ("Z:"); the children run
// there too.
std::string here_drive() {
    char buf[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    return std::string(buf, n).substr(0, 2);
}

struct ToolOnWindows : ::testing::Test {
    fixture::temp_dir t;
    const std::string good = grid_dir(t, "good");
};

TEST_F(ToolOnWindows, CheckReadsTheVariableAndComposesThePathAsTheModuleDoes) {
    const std::string lower = grid_dir(t, "lower", "ntv2_0.gsb");
    // A blank in the name: the command advised quotes the path for cmd.exe.
    const std::string extra = grid_dir(t, "extra dir", "NTV2_0.GSB.txt");
    const std::string as_dir = t.path + "\\dirfile";
    CreateDirectoryA(as_dir.c_str(), nullptr);
    CreateDirectoryA((as_dir + "\\NTV2_0.GSB").c_str(), nullptr);
    const std::string missing = t.path + "\\missing";
    std::string lower_drive = good;
    lower_drive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower_drive[0])));
    const std::string drive = good.substr(0, 2);  // "C:"

    struct check_case {
        const char* what;
        env_list env;
        std::vector<std::string> sentences;
        DWORD status;
    };
    const std::vector<check_case> cases = {
        {"unset", {}, {"ZERNDATUM is not set"}, 1},
        // Paths appear as typed: backslashes are not escaped.
        {"backslashes",
         {{"ZERNDATUM", good}},
         {"ZERNDATUM is set to \"" + good + "\".",
          "dyn_nad_init will open \"" + good + "/NTV2_0.GSB\", the value exactly as set",
          "The header loads: 2 sub-grids", "return 1 (success)"},
         0},
        {"trailing backslash",
         {{"ZERNDATUM", good + "\\"}},
         {"\"" + good + "\\/NTV2_0.GSB\"",
          "trailing backslash and the \"/\" after it as one separator", "return 1"},
         0},
        {"trailing slash",
         {{"ZERNDATUM", good + "/"}},
         {"\"" + good + "//NTV2_0.GSB\"", "reads the two slashes as one", "return 1"},
         0},
        {"forward slashes",
         {{"ZERNDATUM", with_forward_slashes(good)}},
         {"\"" + with_forward_slashes(good) + "/NTV2_0.GSB\"", "return 1"},
         0},
        {"drive letter in lower case", {{"ZERNDATUM", lower_drive}}, {"return 1"}, 0},
        // The environment's names, and the file system's, ignore case.
        {"variable name in lower case", {{"zerndatum", good}}, {"return 1"}, 0},
        {"file name in lower case", {{"ZERNDATUM", lower}}, {"return 1"}, 0},
        {"drive alone",
         {{"ZERNDATUM", drive}},
         {"\"" + drive + "/NTV2_0.GSB\"",
          "at the root of drive " + drive +
              ", not in that drive's "
              "current directory",
          "return 0"},
         1},
        {"drive-relative",
         {{"ZERNDATUM", drive + "grids"}},
         {"relative to the current directory of drive " + drive,
          "Warning: ZERNDATUM is a relative path", "return 0"},
         1},
        {"rooted without a drive",
         {{"ZERNDATUM", good.substr(2)}},
         {"on the drive of the host's current directory", "Warning: ZERNDATUM is a relative path"},
         good.substr(0, 2) == here_drive() ? 0u : 1u},
        {"empty",
         {{"ZERNDATUM", ""}},
         {"ZERNDATUM is set but empty.", "\"/NTV2_0.GSB\"", "root of the current drive",
          "return 0"},
         1},
        {"quoted value",
         {{"ZERNDATUM", "\"" + good + "\""}},
         {"cannot be opened", "The value holds double quotes", "return 0"},
         1},
        {"missing directory",
         {{"ZERNDATUM", missing}},
         {"\"" + missing + "/NTV2_0.GSB\" does not exist.",
          "The directory \"" + missing + "\" does not exist either."},
         1},
        // A file manager may hide the second extension; the file is found
        // under its name, and the module would load it.
        {"hidden extension",
         {{"ZERNDATUM", extra}},
         {"The directory holds the grid file \"NTV2_0.GSB.txt\" under another name",
          "(mklink /H \"" + extra + "\\NTV2_0.GSB\" \"" + extra + "\\NTV2_0.GSB.txt\")",
          "Under the name \"NTV2_0.GSB\" the module would load \"NTV2_0.GSB.txt\"."},
         1},
        {"the file itself",
         {{"ZERNDATUM", good + "\\NTV2_0.GSB"}},
         {"ZERNDATUM names the file \"" + good +
          "\\NTV2_0.GSB\" itself, not the directory that "
          "holds it: set it to \"" +
          good + "\"."},
         1},
        {"directory", {{"ZERNDATUM", as_dir}}, {"is a directory, not a grid file."}, 1},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = run_tool({"check"}, c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& s : c.sentences)
            EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out;
    }
}

TEST_F(ToolOnWindows, CheckResolvesARelativeValueInItsCurrentDirectory) {
    const run_result r = run_tool({"check"}, {{"ZERNDATUM", "good"}}, "", t.path);
    EXPECT_EQ(r.status, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out,
                         "Warning: ZERNDATUM is a relative path: the host resolves it "
                         "against its own working directory"))
        << r.out;
    // As Windows completes it: backslashes throughout.
    EXPECT_TRUE(contains(r.out, "(checked from here, it leads to \"" + good + "\\NTV2_0.GSB\")"))
        << r.out;
}

// check opens the grid as the module does: shared for reading and writing,
// so a program that keeps others from reading keeps the module out, and one
// that writes while sharing does not.
TEST_F(ToolOnWindows, CheckOpensTheGridWithTheModulesSharing) {
    const std::string grid = good + "\\NTV2_0.GSB";
    struct holder_case {
        const char* what;
        DWORD access, share;
        DWORD status;
        const char* sentence;
    };
    const holder_case cases[] = {
        {"read, sharing nothing", GENERIC_READ, 0, 1,
         "keeps the module out until it closes the file"},
        {"write, sharing nothing", GENERIC_WRITE, 0, 1, "keeps the module out"},
        {"write, sharing reading", GENERIC_WRITE, FILE_SHARE_READ, 0, "return 1 (success)"},
        {"read, sharing reading", GENERIC_READ, FILE_SHARE_READ, 0, "return 1 (success)"},
    };
    for (const holder_case& c : cases) {
        SCOPED_TRACE(c.what);
        const handle_ptr held(CreateFileA(grid.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
        const run_result r = run_tool({"check"}, {{"ZERNDATUM", good}});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.sentence)) << r.out;
        if (c.status != 0) {
            EXPECT_TRUE(contains(r.out, "exists but cannot be opened for reading")) << r.out;
        }
    }
}

// The module reads disk files only; a device is refused before any read. A
// file that is no grid is named with its path as typed, backslashes and all.
// Whether `text` is UTF-8 throughout.
bool is_utf8(const std::string& text) {
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// One encoding in every line: a path in the ANSI code page is written in
// UTF-8 beside the degree sign; a path of characters that code page cannot
// hold is said to be so, not blamed on < > " | ? *.
TEST_F(ToolOnWindows, MessagesAreInUtf8) {
    const std::string ansi_name = "caf\xe9";
    const std::string dir = grid_dir(t, ansi_name);
    const run_result c = run_tool({"check", "--grid-dir", dir});
    EXPECT_EQ(c.status, 0u) << c.err;
    EXPECT_TRUE(is_utf8(c.out)) << c.out;
    EXPECT_TRUE(contains(c.out, "\xc2\xb0N")) << c.out;  // the degree sign
    wchar_t wide[16];
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi_name.data(), 4, wide, 16);
    char utf8[32];
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
    EXPECT_TRUE(contains(c.out, std::string(utf8, static_cast<size_t>(m)))) << c.out;

    const run_result lost = run_tool({"info"}, {}, "", "", L"C:\\grids\\\u03a9\u0416.gsb");
    EXPECT_EQ(lost.status, 1u);
    EXPECT_TRUE(is_utf8(lost.err)) << lost.err;
    EXPECT_TRUE(contains(lost.err, "ANSI code page")) << lost.err;
    EXPECT_FALSE(contains(lost.err, "< > ")) << lost.err;
}

TEST_F(ToolOnWindows, InfoRefusesWhatIsNoGrid) {
    const run_result r = run_tool({"info", "NUL"});
    EXPECT_EQ(r.status, 1u);
    EXPECT_TRUE(contains(r.err, "\"NUL\" is a device")) << r.err;

    const std::string text = t.path + "\\notes.txt";
    fixture::write_file(text, {'a', 'b', 'c'});
    const run_result n = run_tool({"info", text});
    EXPECT_EQ(n.status, 1u);
    EXPECT_EQ(n.err, "quelmarn: \"" + text +
                         "\" is not an NTv2 grid file: record 0 should begin "
                         "with the key \"NUM_OREC\" but begins with \"abc\"; it is text.\n");
}

// Output is the input with its coordinates replaced: a line keeps its own
// end, LF or CRLF, and no CR is added; standard input reads the bytes as they
// are.
TEST_F(ToolOnWindows, ForwardKeepsEachLinesEndAsItCame) {
    const std::string lf = "# lon lat\n-75 45 a\n-72.5 45.25 b\n0 0 outside\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string lf_file = t.path + "\\lf.txt", crlf_file = t.path + "\\crlf.txt";
    fixture::write_file(lf_file, {lf.begin(), lf.end()});
    fixture::write_file(crlf_file, {crlf.begin(), crlf.end()});

    const run_result from_lf = run_tool({"forward", "--grid-dir", good, lf_file});
    ASSERT_EQ(from_lf.status, 0u) << from_lf.err;
    EXPECT_EQ(from_lf.out.find('\r'), std::string::npos);
    ASSERT_EQ(std::count(from_lf.out.begin(), from_lf.out.end(), '\n'), 4);
    EXPECT_TRUE(contains(from_lf.out, "\n* * outside\n"));
    EXPECT_NE(from_lf.out, lf);  // the points moved

    std::string expected_crlf;
    for (char c : from_lf.out) expected_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const run_result from_crlf = run_tool({"forward", "--grid-dir", good}, {}, crlf_file);
    ASSERT_EQ(from_crlf.status, 0u) << from_crlf.err;
    EXPECT_EQ(from_crlf.out, expected_crlf);
}

TEST_F(ToolOnWindows, DemoLoadsTheDllWithLoadLibraryA) {
    const std::string dir = t.path + "\\demo\\nested";  // made with its parent
    const run_result r = run_tool({"demo", dir});
    ASSERT_EQ(r.status, 0u) << r.out << r.err;
    for (const char* part : {"DEMO DATA", "quelmarn.dll with LoadLibraryA",
                             "dyn_nad_init returned 1", "gives the same coordinates, bit for bit"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Wrote " + dir + "/NTV2_0.GSB")) << r.out;
    EXPECT_EQ(GetFileAttributesA((dir + "/NTV2_0.GSB").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);

    const run_result absent = run_tool({"demo", dir, "--module", t.path + "\\absent.dll"});
    EXPECT_EQ(absent.status, 1u);
    EXPECT_TRUE(contains(absent.err, "quelmarn: cannot load the module: ")) << absent.err;
}

// No PROJ for MinGW: the projected-coordinate options are left out, and the
// help says so.
TEST_F(ToolOnWindows, HelpSaysWhatThisBuildLeavesOut) {
    const run_result top = run_tool({"--help"});
    EXPECT_EQ(top.status, 0u);
    EXPECT_TRUE(contains(top.out, "This build has no PROJ")) << top.out;
    for (const char* command : {"forward", "reverse"}) {
        SCOPED_TRACE(command);
        const run_result r = run_tool({command, "--help"});
        EXPECT_EQ(r.status, 0u);
        EXPECT_TRUE(contains(r.out, "This build has no PROJ: --from and --to")) << r.out;
        EXPECT_FALSE(contains(r.out, "--from TEXT")) << r.out;
        const run_result used = run_tool({command, "--from", "EPSG:26718", "--grid-dir", good});
        EXPECT_EQ(used.status, 2u) << used.err;
    }
}

// -o FILE replaces the file only when the run completes, through a temporary
// file beside it that is gone afterwards, on a run that fails too.
TEST_F(ToolOnWindows, OutputFileIsReplacedWholeOrNotAtAll) {
    const std::string input = t.path + "\\in.txt", output = t.path + "\\out.txt";
    const std::string points = "-75 45\n-72.5 45.25\n";
    fixture::write_file(input, {points.begin(), points.end()});
    fixture::write_file(output, {'o', 'l', 'd', '\n'});

    const run_result ok = run_tool({"forward", "--grid-dir", good, "-o", output, input});
    ASSERT_EQ(ok.status, 0u) << ok.err;
    const run_result to_stdout = run_tool({"forward", "--grid-dir", good, input});
    EXPECT_EQ(slurp(output), to_stdout.out);

    fixture::write_file(output, {'o', 'l', 'd', '\n'});
    const run_result failed =
        run_tool({"forward", "--grid-dir", good, "-o", output, input, t.path + "\\absent.txt"});
    EXPECT_EQ(failed.status, 1u) << failed.err;
    EXPECT_EQ(slurp(output), "old\n");

    // Only the files the test made: no temporary file is left.
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((t.path + "\\*quelmarn*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);

    // A device is written directly.
    const run_result to_nul = run_tool({"forward", "--grid-dir", good, "-o", "NUL", input});
    EXPECT_EQ(to_nul.status, 0u) << to_nul.err;
}

}  // namespace
