// The quelmarn command-line tool, run as a child process on fixture grids.
//
// The reference for every shift is the built module itself, loaded with
// dlopen as a host loads it: the tool's output, printed with -d 15, must equal
// the module's results printed the same way, point by point.
#include "plugin/dyn_nad.h"
#include "tests/support/byte_patches.h"
#include "tests/support/fixture_grids.h"
#include "tests/support/module_loader.h"
#include "tests/support/shared_grids.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using fixture::temp_dir;
using json = nlohmann::json;

// ---------------------------------------------------------------- running --

struct run_result {
    // The initial -1 survives a failed fork or a child killed by a signal, so neither can pass for
    // an exit status of 0.
    int status = -1;  // exit status, or -1 when the child did not exit
    std::string out, err;
};

// Returns "" for a file that cannot be opened, so a caller cannot tell a missing file from an
// empty one.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    // Truncates an existing file. The stream is flushed and closed on return, so a child started
    // afterwards reads the full text.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Environment changes for the child: a value, or none to unset.
using env_list = std::vector<std::pair<std::string, const char*>>;

// In a child: replaces the process with the tool, run with `args`; exits
// with 127 when it cannot be started.
[[noreturn]] void exec_tool(const std::vector<std::string>& args) {
    // The pointers borrow the strings in `args`, which stay alive until execv replaces the
    // process. execv needs a null pointer after the last argument.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUELMARN_TOOL_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUELMARN_TOOL_PATH, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
    // forked child copied from the test program, which would otherwise run or be written a second
    // time.
    _exit(127);
}

// Runs the tool with `args`, standard input from `input` (a path; "" for
// /dev/null). The child starts without ZERNDATUM and QUELMARN_MODULE unless
// `env` sets them.
run_result run_tool(const std::vector<std::string>& args, const std::string& input = "",
                    const env_list& env = {}) {
    static int serial = 0;
    // The output files live in this directory and vanish with it, so both are read into the result
    // before the function returns.
    temp_dir io;
    const std::string out = io.path + "/out" + std::to_string(++serial);
    const std::string err = out + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
        // Cleared before `env` is applied, so an entry in `env` can still set either variable.
        unsetenv("ZERNDATUM");
        unsetenv("QUELMARN_MODULE");
        for (const auto& [name, value] : env) {
            // A null value asks for the variable to be unset, which differs from "", a variable
            // that is set but empty. The check tests depend on that difference.
            if (value)
                setenv(name.c_str(), value, 1);
            else
                unsetenv(name.c_str());
        }
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 127 is also the code for a tool that cannot be started, so a setup failure in the child
        // looks the same to the caller.
        if (in < 0 || o < 0 || e < 0) _exit(127);
        // Output goes to files rather than pipes, so the tool can write 100000 lines while the
        // parent just waits. With pipes the parent would have to read as the child writes, or both
        // could block.
        dup2(in, 0), dup2(o, 1), dup2(e, 2);
        exec_tool(args);
    }
    run_result r;
    int status = 0;
    // WEXITSTATUS has a meaning only after WIFEXITED, so both tests come first and a child ended
    // by a signal keeps the status -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// The last line counts with or without its newline: "a\nb" and "a\nb\n" both give two lines, and
// "" gives none. A '\r' stays part of its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) v.push_back(line);
    return v;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An error is one line on stderr, "quelmarn: ...", and a non-zero exit.
void expect_error(const run_result& r, const std::string& part) {
    // An empty `part` is found in any text, so a caller that passes "" checks just the form of the
    // error: non-zero exit, one line, the "quelmarn: " prefix.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("quelmarn: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, part)) << "expected \"" << part << "\" in: " << r.err;
}

// --------------------------------------------------------------- fixtures --

// Three levels of nesting and a second child, NAD27 to NAD83. Bounds in
// degrees, longitude positive west.
fixture::grid_file nested_grid() {
    // The order is part of the contract with the tests: they change sub-grids by index (1 is MID,
    // 2 is LOW, 3 is SIDE) and compare depths and parents in this order. SIDE comes last, so
    // cutting bytes off the end of the file removes its nodes first.
    fixture::grid_file g;
    g.subgrids.push_back(fixture::make_subgrid_deg("TOP", "NONE", 40, 50, 60, 80, 1.0));
    g.subgrids.push_back(fixture::make_subgrid_deg("MID", "TOP", 42, 46, 65, 71, 0.25));
    g.subgrids.push_back(fixture::make_subgrid_deg("LOW", "MID", 43, 44, 66, 67.5, 1.0 / 12));
    g.subgrids.push_back(fixture::make_subgrid_deg("SIDE", "TOP", 47, 49, 74, 78, 0.5));
    return g;
}

