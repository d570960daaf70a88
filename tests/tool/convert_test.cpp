// `quelmarn forward` and `quelmarn reverse`, run as a child process on fixture
// grids.
//
// The reference for every shift is the built module itself, loaded with
// dlopen as a host loads it: the tool's output, printed with -d 15, must equal
// the module's results printed the same way, point by point.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>
#include <pty.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace tooltest {
namespace {

struct point {
    double lon, lat;
};

// The module's result for each point, formatted as the tool writes it with
// -d 15: both coordinates "%.15f", or "*" for both when the module left the
// point unchanged.
std::vector<std::string> module_lines(const std::string& dir, const std::vector<point>& pts,
                                      bool forward) {
    module_session s(dir.c_str());
    EXPECT_TRUE(s.ok) << "the module does not load " << dir;
    std::vector<std::string> v;
    char buf[128];
    for (size_t i = 0; i < pts.size(); ++i) {
        double lon = pts[i].lon, lat = pts[i].lat;
        (forward ? s.m.forward : s.m.reverse)(s.handle, &lon, &lat);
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
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> lon(w, e), lat(s, n);
    std::vector<point> v;
    for (size_t i = 0; i < count; ++i) {
        if (i % 10 == 3) {
            v.push_back({std::round(lon(rng) * 4) / 4, std::round(lat(rng) * 4) / 4});
        } else if (i == count / 2) {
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
        std::snprintf(buf, sizeof buf, "%.17g %.17g p%zu\n", pts[i].lon, pts[i].lat, i);
        text += buf;
    }
    const std::string path = t.path + "/points.txt";
    spit(path, text);
    return path;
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
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> want = module_lines(dir, pts, forward);
    const std::vector<std::string> got = lines_of(r.out);
    ASSERT_EQ(got.size(), want.size());
    size_t unconverted = 0, mismatches = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        unconverted += want[i][0] == '*';
        if (got[i] != want[i] && ++mismatches <= 5)
            ADD_FAILURE() << "point " << i << ": tool " << got[i] << ", module " << want[i];
    }
    EXPECT_EQ(mismatches, 0u);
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
    b.resize(b.size() - 16 * 20);  // the END record and 19 nodes
    expect_same_as_module(b, -80, -72, 46, 50, true);
}

TEST(ToolConvert, RealGridEqualsModuleBitForBit) {
    const std::vector<unsigned char> g = real_grid();
    if (g.empty()) GTEST_SKIP() << fixture::shared_grid_missing();
    expect_same_as_module(g, -145, -42, 38, 86, true);
    expect_same_as_module(g, -145, -42, 38, 86, false);
}

// Formatting of a shifted point as the tool writes it with `decimals`.
std::string shifted(const std::string& dir, double lon, double lat, int decimals, bool forward = true) {
    module_session s(dir.c_str());
    (forward ? s.m.forward : s.m.reverse)(s.handle, &lon, &lat);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*f|%.*f", decimals, lon, decimals, lat);
    return buf;
}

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
    const run_result r = run_tool({"forward", "--lon-col", "2", "--lat-col", "3", "-d", "6", file},
                                  "", {{"ZERNDATUM", dir.c_str()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = shifted(dir, -70.5, 45.25, 6), b = shifted(dir, -69.125, 43.5, 6),
                      d = shifted(dir, -75.75, 48.125, 6);
    EXPECT_EQ(r.out, "# station list\n"
                     "\n"
                     "A1\t" + lon_of(a) + "   " + lat_of(a) + "\textra  text\n"
                     "  # indented comment\n"
                     "B2 " + lon_of(b) + " " + lat_of(b) + " x\r\n"
                     "C3 * * far away\n"
                     "D4 " + lon_of(d) + " " + lat_of(d));
    EXPECT_EQ(r.err, "quelmarn: 1 of 4 points not converted (written as \"*\")\n");

    const run_result keep = run_tool({"forward", "--grid-dir", dir, "--keep-unconverted",
                                      "--lon-col", "2", "--lat-col", "3", file});
    ASSERT_EQ(keep.status, 0);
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
    const std::string p = shifted(dir, -70.5, 45.25, 9, false);
    EXPECT_EQ(r.out, lat_of(p) + " " + lon_of(p) + "\n");
}

TEST(ToolConvert, CsvHeaderNamesAndQuotes) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = t.path + "/in.csv";
    spit(file, "id,name,lat,lon\n"
               "1,\"Quebec, QC\",45.25,-70.5\n"
               "# note\n"
               "2,\"Far \"\"away\"\"\",10,-10\n");
    const std::string p = shifted(dir, -70.5, 45.25, 9);
    const run_result r = run_tool({"forward", "--grid-dir", dir, "--csv", "--lon-col", "lon",
                                   "--lat-col", "lat", file});
    ASSERT_EQ(r.status, 0) << r.err;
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
    const run_result r = run_tool({"forward", "--grid-dir", dir, "-d", "3", f1, "-"}, f2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lon_of(a) + " " + lat_of(a) + "\n" + lon_of(b) + " " + lat_of(b) + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(ToolConvert, GridFromItsOwnHeaderNames) {
    // --grid takes any NTv2 file and shifts between the datums it names: the
    // real grid's blank names included. Its shifts equal the patched copy's
    // through the module.
    const std::string original = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (original.empty()) GTEST_SKIP() << fixture::shared_grid_missing();
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", real_grid());
    const std::string file = t.path + "/in.txt";
    spit(file, "-75.7 45.42\n");
    const run_result r = run_tool({"forward", "--grid", original, "-d", "15", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string p = shifted(dir, -75.7, 45.42, 15);
    EXPECT_EQ(r.out, lon_of(p) + " " + lat_of(p) + "\n");
}

TEST(ToolConvert, Errors) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = t.path + "/in.txt";
    spit(file, "-70.5 45.25 a\n-70.5 x45 b\n");
    const std::string csv = t.path + "/in.csv";
    spit(csv, "lon,lat\n-70.5,45.25\n");
    const std::string short_line = t.path + "/short.txt";
    spit(short_line, "-70.5 45.25 a\n-70.5\n");

    struct error_case {
        std::vector<std::string> args;
        std::string message;
    };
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
    b.resize(static_cast<size_t>(fixture::header_record(nested_grid(), 1) * 16 + 40));
    const std::string cut = grid_dir(t, "cut", b);
    expect_error(run_tool({"forward", "--grid-dir", cut, file}), "Sub-grid header 2 of 4");
    expect_error(run_tool({"reverse", "--grid", cut + "/NTV2_0.GSB", file}), "is cut short");
}

// Runs the tool with stderr on a terminal (a pseudo-terminal) and stdout to a
// file; stdin from `input`, or through a pipe when `piped`. Returns what the
// terminal showed.
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& input,
                            bool piped, const std::string& out) {
    fixture::program_options o;
    o.input = input;
    o.input_through_pipe = piped;
    o.stderr_on_terminal = true;
    const run_result r = run_tool(args, o);
    spit(out, r.out);
    return r.err;
}

TEST(ToolConvert, ProgressOnATerminalForAFile) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = points_file(t, points_in(-82, -58, 38, 51, 50000));
    const std::vector<std::string> args = {"forward", "--grid-dir", dir};
    const std::string shown = run_on_terminal({"forward", "--grid-dir", dir, file}, file, false, t.path + "/o1");
    EXPECT_TRUE(contains(shown, "\rquelmarn: " + file + ": 16384 points, ")) << shown;
    EXPECT_TRUE(contains(shown, " points/s, ")) << shown;
    EXPECT_TRUE(contains(shown, "\r\033[K")) << "the line is cleared at the end";
    EXPECT_TRUE(contains(shown, "points not converted")) << shown;
    EXPECT_EQ(slurp(t.path + "/o1"), run_tool({"forward", "--grid-dir", dir, file}).out);

    // A stream from a pipe has no size to show progress against: no progress.
    const std::string piped = run_on_terminal(args, file, true, t.path + "/o2");
    EXPECT_FALSE(contains(piped, "points/s")) << piped;
    EXPECT_TRUE(contains(piped, "points not converted")) << piped;
    EXPECT_EQ(slurp(t.path + "/o2"), slurp(t.path + "/o1"));
}

}  // namespace
}  // namespace tooltest
