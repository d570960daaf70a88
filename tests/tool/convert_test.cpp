// `quelmarn forward` and `quelmarn reverse`, run as a child process on fixture
// grids.
//
// The reference for every shift is the built module itself, loaded with
// dlopen as a host loads it: the tool's output, printed with -d 15, must equal
// the module's results printed the same way, point by point.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>
#include <pty.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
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
    // One session serves all the points, so the grid is loaded once for each call of this function
    // and not once for each point.
    module_session s(dir.c_str());
    EXPECT_TRUE(s.ok) << "the module does not load " << dir;
    std::vector<std::string> v;
    char buf[128];
    for (size_t i = 0; i < pts.size(); ++i) {
        // The module shifts through the two pointers in place. It is given copies, because the
        // original values are needed below to tell whether the point was changed.
        double lon = pts[i].lon, lat = pts[i].lat;
        (forward ? s.m.forward : s.m.reverse)(s.handle, &lon, &lat);
        // The bytes are compared, not the values: a NaN is unequal to itself, so with == a NaN
        // point that the module left alone would count as converted and be printed as a number.
        const bool same = std::memcmp(&lon, &pts[i].lon, sizeof lon) == 0 &&
                          std::memcmp(&lat, &pts[i].lat, sizeof lat) == 0;
        if (same)
            std::snprintf(buf, sizeof buf, "* * p%zu", i);
        else
            std::snprintf(buf, sizeof buf, "%.15f %.15f p%zu", lon, lat, i);
        // The suffix p and the index match the name column that points_file writes, so a whole
        // output line can be compared, and a line lost or moved shows up as a mismatch.
        v.push_back(buf);
    }
    return v;
}

// Random points over [w, e] x [s, n] degrees (longitude positive east), with
// points on quarter-degree node lines and a few that are not numbers mixed in.
std::vector<point> points_in(double w, double e, double s, double n, size_t count) {
    // The seed is fixed, so a failing point comes back with the same index on the next run, and
    // two calls with the same arguments give the same points.
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> lon(w, e), lat(s, n);
    std::vector<point> v;
    for (size_t i = 0; i < count; ++i) {
        // This branch comes before the one for the NaN, so the NaN point exists only when count /
        // 2 does not end in 3. The counts used here have the halves 50000, 25000 and 5000; a count
        // of 26 would have 13 and get no NaN, and the totals expected by the callers would be off
        // by one.
        if (i % 10 == 3) {
            // Rounding four times the value and dividing by four gives a quarter degree: -70.6
            // becomes -282.4, then -282, then -70.5. Such points lie exactly on cell edges, where
            // the choice of the cell matters.
            v.push_back({std::round(lon(rng) * 4) / 4, std::round(lat(rng) * 4) / 4});
        } else if (i == count / 2) {
            v.push_back({std::nan(""), 45.0});
        } else {
            // The elements of a braced list are evaluated from left to right, so the longitude is
            // drawn before the latitude with any compiler. As arguments of an ordinary function
            // call the two draws could change places.
            v.push_back({lon(rng), lat(rng)});
        }
    }
    return v;
}