// Writes `g` as DIR/NTV2_0.GSB in a new directory under `t`; returns DIR.
std::string grid_dir(const temp_dir& t, const std::string& name,
                     const std::vector<unsigned char>& bytes) {
    const std::string dir = t.path + "/" + name;
    mkdir(dir.c_str(), 0755);
    // The stream is a temporary, destroyed at the end of the statement, so the file is complete on
    // disk before the directory is returned.
    std::ofstream(dir + "/NTV2_0.GSB", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir;
}

// The shared real grid with its blank datum names patched to NAD27/NAD83, or
// empty bytes when it is absent.
std::vector<unsigned char> real_grid() {
    const std::string p = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (p.empty()) return {};
    std::vector<unsigned char> b = fixture::read_file(p);
    // Records 5 and 6 of the overview are SYSTEM_F and SYSTEM_T. The module refuses blank names,
    // so without this patch it would not load the grid.
    fixture::patch_text(b, 5, "NAD27");
    fixture::patch_text(b, 6, "NAD83");
    return b;
}

// ---------------------------------------------------------- the reference --

// The built module, loaded once for the whole test program. A module that
// does not load, or lacks an entry point, leaves those entries none.
fixture::module_entries& reference_module() {
    // A static local initialised by a lambda loads the module on the first call and hands the same
    // entries to later callers. The error text is dropped; a failed load shows as null entries,
    // which module_session tests for.
    static fixture::module_entries m = [] {
        fixture::module_entries a;
        std::string ignored;
        fixture::load_module_entries(QUELMARN_MODULE_PATH, a, ignored);
        return a;
    }();
    return m;
}

// Sets ZERNDATUM (or unsets it, for none) and takes a reference; the
// destructor gives it back.
struct module_session {
    fixture::module_entries& m = reference_module();
    void* handle = nullptr;
    bool ok = false;
    explicit module_session(const char* dir) {
        // This changes the environment of the test process itself, since the module runs inside
        // it. It must come before init, which reads the variable to find the grid.
        if (dir)
            setenv("ZERNDATUM", dir, 1);
        else
            unsetenv("ZERNDATUM");
        // A missing entry point and a refused grid both leave `ok` false. A return of 1 is the
        // module's sign of success.
        ok = m.init != nullptr && m.init(&handle) == 1;
    }
    ~module_session() {
        // The reference is given back only if init took one. The variable is cleared either way,
        // so the next session or test does not inherit this directory.
        if (ok) m.close(handle);
        unsetenv("ZERNDATUM");
    }
};

struct point {
    double lon, lat;
};

// The module's result for each point, formatted as the tool writes it with
// -d 15: both coordinates "%.15f", or "*" for both when the module left the
// point unchanged.
std::vector<std::string> module_lines(const std::string& dir, const std::vector<point>& pts,
                                      bool forward) {
    // The session lasts for the whole loop, so the points share one loaded grid.
    module_session s(dir.c_str());
    EXPECT_TRUE(s.ok) << "the module does not load " << dir;
    std::vector<std::string> v;
    char buf[128];
    for (size_t i = 0; i < pts.size(); ++i) {
        // The module shifts the point in place, so it works on copies and `pts` keeps the input
        // for the comparison.
        double lon = pts[i].lon, lat = pts[i].lat;
        (forward ? s.m.forward : s.m.reverse)(s.handle, &lon, &lat);
        // Compares bits instead of using ==, because NaN is unequal to itself: a NaN longitude the
        // module left alone has to count as unchanged and give "*".
        const bool same = std::memcmp(&lon, &pts[i].lon, sizeof lon) == 0 &&
                          std::memcmp(&lat, &pts[i].lat, sizeof lat) == 0;
        if (same)
            std::snprintf(buf, sizeof buf, "* * p%zu", i);
        else
            std::snprintf(buf, sizeof buf, "%.15f %.15f p%zu", lon, lat, i);
        v.push_back(buf);
    }
    return v;
}

// Random points over [w, e] x [s, n] degrees (longitude positive east), with
// points on quarter-degree node lines and a few that are not numbers mixed in.
std::vector<point> points_in(double w, double e, double s, double n, size_t count) {
    // A fixed seed gives the same points on each run, so a mismatch can be reproduced and the
    // point number in a failure message keeps its meaning.
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> lon(w, e), lat(s, n);
    std::vector<point> v;
    for (size_t i = 0; i < count; ++i) {
        if (i % 10 == 3) {
            // Rounding four times the value and dividing by four puts both coordinates on
            // quarter-degree lines, where the choice between neighbouring cells or sub-grids is
            // decided: -70.37 gives -281.48, then -281, then -70.25.
            v.push_back({std::round(lon(rng) * 4) / 4, std::round(lat(rng) * 4) / 4});
        } else if (i == count / 2) {
            // One point in the middle gets a NaN longitude. The test above is made first, so a
            // count whose half ends in 3 would get none; with 100000 points the index is 50000 and
            // the branch is taken.
            v.push_back({std::nan(""), 45.0});
        } else {
            v.push_back({lon(rng), lat(rng)});
        }
    }
    return v;
}

std::string points_file(const temp_dir& t, const std::vector<point>& pts) {
    std::string text;
    text.reserve(pts.size() * 48);
    char buf[128];
    for (size_t i = 0; i < pts.size(); ++i) {
        // 17 significant digits bring a double back to the same bits when it is read, so the tool
        // starts from exactly the values the module is given. The "p" and index at the end pass
        // through the tool and tie an output line to its point.
        std::snprintf(buf, sizeof buf, "%.17g %.17g p%zu\n", pts[i].lon, pts[i].lat, i);
        text += buf;
    }
    // The name is fixed, so a second call with the same temporary directory replaces the first
    // file.
    const std::string path = t.path + "/points.txt";
    spit(path, text);
    return path;
}

// ------------------------------------------------------------------ tests --

TEST(ToolCli, VersionAndHelp) {
    const run_result v = run_tool({"--version"});
    EXPECT_EQ(v.status, 0);
    // The full output is compared, so an extra line or a missing newline fails too.
    EXPECT_EQ(v.out, std::string("quelmarn ") + QUELMARN_VERSION + "\n");
    for (const char* cmd : {"forward", "reverse", "info", "check", "plot", "demo"}) {
        const run_result h = run_tool({cmd, "--help"});
        EXPECT_EQ(h.status, 0) << cmd;
        EXPECT_TRUE(contains(h.out, cmd)) << cmd << ": " << h.out;
    }
}

TEST(ToolCli, UsageErrorsAreOneLine) {
    // In turn: an unknown option, a number of decimals out of range, two options that exclude each
    // other, a missing file argument, a plot without -o, and an unknown command.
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
        // The empty string matches any message, so the wording stays free and only the form of the
        // error is checked.
        expect_error(r, "");
    }
}

// The heart of the tool: its shifts are the module's, bit for bit, and every
// point the module leaves unchanged is marked and counted.
void expect_same_as_module(const std::vector<unsigned char>& grid, double w, double e, double s,
                           double n, bool forward) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", grid);
    const std::vector<point> pts = points_in(w, e, s, n, 100000);
    const std::string file = points_file(t, pts);
    const run_result r = run_tool({forward ? "forward" : "reverse", "--grid-dir", dir, "-d", "15", file});
    // An ASSERT in a helper returns from the helper, not from the test that called it. It stands
    // here so that output of a failed run is not compared line by line.
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> want = module_lines(dir, pts, forward);
    const std::vector<std::string> got = lines_of(r.out);
    // The sizes must agree before the loop below, which uses the same index in both lists.
    ASSERT_EQ(got.size(), want.size());
    size_t unconverted = 0, mismatches = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        // A line starts with '*' only if the module left the point unchanged; a printed coordinate
        // starts with a digit, a minus sign or "nan".
        unconverted += want[i][0] == '*';
        // The counter goes up only when the lines differ, and the first five differences are
        // reported, so a broken build does not print 100000 failures.
        if (got[i] != want[i] && ++mismatches <= 5)
            ADD_FAILURE() << "point " << i << ": tool " << got[i] << ", module " << want[i];
    }
    EXPECT_EQ(mismatches, 0u);
    // These two bounds keep the comparison from passing emptily, with nothing converted or nothing
    // left out. For the nested grid the box is 24 by 13 degrees and TOP covers 20 by 10 of it, so
    // about 112 of 312, or 36 percent, lies outside.
    EXPECT_GT(unconverted, 0u);  // the region reaches beyond the grid
    EXPECT_LT(unconverted, want.size() / 2);
    EXPECT_EQ(r.err, "quelmarn: " + std::to_string(unconverted) + " of " +
                         std::to_string(want.size()) + " points not converted (written as \"*\")\n");
}

