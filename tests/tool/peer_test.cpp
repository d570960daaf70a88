// `quelmarn forward` and `reverse` against PROJ's own programs: projected
// coordinates against a cct pipeline with hgridshift on the real Canadian
// grid, and the --dms output against cs2cs -W. Each test skips, saying why,
// when the program, the shared grid or the tool's PROJ support is missing.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tooltest {
namespace {

// The program `name` on $PATH, or "".
std::string on_path(const std::string& name) {
    // When PATH is unset, the stream constructor would get a null pointer, so the two usual system
    // directories stand in for it.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        // By the POSIX rule an empty entry in PATH means the current directory: in
        // "/usr/bin::/bin" the middle entry gives "./cct" when looking for "cct".
        const std::string p = (d.empty() ? "." : d) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    // Callers test for this empty result and skip, so a machine without the PROJ programs reports
    // a skipped test and not a failed one.
    return "";
}

// Runs `program` with `args`, standard input from `input`; its stdout.
std::string run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::string& input, const std::string& output) {
    // The lambda is the child's work. It sets up the three standard streams by hand and then
    // replaces itself with the program, so no shell is involved and arguments such as "+proj=utm"
    // or a path with spaces need no quoting.
    fixture::child_process child = fixture::start_child([&]() -> int {
        const int in = open(input.c_str(), O_RDONLY);
        // O_TRUNC matters because callers pass the same output path on each turn of their loops.
        // Without it, a shorter result would keep the tail of the longer one before it.
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || null < 0) return 127;
        // Standard error is thrown away and not merged into the output, because callers pair
        // output lines with input lines by position and a stray warning would shift the pairing.
        dup2(in, 0), dup2(out, 1), dup2(null, 2);
        // By convention argv[0] is the program itself, so the caller's arguments start at argv[1].
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        fixture::exec_program(argv);
    });
    const fixture::child_end end = child.wait(600);
    // This is an EXPECT because gtest's ASSERT macros return without a value and so cannot stand
    // in a function that returns a string. After a failure the caller still gets whatever was
    // written, and its own line counts decide whether to go on.
    EXPECT_TRUE(end.how == fixture::child_end::exited && end.code == 0)
        << program << " " << end.describe();
    // Read only after the wait, when the child has finished writing.
    return slurp(output);
}

// The option itself, not the footer of a build without it.
bool tool_has_proj() { return contains(run_tool({"forward", "--help"}).out, "  --from CRS"); }

// Splits on runs of white space, so the padding that the programs put between columns doesn't
// matter. A blank line gives an empty vector, so a size check belongs before indexing the result.
std::vector<std::string> words(const std::string& line) {
    std::stringstream s(line);
    std::vector<std::string> v;
    for (std::string w; s >> w;) v.push_back(w);
    return v;
}