// Writes one line for each point, "longitude latitude pN", so that point i stands on line i + 1.
// The callers rely on this when they work out the line numbers expected in messages.
std::string points_file(const temp_dir& t, const std::vector<point>& pts) {
    std::string text;
    text.reserve(pts.size() * 48);
    char buf[128];
    for (size_t i = 0; i < pts.size(); ++i) {
        // Seventeen significant digits are enough to bring a double back exactly, so the tool
        // starts from the same bits as the module. With fewer digits the two would shift slightly
        // different points. The NaN is written as the word nan.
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
    // The same vector feeds the tool, through the file, and the module, directly, so both sides
    // get identical points in the same order.
    const std::vector<point> pts = points_in(w, e, s, n, 100000);
    const std::string file = points_file(t, pts);
    const run_result r =
        run_tool({forward ? "forward" : "reverse", "--grid-dir", dir, "-d", "15", file});
    // The point that is not a number is an invalid coordinate: status 3.
    ASSERT_EQ(r.status, 3) << r.err;

    // Calculated from the same grid directory that the tool was given with --grid-dir, one
    // expected line for each point.
    const std::vector<std::string> want = module_lines(dir, pts, forward);
    const std::vector<std::string> got = lines_of(r.out);
    // This has to stop the test: the loop below indexes `got` by the size of `want` and would read
    // past its end if lines were missing.
    ASSERT_EQ(got.size(), want.size());
    size_t unconverted = 0, mismatches = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        // A converted line begins with a digit or a minus sign, so a star as its first character
        // identifies an unconverted point. The comparison adds 0 or 1 to the count.
        unconverted += want[i][0] == '*';
        // Every differing line is counted, but only the first five are printed. The counter is on
        // the right of &&, so equal lines do not advance it.
        if (got[i] != want[i] && ++mismatches <= 5)
            ADD_FAILURE() << "point " << i << ": tool " << got[i] << ", module " << want[i];
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(unconverted, 0u);  // the region reaches beyond the grid
    // Fewer than half may be unconverted. Otherwise the test could pass by comparing mostly lines
    // of stars, which say nothing about the shifts.
    EXPECT_LT(unconverted, want.size() / 2);
    EXPECT_EQ(r.err, "quelmarn: " + std::to_string(want.size() - unconverted) + " of " +
                         std::to_string(want.size()) + " points converted; " +
                         std::to_string(unconverted - 1) +
                         " outside the grid (written as \"*\"); 1 with invalid coordinates "
                         "(written as \"*\")\nquelmarn: invalid: " +
                         file + ":" + std::to_string(pts.size() / 2 + 1) +
                         ": column 1 (longitude) is not a finite coordinate: \"nan\"\n");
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
    // A record has 16 bytes, so 320 bytes go. Of the 45 nodes 26 remain: two full rows of nine and
    // eight nodes of the third.
    b.resize(b.size() - 16 * 20);  // the END record and 19 nodes
    expect_same_as_module(b, -80, -72, 46, 50, true);
}

TEST(ToolConvert, RealGridEqualsModuleBitForBit) {
    const std::vector<unsigned char> g = real_grid();
    if (g.empty()) GTEST_SKIP() << fixture::shared_grid_missing();
    // The grid's bytes are read once and checked in both directions; each call writes its own copy
    // into a fresh temporary directory.
    expect_same_as_module(g, -145, -42, 38, 86, true);
    expect_same_as_module(g, -145, -42, 38, 86, false);
}

// A shifted point as the tool writes it with `decimals`.
struct shifted_point {
    std::string lon, lat;
};

// The coordinates come by value and are overwritten by the module. A point that the module leaves
// unchanged comes back as its own input, formatted, and not as "*", so callers must pass points
// that the grid covers.
shifted_point shifted(const std::string& dir, double lon, double lat, int decimals,
                      bool forward = true) {
    module_session s(dir.c_str());
    (forward ? s.m.forward : s.m.reverse)(s.handle, &lon, &lat);
    char a[64], b[64];
    // The precision comes from the argument through "%.*f", so `decimals` must equal the -d value
    // of the run whose output is compared with this text.
    std::snprintf(a, sizeof a, "%.*f", decimals, lon);
    std::snprintf(b, sizeof b, "%.*f", decimals, lat);
    return {a, b};
}

// Replaces every point in the text, so it is meant for a single number: "45.250000" becomes
// "45,250000".
std::string with_comma(std::string s) {
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// Degrees as cs2cs -W3 writes them, from the rounded count of milliseconds
// of arc (a near tie aside, the exact rounding).
std::string dms3(double v, bool latitude) {
    // The whole angle is rounded once, before it is split. Rounding only the seconds at the end
    // could print 60.000 where a minute should be carried. For -70.5 this gives 253800000 ms.
    const long long ms = std::llround(std::fabs(v) * 3600 * 1000);
    char buf[64];
    // The degrees are ms / 3600000, and the remainders give the rest: 253800000 yields 70, then
    // 4230 % 60 = 30 minutes and 253800 % 60 = 0 seconds, so -70.5 is 70d30'00.000"W. The letter
    // comes from the sign of v, which fabs removed from ms; zero gets N or E.
    std::snprintf(buf, sizeof buf, "%lldd%02lld'%02lld.%03lld\"%c", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000, latitude ? (v < 0 ? 'S' : 'N') : (v < 0 ? 'W' : 'E'));
    return buf;
}

// A --dms result in a CSV field: in quotes, its seconds mark doubled.
std::string csv_quoted(const std::string& text) {
    std::string s = "\"";
    // A quote inside a quoted CSV field is written twice, or it would end the field.
    // 70d30'00.000"W becomes "70d30'00.000""W" with the outer quotes added.
    for (char c : text) s += c == '"' ? std::string("\"\"") : std::string(1, c);
    return s + "\"";
}

// Items of a run of forward or reverse: an input, the options, and what must
// come out: every line, the exit status and a part of stderr.
struct line_case {
    // Printed by SCOPED_TRACE when the case fails, so it must be enough to find the case in the
    // long table.
    const char* what;
    std::vector<std::string> args;  // the command, then options; --grid-dir is added
    std::string input;
    std::string output;
    // A point outside the grid does not raise the status and leaves it 0. An unreadable line or an
    // invalid coordinate gives 3, and a run that is refused for its column choice gives 2 and no
    // output.
    int status;
    std::string err;                // a part of stderr; "" for an empty stderr
    std::string second_input = "";  // a second file after the first, when not empty
};

// Every input line gives one output line; unreadable lines are marked, never
// carry input coordinates; CSV headers, delimiters and quotes; angles in
// degrees, minutes and seconds, in and out.
TEST(ToolConvert, EveryLineAccountedFor) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    // The expected numbers are taken from the module and not written into the table, so the cases
    // check how lines are handled and stay right if the fixture grid gets other shifts. The 6 here
    // goes with the -d 6 in the cases.
    const shifted_point a = shifted(dir, -70.5, 45.25, 6), b = shifted(dir, -69.125, 43.5, 6),
                        d = shifted(dir, -75.75, 48.125, 6), o = shifted(dir, -75.6, 45.4, 6),
                        rv = shifted(dir, -70.5, 45.25, 6, false);
    // Used by the case with whole degrees, "70W,45N", which must read as -70 and 45.
    const shifted_point w = shifted(dir, -70, 45, 6);
    // 75d41'50.2"W 45d25'17.4"N as a decimal of 17 digits.
    const shifted_point f = shifted(dir, -75.697277777777778, 45.4215, 6);
    // The angles in degrees, minutes and seconds need the shifted doubles and not the text in `a`:
    // six decimals of a degree are steps of 0.0036 seconds, too coarse for the 0.001 seconds that
    // dms3 prints.
    double alon = -70.5, alat = 45.25;
    {
        module_session s(dir.c_str());
        s.m.forward(s.handle, &alon, &alat);
    }
    const std::string a_dms = dms3(alon, false) + " " + dms3(alat, true);
    // Each angle is quoted separately and the comma between them stays outside the quotes. A case
    // further down cuts this text at its first comma, which works because dms3 writes a decimal
    // point and no comma.
    const std::string a_csv_dms =
        csv_quoted(dms3(alon, false)) + "," + csv_quoted(dms3(alat, true));
    const std::string ra = a.lon + " " + a.lat;
    const std::string ca = a.lon + "," + a.lat;
    const std::string cb = b.lon + "," + b.lat;
    const std::string bom = "\xEF\xBB\xBF";

    // Each entry is a name, the command with its options, the input, the whole expected output,
    // the status and a part of stderr, sometimes followed by a second input file. The output is
    // compared byte for byte, so tabs, runs of blanks, CR, and a missing last newline in an entry
    // all count.
    const std::vector<line_case> cases = {
        // ---- every line accounted for
        {"comments, blank lines, spacing, other columns, CRLF, a last line without newline",
         {"forward", "-d", "6", "--lon-col", "2", "--lat-col", "3"},
         "# station list\n\nA1\t-70.5   45.25\textra  text\n  # indented comment\n"
         "B2 -69.125 43.5 x\r\nC3 -10 10 far away\nD4 -75.75 48.125",
         "# station list\n\nA1\t" + a.lon + "   " + a.lat +
             "\textra  text\n  # indented comment\n"
             "B2 " +
             b.lon + " " + b.lat + " x\r\nC3 * * far away\nD4 " + d.lon + " " + d.lat,
         0,
         "quelmarn: 3 of 4 points converted; 1 outside the grid (written as \"*\")\n"},
        {"--keep-unconverted keeps a point outside, never an unreadable line",
         {"forward", "-d", "6", "--keep-unconverted"},
         "-10 10 far\nabc 45 y\n-70.5 45.25\n",
         "-10 10 far\n* * y\n" + ra + "\n",
         3,
         "1 outside the grid (left unchanged); 1 line unreadable"},
        {"no number where a coordinate should be, trailing letters: the coordinates marked",
         {"forward", "-d", "6"},
         "abc 45 p1\n-70.5 45.5abc p2\n-70.5 45.25 p3\n+-70.5 45.25 p4\n",
         "* * p1\n* * p2\n" + ra + " p3\n* * p4\n",
         3,
         "quelmarn: unreadable: in.txt:1: column 1 (longitude) is not a number: \"abc\"\n"
         "quelmarn: unreadable: in.txt:2: column 2 (latitude) is not a number: \"45.5abc\"\n"},
        {"too few columns (a CSV line in blank mode): the line as a comment",
         {"forward", "-d", "6"},
         "-114.0719,51.0447\n-70.5 45.25\n-70.5",
         "# unreadable: -114.0719,51.0447\n" + ra + "\n# unreadable: -70.5",
         3,
         "in.txt:1: --lat-col 2: the line has only 1 column"},
        {"a file's last line without a newline is ended before the next file, as the file "
         "ends its lines; the run's last keeps its missing newline",
         {"forward", "-d", "6"},
         "# a\r\n-70.5 45.25 p1",
         "# a\r\n" + ra + " p1\r\n" + b.lon + " " + b.lat + " p2",
         0,
         "",
         "-69.125 43.5 p2"},
        {"a header not declared keeps its text: the line as unreadable, not its names as \"*\"",
         {"forward", "-d", "6"},
         "lon lat name\n-70.5 45.25 a\nlon lat\n",
         "# unreadable: lon lat name\n" + ra + " a\n# unreadable: lon lat\n",
         3,
         "in.txt:1: no coordinates: column 1 (longitude) is \"lon\", column 2 (latitude) is "
         "\"lat\" (a header line? --header keeps it)\nquelmarn: unreadable: in.txt:3: no "
         "coordinates: column 1 (longitude) is \"lon\", column 2 (latitude) is \"lat\"\n"},
        {"CR alone ends a line (old Mac files), kept; a CR before LF ends a CRLF line",
         {"forward", "-d", "6", "--csv"},
         "lon,lat\r-70.5,45.25\r-69.125,43.5\r\r\n-70.5,45.25",
         "lon,lat\r" + ca + "\r" + cb + "\r\r\n" + ca,
         0,
         ""},
        {"a coordinate in a message is cut after 60 bytes",
         {"forward", "-d", "6"},
         std::string(100, 'x') + " 45\n",
         "* *\n",
         3,
         "in.txt:1: column 1 (longitude) is not a number: \"" + std::string(60, 'x') + "\"...\n"},
        {"the tool's own marks pass through as unconverted",
         {"reverse", "-d", "6"},
         "* * p1\n*\t* p2\n* 45.25 p3\n",
         "* * p1\n*\t* p2\n* * p3\n",
         0,
         "quelmarn: 0 of 0 points converted; 3 already unconverted on input (\"*\")\n"},
        {"latitude before longitude, reverse",
         {"reverse", "-d", "6", "--lat-col", "1", "--lon-col", "2"},
         "45.25 -70.5\n",
         rv.lat + " " + rv.lon + "\n",
         0,
         ""},
        // ---- CSV
        {"a header by names, quoted fields kept, a quoted coordinate keeps its quotes",
         {"forward", "-d", "6", "--csv", "--lon-col", "lon", "--lat-col", "lat"},
         "id,name,lat,lon\n1,\"Quebec, QC\",45.25,-70.5\n# note\n2,\"Far \"\"away\"\"\",10,-10\n"
         "3,q,\"45.25\" , \"-70.5\"\n",
         "id,name,lat,lon\n1,\"Quebec, QC\"," + a.lat + "," + a.lon +
             "\n# note\n"
             "2,\"Far \"\"away\"\"\",*,*\n3,q,\"" +
             a.lat + "\" , \"" + a.lon + "\"\n",
         0,
         "2 of 3 points converted"},
        {"a first row without numbers is a header",
         {"forward", "-d", "6", "--csv"},
         "lon,lat,name\n-70.5,45.25,a\n",
         "lon,lat,name\n" + ca + ",a\n",
         0,
         ""},
        {"a first row with a number is data, and a bad coordinate in it unreadable",
         {"forward", "-d", "6", "--csv"},
         "-75.6,\n-75.6,45.4\n",
         "*,*\n" + o.lon + "," + o.lat + "\n",
         3,
         "in.csv:1: column 2 (latitude) is empty"},
        {"a first row with a number elsewhere is data; with a word in column 1 and no column "
         "named, nothing is written: the word would become \"*\"",
         {"forward", "-d", "6", "--csv"},
         "x,45.25,2020\n-70.5,45.25,2021\n",
         "",
         2,
         "in.csv:1: column 1 is \"x\", not a coordinate, and no header names the longitude and "
         "latitude columns (lon, lat, ...): give them with --lon-col and --lat-col"},
        {"with --lon-col given the same row is data, its word unreadable",
         {"forward", "-d", "6", "--csv", "--lon-col", "1"},
         "x,45.25,2020\n-70.5,45.25,2021\n",
         "*,*,2020\n" + ca + ",2021\n",
         3,
         "column 1 (longitude) is not a number: \"x\""},
        {"--header: the first row is a header whatever it holds",
         {"forward", "-d", "6", "--csv", "--header"},
         "1,2\n-70.5,45.25\n",
         "1,2\n" + ca + "\n",
         0,
         ""},
        {"--header in blank-separated columns, with names",
         {"forward", "-d", "6", "--header", "--lon-col", "x", "--lat-col", "y"},
         "name y x\nA 45.25 -70.5\n",
         "name y x\nA " + a.lat + " " + a.lon + "\n",
         0,
         ""},
        {"a header of axis letters and datums is a header",
         {"forward", "-d", "6", "--csv", "--lon-col", "2", "--lat-col", "3"},
         "Name,W83,N83\nx,-70.5,45.25\n",
         "Name,W83,N83\nx," + ca + "\n",
         0,
         ""},
        {"the same for east and north of 1927",
         {"forward", "-d", "6", "--csv"},
         "E27,N27\n-70.5,45.25\n",
         "E27,N27\n" + ca + "\n",
         0,
         ""},
        {"a first row of angles with letters is data: a fraction, a mark, the letter after",
         {"forward", "-d", "6", "--csv"},
         "W70.5,45.25N\n70d30'W,45d15'N\n",
         ca + "\n" + ca + "\n",
         0,
         ""},
        {"the same for whole degrees with the letter after",
         {"forward", "-d", "6", "--csv"},
         "70W,45N\n",
         w.lon + "," + w.lat + "\n",
         0,
         ""},
        {"a header with a number in it is data, kept as unreadable",
         {"forward", "-d", "6", "--csv", "--lon-col", "2", "--lat-col", "3"},
         "id,lon,lat,2020\n1,-70.5,45.25,3\n",
         "# unreadable: id,lon,lat,2020\n1," + ca + ",3\n",
         3,
         "in.csv:1: no coordinates: column 2 (longitude) is \"lon\", column 3 (latitude) is "
         "\"lat\" (a header line? --header keeps it)"},
        {"several CSV files: each one's first line by the header rule, a header inside a file "
         "kept as unreadable, a later file's byte-order mark dropped",
         {"forward", "-d", "6", "--csv"},
         bom + "lon,lat\n-70.5,45.25\nlon,lat\n",
         bom + "lon,lat\n" + ca + "\n# unreadable: lon,lat\nlon,lat\n" + cb + "\n",
         3,
         "in.csv:3: no coordinates",
         bom + "lon,lat\n-69.125,43.5\n"},
        {"--no-header: the first row is data, its words kept",
         {"forward", "-d", "6", "--csv", "--no-header"},
         "lon,lat\n-70.5,45.25\n",
         "# unreadable: lon,lat\n" + ca + "\n",
         3,
         "in.csv:1: no coordinates: column 1 (longitude) is \"lon\", column 2 (latitude) is "
         "\"lat\"\n"},
        {"a byte-order mark is kept and not read as text",
         {"forward", "-d", "6", "--csv", "--lon-col", "lon", "--lat-col", "lat"},
         "\xEF\xBB\xBFlon,lat\r\n-70.5,45.25\r\n",
         "\xEF\xBB\xBFlon,lat\r\n" + ca + "\r\n",
         0,
         ""},
        {"';' with decimal commas, kept in the output",
         {"forward", "-d", "6", "--delimiter", ";", "--lon-col", "lon", "--lat-col", "lat"},
         "id;lat;lon\n1;45,25;-70,5\n2;45.25;-70.5\n\"3; a\";45,25\n",
         "id;lat;lon\n1;" + with_comma(a.lat) + ";" + with_comma(a.lon) + "\n2;" + a.lat + ";" +
             a.lon + "\n# unreadable: \"3; a\";45,25\n",
         3,
         "in.csv:4: --lon-col lon: the line has only 2 columns"},
        {"tab-delimited: empty fields count",
         {"forward", "-d", "6", "--delimiter", "tab", "--lat-col", "3"},
         "-70.5\t\t45.25\n-70.5\t45.25\n",
         a.lon + "\t\t" + a.lat + "\n# unreadable: -70.5\t45.25\n",
         3,
         "in.csv:2: --lat-col 3: the line has only 2 columns"},
        {"an open quote: the columns cannot be told apart",
         {"forward", "-d", "6", "--csv", "--lon-col", "3", "--lat-col", "4"},
         "1,\"Ottawa,-70.5,45.25\n",
         "# unreadable: 1,\"Ottawa,-70.5,45.25\n",
         3,
         "in.csv:1: a quoted field has no closing quote"},
        // ---- degrees, minutes and seconds
        {"angles in every form read as the decimal degrees",
         {"forward", "-d", "6"},
         "70d30'W 45d15'N\n70\xC2\xB0"
         "30\xE2\x80\xB2W 45\xC2\xB0"
         "15\xE2\x80\xB2"
         "00\xE2\x80\xB3N\n"
         "W70.5 N45.25\n70.5w 45.25n\n-70:30 45:15:00\n70d30'00\"W 45d15'00''N\n"
         "W70d30' 45D15'0.0\"N\n75d41'50.2\"W 45d25'17.4\"N\n",
         ra + "\n" + ra + "\n" + ra + "\n" + ra + "\n" + ra + "\n" + ra + "\n" + ra + "\n" + f.lon +
             " " + f.lat + "\n",
         0,
         ""},
        {"angles in CSV fields, with blanks and quotes",
         {"forward", "-d", "6", "--csv"},
         "\"70\xC2\xB0 30' W\",\"45\xC2\xB0 15' 00\"\" N\"\n",
         "\"" + a.lon + "\",\"" + a.lat + "\"\n",
         0,
         ""},
        {"angles that cannot be read",
         {"forward", "-d", "6"},
         "70d30'N 45N\n-70.5W 45.25\n70d60' 45\n70.5W 45.5W\n70d30.5'10\" 45\nW70.5W 45\n",
         "* *\n* *\n* *\n* *\n* *\n* *\n",
         3,
         "in.txt:1: column 1 (longitude) is a latitude (N or S) in the longitude column: "
         "\"70d30'N\"\nquelmarn: unreadable: in.txt:2: column 1 (longitude) is an angle with "
         "both a sign and a hemisphere letter: \"-70.5W\"\nquelmarn: unreadable: in.txt:3: "
         "column 1 (longitude) is an angle whose minutes or seconds are not below 60: "
         "\"70d60'\"\nquelmarn: unreadable: in.txt:4: column 2 (latitude) is a longitude (E "
         "or W) in the latitude column: \"45.5W\"\nquelmarn: unreadable: in.txt:5: column 1 "
         "(longitude) is not a number: \"70d30.5'10\\\"\"\n"
         "quelmarn: unreadable: ... and 1 more\n"},
        {"--dms: results as cs2cs -W writes them",
         {"forward", "--dms", "-d", "3"},
         "-70.5 45.25 a\n-10 10 b\n",
         a_dms + " a\n* * b\n",
         0,
         "1 outside the grid"},
        {"an empty line after an LF is no CRLF: the lines named right, no CR between files",
         {"forward", "-d", "6"},
         "bad1 45\n\nbad2 45\n\n\n-70.5 45.25",
         "* *\n\n* *\n\n\n" + ra + "\n" + b.lon + " " + b.lat + "\n",
         3,
         "quelmarn: unreadable: in.txt:1: column 1 (longitude) is not a number: \"bad1\"\n"
         "quelmarn: unreadable: in.txt:3: column 1 (longitude) is not a number: \"bad2\"\n",
         "-69.125 43.5\n"},
        {"values no point has: invalid coordinates, status 3",
         {"forward", "-d", "6"},
         "nan nan\n-70.5 95\n1e400 45\n-70.5 45.25\n",
         "* *\n* *\n* *\n" + ra + "\n",
         3,
         "1 of 4 points converted; 3 with invalid coordinates (written as \"*\")\n"
         "quelmarn: invalid: in.txt:1: column 1 (longitude) is not a finite coordinate: \"nan\"\n"
         "quelmarn: invalid: in.txt:2: column 2 (latitude) is a latitude beyond 90 degrees: "
         "\"95\"\n"
         "quelmarn: invalid: in.txt:3: column 1 (longitude) is not a finite coordinate: "
         "\"1e400\"\n"},
        {"a longitude in 0..360: counted apart with the hint",
         {"forward", "-d", "6"},
         "289.5 45.25\n",
         "* *\n",
         0,
         "0 of 1 points converted; 1 with a longitude beyond -180..180 (written as \"*\"; "
         "--wrap-longitude converts them"},
        {"--wrap-longitude: converted as its equivalent in -180..180",
         {"forward", "-d", "6", "--wrap-longitude"},
         "289.5 45.25\n",
         ra + "\n",
         0,
         ""},
        {"a CSV header's lon and lat choose the columns: the name stays",
         {"forward", "-d", "6", "--csv"},
         "name,lon,lat\nA,-70.5,45.25\n",
         "name,lon,lat\nA," + ca + "\n",
         0,
         ""},
        {"--dms output read back: the point back, to the 0.001\" written",
         {"reverse", "-d", "6"},
         a_dms + "\n",
         "-70.500000 45.250000\n",
         0,
         ""},
        {"--dms in CSV: the seconds mark doubled inside quotes, the field's own or added",
         {"forward", "--dms", "-d", "3", "--csv"},
         "-70.5,45.25,a\n\"-70.5\" ,\"45.25\",b\n",
         a_csv_dms + ",a\n" + a_csv_dms.substr(0, a_csv_dms.find(',')) + " ," +
             a_csv_dms.substr(a_csv_dms.find(',') + 1) + ",b\n",
         0,
         ""},
        {"--dms CSV output read back",
         {"reverse", "-d", "6", "--csv"},
         a_csv_dms + ",a\n",
         "\"-70.500000\",\"45.250000\",a\n",
         0,
         ""},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input is named in.csv when the case asks for CSV or a delimiter, otherwise in.txt.
        // The expected messages contain this name, so a new case must use the one that follows
        // from its options; --header alone keeps in.txt.
        const bool csv = std::find_if(c.args.begin(), c.args.end(), [](const std::string& x) {
                             return x == "--csv" || x == "--delimiter";
                         }) != c.args.end();
        const std::string file = t.path + (csv ? "/in.csv" : "/in.txt");
        spit(file, c.input);
        std::vector<std::string> args = c.args;
        // The command has to stay first, so the grid option goes in directly behind it and before
        // the case's own options.
        args.insert(args.begin() + 1, {"--grid-dir", dir});
        args.push_back(file);
        // An empty second input means that there is no second file. A case can therefore not use
        // this member to test a second file that exists and is empty.
        if (!c.second_input.empty()) {
            const std::string second = t.path + (csv ? "/in2.csv" : "/in2.txt");
            spit(second, c.second_input);
            args.push_back(second);
        }
        const run_result r = run_tool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.output);
        // Messages name the file as given: here without its directory.
        std::string err = r.err;
        // The temporary directory has a different name in each run, so it is cut out of the
        // messages wherever it occurs. What is left is the bare file name that the table uses.
        // Each pass shortens the text, so the loop ends.
        for (size_t k; (k = err.find(t.path + "/")) != std::string::npos;)
            err.erase(k, t.path.size() + 1);
        // An empty expectation requires an empty stderr. A search for an empty part would accept
        // whatever the tool wrote there.
        if (c.err.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_TRUE(contains(err, c.err)) << err;
        // One output line for each input line, when the run is not refused.
        if (c.status != 2) {
            // The two inputs are counted separately and then added. Joined as one text, a first
            // file without a final newline would merge its last line with the next file's first,
            // and the sum would be one too low.
            EXPECT_EQ(lines_of(r.out).size(),
                      lines_of(c.input).size() + lines_of(c.second_input).size());
        }
    }
}

// A hostile grid whose node values are NaN or infinite: the shift is no
// number, and the point is written as "*" in both directions, never as
// "-nan nan". (The engine fails such a shift, leaving the point as it was in
// the module; the tool does not pass off a result that is no number.)
TEST(ToolConvert, NodeValuesThatAreNoNumbers) {
    struct hostile_case {
        const char* what;
        float lat_shift, lon_shift;
    };
    // Quiet NaN and infinity are written into the grid as ordinary node values. The file itself
    // stays well formed, so it loads, and the trouble only appears when a point is shifted.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const hostile_case& c : {hostile_case{"NaN in both", nan, nan},
                                  hostile_case{"NaN in the longitude shift", 1.0f, nan},
                                  hostile_case{"infinite latitude shift", inf, 1.0f}}) {
        SCOPED_TRACE(c.what);
        temp_dir t;
        fixture::grid_file g = nested_grid();
        // Every node of every sub-grid gets the values, so it does not matter which sub-grid or
        // cell is chosen for the point. In a node the latitude shift comes first, then the
        // longitude shift; the last two members are set to 0.
        for (fixture::subgrid& sg : g.subgrids)
            for (fixture::node& n : sg.nodes) n = {c.lat_shift, c.lon_shift, 0, 0};
        const std::string dir = grid_dir(t, "grid", fixture::write(g));
        for (const char* direction : {"forward", "reverse"}) {
            SCOPED_TRACE(direction);
            spit(t.path + "/in.txt", "-70.5 45.25 a\n");
            const run_result r = run_tool({direction, "--grid-dir", dir, t.path + "/in.txt"});
            EXPECT_EQ(r.out, "* * a\n");
            // The coordinates in the input are good, so this is no invalid point and no unreadable
            // line: it is counted as outside the grid, and the status stays 0.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err,
                      "quelmarn: 0 of 1 points converted; 1 outside the grid (written as \"*\")\n");
        }
    }
}