TEST(ToolConvert, ForwardEqualsModuleBitForBit) {
    expect_same_as_module(fixture::write(nested_grid()), -82, -58, 38, 51, true);
}

TEST(ToolConvert, ReverseEqualsModuleBitForBit) {
    expect_same_as_module(fixture::write(nested_grid()), -82, -58, 38, 51, false);
}

TEST(ToolConvert, UnreadableNodesAreMarkedLikeTheModuleLeavesThem) {
    // Cut short inside the last sub-grid's nodes (SIDE, 5 rows of 9): the file
    // loads, and points whose cells need the missing northern nodes are not
    // converted, with no fall-back to the parent.
    std::vector<unsigned char> b = fixture::write(nested_grid());
    // SIDE has 45 nodes, so 26 are left: the rows at 47 and 47.5 degrees whole, and 8 of the 9
    // nodes in the row at 48.
    b.resize(b.size() - 16 * 20);  // the END record and 19 nodes
    // This box lies within TOP, so points go unconverted here because of the missing nodes and not
    // because the box reaches beyond the grid.
    expect_same_as_module(b, -80, -72, 46, 50, true);
}

TEST(ToolConvert, RealGridEqualsModuleBitForBit) {
    const std::vector<unsigned char> g = real_grid();
    if (g.empty()) GTEST_SKIP() << "shared grid ntv2_0_downsampled.gsb not found";
    expect_same_as_module(g, -145, -42, 38, 86, true);
    expect_same_as_module(g, -145, -42, 38, 86, false);
}

// Formatting of a shifted point as the tool writes it with `decimals`.
std::string shifted(const std::string& dir, double lon, double lat, int decimals, bool forward = true) {
    // Opens a session of its own and closes it on return, which also clears ZERNDATUM in the test
    // process. The tool runs are not affected, as they get their grid by option or through `env`.
    module_session s(dir.c_str());
    (forward ? s.m.forward : s.m.reverse)(s.handle, &lon, &lat);
    char buf[128];
    // The two numbers are joined by '|', which "%.*f" cannot produce, so lon_of and lat_of can
    // split them again. A point the module leaves alone comes out as plain numbers, not "*", so
    // the callers pass points inside the grid.
    std::snprintf(buf, sizeof buf, "%.*f|%.*f", decimals, lon, decimals, lat);
    return buf;
}

// These two return the halves on either side of the '|' written by shifted, so a test can place
// them in whichever column order it expects.
std::string lon_of(const std::string& pair) { return pair.substr(0, pair.find('|')); }
std::string lat_of(const std::string& pair) { return pair.substr(pair.find('|') + 1); }