// 10,000 NAD27 / UTM zone 18N points over Ontario and Quebec (41.5 to 58.6
// degrees north), against
//   cct +proj=pipeline +step +inv +proj=utm +zone=18 +ellps=clrk66
//       +step +proj=hgridshift +grids=GRID +step +proj=utm +zone=18 +ellps=GRS80
// forward, and the same pipeline inverted (cct -I) for reverse from NAD83 /
// UTM zone 18N. Both must convert the same points, within 1 mm.
TEST(ToolPeers, ProjectedCoordinatesAgreeWithCctToOneMillimetre) {
    const std::string original = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (original.empty()) GTEST_SKIP() << "shared grid ntv2_0_downsampled.gsb not found";
    const std::string cct = on_path("cct");
    if (cct.empty()) GTEST_SKIP() << "cct (Debian: proj-bin) not found on PATH";
    if (!tool_has_proj()) GTEST_SKIP() << "the tool is built without PROJ (no --from/--to)";

    temp_dir t;
    // The tool finds the grid through this directory, while cct is given the path of the shared
    // file itself in +grids.
    const std::string dir = grid_dir(t, "grid", real_grid());
    // The fixed seed gives the same points on each run with a given standard library, so a point
    // number in a failure message can be looked up again.
    std::mt19937_64 rng(13);
    // Metres of easting and northing. The eastings reach 300 km to either side of the zone's
    // central meridian, which UTM places at 500000.
    std::uniform_real_distribution<double> e(200000, 800000), n(4600000, 6500000);
    std::string ours_in, cct_in;
    char buf[128];
    for (int i = 0; i < 10000; ++i) {
        const double x = e(rng), y = n(rng);
        // The point is rounded to millimetres once, in text, and both programs read that same
        // text. The rounding therefore adds nothing to the difference between them.
        std::snprintf(buf, sizeof buf, "%.3f %.3f", x, y);
        // The tool's line carries a label after the coordinates. The line for cct has four numbers
        // instead, since cct works on x, y, z and t; height and time are 0.
        ours_in += std::string(buf) + " p" + std::to_string(i) + "\n";
        cct_in += std::string(buf) + " 0 0\n";
    }
    const std::string ours_file = t.path + "/utm.txt", cct_file = t.path + "/utm.cct";
    spit(ours_file, ours_in);
    spit(cct_file, cct_in);
    // Read in order: undo UTM on Clarke 1866 to get longitude and latitude, shift them with the
    // grid, then project again with UTM on GRS80. These are the stages the tool goes through for
    // --from and --to. cct takes the steps as separate arguments.
    const std::vector<std::string> pipeline =
        {"+proj=pipeline",     "+step",         "+inv",      "+proj=utm",
         "+zone=18",           "+ellps=clrk66", "+step",     "+proj=hgridshift",
         "+grids=" + original, "+step",         "+proj=utm", "+zone=18",
         "+ellps=GRS80"};

    struct direction {
        const char* command;
        const char* from;
        const char* to;
        bool inverse;
    };
    // The two directions mirror each other: the CRSs change places, and cct runs the unchanged
    // pipeline backwards with -I. Both start from the same input files, so in reverse the same
    // numbers are read as NAD83 coordinates.
    for (const direction& d : {direction{"forward", "EPSG:26718", "EPSG:26918", false},
                               direction{"reverse", "EPSG:26918", "EPSG:26718", true}}) {
        SCOPED_TRACE(d.command);
        const run_result r = run_tool(
            {d.command, "--grid-dir", dir, "--from", d.from, "--to", d.to, "-d", "6", ours_file});
        ASSERT_EQ(r.status, 0) << r.err;
        // Six decimals of a metre on both sides keep the rounding of the output a thousand times
        // finer than the 1 mm limit.
        std::vector<std::string> args = {"-d", "6"};
        if (d.inverse) args.push_back("-I");
        args.insert(args.end(), pipeline.begin(), pipeline.end());
        const std::vector<std::string> theirs =
            lines_of(run_program(cct, args, cct_file, t.path + "/cct.out"));
        const std::vector<std::string> ours = lines_of(r.out);
        // Lines are compared by index, so both outputs need one line for each input point, failed
        // points included. A missing line would pair every later point with the wrong one.
        ASSERT_EQ(ours.size(), 10000u);
        ASSERT_EQ(theirs.size(), 10000u);
        double max_de = 0, max_dn = 0;
        size_t converted = 0, disagreements = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const std::vector<std::string> a = words(ours[i]), b = words(theirs[i]);
            ASSERT_GE(a.size(), 2u);
            // Without --keep-unconverted the tool writes "*" in place of the coordinates of a
            // point it could not convert.
            const bool ours_converted = a[0] != "*";
            // A failed point on cct's side may show as a line that is too short, as an infinite
            // value, or as a line starting with "#". The last needs its own test, since atof reads
            // "#" as 0, which is finite.
            const bool theirs_converted = b.size() >= 2 && std::isfinite(std::atof(b[0].c_str())) &&
                                          b[0].find_first_of("#") == std::string::npos;
            if (ours_converted != theirs_converted) {
                // Only the first five disagreements are spelled out, so a broad failure doesn't
                // flood the log. The count goes on and is checked after the loop.
                if (++disagreements <= 5)
                    ADD_FAILURE() << "point " << i << ": tool " << ours[i] << ", cct " << theirs[i];
                // Where only one side has coordinates there is no difference to measure, so the
                // point stays out of the maxima.
                continue;
            }
            if (!ours_converted) continue;
            ++converted;
            max_de = std::max(max_de, std::fabs(std::atof(a[0].c_str()) - std::atof(b[0].c_str())));
            max_dn = std::max(max_dn, std::fabs(std::atof(a[1].c_str()) - std::atof(b[1].c_str())));
        }
        // Printed on success too, so the log shows how much of the 1 mm margin is in use.
        std::printf(
            "%s --from %s --to %s against cct%s: %zu of 10000 points converted by both, "
            "max |dE| %.6f m, max |dN| %.6f m\n",
            d.command, d.from, d.to, d.inverse ? " -I" : "", converted, max_de, max_dn);
        EXPECT_EQ(disagreements, 0u);
        // The maxima start at 0 and would pass if no point were converted. At least 9901 of the
        // 10000 points must have been compared for the two limits below to mean anything.
        EXPECT_GT(converted, 9900u);
        EXPECT_LE(max_de, 0.001);
        EXPECT_LE(max_dn, 0.001);
    }
}