// A closed standard input is no input, whatever the tool opens next (the
// grid would take descriptor 0); a closed standard output no output.
TEST(ToolConvert, ClosedStandardStreams) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    // With no file named, the tool reads standard input, which the shell has closed. The grid is
    // given and valid, so the message must be about the input.
    const run_result in = run_tool_in_shell("", "<&-", {"forward", "--grid-dir", dir});
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, "quelmarn: cannot read <stdin>: Bad file descriptor\n");
    const std::string out = t.path + "/out.txt";
    // The same with "-" naming standard input and with an output file. The run fails before it
    // completes, so the output file must not come into being.
    const run_result to_file =
        run_tool_in_shell("", "<&-", {"forward", "--grid-dir", dir, "-o", out, "-"});
    EXPECT_EQ(to_file.status, 1);
    EXPECT_EQ(to_file.err, "quelmarn: cannot read <stdin>: Bad file descriptor\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing committed";

    spit(t.path + "/in.txt", "-70.5 45.25\n");
    // Here the input is a named file and readable, and only descriptor 1 is closed. The failure
    // therefore has to be reported for the output, not for the input.
    const run_result closed_out =
        run_tool_in_shell("", ">&-", {"forward", "--grid-dir", dir, t.path + "/in.txt"});
    EXPECT_EQ(closed_out.status, 1);
    EXPECT_EQ(closed_out.err, "quelmarn: cannot write the output: Bad file descriptor\n");
}