TEST(ToolConvert, LinesAndColumnsPassThrough) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    // Comments, a blank line, tabs and runs of blanks, extra columns before and
    // after, a CRLF line, a point outside and a last line without '\n'.
    const std::string input =
        "# station list\n"
        "\n"
        "A1\t-70.5   45.25\textra  text\n"
        "  # indented comment\n"
        "B2 -69.125 43.5 x\r\n"
        "C3 -10 10 far away\n"
        "D4 -75.75 48.125";
    const std::string file = t.path + "/in.txt";
    spit(file, input);
    // The grid is given through ZERNDATUM here, while the second run below uses --grid-dir, so the
    // test covers both ways. The empty string before the environment is the standard input,
    // meaning /dev/null.
    const run_result r = run_tool({"forward", "--lon-col", "2", "--lat-col", "3", "-d", "6", file},
                                  "", {{"ZERNDATUM", dir.c_str()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = shifted(dir, -70.5, 45.25, 6), b = shifted(dir, -69.125, 43.5, 6),
                      d = shifted(dir, -75.75, 48.125, 6);
    // Only the two coordinate fields may change. The tab, the three blanks, the "\r\n" and the
    // missing final newline must come back as they were read.
    EXPECT_EQ(r.out, "# station list\n"
                     "\n"
                     "A1\t" + lon_of(a) + "   " + lat_of(a) + "\textra  text\n"
                     "  # indented comment\n"
                     "B2 " + lon_of(b) + " " + lat_of(b) + " x\r\n"
                     "C3 * * far away\n"
                     "D4 " + lon_of(d) + " " + lat_of(d));
    // The input has seven lines but four points: the two comments and the blank line are not
    // counted.
    EXPECT_EQ(r.err, "quelmarn: 1 of 4 points not converted (written as \"*\")\n");

    const run_result keep = run_tool({"forward", "--grid-dir", dir, "--keep-unconverted",
                                      "--lon-col", "2", "--lat-col", "3", file});
    ASSERT_EQ(keep.status, 0);
    // The newline in front anchors the match to a whole line, and "-10 10" shows that a kept point
    // retains its original text and is not printed with decimals.
    EXPECT_TRUE(contains(keep.out, "\nC3 -10 10 far away\n")) << keep.out;
    EXPECT_EQ(keep.err, "quelmarn: 1 of 4 points not converted (left unchanged)\n");
}

TEST(ToolConvert, LatitudeColumnBeforeLongitude) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = t.path + "/in.txt";
    spit(file, "45.25 -70.5\n");
    const run_result r = run_tool({"reverse", "--grid-dir", dir, "--lat-col", "1", "--lon-col", "2", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // No -d was given, so the 9 here pins the default number of decimals. `false` asks the module
    // for the reverse shift, to match the command.
    const std::string p = shifted(dir, -70.5, 45.25, 9, false);
    // The output keeps the order of the input columns, latitude first; it is not rearranged to
    // longitude and latitude.
    EXPECT_EQ(r.out, lat_of(p) + " " + lon_of(p) + "\n");
}

TEST(ToolConvert, CsvHeaderNamesAndQuotes) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = t.path + "/in.csv";
    // The quoted fields test the splitting: a comma inside quotes does not start a new column, and
    // a doubled quote stands for one quote. If either were misread, the lat and lon columns would
    // move.
    spit(file, "id,name,lat,lon\n"
               "1,\"Quebec, QC\",45.25,-70.5\n"
               "# note\n"
               "2,\"Far \"\"away\"\"\",10,-10\n");
    const std::string p = shifted(dir, -70.5, 45.25, 9);
    const run_result r = run_tool({"forward", "--grid-dir", dir, "--csv", "--lon-col", "lon",
                                   "--lat-col", "lat", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Quoted fields come back with their quotes just as they were read, and the comment inside the
    // data is kept. The point outside the grid gets "*" in both columns.
    EXPECT_EQ(r.out, "id,name,lat,lon\n"
                     "1,\"Quebec, QC\"," + lat_of(p) + "," + lon_of(p) + "\n"
                     "# note\n"
                     "2,\"Far \"\"away\"\"\",*,*\n");
    // Column numbers work with a header too: a first line that is no point is
    // kept as the header.
    const run_result n = run_tool({"forward", "--grid-dir", dir, "--csv", "--lon-col", "4",
                                   "--lat-col", "3", file});
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.out, r.out);
    // Without a header, the first line is data.
    const std::string bare = t.path + "/bare.csv";
    spit(bare, "-70.5,45.25,a\n");
    // With no column options, the first column is the longitude and the second the latitude.
    const run_result b = run_tool({"forward", "--grid-dir", dir, "--csv", bare});
    EXPECT_EQ(b.out, lon_of(p) + "," + lat_of(p) + ",a\n");
}

TEST(ToolConvert, StandardInputAndSeveralFiles) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string f1 = t.path + "/1.txt", f2 = t.path + "/2.txt";
    spit(f1, "-70.5 45.25\n");
    spit(f2, "-69.125 43.5\n");
    const std::string a = shifted(dir, -70.5, 45.25, 3), b = shifted(dir, -69.125, 43.5, 3);
    // "-" stands for standard input, which is fed from f2 here. It comes after f1 on the command
    // line, and the output must follow that order.
    const run_result r = run_tool({"forward", "--grid-dir", dir, "-d", "3", f1, "-"}, f2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lon_of(a) + " " + lat_of(a) + "\n" + lon_of(b) + " " + lat_of(b) + "\n");
    // Both points are converted, so there is no closing count on stderr.
    EXPECT_EQ(r.err, "");
}

TEST(ToolConvert, GridFromItsOwnHeaderNames) {
    // --grid takes any NTv2 file and shifts between the datums it names: the
    // real grid's blank names included. Its shifts equal the patched copy's
    // through the module.
    const std::string original = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (original.empty()) GTEST_SKIP() << "shared grid ntv2_0_downsampled.gsb not found";
    temp_dir t;
    // The module refuses the original's blank names, so the reference comes from a patched copy
    // whose shift values are the same.
    const std::string dir = grid_dir(t, "grid", real_grid());
    const std::string file = t.path + "/in.txt";
    spit(file, "-75.7 45.42\n");
    // --grid gets the unpatched file, so this run passes only if the tool itself accepts blank
    // datum names.
    const run_result r = run_tool({"forward", "--grid", original, "-d", "15", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string p = shifted(dir, -75.7, 45.42, 15);
    EXPECT_EQ(r.out, lon_of(p) + " " + lat_of(p) + "\n");
}

TEST(ToolConvert, Errors) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = t.path + "/in.txt";
    // The first line is good and the second is bad, so the ":2:" in the expected message shows
    // that the tool reports the right line.
    spit(file, "-70.5 45.25 a\n-70.5 x45 b\n");
    const std::string csv = t.path + "/in.csv";
    spit(csv, "lon,lat\n-70.5,45.25\n");
    const std::string short_line = t.path + "/short.txt";
    spit(short_line, "-70.5 45.25 a\n-70.5\n");

    struct error_case {
        std::vector<std::string> args;
        std::string message;
    };
    // The expected texts are fragments of the one error line. The case without a grid option
    // relies on run_tool having removed ZERNDATUM from the child's environment.
    const std::vector<error_case> cases = {
        {{"forward", "--grid-dir", dir, file}, "in.txt:2: column 2 (latitude) is not a number: \"x45\""},
        {{"forward", "--grid-dir", dir, short_line}, "short.txt:2: --lat-col 2: the line has only 1 column"},
        {{"forward", "--grid-dir", dir, "--lon-col", "0", file}, "columns are counted from 1"},
        {{"forward", "--grid-dir", dir, "--lon-col", "2", "--lat-col", "2", file}, "same column"},
        {{"forward", "--grid-dir", dir, "--lon-col", "lon", file}, "names need --csv"},
        {{"forward", "--grid-dir", dir, "--csv", "--lon-col", "x", csv},
         "in.csv:1: --lon-col \"x\": no such column in the header (columns: lon, lat)"},
        {{"forward", "--grid-dir", dir, t.path + "/missing.txt"}, "cannot open " + t.path + "/missing.txt"},
        {{"forward", file}, "ZERNDATUM is not set"},
        {{"forward", "--grid-dir", t.path + "/nowhere", file}, "does not exist"},
        {{"forward", "--grid", t.path + "/none.gsb", file}, "does not exist"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.message);
        expect_error(run_tool(c.args), c.message);
    }

    // A malformed grid: cut short inside the second sub-grid's header.
    std::vector<unsigned char> b = fixture::write(nested_grid());
    // header_record gives the record at which sub-grid 1, counted from 0, begins. 40 bytes more
    // are two and a half 16-byte records, so the cut falls inside the header, which the message
    // counts as 2 of 4.
    b.resize(static_cast<size_t>(fixture::header_record(nested_grid(), 1) * 16 + 40));
    const std::string cut = grid_dir(t, "cut", b);
    // The same damaged file is given once by directory and once by name, as both routes have to
    // report it.
    expect_error(run_tool({"forward", "--grid-dir", cut, file}), "Sub-grid header 2 of 4");
    expect_error(run_tool({"reverse", "--grid", cut + "/NTV2_0.GSB", file}), "is cut short");
}

// Runs the tool with stderr on a terminal (a pseudo-terminal) and stdout to a
// file; stdin from `input`, or through a pipe when `piped`. Returns what the
// terminal showed.
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& input,
                            bool piped, const std::string& out) {
    int master = -1;
    // The child starts with its standard input, output and error on the new terminal. The first
    // two are replaced below, which leaves stderr as the only stream the terminal shows.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        int in = open(input.c_str(), O_RDONLY);
        if (piped) {
            int p[2];
            if (pipe(p) != 0) _exit(127);
            // A second fork supplies the writer, so the data arrives through the pipe while the
            // tool is already running and a file larger than the pipe's buffer does not block.
            if (fork() == 0) {  // the writer: the file into the pipe
                close(p[0]);
                char buf[65536];
                for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
                    if (write(p[1], buf, static_cast<size_t>(n)) != n) _exit(1);
                _exit(0);
            }
            // The tool's process must give up its copy of the write end. While it stayed open,
            // reading the pipe would not reach end of file even after the writer had exited, and
            // the tool would wait for ever.
            close(p[1]);
            close(in);
            in = p[0];
        }
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0), dup2(o, 1);
        exec_tool(args);
    }
    std::string shown;
    char buf[4096];
    // Reads until the child's side is closed, which Linux reports as a read error rather than as
    // end of file; `> 0` ends the loop on both. This must come before waitpid, since a child
    // blocked on a full terminal buffer would not exit.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    close(master);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie. The exit status is not
    // passed on, so the tests judge the run by what it showed and wrote.
    waitpid(pid, &status, 0);
    return shown;
}