// --from and --to on a fixture grid: what each side takes and gives, and
// the CRSs refused before anything is read.
TEST(ToolProjected, ProjectedInputAndOutput) {
    if (!tool_has_proj()) GTEST_SKIP() << "the tool is built without PROJ (no --from/--to)";
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string file = t.path + "/in.txt";
    // Writes the input file afresh and runs the tool on it. The grid option goes in just after the
    // command, so args must hold at least the command: {"forward", "--to", "foo"} becomes forward
    // --grid-dir DIR --to foo FILE. The arguments are taken by value, which leaves the caller's
    // list unchanged.
    const auto run = [&](std::vector<std::string> args, const std::string& input) {
        spit(file, input);
        args.insert(args.begin() + 1, {"--grid-dir", dir});
        args.push_back(file);
        return run_tool(args);
    };
    // On the central meridian of zone 18, 75 degrees west, at about 45.15 degrees north; the "a"
    // is a label that must come through to the output.
    const std::string utm = "500000 5000000 a\n";
    // The expected outputs come from the tool itself. The cases below thus check that different
    // ways of asking for the same conversion agree to the last character; the comparison with cct
    // above checks the numbers.
    const std::string in_degrees = run({"forward", "--from", "EPSG:26718", "-d", "15"}, utm).out;
    const std::string as_projected =
        run({"forward", "--from", "EPSG:26718", "--to", "EPSG:26918"}, utm).out;

    // The output must match exactly, but err is only a part that standard error must contain. An
    // empty err is stricter: standard error must then be empty.
    struct projected_case {
        const char* what;
        std::vector<std::string> args;
        std::string input, output;
        int status;
        std::string err;
    };
    // Some expected outputs are made by running the tool while this list is being built. They
    // share one input file with the cases, which works because each run writes the file first. In
    // the case with three input lines, 1e12 counts as a point PROJ cannot project, the angle is
    // unreadable and is not counted as a point, and the last line converts: hence "1 of 2 points",
    // and status 3. With --keep-unconverted the status is 0 even when no point converts.
    const std::vector<projected_case> cases = {
        {"a PROJ string as cs2cs takes it, without +type=crs",
         {"forward", "--from", "+proj=utm +zone=18 +ellps=clrk66", "-d", "15"},
         utm,
         in_degrees,
         0,
         ""},
        {"a geographic --from changes nothing, angles included",
         {"forward", "--from", "EPSG:4267", "-d", "6"},
         "70d30'W 45d15'N\n",
         run({"forward", "-d", "6"}, "-70.5 45.25\n").out,
         0,
         ""},
        {"--to alone: degrees in, projected out, as with a geographic --from",
         {"forward", "--to", "EPSG:26918"},
         "-70.5 45.25 a\n",
         run({"forward", "--from", "EPSG:4267", "--to", "EPSG:26918"}, "-70.5 45.25 a\n").out,
         0,
         ""},
        {"a point PROJ cannot invert, an angle where metres are expected",
         {"forward", "--from", "EPSG:26718", "--to", "EPSG:26918"},
         "1e12 1e12 a\n75d30'W 45N b\n" + utm,
         "* * a\n* * b\n" + as_projected,
         3,
         "1 of 2 points converted; 1 that PROJ cannot project (written as \"*\"); 1 line "
         "unreadable"},
        {"--keep-unconverted with a CRS: a point PROJ cannot project is \"*\", never the input",
         {"forward", "--from", "EPSG:26718", "--to", "EPSG:26918", "--keep-unconverted"},
         "1e12 1e12 a\n",
         "* * a\n",
         0,
         "0 of 1 points converted; 1 that PROJ cannot project (written as \"*\")\n"},
        {"an unknown CRS is named",
         {"forward", "--from", "EPSG:99999"},
         utm,
         "",
         2,
         "quelmarn: --from \"EPSG:99999\": PROJ does not know it as a CRS"},
        {"a name PROJ matches only loosely",
         {"forward", "--to", "foo"},
         utm,
         "",
         2,
         "--to \"foo\": no CRS has exactly that name (PROJ's nearest is"},
        {"a CRS on the other datum's ellipsoid",
         {"forward", "--from", "EPSG:26918"},
         utm,
         "",
         2,
         "--from \"EPSG:26918\" (\"NAD83 / UTM zone 18N\") lies on the ellipsoid GRS 1980 (a = "
         "6378137.000 m), but forward takes points on NAD27 (MAJOR_F 6378206.400 m): give a CRS "
         "on that datum, or shift the other way\n"},
        {"the same, reverse",
         {"reverse", "--to", "EPSG:26918"},
         utm,
         "",
         2,
         "but reverse gives points on NAD27 (MAJOR_F 6378206.400 m): give a CRS on that datum, "
         "or shift the other way\n"},
        {"an ellipsoid of neither side: no hint of the other way",
         {"forward", "--from", "EPSG:28992"},
         utm,
         "",
         2,
         "lies on the ellipsoid Bessel 1841 (a = 6377397.155 m), but forward takes points on "
         "NAD27 (MAJOR_F 6378206.400 m): give a CRS on that datum\n"},
        {"the same ellipsoid, another datum: WGS 84 is not NAD83",
         {"forward", "--from", "EPSG:4267", "--to", "EPSG:4326"},
         "-70.5 45.25\n",
         "",
         2,
         "--to \"EPSG:4326\" (\"WGS 84\") is on the datum \"World Geodetic System 1984 "
         "ensemble\", but forward gives points on NAD83: give a CRS on NAD83, or --allow-datum "
         "to take it as NAD83 all the same"},
        {"nor is Web Mercator",
         {"forward", "--to", "EPSG:3857"},
         "-70.5 45.25\n",
         "",
         2,
         "--to \"EPSG:3857\" (\"WGS 84 / Pseudo-Mercator\") is on the datum"},
        {"the same the other way: reverse from WGS 84",
         {"reverse", "--from", "EPSG:4326"},
         "-70.5 45.25\n",
         "",
         2,
         "but reverse takes points on NAD83"},
        {"--allow-datum takes WGS 84 as NAD83",
         {"forward", "--to", "EPSG:4326", "--allow-datum", "-d", "6"},
         "-70.5 45.25\n",
         run({"forward", "-d", "6"}, "-70.5 45.25\n").out,
         0,
         ""},
        {"NAD83's realisations and NAD27's variants are their datums",
         {"forward", "--from", "EPSG:4608", "--to", "EPSG:6318", "-d", "6"},
         "-70.5 45.25\n",
         run({"forward", "-d", "6"}, "-70.5 45.25\n").out,
         0,
         ""},
        {"a geocentric CRS", {"forward", "--from", "EPSG:4978"}, utm, "", 2, "is a geocentric CRS"},
        {"a CRS counted in grads",
         {"forward", "--from", "EPSG:27572"},
         utm,
         "",
         2,
         "counts angles in grad"},
        {"--dms with a projected --to",
         {"forward", "--dms", "--to", "EPSG:26918"},
         utm,
         "",
         2,
         "--dms writes degrees"},
    };
    for (const projected_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        // For the refused CRSs the expected output is empty, so this also checks that no
        // coordinates were written before the refusal.
        EXPECT_EQ(r.out, c.output);
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Status 2 marks the refused cases. Each must explain itself in a single line, with no
        // usage text or second message after it.
        if (c.status == 2) {
            EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        }
    }
}

