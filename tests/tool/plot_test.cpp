// `quelmarn plot`: the SVG it writes, and that a browser renders it.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tooltest {
namespace {

// Counts overlapping hits too, because each search resumes one character after the last hit: "aa"
// is found twice in "aaa". The markup searched for here cannot overlap itself, so the result is
// the number of elements.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// Plots the nested fixture grid once to a file and checks the SVG as plain text, so the patterns
// depend on the exact order and spelling of the attributes.
TEST(ToolPlot, DrawsOutlinesShiftAndGraticule) {
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const std::string svg_path = t.path + "/map.svg";
    const run_result r = run_tool({"plot", path, "-o", svg_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string svg = slurp(svg_path);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: it gives 0 or npos.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(contains(svg, "</svg>"));
    // One outline per sub-grid, coloured by depth: 0, 1 (two), 2.
    EXPECT_EQ(count_of(svg, "stroke=\"#d62728\" stroke-width=\"2\"><title>"), 1);
    // Ending the pattern in a title element limits the count to outlines. Other elements may use
    // the same colour without being counted.
    EXPECT_EQ(count_of(svg, "stroke=\"#1f77b4\" stroke-width=\"1.5\"><title>"), 2);
    EXPECT_EQ(count_of(svg, "stroke=\"#ff7f0e\" stroke-width=\"1.5\"><title>"), 1);
    EXPECT_TRUE(contains(svg, "<title>LOW (parent MID)</title>"));
    EXPECT_TRUE(contains(svg, "Shift magnitude (m)"));
    EXPECT_TRUE(contains(svg, "depth 2"));
    EXPECT_TRUE(contains(svg, ">45\u00b0N</text>")) << "graticule label";
    EXPECT_TRUE(contains(svg, ">70\u00b0W</text>")) << "graticule label";
    EXPECT_GT(count_of(svg, "<rect"), 50) << "shaded cells";
    // Every name fits inside its outline.
    for (const char* name : {"TOP", "MID", "LOW", "SIDE"})
        EXPECT_EQ(count_of(svg, std::string("font-weight=\"normal\">") + name + "</text>"), 1)
            << name;
    EXPECT_FALSE(contains(svg, "Sub-grids by number"));
    EXPECT_TRUE(contains(svg, ">NAD27 \u2192 NAD83: NTv2 grid g.gsb</text>"));
    EXPECT_TRUE(contains(svg, "VERSION NTv2.0, 4 sub-grids; "));
    // The shift's direction: arrows over the lattice points the grid
    // converts, with their key; the sampled range right under the shading's
    // classes; a scale bar in km.
    const size_t arrows = svg.find("<g id=\"arrows\"");
    ASSERT_NE(arrows, std::string::npos);
    // The group runs from its opening tag to the first closing tag after it, so the slice holds
    // all the arrows only while the group has no group nested inside it.
    const std::string arrow_group = svg.substr(arrows, svg.find("</g>", arrows) - arrows);
    EXPECT_GT(count_of(arrow_group, "marker-end=\"url(#arrowhead)\""), 20);
    EXPECT_TRUE(contains(svg, ">Shift direction</text>"));
    EXPECT_TRUE(contains(svg, " m (NAD27 to NAD83)</text>"));
    const size_t sampled = svg.find(">sampled ");
    ASSERT_NE(sampled, std::string::npos);
    // A missing label would give npos, the largest size_t, and pass this comparison. The check for
    // the same label a few lines above rules that out.
    EXPECT_LT(sampled, svg.find(">Shift direction</text>"));
    // Here a missing label fails by itself, since npos is not less than any position found.
    EXPECT_LT(svg.find(">not converted</text>"), sampled);
    EXPECT_TRUE(contains(svg, "<g id=\"scale\"")) << "no scale bar";
    EXPECT_TRUE(contains(svg, " km (along 45\u00b0N)</text>"));
    EXPECT_FALSE(contains(svg, "id=\"boundaries\""));
}

// --boundaries: GeoJSON lines and polygons drawn under the outlines, points
// left out; a file that is no GeoJSON is an error with its reason.
TEST(ToolPlot, BoundariesFromGeoJson) {
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const std::string geojson = t.path + "/b.geojson";
    // The polygon has an outer ring and a hole, and the MultiLineString has two lines, which makes
    // the four paths counted below. The point and the null geometry must be accepted and add no
    // path. Only the first feature has properties, so that member must not be required.
    spit(geojson,
         "{\"type\":\"FeatureCollection\",\"features\":["
         "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"Polygon\","
         "\"coordinates\":[[[-79,41],[-61,41],[-61,49],[-79,41]],[[-70,44],[-69,44],[-69,45],"
         "[-70,44]]]}},"
         "{\"type\":\"Feature\",\"geometry\":{\"type\":\"MultiLineString\",\"coordinates\":"
         "[[[-75,40],[-65,50]],[[-80,45],[-60,45]]]}},"
         "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[-70,45]}},"
         "{\"type\":\"Feature\",\"geometry\":null}]}");
    const run_result r = run_tool({"plot", path, "-o", "-", "--boundaries", geojson});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("<g id=\"boundaries\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, r.out.find("<g id=\"outlines\"")) << "under the outlines";
    // Searching from the start of the boundaries group, and stopping at the next closing tag,
    // keeps outlines and graticule out of the path count.
    const size_t dark = r.out.find("stroke=\"#3b2a14\"", at);
    const std::string lines = r.out.substr(dark, r.out.find("</g>", dark) - dark);
    EXPECT_EQ(count_of(lines, "<path d=\"M"), 4) << "two rings and two lines";
    EXPECT_TRUE(contains(r.out, ">boundaries</text>"));

    struct bad_case {
        const char* text;
        std::string reason;
    };
    // The three texts fail at different stages: not JSON at all, JSON whose coordinates have the
    // wrong nesting (a list of positions where a Polygon needs a list of rings), and a type that
    // GeoJSON does not have. Each overwrites the same file.
    for (const bad_case& c : {bad_case{"{not json", " is not JSON"},
                              bad_case{"{\"type\":\"Polygon\",\"coordinates\":[[1,2]]}",
                                       "a Polygon whose coordinates are not"},
                              bad_case{"{\"type\":\"Circle\"}", "an unknown type \"Circle\""}}) {
        spit(geojson, c.text);
        expect_error(run_tool({"plot", path, "-o", "-", "--boundaries", geojson}), c.reason);
    }
    expect_error(run_tool({"plot", path, "-o", "-", "--boundaries", t.path + "/none.geojson"}),
                 "cannot read " + t.path + "/none.geojson: No such file or directory");
}

// The title, the counts, and the names that fit or go to the numbered key.
TEST(ToolPlot, NamesTitleAndKey) {
    using fixture::make_subgrid_deg;
    struct plot_case {
        const char* what;
        fixture::grid_file grid;
        std::vector<std::string> parts;    // in the SVG
        std::vector<std::string> unparts;  // not in it
    };
    // Starts from the four nested sub-grids, so the two added below make the "6 sub-grids"
    // expected in the SVG.
    fixture::grid_file tiny = nested_grid();
    // Too small for its name, and for its number, which goes beside it; too
    // narrow for its name. Numbers go shallow sub-grids first.
    tiny.subgrids.push_back(make_subgrid_deg("TINY_ONE", "SIDE", 48, 48.1, 75, 75.1, 0.05));
    // NARROW lies directly under TOP, at depth 1, and TINY_ONE under SIDE, at depth 2. NARROW
    // therefore gets number 1 although it was added later.
    tiny.subgrids.push_back(make_subgrid_deg("NARROW", "TOP", 41, 49, 61, 61.5, 0.25));
    fixture::grid_file one;
    one.system_f = one.system_t = "";
    // "NONE" as the parent is how NTv2 marks a top-level sub-grid.
    one.subgrids.push_back(make_subgrid_deg("ONLY", "NONE", 40, 50, 60, 80, 1.0));
    // Copied only after the sub-grid was added, so both grids have it and differ in their datum
    // names alone.
    fixture::grid_file half = one;
    half.system_f = "NAD27";
    // The unwanted parts are as telling as the wanted ones. ">TINY_ONE</text>" matches only a
    // label on the map, because the key puts a number and two spaces before the name, and "1
    // sub-grids" catches a wrong plural.
    const std::vector<plot_case> cases = {
        {"names that do not fit",
         tiny,
         {"font-weight=\"normal\">TOP</text>", "Sub-grids by number",
          ">2  TINY_ONE (in SIDE)</text>", ">1  NARROW (in TOP)</text>",
          "font-weight=\"bold\">1</text>", "font-weight=\"bold\">2</text>", "6 sub-grids"},
         {">TINY_ONE</text>", ">NARROW</text>"}},
        {"one sub-grid, blank datums",
         one,
         {">NTv2 grid g.gsb</text>", "VERSION NTv2.0, datum names blank, 1 sub-grid; ",
          "font-weight=\"normal\">ONLY</text>"},
         {"(blank)", "1 sub-grids", "Sub-grids by number"}},
        {"one datum blank",
         half,
         {">NAD27 \u2192 (blank): NTv2 grid g.gsb</text>"},
         {"datum names blank"}},
    };
    for (const plot_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir t;
        const std::string path = t.put("g.gsb", fixture::write(c.grid));
        const run_result r = run_tool({"plot", path, "-o", t.path + "/m.svg"});
        // A failed ASSERT leaves the whole test, so the cases after this one would not run.
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = slurp(t.path + "/m.svg");
        for (const std::string& p : c.parts) EXPECT_TRUE(contains(svg, p)) << p;
        for (const std::string& p : c.unparts) EXPECT_FALSE(contains(svg, p)) << p;
        // "-" writes the same picture to standard output.
        const run_result o = run_tool({"plot", path, "-o", "-"});
        EXPECT_EQ(o.status, 0) << o.err;
        // Byte equality also means that the picture may not depend on the output's name or on the
        // time of the run.
        EXPECT_EQ(o.out, svg);
        EXPECT_EQ(o.err, "");
    }
}

// The Canadian grid: every sub-grid is named, on the map or in the key.
TEST(ToolPlot, NamesTheSubGridsOfTheCanadianGrid) {
    const std::string grid = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (grid.empty()) GTEST_SKIP() << "the shared grid ntv2_0_downsampled.gsb is absent";
    const run_result r = run_tool({"plot", grid, "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& svg = r.out;
    EXPECT_TRUE(contains(svg, ">NTv2 grid ntv2_0_downsampled.gsb</text>"));
    EXPECT_TRUE(contains(svg, "datum names blank, 7 sub-grids; "));
    for (const char* name :
         {"CAeast", "CAwest", "CAnorth", "CAarctic", "ONwinsor", "ALraymnd", "ALbanff"}) {
        const int on_map = count_of(svg, std::string("font-weight=\"normal\">") + name + "</text>");
        // The key writes two spaces, the name and its parent, as in "2  TINY_ONE (in SIDE)".
        // Outline titles say "(parent" instead, so they are not counted here.
        const int in_key = count_of(svg, std::string("  ") + name + " (in ");
        // A sum of 1 rejects both a name left out and a name given in both places.
        EXPECT_EQ(on_map + in_key, 1) << name;
    }
    // The large top-level sub-grids carry their names on the map.
    for (const char* name : {"CAeast", "CAwest", "CAnorth", "CAarctic"})
        EXPECT_TRUE(contains(svg, std::string("font-weight=\"normal\">") + name + "</text>"))
            << name;
}

// Each run breaks one thing only: the grid is absent, then the output directory, then a key inside
// the grid is misspelt.
TEST(ToolPlot, Errors) {
    temp_dir t;
    expect_error(run_tool({"plot", t.path + "/missing.gsb", "-o", t.path + "/m.svg"}),
                 "does not exist");
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    expect_error(run_tool({"plot", path, "-o", t.path + "/no/such/dir/m.svg"}), "cannot write");
    std::vector<unsigned char> b = fixture::write(nested_grid());
    // The NTv2 overview header has 11 records, so record 11, counting from 0, is the first one of
    // the first sub-grid, which must be SUB_NAME.
    fixture::patch_key(b, 11, "SUBNAME");
    expect_error(run_tool({"plot", t.put("bad.gsb", b), "-o", t.path + "/m.svg"}), "SUB_NAME");
}

// -o FILE replaces the file whole, keeping its permissions; a write that
// fails half-way leaves it as it was, and no temporary file beside it.
TEST(ToolPlot, ReplacesTheMapWholeOrNotAtAll) {
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    // The map gets a directory of its own, apart from the grid, so that a listing shows nothing
    // but the map and whatever a run leaves beside it.
    const std::string out_dir = t.path + "/out";
    mkdir(out_dir.c_str(), 0755);
    const std::string out = out_dir + "/m.svg";
    const std::string old = "an old map\n";
    spit(out, old);
    // Set with chmod because the umask does not affect it. The mode is also unlike the usual 0644
    // of a new file, so a replacement that lost the permissions would show.
    chmod(out.c_str(), 0640);
    // The -A option lists names that begin with a dot as well, so a hidden temporary file would be
    // seen.
    auto listing = [&] { return fixture::run_program({"/bin/ls", "-A", out_dir}).out; };

    const run_result failed = run_tool_with_file_limit({"plot", path, "-o", out});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "quelmarn: cannot write " + out + ": File too large\n");
    EXPECT_EQ(slurp(out), old);
    EXPECT_EQ(listing(), "m.svg\n");

    // Runs after the failed write on the same path, so it also shows that the failure left nothing
    // that blocks the next run.
    ASSERT_EQ(run_tool({"plot", path, "-o", out}).status, 0);
    EXPECT_EQ(slurp(out), run_tool({"plot", path, "-o", "-"}).out);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), "m.svg\n");
}

// Looks through the whole PATH for one name before trying the next, so a chromium in the last
// directory wins over a google-chrome in the first. Returns an empty string if there is none, and
// the caller decides whether that is a failure.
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
        // FAIL returns from the test, so the skip below is reached only outside CI. Any value of
        // CI other than "true" counts as outside.
        if (ci && std::string(ci) == "true") FAIL() << "chromium is not installed (CI=true)";
        GTEST_SKIP() << "chromium is not installed: apt-get install chromium";
    }
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const std::string svg = t.path + "/map.svg", png = t.path + "/map.png";
    const std::string geojson = t.path + "/b.geojson";
    // A bare geometry is the whole document here, without a Feature or FeatureCollection around
    // it.
    spit(geojson, "{\"type\":\"LineString\",\"coordinates\":[[-80,40],[-70,45],[-60,50]]}");
    ASSERT_EQ(run_tool({"plot", path, "-o", svg, "--boundaries", geojson}).status, 0);
    // A profile of its own keeps the run independent of a browser already open and of the user's
    // settings.
    const std::string profile = t.path + "/profile";
    mkdir(profile.c_str(), 0700);

    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu"};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    for (const char* a : {"--disable-quic", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--hide-scrollbars"})
        args.push_back(a);
    args.push_back("--user-data-dir=" + profile);
    args.push_back("--screenshot=" + png);
    // The window size sets the size of the screenshot, which is read back from the PNG below.
    args.push_back("--window-size=1000,700");
    args.push_back(svg);
    const run_result run = fixture::run_program(args);
    ASSERT_NE(run.status, -1) << "chromium did not exit: " << run.end.describe();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<unsigned char> image = fixture::read_file(png);
    // Must stop the test on failure: the checks below read up to byte 23, which would be past the
    // end of a shorter file.
    ASSERT_GT(image.size(), 24u) << "no screenshot";
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // PNG stores its integers with the high byte first: 1000 is 00 00 03 E8, that is 3 * 256 +
    // 232. The width is at 16, after the 8-byte signature and the length and type of the first
    // chunk, 4 bytes each. The casts come before the shifts so that a high byte of 128 or more
    // does not run into the sign bit of an int.
    auto be32 = [&](size_t at) {
        return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 |
               uint32_t(image[at + 2]) << 8 | image[at + 3];
    };
    EXPECT_EQ(be32(16), 1000u);  // IHDR width
    EXPECT_EQ(be32(20), 700u);   // IHDR height
    // A blank page compresses to a few hundred bytes; the map does not.
    EXPECT_GT(image.size(), 15000u);
}

}  // namespace
}  // namespace tooltest