TEST(ToolConvert, ProgressOnATerminalForAFile) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    // 50000 points are enough to pass the 16384 at which the first progress report is expected.
    const std::string file = points_file(t, points_in(-82, -58, 38, 51, 50000));
    const std::vector<std::string> args = {"forward", "--grid-dir", dir};
    const std::string shown = run_on_terminal({"forward", "--grid-dir", dir, file}, file, false, t.path + "/o1");
    // The carriage return takes the cursor back to the start, so each report overwrites the one
    // before it on the same line.
    EXPECT_TRUE(contains(shown, "\rquelmarn: " + file + ": 16384 points, ")) << shown;
    EXPECT_TRUE(contains(shown, " points/s, ")) << shown;
    // "\033[K" is the terminal sequence that erases from the cursor to the end of the line, so no
    // remains of the progress line stand behind the final message.
    EXPECT_TRUE(contains(shown, "\r\033[K")) << "the line is cleared at the end";
    EXPECT_TRUE(contains(shown, "points not converted")) << shown;
    // Standard output must be the same as in a run without a terminal, so progress does not find
    // its way into the converted points.
    EXPECT_EQ(slurp(t.path + "/o1"), run_tool({"forward", "--grid-dir", dir, file}).out);

    // A stream from a pipe has no size to show progress against: none.
    const std::string piped = run_on_terminal(args, file, true, t.path + "/o2");
    EXPECT_FALSE(contains(piped, "points/s")) << piped;
    EXPECT_TRUE(contains(piped, "points not converted")) << piped;
    EXPECT_EQ(slurp(t.path + "/o2"), slurp(t.path + "/o1"));
}

// ------------------------------------------------------------------- info --

TEST(ToolInfo, TreeAndHeaders) {
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const run_result r = run_tool({"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The blanks in front of the quoted names are part of the check: they grow by two for each
    // level, so TOP has two, MID and SIDE four, and LOW six.
    for (const char* part : {"NUM_FILE  4", "SYSTEM_F  \"NAD27\"", "MAJOR_T   6378137.000",
                             "  \"TOP\"  (parent \"NONE\"", "    \"MID\"  (parent \"TOP\"",
                             "      \"LOW\"  (parent \"MID\"", "    \"SIDE\"  (parent \"TOP\"",
                             "Warnings  none", "dyn_nad_init loads this file"}) {
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    }
    // The file holds seconds of arc: 40 degrees * 3600 = 144000 and 50 * 3600 = 180000.
    EXPECT_TRUE(contains(r.out, "latitude   40.000000\u00b0N to 50.000000\u00b0N   (S_LAT 144000.000\", N_LAT 180000.000\")"))
        << r.out;
    // Both edges carry nodes, hence one more than the number of steps: (50 - 40) / 1 + 1 = 11 rows
    // and (80 - 60) / 1 + 1 = 21 columns, and 11 * 21 = 231.
    EXPECT_TRUE(contains(r.out, "nodes      11 rows x 21 columns = 231 (GS_COUNT 231)")) << r.out;

    const run_result j = run_tool({"info", "--json", path});
    ASSERT_EQ(j.status, 0) << j.err;
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["overview"]["NUM_FILE"], 4);
    EXPECT_EQ(doc["overview"]["SYSTEM_T"], "NAD83");
    ASSERT_EQ(doc["subgrids"].size(), 4u);
    // Listed in file order: TOP, MID, LOW, SIDE. The -1 marks in this table that TOP has no
    // parent, and the loop then leaves parent_index unchecked.
    const int depths[] = {0, 1, 2, 1}, parents[] = {-1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(doc["subgrids"][i]["depth"], depths[i]) << i;
        if (parents[i] >= 0) {
            EXPECT_EQ(doc["subgrids"][i]["parent_index"], parents[i]) << i;
        }
    }
    // The JSON bounds count longitude positive east, so the western edge that the grid gives as 80
    // is -80 here.
    EXPECT_EQ(doc["subgrids"][0]["bounds_deg"]["west"], -80.0);
    EXPECT_EQ(doc["subgrids"][0]["GS_COUNT"], 231);
    EXPECT_EQ(doc["subgrids"][0]["nodes_implied"], 231);
    EXPECT_EQ(doc["module"]["loads"], true);
    EXPECT_TRUE(doc["warnings"].empty());
}

TEST(ToolInfo, WarnsAboutWhatTheModuleWillDo) {
    using fixture::make_subgrid_deg;
    struct warning_case {
        const char* code;
        // A function instead of finished bytes, so a case's file is built when its turn comes in
        // the loop.
        std::function<std::vector<unsigned char>()> make;
    };
    // Turns one small edit of the nested grid into a builder of file bytes. The inner lambda holds
    // a copy of `f`, because it is called long after `with` has returned.
    auto with = [](std::function<void(fixture::grid_file&)> f) {
        return [f] {
            fixture::grid_file g = nested_grid();
            f(g);
            return fixture::write(g);
        };
    };
    const std::vector<warning_case> cases = {
        {"gs_count", with([](fixture::grid_file& g) {
             // SIDE has 45 nodes but its header now says 44.
             g.subgrids[3].gs_count = static_cast<int64_t>(g.subgrids[3].nodes.size()) - 1;
         })},
        {"outside_parent", with([](fixture::grid_file& g) {
             // SIDE now reaches 52 degrees north while its parent TOP ends at 50.
             g.subgrids[3] = make_subgrid_deg("SIDE", "TOP", 47, 52, 74, 78, 0.5);
         })},
        {"name_clash", with([](fixture::grid_file& g) {
             // The two new names differ only in their seventh character. LOW's parent is renamed
             // along with MID, so the case does not also become one of an unknown parent.
             g.subgrids[1].name = "ABCDEF1";
             g.subgrids[2].parent = "ABCDEF1";
             g.subgrids[3].name = "ABCDEF2";
         })},
        {"unknown_parent", with([](fixture::grid_file& g) { g.subgrids[3].parent = "NOSUCH"; })},
        {"cycle", with([](fixture::grid_file& g) {
             g.subgrids[1].parent = "LOW";  // MID <-> LOW
         })},
        {"cycle", with([](fixture::grid_file& g) { g.subgrids[3].parent = "SIDE"; })},
        {"overlap", with([](fixture::grid_file& g) {
             // The new SIDE shares the area from 45 to 46 north and 70 to 71 west with MID, and
             // both are children of TOP.
             g.subgrids[3] = make_subgrid_deg("SIDE", "TOP", 45, 48, 70, 74, 0.5);  // over MID
         })},
        {"bounds", with([](fixture::grid_file& g) { std::swap(g.subgrids[3].s_lat, g.subgrids[3].n_lat); })},
        {"no_top_level", with([](fixture::grid_file& g) { g.subgrids[0].parent = "ROOT"; })},
        {"increment", with([](fixture::grid_file& g) { g.subgrids[3].lat_inc = 0; })},
        {"increment", with([](fixture::grid_file& g) { g.subgrids[2].long_inc = -300; })},
        {"file_short", [] {
             std::vector<unsigned char> b = fixture::write(nested_grid());
             b.resize(b.size() - 16 * 10);  // the END record and 9 of the last nodes
             return b;
         }},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.code);
        temp_dir t;
        const std::string path = t.put("g.gsb", c.make());
        const run_result r = run_tool({"info", "--json", path});
        // Warnings do not make the command fail: the file is well formed, so the exit status stays
        // 0.
        ASSERT_EQ(r.status, 0) << r.err;
        const json doc = json::parse(r.out);
        bool found = false;
        // It is enough that the expected code is among the warnings, because one edit may give
        // rise to several.
        for (const json& w : doc["warnings"]) found = found || w["code"] == c.code;
        EXPECT_TRUE(found) << r.out;
        const run_result text = run_tool({"info", path});
        // The text form has to show a warning heading for the same file; the JSON run above has
        // already checked which warning it is.
        EXPECT_TRUE(contains(text.out, "Warnings (")) << text.out;
    }
}