TEST(ToolConvert, StandardInputAndSeveralFiles) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string f1 = t.path + "/1.txt", f2 = t.path + "/2.txt";
    spit(f1, "-70.5 45.25\n");
    spit(f2, "-69.125 43.5\n");
    const shifted_point a = shifted(dir, -70.5, 45.25, 3), b = shifted(dir, -69.125, 43.5, 3);
    // The first point comes from a named file and the second through "-", which stands for
    // standard input, fed from f2. The output must follow the order of the arguments.
    const run_result r = run_tool({"forward", "--grid-dir", dir, "-d", "3", f1, "-"}, f2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, a.lon + " " + a.lat + "\n" + b.lon + " " + b.lat + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(ToolConvert, GridFromItsOwnHeaderNames) {
    // --grid takes any NTv2 file and shifts between the datums it names: the
    // real grid's blank names included. Its shifts equal the patched copy's
    // through the module.
    const std::string original = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (original.empty()) GTEST_SKIP() << fixture::shared_grid_missing();
    temp_dir t;
    // The module reads the copy that real_grid() returns, while the tool below is given the
    // original file by its path.
    const std::string dir = grid_dir(t, "grid", real_grid());
    const std::string file = t.path + "/in.txt";
    spit(file, "-75.7 45.42\n");
    const run_result r = run_tool({"forward", "--grid", original, "-d", "15", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const shifted_point p = shifted(dir, -75.7, 45.42, 15);
    // At 15 decimals, equal text means that the datum names changed nothing in the shift itself,
    // not even in its last printed digits.
    EXPECT_EQ(r.out, p.lon + " " + p.lat + "\n");
}

// What stops a run: bad usage (2) before anything is read, a fatal error (1)
// where the run cannot go on. One line on stderr.
TEST(ToolConvert, UsageAndFatalErrors) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = t.path + "/in.txt";
    spit(file, "-70.5 45.25 a\n");
    const std::string csv = t.path + "/in.csv";
    spit(csv, "lon,lat\n-70.5,45.25\n");
    // A wide header: the names in a message are cut.
    const std::string wide = t.path + "/wide.csv";
    std::string header;
    // Builds "c1,c2,...,c2000". With lon and lat added behind it the header has 2002 columns, the
    // number that the message must state after the first fifteen names.
    for (int i = 1; i <= 2000; ++i) header += (i > 1 ? "," : "") + ("c" + std::to_string(i));
    spit(wide, header + ",lon,lat\n1,2,-70.5,45.25\n");

    struct error_case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 belongs to options that contradict each other or do not fit the header, and status
    // 1 to files, grids and directories that cannot be used. Each message is only a part of the
    // expected stderr, so the surrounding words may change.
    std::vector<error_case> cases = {
        {{"forward", "--grid-dir", dir, "--lon-col", "0", file}, 2, "columns are counted from 1"},
        {{"forward", "--grid-dir", dir, "--lon-col", "2", "--lat-col", "2", file},
         2,
         "same column"},
        {{"forward", "--grid-dir", dir, "--lon-col", "lon", file},
         2,
         "names need a header line: --csv or --header"},
        {{"forward", "--grid-dir", dir, "--csv", "--no-header", "--lon-col", "lon", csv},
         2,
         "not --no-header"},
        {{"forward", "--grid-dir", dir, "--delimiter", ":", csv}, 2, "use ',', ';', '|' or tab"},
        {{"forward", "--grid-dir", dir, "--header", "--no-header", csv}, 2, "excludes"},
        {{"forward", "--grid-dir", dir, "--lon-col", "lat", "--lat-col", "lat", "--csv", csv},
         2,
         "--lon-col and --lat-col name the same column"},
        // The header's names are bad usage found in the file, as on the command line.
        {{"forward", "--grid-dir", dir, "--csv", "--lon-col", "x", csv},
         2,
         "in.csv:1: --lon-col \"x\": no such column in the header (columns: lon, lat)"},
        {{"forward", "--grid-dir", dir, "--csv", "--lon-col", "lat", "--lat-col", "2", csv},
         2,
         "in.csv:1: --lon-col and --lat-col name the same column"},
        {{"forward", "--grid-dir", dir, "--csv", "--lat-col", "y", wide},
         2,
         "wide.csv:1: --lat-col \"y\": no such column in the header (columns: c1, c2, c3, c4, "
         "c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, ... (2002 columns))\n"},
        {{"forward", "--grid-dir", dir, t.path + "/missing.txt", file},
         1,
         "cannot open " + t.path + "/missing.txt"},
        {{"forward", file}, 1, "ZERNDATUM is not set"},
        {{"forward", "--grid-dir", t.path + "/nowhere", file}, 1, "does not exist"},
        {{"forward", "--grid", t.path + "/none.gsb", file}, 1, "does not exist"},
        {{"forward", "--grid-dir", dir, "-o", t.path + "/no/such/dir/out.txt", file},
         1,
         "cannot write " + t.path + "/no/such/dir/out.txt: No such file or directory"},
    };
    // A malformed grid: cut short inside the second sub-grid's header.
    std::vector<unsigned char> b = fixture::write(nested_grid());
    // header_record counts records of 16 bytes and index 1 is the second sub-grid, so the file
    // ends 40 bytes, or two and a half records, into that header. The first sub-grid stays
    // complete, and the error must name header 2 of 4.
    b.resize(static_cast<size_t>(fixture::header_record(nested_grid(), 1) * 16 + 40));
    const std::string cut = grid_dir(t, "cut", b);
    cases.push_back({{"forward", "--grid-dir", cut, file}, 1, "Sub-grid header 2 of 4"});
    // The same cut file is given once through --grid-dir and once directly through --grid, as each
    // way has its own message to check.
    cases.push_back({{"reverse", "--grid", cut + "/NTV2_0.GSB", file}, 1, "is cut short"});
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.message);
        const run_result r = run_tool(c.args);
        expect_error(r, c.message);
        EXPECT_EQ(r.status, c.status);
        // None of these runs may write a line, not even the one where a good file follows the
        // missing one.
        EXPECT_EQ(r.out, "");
    }
}