// --keep-unconverted with --from or --to: a point outside the grid is written
// as the module leaves it, unshifted, in the output's CRS; never its input
// coordinates in another CRS. cs2cs between the two CRSs without a datum
// (no shift between their ellipsoids) gives the same, within 1e-6 m or 1e-11
// degree.
TEST(ToolPeers, KeptPointsUnshiftedInTheOutputCrs) {
    const std::string cs2cs = on_path("cs2cs");
    if (cs2cs.empty()) GTEST_SKIP() << "cs2cs (Debian: proj-bin) not found on PATH";
    if (!tool_has_proj()) GTEST_SKIP() << "the tool is built without PROJ (no --from/--to)";
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    // Only the ellipsoid is given, not a datum, so cs2cs has no shift to apply and keeps longitude
    // and latitude as they are. +type=crs makes PROJ read the string as a CRS and not as a bare
    // projection step.
    const std::string utm27 = "+proj=utm +zone=18 +ellps=clrk66 +type=crs";
    const std::string utm83 = "+proj=utm +zone=18 +ellps=GRS80 +type=crs";
    struct kept_case {
        std::vector<std::string> options;
        std::string input;  // north of the grid, which ends at 50 degrees
        std::string cs2cs_from, cs2cs_to;
        double tolerance;
    };
    // The three cases cover both options together, --from alone (degrees out) and --to alone
    // (degrees in). A degree of latitude is about 111 km, so 1e-11 degree is about 1e-6 m and the
    // tolerances are equally strict. In the last case cs2cs starts from degrees on GRS80, because
    // an unshifted point keeps its numbers when it is taken over to the output's side.
    const std::vector<kept_case> cases = {
        {{"--from", "EPSG:26718", "--to", "EPSG:26918", "-d", "6"},
         "500000 6000000\n410000 5700000\n",
         utm27,
         utm83,
         1e-6},
        {{"--from", "EPSG:26718", "-d", "12"},
         "500000 6000000\n410000 5700000\n",
         utm27,
         "+proj=longlat +ellps=clrk66 +type=crs",
         1e-11},
        {{"--to", "EPSG:26918", "-d", "6"},
         "-75 54\n-76.5 51.25\n",
         "+proj=longlat +ellps=GRS80 +type=crs",
         utm83,
         1e-6},
    };
    const std::string file = t.path + "/in.txt";
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        spit(file, c.input);
        std::vector<std::string> args = {"forward", "--grid-dir", dir, "--keep-unconverted"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        const run_result r = run_tool(args);
        // A kept point is not an error: the status is 0 although neither point was converted, and
        // the count goes to standard error.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err,
                             "0 of 2 points converted; 2 outside the grid (written "
                             "unshifted)"))
            << r.err;
        const std::vector<std::string> ours = lines_of(r.out);
        // The -f format makes cs2cs write plain decimal numbers. Its default for geographic output
        // is degrees, minutes and seconds, of which atof would read only the degrees.
        const std::vector<std::string> theirs =
            lines_of(run_program(cs2cs, {"-f", "%.12f", c.cs2cs_from, "+to", c.cs2cs_to}, file,
                                 t.path + "/cs2cs.out"));
        ASSERT_EQ(ours.size(), 2u);
        ASSERT_EQ(theirs.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const std::vector<std::string> a = words(ours[i]), b = words(theirs[i]);
            ASSERT_GE(a.size(), 2u);
            ASSERT_GE(b.size(), 2u);
            EXPECT_NE(a, words(lines_of(c.input)[i])) << "the input written back";
            for (size_t k = 0; k < 2; ++k)
                EXPECT_NEAR(std::atof(a[k].c_str()), std::atof(b[k].c_str()), c.tolerance)
                    << "line " << i + 1 << ": tool " << ours[i] << ", cs2cs " << theirs[i];
        }
    }
}