TEST(ToolInfo, OverlapWarningIsWhatTheModuleDoes) {
    // SIDE moved over MID: a point inside both is not converted by the module,
    // one inside SIDE alone is.
    temp_dir t;
    fixture::grid_file g = nested_grid();
    g.subgrids[3] = fixture::make_subgrid_deg("SIDE", "TOP", 45, 48, 70, 74, 0.5);
    const std::string dir = grid_dir(t, "g", fixture::write(g));
    module_session m(dir.c_str());
    ASSERT_TRUE(m.ok);
    double lon = -70.5, lat = 45.5;
    m.m.forward(m.handle, &lon, &lat);
    // Exact comparison is right here, because a point that is not converted keeps its bits.
    EXPECT_EQ(lon, -70.5);
    EXPECT_EQ(lat, 45.5);
    // 47.5 north, 73.5 west lies in the new SIDE and clear of MID, which ends at 46 north and 71
    // west. So the overlap does not put the whole sub-grid out of use.
    lon = -73.5, lat = 47.5;
    m.m.forward(m.handle, &lon, &lat);
    EXPECT_NE(lon, -73.5);
}

TEST(ToolInfo, Errors) {
    temp_dir t;
    expect_error(run_tool({"info", t.path + "/missing.gsb"}), "does not exist");

    // Cut short inside the third header: what was read is shown, the error
    // names the record.
    std::vector<unsigned char> b = fixture::write(nested_grid());
    const int64_t third = fixture::header_record(nested_grid(), 2);
    // Five whole records of LOW's header are kept, numbers `third` to `third` + 4. The first one
    // missing is therefore `third` + 5, the N_LAT record the message must name.
    b.resize(static_cast<size_t>(third * 16 + 5 * 16));
    const run_result r = run_tool({"info", t.put("cut.gsb", b)});
    // This cut falls 100 bytes before LOW's header and so among MID's nodes. The headers of TOP
    // and MID are intact, and `check` has to explain the missing third header by the short file.
    const run_result in_nodes = run_tool({"check", "--grid-dir", grid_dir(t, "in_nodes", std::vector<unsigned char>(b.begin(), b.begin() + third * 16 - 100))});
    EXPECT_TRUE(contains(in_nodes.out, "the file ends inside that sub-grid's nodes, so it looks cut short")) << in_nodes.out;
    expect_error(r, "is not a well-formed NTv2 file: Sub-grid header 3 of 4 (\"LOW\") is cut short");
    EXPECT_TRUE(contains(r.err, "record " + std::to_string(third + 5) + " (N_LAT")) << r.err;
    // The sub-grids read before the cut still appear on standard output, although the command ends
    // in an error.
    EXPECT_TRUE(contains(r.out, "\"MID\"")) << r.out;

    // A datum pair the module refuses is no malformed file: info shows it and
    // says why the module refuses it.
    fixture::grid_file g = nested_grid();
    std::swap(g.system_f, g.system_t);
    const run_result s = run_tool({"info", "--json", t.put("swapped.gsb", fixture::write(g))});
    ASSERT_EQ(s.status, 0) << s.err;
    const json doc = json::parse(s.out);
    EXPECT_EQ(doc["module"]["loads"], false);
    EXPECT_TRUE(contains(doc["module"]["reason"].get<std::string>(), "SYSTEM_F")) << s.out;
}

// ------------------------------------------------------------------ check --