// ---- Batch runs -------------------------------------------------------------

// 10,000 lines with three that cannot be read, one of them the last line
// without a newline: every line comes out, the three marked, every other
// point as the module shifts it.
struct batch_file {
    // Holds all 10,000 points, also those at the three bad indexes, although the file has other
    // text there. Whoever compares the output with the module's must skip these indexes.
    std::vector<point> pts;
    std::string path;
    static constexpr size_t bad[3] = {0, 4999, 9999};
};

batch_file write_batch(const temp_dir& t) {
    batch_file b;
    // With 10,000 points the NaN falls on index 5000, directly behind the bad line at 4999. A
    // batch therefore has one invalid point besides its three unreadable lines.
    b.pts = points_in(-82, -58, 38, 51, 10000);
    std::string text;
    char buf[128];
    for (size_t i = 0; i < b.pts.size(); ++i) {
        // The three lines fail in different ways: a word as the longitude, a CSV line that is a
        // single column when split at blanks, and a latitude with letters behind it. The first and
        // the last keep their name column and get stars, while the middle one has to come out as a
        // comment.
        if (i == batch_file::bad[0])
            std::snprintf(buf, sizeof buf, "abc 45 p%zu\n", i);
        else if (i == batch_file::bad[1])
            std::snprintf(buf, sizeof buf, "-114.0719,51.0447\n");
        else if (i == batch_file::bad[2])
            std::snprintf(buf, sizeof buf, "-70.5 45.5abc p%zu", i);
        else
            std::snprintf(buf, sizeof buf, "%.17g %.17g p%zu\n", b.pts[i].lon, b.pts[i].lat, i);
        text += buf;
    }
    b.path = t.path + "/points.txt";
    spit(b.path, text);
    return b;
}