// --dms writes what cs2cs -W writes for the same doubles. The tool rounds the
// exact value of each double; cs2cs computes in floating point, so the two
// may differ only where the value lies within 1e-9" of a rounding tie.
TEST(ToolPeers, DmsOutputAsCs2csWritesIt) {
    const std::string cs2cs = on_path("cs2cs");
    if (cs2cs.empty()) GTEST_SKIP() << "cs2cs (Debian: proj-bin) not found on PATH";
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    std::mt19937_64 rng(4);
    // The ranges stay inside the grid, whose northern edge is at 50 degrees, so that nearly all
    // points are converted and can be compared.
    std::uniform_real_distribution<double> lon(-79.9, -60.1), lat(40.1, 49.9);
    std::string text;
    char buf[128];
    // Every seventh longitude, 2858 of them, is rounded to a multiple of 1/7200 degree, which is
    // half a second. For example, -75.12345 times 7200 is -540888.84, which rounds to -540889 and
    // gives 75 degrees 7 minutes 24.5 seconds west.
    for (int i = 0; i < 20000; ++i) {
        // Whole and half seconds among them: carries into minutes and degrees.
        const double x = i % 7 == 0 ? std::round(lon(rng) * 7200) / 7200 : lon(rng);
        // Seventeen significant digits are enough to read back the same double.
        std::snprintf(buf, sizeof buf, "%.17g %.17g\n", x, lat(rng));
        text += buf;
    }
    const std::string file = t.path + "/in.txt";
    spit(file, text);
    // The tool's doubles, exactly (17 decimals of degrees round-trip), fed to
    // cs2cs with a conversion that changes nothing.
    const std::string exact = t.path + "/exact.txt";
    // cs2cs gets the tool's shifted results, not the original points. Both programs then format
    // the same doubles, and a difference can only come from how they write seconds.
    spit(exact, run_tool({"forward", "--grid-dir", dir, "-d", "17", file}).out);
    // The same values with fifteen decimals of a second. They are used only to look at the digits
    // beyond those written when the two outputs differ.
    const std::vector<std::string> fine =
        lines_of(run_tool({"forward", "--grid-dir", dir, "--dms", "-d", "15", file}).out);
    for (const char* decimals : {"0", "3", "5"}) {
        SCOPED_TRACE(std::string("-d ") + decimals);
        std::vector<std::string> args = {"forward", "--grid-dir", dir, "--dms"};
        // Leaving -d out for 5 also checks the tool's default, as cs2cs is still told -W5
        // explicitly.
        if (std::string(decimals) != "5") args.insert(args.end(), {"-d", decimals});  // 5: default
        args.push_back(file);
        const run_result r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> ours = lines_of(r.out);
        // Source and target are the same longitude and latitude system, so cs2cs only reformats.
        // -W keeps trailing zeros in the seconds, which lets the results be compared as text.
        const std::vector<std::string> theirs =
            lines_of(run_program(cs2cs,
                                 {std::string("-W") + decimals, "+proj=longlat", "+ellps=clrk66",
                                  "+to", "+proj=longlat", "+ellps=clrk66"},
                                 exact, t.path + "/cs2cs.out"));
        ASSERT_EQ(ours.size(), theirs.size());
        const int d = std::atoi(decimals);
        size_t compared = 0, ties = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const std::vector<std::string> a = words(ours[i]), b = words(theirs[i]);
            // Points the tool did not convert are left out, but their lines still stand in both
            // outputs and keep the indexes in step.
            if (a[0] == "*") continue;
            ++compared;
            for (int k = 0; k < 2; ++k) {
                if (a[k] == b[k]) continue;
                // The digits past the ones written: a tie within 1e-9".
                const std::string f = words(fine[i])[k];
                // Takes the six digits that follow the d digits written. With d = 3, seconds
                // ending in .123500000000000 give "500000", a tie, while .123400000000000 gives
                // "400000" and is a real difference. "499999" is the same tie approached from
                // below. With d = 5 the sixth to eleventh decimals are read, which the fifteen in
                // the fine output cover.
                const std::string next = f.substr(f.find('.') + 1 + d, 6);
                const bool near_tie = next == "500000" || next == "499999";
                ties += near_tie;
                EXPECT_TRUE(near_tie) << "line " << i + 1 << ": tool " << a[k] << ", cs2cs " << b[k]
                                      << " (exact " << f << ")";
            }
        }
        // Guards against an empty comparison: more than 19000 of the 20000 lines must have held
        // converted points.
        EXPECT_GT(compared, 19000u);
        // Excused differences must stay rare as well. At most four coordinates for each number of
        // decimals may differ at a tie, so a wrong rounding rule for halves cannot hide behind the
        // exception.
        EXPECT_LT(ties, 5u);
    }
}

}  // namespace
}  // namespace tooltest