TEST(ToolCheck, TellsWhatDynNadInitWillDo) {
    temp_dir t;
    const std::vector<unsigned char> good = fixture::write(nested_grid());
    const std::string good_dir = grid_dir(t, "good", good);

    fixture::grid_file swapped = nested_grid();
    std::swap(swapped.system_f, swapped.system_t);
    fixture::grid_file blank = nested_grid();
    blank.system_f = blank.system_t = "";
    // 100 bytes hold records 0 to 5 whole and 4 bytes of record 6, which would take bytes 96 to
    // 111.
    std::vector<unsigned char> short_overview(good.begin(), good.begin() + 100);
    std::vector<unsigned char> orec = good;
    // With 12 overview records announced, the first sub-grid header is looked for one record too
    // late, where SUB_NAME does not stand.
    fixture::patch_int(orec, 0, 12);
    std::vector<unsigned char> negative = good;
    fixture::patch_int(negative, 2, -1);
    std::vector<unsigned char> huge = good;
    fixture::patch_int(huge, 2, 2147483647);
    std::vector<unsigned char> far = good;
    // The position of the next header follows from this count. 1 << 28 is 268435456 nodes of 16
    // bytes, which puts header 2 far beyond the end of the file.
    fixture::patch_int(far, fixture::header_record(nested_grid(), 0) + 10, 1 << 28);  // TOP's GS_COUNT

    const std::string dir_as_file = t.path + "/dirfile";
    mkdir(dir_as_file.c_str(), 0755);
    // A directory that bears the grid file's name: the path exists, yet it cannot be read as a
    // grid.
    mkdir((dir_as_file + "/NTV2_0.GSB").c_str(), 0755);

    struct check_case {
        const char* what;
        // A plain pointer into one of the directory strings below. They are named variables for
        // this reason: they have to outlive the table, and a temporary string's c_str() would not.
        const char* zerndatum;  // none: unset
        std::vector<std::string> sentences;
        bool loads;
    };
    const std::string swapped_dir = grid_dir(t, "swapped", fixture::write(swapped));
    const std::string blank_dir = grid_dir(t, "blank", fixture::write(blank));
    const std::string short_dir = grid_dir(t, "short", short_overview);
    const std::string orec_dir = grid_dir(t, "orec", orec);
    const std::string negative_dir = grid_dir(t, "negative", negative);
    const std::string far_dir = grid_dir(t, "far", far);
    const std::string huge_dir = grid_dir(t, "huge", huge);
    const std::string missing_dir = t.path + "/missing";
    const std::string lower_dir = t.path + "/lower";
    mkdir(lower_dir.c_str(), 0755);
    // The right content under a lower-case name. On a file system that tells case apart the module
    // does not find it, and the tool should point to the near miss.
    spit(lower_dir + "/ntv2_0.gsb", std::string(good.begin(), good.end()));
    const std::string slash = good_dir + "/";
    const std::vector<check_case> cases = {
        {"unset", nullptr, {"ZERNDATUM is not set"}, false},
        {"good", good_dir.c_str(),
         {"dyn_nad_init will open \"" + good_dir + "/NTV2_0.GSB\"",
          "The header loads: 4 sub-grids (1 at the top level, 3 levels of nesting), covering "
          "latitude 40.000000\u00b0N to 50.000000\u00b0N, longitude 80.000000\u00b0W to 60.000000\u00b0W.",
          "return 1 (success)"},
         true},
        {"trailing separator", slash.c_str(), {"\"" + good_dir + "//NTV2_0.GSB\"", "doubled"}, true},
        {"empty", "", {"ZERNDATUM is set but empty", "\"/NTV2_0.GSB\"", "root"}, false},
        {"missing", missing_dir.c_str(),
         {"\"" + missing_dir + "/NTV2_0.GSB\" does not exist.", "The directory \"" + missing_dir + "\" does not exist either.", "return 0"},
         false},
        {"directory", dir_as_file.c_str(), {"is a directory"}, false},
        {"lower case", lower_dir.c_str(), {"The directory holds \"ntv2_0.gsb\", but the module looks for the name exactly"}, false},
        {"swapped", swapped_dir.c_str(),
         {"SYSTEM_F (the source datum, record 5) is \"NAD83\" where the module needs \"NAD27\"; SYSTEM_T is \"NAD27\"."},
         false},
        {"blank", blank_dir.c_str(), {"SYSTEM_F (the source datum, record 5) is \"\""}, false},
        {"short overview", short_dir.c_str(),
         {"the file is 100 bytes long, so record 6 (SYSTEM_T, bytes 96 to 111) cannot be read."}, false},
        {"NUM_OREC", orec_dir.c_str(),
         {"Sub-grid header 1 of 4 should begin at record 12", "where \"SUB_NAME\" must stand: NUM_OREC is 12 where the published layout has 11."},
         false},
        {"NUM_FILE", negative_dir.c_str(), {"NUM_FILE (record 2) is -1"}, false},
        {"NUM_FILE huge", huge_dir.c_str(), {"NUM_FILE (record 2) is 2147483647, more sub-grid headers than the file's"}, false},
        {"GS_COUNT", far_dir.c_str(),
         {"Sub-grid header 2 of 4 would begin at record", "past the end of the file", "the GS_COUNT of sub-grid 1 (\"TOP\") is 268435456."},
         false},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null zerndatum becomes an "unset" entry for the child, so the first case runs without
        // the variable while the "empty" case runs with it set to "".
        const run_result r = run_tool({"check"}, "", {{"ZERNDATUM", c.zerndatum}});
        EXPECT_EQ(r.status, c.loads ? 0 : 1) << r.out;
        for (const std::string& s : c.sentences) EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out;
        // The verdict is the module's own.
        module_session m(c.zerndatum);
        EXPECT_EQ(m.ok, c.loads);
    }

    // --grid-dir stands in for the variable.
    const run_result g = run_tool({"check", "--grid-dir", good_dir}, "", {{"ZERNDATUM", missing_dir.c_str()}});
    EXPECT_EQ(g.status, 0) << g.out;
    EXPECT_TRUE(contains(g.out, "(--grid-dir)")) << g.out;

    // A file the module loads but uses badly: the warnings are pointed to.
    fixture::grid_file warned = nested_grid();
    warned.subgrids[3].parent = "NOSUCH";
    const std::string warned_dir = grid_dir(t, "warned", fixture::write(warned));
    const run_result w = run_tool({"check", "--grid-dir", warned_dir});
    // Warnings do not change the verdict: the module loads the file, so the status stays 0.
    EXPECT_EQ(w.status, 0);
    EXPECT_TRUE(contains(w.out, "There is 1 warning about how the module will use it; run: quelmarn info"))
        << w.out;
}

// ------------------------------------------------------------------- plot --

int count_of(const std::string& text, const std::string& part) {
    // After a match the search goes on one character later, which ends the loop once find returns
    // npos. A match that overlaps the previous one is counted as well.
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

TEST(ToolPlot, DrawsOutlinesShiftAndGraticule) {
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const std::string svg_path = t.path + "/map.svg";
    const run_result r = run_tool({"plot", path, "-o", svg_path});
    ASSERT_EQ(r.status, 0) << r.err;
    // With -o FILE the picture goes to the file, and standard output stays empty.
    EXPECT_EQ(r.out, "");
    const std::string svg = slurp(svg_path);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(contains(svg, "</svg>"));
    // One outline per sub-grid, coloured by depth: 0, 1 (two), 2.
    EXPECT_EQ(count_of(svg, "stroke=\"#d62728\" stroke-width=\"2\"><title>"), 1);
    // MID and SIDE are both at depth 1 and share a colour, hence two. The "<title>" at the end of
    // the search string ties the match to an outline, so other elements of that colour are not
    // counted.
    EXPECT_EQ(count_of(svg, "stroke=\"#1f77b4\" stroke-width=\"1.5\"><title>"), 2);
    EXPECT_EQ(count_of(svg, "stroke=\"#ff7f0e\" stroke-width=\"1.5\"><title>"), 1);
    EXPECT_TRUE(contains(svg, "<title>LOW (parent MID)</title>"));
    EXPECT_TRUE(contains(svg, "Shift magnitude (m)"));
    EXPECT_TRUE(contains(svg, "depth 2"));
    EXPECT_TRUE(contains(svg, ">45\u00b0N</text>")) << "graticule label";
    EXPECT_TRUE(contains(svg, ">70\u00b0W</text>")) << "graticule label";
    EXPECT_GT(count_of(svg, "<rect"), 50) << "shaded cells";
}

TEST(ToolPlot, Errors) {
    temp_dir t;
    expect_error(run_tool({"plot", t.path + "/missing.gsb", "-o", t.path + "/m.svg"}), "does not exist");
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    expect_error(run_tool({"plot", path, "-o", t.path + "/no/such/dir/m.svg"}), "cannot write");
    std::vector<unsigned char> b = fixture::write(nested_grid());
    // Spoils the key of the first sub-grid header, which follows the 11 overview records numbered
    // 0 to 10. The message has to name SUB_NAME, the key expected at that place.
    fixture::patch_key(b, 11, "SUBNAME");
    expect_error(run_tool({"plot", t.put("bad.gsb", b), "-o", t.path + "/m.svg"}), "SUB_NAME");
}

// Tries one name in the whole PATH before the next name, so the order of the names outranks the
// order of the directories. An empty result means no browser was found.
std::string find_chromium() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const char* path_env = std::getenv("PATH");
        std::stringstream dirs(path_env ? path_env : "/usr/bin:/bin");
        for (std::string d; std::getline(dirs, d, ':');) {
            const std::string p = d + "/" + name;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
    }
    return "";
}