TEST(ToolConvert, TenThousandLinesWithThreeUnreadable) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const batch_file b = write_batch(t);
    const run_result r = run_tool({"forward", "--grid-dir", dir, "-d", "15", b.path});
    EXPECT_EQ(r.status, 3) << r.err;
    const std::vector<std::string> got = lines_of(r.out);
    ASSERT_EQ(got.size(), 10000u);
    EXPECT_EQ(got[0], "* * p0");
    EXPECT_EQ(got[4999], "# unreadable: -114.0719,51.0447");
    EXPECT_EQ(got[9999], "* * p9999");
    // back() needs a text that is not empty; the count of 10,000 lines asserted above guarantees
    // it.
    EXPECT_NE(r.out.back(), '\n') << "the last line keeps its missing newline";
    const std::vector<std::string> want = module_lines(dir, b.pts, true);
    size_t mismatches = 0, outside = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        // The module shifted the original points at these three indexes, which the file does not
        // contain, so there is nothing to compare. Their output lines were checked above.
        if (i == 0 || i == 4999 || i == 9999) continue;
        outside += want[i][0] == '*';
        if (got[i] != want[i] && ++mismatches <= 5)
            ADD_FAILURE() << "line " << i + 1 << ": tool " << got[i] << ", module " << want[i];
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(r.err, "quelmarn: " + std::to_string(9997 - outside) + " of 9997 points converted; " +
                         std::to_string(outside - 1) +
                         " outside the grid (written as \"*\"); 1 with invalid coordinates "
                         "(written as \"*\"); 3 lines unreadable (coordinates "
                         "written as \"*\", or the line as \"# unreadable: ...\")\n"
                         "quelmarn: unreadable: " +
                         b.path +
                         ":1: column 1 (longitude) is not a number: \"abc\"\n"
                         "quelmarn: unreadable: " +
                         b.path +
                         ":5000: --lat-col 2: the line has only 1 column\n"
                         "quelmarn: invalid: " +
                         b.path +
                         ":5001: column 1 (longitude) is not a finite coordinate: \"nan\"\n"
                         "quelmarn: unreadable: " +
                         b.path + ":10000: column 2 (latitude) is not a number: \"45.5abc\"\n");

    // --strict: the first unreadable line ends the run.
    const run_result s = run_tool({"forward", "--grid-dir", dir, "--strict", b.path});
    EXPECT_EQ(s.status, 3);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "quelmarn: " + b.path +
                         ":1: column 1 (longitude) is not a number: \"abc\" (--strict: stopped)\n");

    // The output read back: the marks and the comment pass through, every
    // line is read.
    const std::string shifted_file = t.path + "/nad83.txt";
    spit(shifted_file, r.out);
    const run_result back = run_tool({"reverse", "--grid-dir", dir}, shifted_file);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(lines_of(back.out).size(), 10000u);
    EXPECT_TRUE(
        contains(back.err, "; " + std::to_string(outside + 2) + " already unconverted on input"))
        << back.err;
    EXPECT_FALSE(contains(back.err, "unreadable")) << back.err;
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> v;
    if (DIR* d = opendir(dir.c_str())) {
        // Only "." and ".." are left out. Other names that begin with a dot must stay in the list,
        // since the tool's temporary files are named that way and the tests look for them.
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                v.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order, so the names are sorted to make comparing with a fixed list
    // possible.
    std::sort(v.begin(), v.end());
    return v;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    // The mask removes the file type and keeps the permission, set-id and sticky bits. A file that
    // cannot be examined gives 0, which differs from every mode expected here.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// -o FILE: the file is replaced when the run completes, and is as it was
// after a fatal error or a --strict stop; no temporary file stays behind.
TEST(ToolConvert, OutputFileReplacedOnlyWhenTheRunCompletes) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const batch_file b = write_batch(t);
    const std::string good = t.path + "/good.txt";
    spit(good, "-70.5 45.25\n");
    const std::string out_dir = t.path + "/out";
    mkdir(out_dir.c_str(), 0755);
    const std::string out = out_dir + "/out.txt";
    const std::string old = "old contents\n";
    // Each block calls this first, so it does not depend on what the one before left. chmod sets
    // the mode exactly, whatever the umask is, and 0640 differs from the 0644 that a new file gets
    // under the usual umask of 022, so lost permissions would show.
    const auto reset = [&] {
        spit(out, old);
        chmod(out.c_str(), 0640);
    };
    // Checks the contents, the mode, and that out.txt is the only name in the directory. The last
    // one catches a temporary file left behind, which the first two would not notice.
    const auto expect_unchanged = [&] {
        EXPECT_EQ(slurp(out), old);
        EXPECT_EQ(mode_of(out), 0640u);
        EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"out.txt"});
    };
    const std::vector<std::string> fwd = {"forward", "--grid-dir", dir};
    // Works on a copy of the common arguments, so the options of one call do not carry over into
    // the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = fwd;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };

    {
        SCOPED_TRACE("a complete run replaces the file and keeps its permissions");
        reset();
        const run_result r = run_tool(with({"-o", out, good}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // The file must hold exactly what the same run writes to standard output when -o is not
        // given.
        EXPECT_EQ(slurp(out), run_tool(with({good})).out);
        EXPECT_EQ(mode_of(out), 0640u);
        EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"out.txt"});
    }
    {
        SCOPED_TRACE("a run with unreadable lines completes: status 3, the file written");
        reset();
        const run_result r = run_tool(with({"-o", out, b.path}));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(lines_of(slurp(out)).size(), 10000u);
    }
    {
        SCOPED_TRACE("--strict stops: the file unchanged");
        reset();
        // The good file comes first, so a line has already been converted when the first line of
        // the batch stops the run. That line must not reach out.txt either.
        const run_result r = run_tool(with({"--strict", "-o", out, good, b.path}));
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(contains(r.err, "(--strict: stopped)")) << r.err;
        expect_unchanged();
    }
    {
        SCOPED_TRACE("an input that cannot be opened, after one that was read");
        reset();
        // As with --strict, the first input is good and its result is dropped when the second
        // turns out to be missing.
        const run_result r = run_tool(with({"-o", out, good, t.path + "/missing.txt"}));
        EXPECT_EQ(r.status, 1);
        expect_unchanged();
    }
    {
        SCOPED_TRACE("a write that fails half-way (file size limit)");
        reset();
        // A write beyond the file size limit fails with EFBIG, whose text is "File too large". The
        // message must name the file the user asked for and not the temporary one.
        const run_result r = run_tool_with_file_limit(with({"-o", out, b.path}));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "quelmarn: cannot write " + out + ": File too large")) << r.err;
        expect_unchanged();
    }
    // Every signal it can catch whose default ends the process: the
    // temporary file removed, and the process ended by that signal.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                          SIGPIPE, SIGVTALRM}) {
        SCOPED_TRACE(std::string("the process ended by ") + strsignal(sig) + " while it reads");
        reset();
        // The pipe is the tool's standard input. As long as the test holds its writing end open,
        // the tool finds no end of input and is still waiting to read when the signal arrives.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        fixture::child_process child = fixture::start_child([&]() -> int {
            // The child drops its copy of the writing end, so the test's own descriptor is the
            // only one that keeps the input open.
            close(p[1]);
            dup2(p[0], 0);
            const int n = open("/dev/null", O_WRONLY);
            dup2(n, 1), dup2(n, 2);
            // The default action of SIGQUIT and SIGXFSZ is to dump core. A limit of zero keeps
            // core files from being written while these signals are tested.
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            // A signal that is ignored stays ignored across exec. The default is restored here, so
            // the result does not depend on how the test program itself was started.
            signal(sig, SIG_DFL);
            exec_tool(with({"-o", out}));
        });
        close(p[0]);
        // Keeps the writing end open to the end of this pass of the loop, that is, until after the
        // signal has been sent and the child waited for.
        const unique_fd writer(p[1]);
        ASSERT_EQ(write(writer.get(), "-70.5 45.25\n", 12), 12);
        // The temporary file appears once the grid is loaded.
        for (int i = 0; i < 500 && names_in(out_dir).size() < 2; ++i) usleep(10000);
        EXPECT_EQ(names_in(out_dir).size(), 2u) << "no temporary file beside out.txt";
        kill(child.pid(), sig);
        const fixture::child_end end = child.wait(60);
        // Ending by the signal is more than ending: a handler that cleaned up and then called exit
        // would be reported as a normal exit, and a shell or a parent process could not see what
        // stopped the run.
        EXPECT_EQ(end.how, fixture::child_end::signalled) << "ended by the signal";
        EXPECT_EQ(end.signal, sig);
        expect_unchanged();
    }
    {
        SCOPED_TRACE("leftovers of runs whose process is gone (kill -9) go; others stay");
        reset();
        fixture::child_process gone = fixture::start_child([] { return 0; });
        // The number is taken first and the child then waited for, which removes it from the
        // process table. From there on the number belongs to a process that is gone.
        const pid_t dead = gone.pid();
        gone.wait();
        // The names have the form ".out.txt.quelmarn-PID-" and six characters. Only this one has
        // the right form, a writer that is gone and the user's own ownership, and only this one
        // may be removed.
        const std::string stale =
            out_dir + "/.out.txt.quelmarn-" + std::to_string(dead) + "-a1B2c3";
        // The number is that of the test program, which is running, so the file must be taken for
        // the work of another run still in progress.
        const std::string live =
            out_dir + "/.out.txt.quelmarn-" + std::to_string(getpid()) + "-a1B2c3";
        const std::string others =
            out_dir + "/.out.txt.quelmarn-" + std::to_string(dead) + "-zzzzzz";
        // The x before the number breaks the form of the name, so the file is not one of the
        // tool's and must stay, although the rest looks the same.
        const std::string unlike =
            out_dir + "/.out.txt.quelmarn-x" + std::to_string(dead) + "-a1B2c3";
        for (const std::string& f : {stale, live, others, unlike}) spit(f, "partial");
        // Giving a file to another user needs privilege, so this block can only pass when the
        // tests run as root. The different owner is what protects this file, since its writer is
        // as dead as that of `stale`.
        ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
        const run_result r = run_tool(with({"-o", out, good}));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> names = names_in(out_dir);
        EXPECT_EQ(std::count(names.begin(), names.end(), stale.substr(out_dir.size() + 1)), 0)
            << "the dead writer's file is removed";
        for (const std::string& f : {live, others, unlike})
            EXPECT_EQ(std::count(names.begin(), names.end(), f.substr(out_dir.size() + 1)), 1)
                << f << " stays";
        for (const std::string& f : {live, others, unlike}) unlink(f.c_str());
    }
    {
        SCOPED_TRACE("the output replaces its own input");
        const std::string self = t.path + "/self.txt";
        spit(self, "-70.5 45.25\n");
        // The expected text is made before the run that overwrites the file, since afterwards the
        // original input no longer exists.
        const std::string want = run_tool(with({self})).out;
        EXPECT_EQ(run_tool(with({"-o", self, self})).status, 0);
        EXPECT_EQ(slurp(self), want);
    }
    {
        SCOPED_TRACE("a device is written directly");
        const run_result full = run_tool(with({"-o", "/dev/full", good}));
        EXPECT_EQ(full.status, 1);
        EXPECT_TRUE(contains(full.err, "cannot write /dev/full: No space left on device"))
            << full.err;
        EXPECT_EQ(run_tool(with({"-o", "/dev/null", good})).status, 0);
    }
    {
        SCOPED_TRACE("a failed write ends the reading: the file after it is never opened");
        const std::string big = t.path + "/big.txt";
        std::string text;
        // The input is 60000 lines of 12 bytes, 720000 bytes in all. To exceed 1 MiB the output
        // lines need at least 18 bytes each, so a default with far fewer decimals would call for
        // more lines here.
        for (int i = 0; i < 60000; ++i) text += "-70.5 45.25\n";  // more than the 1 MiB buffered
        spit(big, text);
        // If the tool went on reading after the failed write, it would come to the missing file
        // and complain about that instead.
        const run_result r = run_tool(with({"-o", "/dev/full", big, t.path + "/missing.txt"}));
        expect_error(r, "cannot write /dev/full: No space left on device");
        EXPECT_EQ(r.status, 1);
    }
    {
        SCOPED_TRACE("a new file gets 0666 less the umask");
        const std::string fresh = out_dir + "/new.txt";
        // The umask can only be read by setting it, so it is changed and put back at once. With a
        // mask of 022 the new file must have mode 0644.
        const mode_t mask = umask(022);
        umask(mask);
        EXPECT_EQ(run_tool(with({"-o", fresh, good})).status, 0);
        EXPECT_EQ(mode_of(fresh), 0666u & ~mask);
        EXPECT_EQ(slurp(fresh), run_tool(with({good})).out);
    }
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
    // The tool's standard output is saved separately from the terminal's text, so callers can
    // check that no progress text got into the results.
    spit(out, r.out);
    return r.err;
}

// -o as the shell's > would treat the file: a write-protected file is not
// replaced without --force; a directory that allows no new file is named as
// the obstacle; a dangling link writes the file it names and stays a link;
// a FIFO without a reader is refused, not waited on.
TEST(ToolConvert, OutputFileRefusals) {
    temp_dir t;
    chmod(t.path.c_str(), 0777);  // open to the unprivileged user
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    chmod(dir.c_str(), 0755);
    chmod((dir + "/NTV2_0.GSB").c_str(), 0644);
    const std::string in = t.path + "/in.txt";
    spit(in, "-70.5 45.25\n");
    chmod(in.c_str(), 0644);
    // The reference is made without -o, by the user running the tests, before any of the
    // permissions below come into play.
    const std::string want = run_tool({"forward", "--grid-dir", dir, in}).out;
    const auto fwd = [&](const std::string& out, bool force = false) {
        std::vector<std::string> a = {"forward", "--grid-dir", dir, "-o", out, in};
        if (force) a.insert(a.begin() + 1, "--force");
        // The permission checks need a user without privileges, since root may write to files and
        // directories whatever their mode says. --force goes directly behind the command.
        return run_tool_unprivileged(a);
    };
    {
        SCOPED_TRACE("a write-protected file: refused, then replaced with --force");
        const std::string out = t.path + "/protected.txt";
        spit(out, "old\n");
        chown(out.c_str(), 65534, 65534);
        // Mode 0444 denies writing to the owner as well, so ownership alone does not let the tool
        // open the file for writing.
        chmod(out.c_str(), 0444);
        const run_result r = fwd(out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quelmarn: cannot write " + out +
                             ": the file is write-protected (--force replaces it)\n");
        EXPECT_EQ(slurp(out), "old\n");
        // Replacing a file by renaming needs write permission on its directory, which was opened
        // to everyone above, and not on the file. The new file must take over the old mode, 0444.
        const run_result forced = fwd(out, true);
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(slurp(out), want);
        EXPECT_EQ(mode_of(out), 0444u);
    }
    {
        SCOPED_TRACE("a writable file in a read-only directory: the directory named");
        const std::string ro = t.path + "/ro";
        mkdir(ro.c_str(), 0755);
        const std::string out = ro + "/out.txt";
        spit(out, "old\n");
        // The file may be written by anyone, while its directory has mode 0755 and belongs to the
        // user running the tests. The obstacle is therefore the directory, where the temporary
        // file would have to be made, and the message must say so.
        chmod(out.c_str(), 0666);
        const run_result r = fwd(out);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "cannot write " + out + ": the directory " + ro +
                                        " does not let a new file be made in it"))
            << r.err;
        EXPECT_EQ(slurp(out), "old\n");
    }
    {
        SCOPED_TRACE("a dangling symbolic link: the file it names is written, the link stays");
        const std::string link = t.path + "/link.txt";
        // The link's target is relative, so it is resolved from the directory of the link, and the
        // new file has to appear as target.txt beside it.
        ASSERT_EQ(symlink("target.txt", link.c_str()), 0);
        const run_result r = run_tool({"forward", "--grid-dir", dir, "-o", link, in});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        // lstat examines the link itself. stat would follow it to the new file and could not tell
        // whether the link had been replaced.
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(slurp(t.path + "/target.txt"), want);
    }
    {
        SCOPED_TRACE("a FIFO that no process reads: refused at once");
        const std::string fifo = t.path + "/fifo";
        // A plain open of a FIFO for writing blocks until some process opens it for reading. No
        // process does so here, so a tool that waited would not end by itself.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        fixture::program_options o;
        o.seconds = 20;
        const run_result r =
            fixture::run_program({QUELMARN_TOOL_PATH, "forward", "--grid-dir", dir, "-o", fifo, in},
                                 o);
        EXPECT_EQ(r.status, 1) << r.end.describe();
        EXPECT_EQ(r.err, "quelmarn: cannot write " + fifo +
                             ": it is a FIFO (named pipe) that no process reads\n");
    }
}