TEST(ToolPlot, RendersInHeadlessChromium) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) {
        const char* ci = std::getenv("CI");
        // The CI value has to be exactly "true" to turn a missing browser into a failure; with any
        // other value, or none, the test is skipped.
        if (ci && std::string(ci) == "true") FAIL() << "chromium is not installed (CI=true)";
        GTEST_SKIP() << "chromium is not installed: apt-get install chromium";
    }
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const std::string svg = t.path + "/map.svg", png = t.path + "/map.png";
    ASSERT_EQ(run_tool({"plot", path, "-o", svg}).status, 0);
    // The browser writes its state here, inside the temporary directory, and does not touch the
    // profile of the user who runs the tests.
    const std::string profile = t.path + "/profile";
    mkdir(profile.c_str(), 0700);

    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu"};
    // Chromium does not start as root unless the sandbox is switched off.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    for (const char* a : {"--disable-quic", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--hide-scrollbars"})
        args.push_back(a);
    args.push_back("--user-data-dir=" + profile);
    args.push_back("--screenshot=" + png);
    args.push_back("--window-size=1000,700");
    args.push_back(svg);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1), dup2(null, 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in `args`, which must not change before execv.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(chromium.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // The browser must have ended before the screenshot is read, or the file could be missing or
    // incomplete.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<unsigned char> image = fixture::read_file(png);
    // Guards the fixed offsets read below, the last of which is byte 23.
    ASSERT_GT(image.size(), 24u) << "no screenshot";
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    auto be32 = [&](size_t at) {
        // The bytes are widened to unsigned 32-bit before shifting, as a high byte of 0x80 or more
        // would overflow a signed int. 700 is stored as 00 00 02 BC: 2 * 256 + 188.
        return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 |
               uint32_t(image[at + 2]) << 8 | image[at + 3];
    };
    EXPECT_EQ(be32(16), 1000u);  // IHDR width
    EXPECT_EQ(be32(20), 700u);   // IHDR height
    // A blank page compresses to a few hundred bytes; the map does not.
    EXPECT_GT(image.size(), 15000u);
}

// ------------------------------------------------------------------- demo --

TEST(ToolDemo, WritesGridLoadsModuleAndPrintsTable) {
    temp_dir t;
    const std::string dir = t.path + "/demo/sub";  // made, parents too
    // The module is named through the environment here; the next test leaves the variable out.
    const run_result r = run_tool({"demo", dir}, "", {{"QUELMARN_MODULE", QUELMARN_MODULE_PATH}});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    for (const char* part : {"DEMO DATA", "with dlopen", "dyn_nad_init returned 1", "Ottawa",
                             "round trip (m)", "OT_DEMO", "not converted", "bit for bit"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, QUELMARN_MODULE_PATH));

    // The grid it wrote: labelled, nested at least two levels, loadable.
    const run_result info = run_tool({"info", "--json", dir + "/NTV2_0.GSB"});
    ASSERT_EQ(info.status, 0) << info.err;
    const json doc = json::parse(info.out);
    // This version text marks the file as demo data, unlike the "NTv2.0" that the fixture grids
    // carry.
    EXPECT_EQ(doc["overview"]["VERSION"], "DEMODATA");
    int deepest = 0;
    for (const json& s : doc["subgrids"]) deepest = std::max(deepest, s["depth"].get<int>());
    // Depth is counted from 0, so a deepest value of 2 means three levels of sub-grids.
    EXPECT_GE(deepest, 2);
    EXPECT_TRUE(doc["warnings"].empty()) << info.out;
    EXPECT_EQ(doc["module"]["loads"], true);

    // Its shifts are of the NAD27 -> NAD83 size: tens of metres, not more.
    module_session m(dir.c_str());
    ASSERT_TRUE(m.ok);
    double lon = -75.6972, lat = 45.4215;
    m.m.forward(m.handle, &lon, &lat);
    // Adding 75.6972 gives the change from the starting longitude. At this latitude a degree of
    // longitude is about 78 km, so the limits of 1e-5 and 2e-3 degrees are roughly 0.8 m and 156
    // m. The latitude limit of 5e-4 degrees is about 56 m.
    EXPECT_GT(std::fabs(lon + 75.6972), 1e-5);
    EXPECT_LT(std::fabs(lon + 75.6972), 2e-3);
    EXPECT_LT(std::fabs(lat - 45.4215), 5e-4);

    // Run again into the same directory: the demo grid is replaced.
    EXPECT_EQ(run_tool({"demo", dir}, "", {{"QUELMARN_MODULE", QUELMARN_MODULE_PATH}}).status, 0);
}

TEST(ToolDemo, FindsTheBuildTreeModuleByItself) {
    temp_dir t;
    // run_tool removes QUELMARN_MODULE and no --module is given, so the tool has to find the
    // module without help. The output must show the path of the built one.
    const run_result r = run_tool({"demo", t.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, QUELMARN_MODULE_PATH)) << r.out;
}

TEST(ToolDemo, Errors) {
    temp_dir t;
    expect_error(run_tool({"demo", t.path + "/a", "--module", t.path + "/none.so"}),
                 "cannot load the module");
    // Never overwrites a grid that is no demo grid.
    const std::string dir = grid_dir(t, "real", fixture::write(nested_grid()));
    // The bytes are taken before the run and compared after it, so the test catches a command that
    // reports the error but has already changed the file.
    const std::vector<unsigned char> before = fixture::read_file(dir + "/NTV2_0.GSB");
    expect_error(run_tool({"demo", dir}), "exists and is no demo grid");
    EXPECT_EQ(fixture::read_file(dir + "/NTV2_0.GSB"), before);
    // A directory that cannot be made.
    const std::string file = t.put("plain", {1, 2, 3});
    // A directory cannot be made below a plain file. Unlike a directory closed by its permissions,
    // this fails for root as well.
    expect_error(run_tool({"demo", file + "/x"}), "cannot create the directory");
}

}  // namespace