TEST(ToolConvert, ProgressOnATerminalForAFile) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    // There must be well over 16384 points, because the progress text checked below is the one
    // shown at that count.
    const std::string file = points_file(t, points_in(-82, -58, 38, 51, 50000));
    const std::vector<std::string> args = {"forward", "--grid-dir", dir};
    const std::string shown =
        run_on_terminal({"forward", "--grid-dir", dir, file}, file, false, t.path + "/o1");
    // The carriage return in front lets each progress text overwrite the one before it on the same
    // terminal line.
    EXPECT_TRUE(contains(shown, "\rquelmarn: " + file + ": 16384 points, ")) << shown;
    EXPECT_TRUE(contains(shown, " points/s, ")) << shown;
    EXPECT_TRUE(contains(shown, "\r\033[K")) << "the line is cleared at the end";
    EXPECT_TRUE(contains(shown, "outside the grid")) << shown;
    // Compared with an ordinary run, to show that progress on stderr leaves the converted points
    // untouched.
    EXPECT_EQ(slurp(t.path + "/o1"), run_tool({"forward", "--grid-dir", dir, file}).out);

    // A stream from a pipe has no size to show progress against: no progress.
    const std::string piped = run_on_terminal(args, file, true, t.path + "/o2");
    // Only the progress disappears. The summary is still expected, and the output must be the same
    // as when the file was named.
    EXPECT_FALSE(contains(piped, "points/s")) << piped;
    EXPECT_TRUE(contains(piped, "outside the grid")) << piped;
    EXPECT_EQ(slurp(t.path + "/o2"), slurp(t.path + "/o1"));

    // A run stopped after the progress was shown clears it before the message.
    std::string text = slurp(file);
    size_t at = 0;
    for (int i = 0; i < 19999; ++i) at = text.find('\n', at) + 1;
    text.insert(at, "abc 45\n");
    const std::string bad = t.path + "/bad.txt";
    spit(bad, text);
    const std::string stopped = run_on_terminal({"forward", "--grid-dir", dir, "--strict", bad},
                                                bad, false, t.path + "/o3");
    EXPECT_TRUE(contains(stopped, "\rquelmarn: " + bad + ": 16384 points, ")) << stopped;
    // The message must follow the clearing sequence directly. Without it, the rest of a longer
    // progress text would remain visible behind the message.
    EXPECT_TRUE(contains(stopped, "\r\033[Kquelmarn: " + bad +
                                      ":20000: column 1 (longitude) is not a number: \"abc\" "
                                      "(--strict: stopped)"))
        << stopped;
}

// A read error ends the run as a fatal error: the lines before it are
// written, the line it cut is not. (Reading a terminal whose other end has
// closed fails with EIO.)
TEST(ToolConvert, ReadErrorDropsTheLineItCut) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const shifted_point a = shifted(dir, -70.5, 45.25, 6);
    int master_fd = -1, terminal_fd = -1;
    ASSERT_EQ(openpty(&master_fd, &terminal_fd, nullptr, nullptr, nullptr), 0);
    unique_fd master(master_fd);
    const unique_fd terminal(terminal_fd);
    termios raw;
    ASSERT_EQ(tcgetattr(terminal.get(), &raw), 0);
    // In its normal line mode a terminal hands over only complete lines, so the unfinished second
    // line would never reach the tool, and there would be no cut line to test.
    cfmakeraw(&raw);  // bytes as they come, no line editing
    ASSERT_EQ(tcsetattr(terminal.get(), TCSANOW, &raw), 0);
    const std::string out = t.path + "/out.txt", err = t.path + "/err.txt";
    fixture::child_process child = fixture::start_child([&]() -> int {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) return 127;
        dup2(terminal.get(), 0), dup2(o, 1), dup2(e, 2);
        // The child inherits the other end as well. The terminal reports its closing only when the
        // last copy is closed, so a copy kept here would leave the tool waiting in its read for
        // ever.
        close(master.get());
        unsetenv("ZERNDATUM");
        exec_tool({"forward", "--grid-dir", dir, "-d", "6"});
    });
    // The first line is complete. The second stops in the middle of its latitude, and "43" would
    // pass for a number if the tool took the cut line as whole.
    const std::string input = "-70.5 45.25\n-69.125 43";
    ASSERT_EQ(write(master.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The other end closes while the tool waits in its next read (a read
    // begun after the close sees the end of the input instead): the bytes
    // reach the terminal's queue (unless the tool is quicker to take them),
    // leave it, and the tool sleeps.
    int waiting = 0;
    // Waits up to 2 seconds for the bytes to show up in the queue. If the tool has taken them
    // already, the count stays 0, the loop runs out, and the next one is skipped.
    for (int i = 0; i < 2000 && waiting == 0; ++i) {
        ASSERT_EQ(ioctl(terminal.get(), FIONREAD, &waiting), 0);
        if (waiting == 0) usleep(1000);
    }
    // Then up to 10 seconds for the queue to become empty, which means that the tool has read
    // everything sent so far.
    for (int i = 0; i < 10000 && waiting > 0; ++i) {
        usleep(1000);
        ASSERT_EQ(ioctl(terminal.get(), FIONREAD, &waiting), 0);
    }
    const std::string stat_path = "/proc/" + std::to_string(child.pid()) + "/stat";
    for (int i = 0; i < 10000; ++i) {
        const std::string stat = slurp(stat_path);
        // The line has the form "PID (name) S ...". The name may itself contain blanks and
        // parentheses, so the last closing one is looked for; the state letter is two characters
        // behind it. S is a process asleep, here in its read.
        const size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') break;
        usleep(1000);
    }
    // Closes the last copy of the other end, which makes the tool's pending read fail.
    master.reset();
    const fixture::child_end end = child.wait(60);
    EXPECT_EQ(end.how, fixture::child_end::exited) << end.describe();
    EXPECT_EQ(end.code, 1);
    // Only the complete line may appear. The cut one is neither converted nor marked as
    // unreadable, because its true contents are not known.
    EXPECT_EQ(slurp(out), a.lon + " " + a.lat + "\n");
    EXPECT_EQ(slurp(err), "quelmarn: cannot read <stdin>: Input/output error\n");
}

// A line longer than 16 MiB (with its end) is unreadable and written as
// "# unreadable: " and the line, streamed, not held whole; a comment that
// long passes through; the lines after it are read as before. From a file
// and through a pipe, which gives the bytes in small pieces; the first line
// fills the buffer with its CR last, before the LF of its CRLF.
TEST(ToolConvert, LinesLongerThanTheLimit) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const shifted_point a = shifted(dir, -70.5, 45.25, 6);
    const std::string ra = a.lon + " " + a.lat;
    // With its CR this line is exactly 16 MiB, 16777216 bytes, and the LF makes it one byte too
    // long. It tests the limit at its edge and a line ending split across a full buffer.
    const std::string filling((size_t{16} << 20) - 1, 'x');
    const std::string longer((size_t{17} << 20) + 3, 'y');
    const std::string file = t.path + "/long.txt";
    spit(file, filling + "\r\n-70.5 45.25 a\n-70.5 45.25 " + longer + "\n#" + longer +
                   "\r\n-70.5 45.25 b\n-70.5 " + longer);
    const std::string want = "# unreadable: " + filling + "\r\n" + ra +
                             " a\n# unreadable: -70.5 45.25 " + longer + "\n#" + longer + "\r\n" +
                             ra + " b\n# unreadable: -70.5 " + longer;
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "through a pipe" : "from a file");
        fixture::program_options o;
        o.input = file;
        o.input_through_pipe = piped;
        const run_result r = run_tool({"forward", "--grid-dir", dir, "-d", "6"}, o);
        EXPECT_EQ(r.status, 3);
        // The texts are compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both on a
        // failure, and each is more than 60 MiB. The sizes are shown instead.
        EXPECT_TRUE(r.out == want)
            << "the output differs: " << r.out.size() << " bytes, " << want.size() << " expected";
        // The long lines are not counted as points, so the summary says 2 of 2. The line numbers 3
        // and 6 also show that each long line was counted as one line, however many pieces it was
        // read in.
        EXPECT_EQ(r.err,
                  "quelmarn: 2 of 2 points converted; 3 lines unreadable (coordinates written as "
                  "\"*\", or the line as \"# unreadable: ...\")\n"
                  "quelmarn: unreadable: <stdin>:1: the line is longer than 16 MiB\n"
                  "quelmarn: unreadable: <stdin>:3: the line is longer than 16 MiB\n"
                  "quelmarn: unreadable: <stdin>:6: the line is longer than 16 MiB\n");
    }
}

}  // namespace
}  // namespace tooltest
