// `quelmarn info` and `quelmarn check`: what they show of a grid file, the
// warnings, and the reason for every file the module refuses.
#include "tests/tool/tool_harness.h"

#include "testkit/hostile_grids.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tooltest {
namespace {

using json = nlohmann::json;

// A directory name that a shell takes apart unless it is quoted, and the same
// as it stands within a shell's single quotes.
const std::string ODD_NAME = " $HOME `id` \"q\" it's";
// Within single quotes the shell leaves $, backquotes and double quotes alone, so only the
// apostrophe differs from ODD_NAME: '\'' closes the quoted string, adds an escaped apostrophe and
// opens a new one, so it's becomes it'\''s. The two constants must change together, since the
// tests use one as the real directory name and expect the other in the printed commands.
const std::string ODD_NAME_QUOTED = " $HOME `id` \"q\" it'\\''s";

// Runs `command` in a POSIX shell, with the tool's directory first on PATH:
// advice that names `quelmarn` runs the built tool.
run_result run_in_shell(const std::string& command) {
    const std::string tool = QUELMARN_TOOL_PATH;
    const char* path = std::getenv("PATH");
    // Cuts the tool's path at its last slash, so "/b/bin/quelmarn" gives "/b/bin", and puts that
    // before the inherited PATH. An installed tool of the same name further along is then not
    // picked, while ln and mv are still found. The fallback list serves a process that has no
    // PATH, where getenv returns null.
    const std::string search =
        tool.substr(0, tool.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin");
    fixture::program_options o;
    // The option is given a pointer to the characters of search, so search has to stay alive and
    // unchanged until run_program has returned.
    o.env = {{"PATH", search.c_str()}};
    return fixture::run_program({"/bin/sh", "-c", command}, o);
}

// What the line of `text` that holds `before` says after it, up to `end`.
std::string advice_in(const std::string& text, const std::string& before, const std::string& end) {
    // The first line that fits both before and end wins. For "rename it (mv -- a b)." with before
    // "rename it (" and end ")." the result is "mv -- a b". An empty end fits any line, and then
    // the rest of the line is returned.
    for (const std::string& line : lines_of(text)) {
        const size_t at = line.find(before);
        // The length test must come before the comparison with end: it keeps before and end from
        // overlapping in a short line, and it keeps the unsigned subtractions here and in the
        // substr below from wrapping around.
        if (at == std::string::npos || line.size() < at + before.size() + end.size() ||
            line.compare(line.size() - end.size(), end.size(), end) != 0)
            continue;
        return line.substr(at + before.size(), line.size() - end.size() - at - before.size());
    }
    // An empty result means that no line fitted. sh -c "" succeeds, so callers cannot rely on the
    // exit status alone to notice it: they also check the command or what it printed.
    return "";
}

// Takes one well-formed file through both forms of info. The text form must show the nesting by
// its indentation, the JSON form by depth and parent_index, and both must agree on the node count
// and on whether the module loads the file.
TEST(ToolInfo, TreeAndHeaders) {
    temp_dir t;
    const std::string path = t.put("g.gsb", fixture::write(nested_grid()));
    const run_result r = run_tool({"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading spaces are part of what is tested: two more for each level, so TOP has two, MID
    // and SIDE have four and LOW has six. contains would also accept deeper indentation, so the
    // JSON depths below pin the level exactly.
    for (const char* part : {"NUM_FILE  4", "SYSTEM_F  \"NAD27\"", "MAJOR_T   6378137.000",
                             "  \"TOP\"  (parent \"NONE\"", "    \"MID\"  (parent \"TOP\"",
                             "      \"LOW\"  (parent \"MID\"", "    \"SIDE\"  (parent \"TOP\"",
                             "Warnings  none", "dyn_nad_init loads this file"}) {
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    }
    // The header keeps latitudes in seconds of arc and info prints both units: 40 degrees x 3600 =
    // 144000 seconds and 50 x 3600 = 180000.
    EXPECT_TRUE(contains(r.out,
                         "latitude   40.000000\u00b0N to 50.000000\u00b0N   (S_LAT 144000.000\", "
                         "N_LAT 180000.000\")"))
        << r.out;
    // Rows and columns count both edges. TOP spans 10 degrees of latitude and 20 of longitude in
    // steps of one degree, which makes 11 x 21 = 231 nodes, the number its GS_COUNT must match.
    EXPECT_TRUE(contains(r.out, "nodes      11 rows x 21 columns = 231 (GS_COUNT 231)")) << r.out;

    const run_result j = run_tool({"info", "--json", path});
    ASSERT_EQ(j.status, 0) << j.err;
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["overview"]["NUM_FILE"], 4);
    EXPECT_EQ(doc["overview"]["SYSTEM_T"], "NAD83");
    ASSERT_EQ(doc["subgrids"].size(), 4u);
    // Indexed in file order TOP, MID, LOW, SIDE. SIDE comes after LOW in the file but hangs below
    // TOP, so its depth drops back to 1 and its parent is index 0, not the sub-grid just before
    // it.
    const int depths[] = {0, 1, 2, 1}, parents[] = {-1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(doc["subgrids"][i]["depth"], depths[i]) << i;
        // TOP has no parent, which the table marks with -1. That marker belongs to this test, so
        // it is not compared with what the JSON holds for a top-level sub-grid.
        if (parents[i] >= 0) {
            EXPECT_EQ(doc["subgrids"][i]["parent_index"], parents[i]) << i;
        }
    }
    // The JSON gives longitudes as signed degrees, positive to the east, so the western edge at 80
    // degrees W is -80.
    EXPECT_EQ(doc["subgrids"][0]["bounds_deg"]["west"], -80.0);
    EXPECT_EQ(doc["subgrids"][0]["GS_COUNT"], 231);
    EXPECT_EQ(doc["subgrids"][0]["nodes_implied"], 231);
    EXPECT_EQ(doc["module"]["loads"], true);
    EXPECT_TRUE(doc["warnings"].empty());
}

// Each case damages the nested grid in one way, or builds a file of its own, and counts the
// warnings that carry the expected code. Warnings of other codes are ignored, because one change
// can cause several. info must still succeed each time: these files can be read, they are only
// used in ways their maker may not expect.
TEST(ToolInfo, WarnsAboutWhatTheModuleWillDo) {
    using fixture::make_subgrid_deg;
    struct warning_case {
        const char* code;
        size_t count;      // warnings of that code
        std::string last;  // the last of them, when given
        std::function<std::vector<unsigned char>()> make;
    };
    // Wraps an edit of the nested grid as a maker of file bytes. The inner lambda captures f by
    // value, because it runs only in the loop below, long after the call of with has ended. It
    // starts from a new nested_grid() each time, so no edit leaks into another case.
    auto with = [](std::function<void(fixture::grid_file&)> f) {
        return [f] {
            fixture::grid_file g = nested_grid();
            f(g);
            return fixture::write(g);
        };
    };
    // 22 copies of TOP at the top level, named C00 to C21: 231 pairs overlap.
    auto copies = [](const char* prefix) {
        // prefix is copied as a pointer, which is enough because the callers pass string literals.
        // The number is padded to two digits, so "SAMEPR" gives names of exactly 8 characters that
        // agree on 6, while "C" gives C00 to C21, which differ within their first 6 and overlap
        // without a name clash.
        return [prefix] {
            fixture::grid_file g;
            // 22 sub-grids over the same area give 22 x 21 / 2 = 231 pairs. 20 of them are told
            // one by one and one last warning sums up the other 211, hence the count of 21 in the
            // cases for name_clash and overlap.
            for (int i = 0; i < 22; ++i)
                g.subgrids.push_back(
                    make_subgrid_deg(prefix + std::string(i < 10 ? "0" : "") + std::to_string(i),
                                     "NONE", 40, 42, 60, 62, 1.0));
            return fixture::write(g);
        };
    };
    const std::vector<warning_case> cases = {
        {"gs_count", 1, "", with([](fixture::grid_file& g) {
             // SIDE is the last sub-grid. The place of a header follows from the GS_COUNT of the
             // sub-grid before it, so a wrong count here misplaces no header and the file can
             // still be read. The same change to TOP would make the file malformed.
             g.subgrids[3].gs_count = static_cast<int64_t>(g.subgrids[3].nodes.size()) - 1;
         })},
        {"outside_parent", 1, "", with([](fixture::grid_file& g) {
             // The new SIDE reaches 52 degrees N while TOP ends at 50. The longitudes are given in
             // degrees west, so 74 to 78 lies well inside TOP's 60 to 80 and only the northern
             // edge sticks out.
             g.subgrids[3] = make_subgrid_deg("SIDE", "TOP", 47, 52, 74, 78, 0.5);
         })},
        {"name_clash", 1,
         "Sub-grids \"ABCDEF1\" and \"ABCDEF2\" agree on their first 6 characters, all the "
         "module compares of a parent name: sub-grids naming either as parent hang below both.",
         with([](fixture::grid_file& g) {
             // The names differ only in their seventh character. LOW names ABCDEF1 as its parent,
             // but a comparison of 6 characters matches ABCDEF2 as well.
             g.subgrids[1].name = "ABCDEF1";
             g.subgrids[2].parent = "ABCDEF1";
             g.subgrids[3].name = "ABCDEF2";
         })},
        // Names of 8 characters that agree on their first 6, in pairs counted past
        // the first 20 (in file order).
        {"name_clash", 21, "211 more pairs of names agree on 6 characters.", copies("SAMEPR")},
        {"unknown_parent", 1, "",
         with([](fixture::grid_file& g) { g.subgrids[3].parent = "NOSUCH"; })},
        {"cycle", 1, "", with([](fixture::grid_file& g) {
             g.subgrids[1].parent = "LOW";  // MID <-> LOW
         })},
        // SIDE hangs below the cycle: the cycle is still told once.
        {"cycle", 1,
         "Sub-grids \"MID\" -> \"LOW\" -> \"MID\" name each other as parents in a cycle that no "
         "search from the top level enters, so the module never uses them.",
         with([](fixture::grid_file& g) {
             // With MID's parent set to LOW, and LOW already below MID, neither leads to the top
             // level. SIDE then leads into the cycle without being part of it, so the message must
             // name MID and LOW alone.
             g.subgrids[1].parent = "LOW";
             g.subgrids[3].parent = "MID";
         })},
        {"cycle", 1, "", with([](fixture::grid_file& g) { g.subgrids[3].parent = "SIDE"; })},
        {"overlap", 1, "", with([](fixture::grid_file& g) {
             g.subgrids[3] = make_subgrid_deg("SIDE", "TOP", 45, 48, 70, 74, 0.5);  // over MID
         })},
        {"overlap", 21, "211 more pairs of sub-grids overlap.", copies("C")},
        {"bounds", 1, "",
         with([](fixture::grid_file& g) { std::swap(g.subgrids[3].s_lat, g.subgrids[3].n_lat); })},
        {"no_top_level", 1, "", with([](fixture::grid_file& g) { g.subgrids[0].parent = "ROOT"; })},
        {"increment", 1, "", with([](fixture::grid_file& g) { g.subgrids[3].lat_inc = 0; })},
        {"increment", 1, "", with([](fixture::grid_file& g) { g.subgrids[2].long_inc = -300; })},
        {"file_short", 1, "",
         [] {
             std::vector<unsigned char> b = fixture::write(nested_grid());
             // A record is 16 bytes, so this removes 160 bytes from the end. The headers stay
             // whole and where they were, which is why this is a warning about missing nodes and
             // no refusal.
             b.resize(b.size() - 16 * 10);  // the END record and 9 of the last nodes
             return b;
         }},
    };
    for (const warning_case& c : cases) {
        // Several cases share a code, so the trace adds the position in the table. The subtraction
        // of addresses is valid only because c is a reference into cases; a copy in the loop would
        // break it.
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(&c - cases.data()));
        temp_dir t;
        const std::string path = t.put("g.gsb", c.make());
        const run_result r = run_tool({"info", "--json", path});
        ASSERT_EQ(r.status, 0) << r.err;
        const json doc = json::parse(r.out);
        std::vector<std::string> said;
        for (const json& w : doc["warnings"])
            if (w["code"] == c.code) said.push_back(w["message"]);
        EXPECT_EQ(said.size(), c.count) << r.out;
        // The count above is only an EXPECT, so the test goes on after a mismatch, and calling
        // back() on an empty vector would be undefined. An empty last means that the case does not
        // check the wording.
        if (!c.last.empty() && !said.empty()) {
            EXPECT_EQ(said.back(), c.last);
        }
        const run_result text = run_tool({"info", path});
        EXPECT_TRUE(contains(text.out, "Warnings (")) << text.out;
    }

    // The pairs named are the first 20 in file order.
    temp_dir t;
    const run_result r = run_tool({"info", "--json", t.put("g.gsb", copies("C")())});
    const json doc = json::parse(r.out);
    std::vector<std::string> pairs;
    // The warning that sums up the remaining pairs belongs to no single sub-grid, so its "subgrid"
    // is null. Leaving it out keeps just the pairs that are named.
    for (const json& w : doc["warnings"])
        if (w["code"] == "overlap" && !w["subgrid"].is_null()) pairs.push_back(w["message"]);
    ASSERT_EQ(pairs.size(), 20u);
    EXPECT_TRUE(contains(pairs.front(), "\"C00\" and \"C01\" overlap")) << pairs.front();
    // Pairs are taken with the first name fixed and the second moving on: C00 with C01, then C00
    // with C02, and so on. The twentieth is C00 with C20, so the pair of C00 and C21 is the first
    // that is only counted.
    EXPECT_TRUE(contains(pairs.back(), "\"C00\" and \"C20\" overlap")) << pairs.back();
}

// Ties the wording of the overlap warning to real behaviour by asking the loaded module, not the
// tool. If the module's way of choosing among overlapping sub-grids changes, this test shows that
// the warning has to change too.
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
    // Compared exactly on purpose: a point that is not converted must keep its very bits, so a
    // tolerance would hide a tiny shift.
    EXPECT_EQ(lon, -70.5);
    EXPECT_EQ(lat, 45.5);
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
    // Keeps five whole records of LOW's header, from SUB_NAME to S_LAT. The first record that
    // cannot be read is then number third + 5, N_LAT, which the message has to name.
    b.resize(static_cast<size_t>(third * 16 + 5 * 16));
    const run_result r = run_tool({"info", t.put("cut.gsb", b)});
    // Ends the file 100 bytes before the third header, so inside the nodes of MID, the second
    // sub-grid. The place where the third header should begin now lies past the end, and check
    // must tell a truncated file from a wrong GS_COUNT.
    const run_result in_nodes =
        run_tool({"check", "--grid-dir",
                  grid_dir(t, "in_nodes",
                           std::vector<unsigned char>(b.begin(), b.begin() + third * 16 - 100))});
    EXPECT_TRUE(
        contains(in_nodes.out, "the file ends inside that sub-grid's nodes, so it looks cut short"))
        << in_nodes.out;
    expect_error(r,
                 "is not a well-formed NTv2 file: Sub-grid header 3 of 4 (\"LOW\") is cut short");
    EXPECT_TRUE(contains(r.err, "record " + std::to_string(third + 5) + " (N_LAT")) << r.err;
    // The header of MID was read before the failure, so it must be on standard output even though
    // the command fails.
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

// Files that are no NTv2 grid at all: one line saying so, what record 0
// should hold and what it holds, status 1, nothing of their "headers".
TEST(ToolInfo, FileThatIsNoNtv2Grid) {
    // A GTX grid: a big-endian header (south, west, increments in degrees,
    // rows, columns), then one float per node.
    auto gtx = [](int32_t rows, int32_t cols, size_t extra) {
        std::vector<unsigned char> b;
        // Writes the low bytes of v with the most significant first, whatever the byte order of
        // the machine. For 3 in 4 bytes it appends 00 00 00 03.
        auto put = [&](uint64_t v, int bytes) {
            for (int i = bytes - 1; i >= 0; --i)
                b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        for (double d : {40.0, 260.0, 0.25, 0.25}) {
            uint64_t bits;
            // Copying the bytes is the defined way to get at the bits of a double; reading it
            // through a pointer to an integer type would break the aliasing rules. 40.0 is
            // 0x4044000000000000, so the file begins with "@D" and six zero bytes, which is what
            // the cases expect to see quoted.
            std::memcpy(&bits, &d, sizeof bits);
            put(bits, 8);
        }
        put(static_cast<uint32_t>(rows), 4);
        put(static_cast<uint32_t>(cols), 4);
        // Four doubles and two 4-byte counts make the 40-byte header, and 3 x 4 nodes of 4 bytes
        // add 48, so the file has 88 bytes. With extra = 1 it has 89, the size no longer agrees
        // with the header, and the tool must not call it a GTX grid.
        b.resize(b.size() + 4 * static_cast<size_t>(rows) * cols + extra, 0x3f);
        return b;
    };
    auto bytes = [](const std::string& s) {
        return std::vector<unsigned char>(s.begin(), s.end());
    };
    struct format_case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::string found;     // what record 0 begins with, as shown
        std::string looks;     // the rest of the sentence
        std::string fix;       // what check says to do
        std::string dir = "";  // appended to the directory's name: the path is shown as typed
    };
    // The advice for a file whose format gives no better hint. The cases compare only a part of
    // check's fourth line, so this sentence may be followed by more.
    const std::string other =
        "The module reads only NTv2 binary grids, which begin with the key \"NUM_OREC\"";
    // The TIFF signatures contain zero bytes, so their strings are built with an explicit length
    // of 8; without it they would end at the first zero. The text "lon lat" and its newline fill
    // the 8 bytes of a key exactly, and "abc" is shorter than a key, so between them they cover
    // how a full and a cut key are quoted.
    const std::vector<format_case> cases = {
        {"GTX", gtx(3, 4, 0), "\"@D\\x00\\x00\\x00\\x00\\x00\\x00\"",
         "; it is laid out as a GTX grid (a 40-byte header, then 3 x 4 nodes of one value each).",
         "A GTX grid holds one value per node, such as the geoid heights of a vertical datum; the "
         "module needs the horizontal shifts of an NTv2 grid (.gsb) such as Natural Resources "
         "Canada's NTV2_0.GSB for NAD27 to NAD83."},
        {"GTX header, other size", gtx(3, 4, 1), "\"@D\\x00\\x00\\x00\\x00\\x00\\x00\"", ".",
         other},
        {"TIFF", bytes(std::string("II*\0\x08\0\0\0", 8) + std::string(200, '\x01')),
         "\"II*\\x00\\x08\\x00\\x00\\x00\"", "; it begins as a TIFF file does (a GeoTIFF grid?).",
         "a GeoTIFF conversion of a grid (such as PROJ's ca_nrc_ntv2_0.tif) will not do"},
        {"big-endian TIFF", bytes(std::string("MM\0*\0\0\0\x08", 8) + std::string(200, '\x01')),
         "\"MM\\x00*\\x00\\x00\\x00\\x08\"", "; it begins as a TIFF file does (a GeoTIFF grid?).",
         "GeoTIFF conversion"},
        {"text", bytes("lon lat\n-75.6 45.4\n"), "\"lon lat\\x0a\"", "; it is text.", other},
        {"three bytes", bytes("abc"), "\"abc\"", "; it is text.", other},
        {"a path with a backslash and quotes", bytes("abc"), "\"abc\"", "; it is text.", other,
         " a\\b \"c\""},
    };
    temp_dir t;
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The position in the table gives each case a directory of its own in the shared temporary
        // directory, and c.dir adds the characters that are awkward to show.
        const std::string dir =
            grid_dir(t, "f" + std::to_string(&c - cases.data()) + c.dir, c.bytes);
        const std::string path = dir + "/NTV2_0.GSB";
        // Builds the whole sentence once, so that info, forward and check are all held to the same
        // words. The path goes in unescaped, even when it contains quotes or a backslash, unlike
        // the bytes from the file, which are escaped.
        const std::string sentence = "\"" + path +
                                     "\" is not an NTv2 grid file: record 0 should "
                                     "begin with the key \"NUM_OREC\" but begins with " +
                                     c.found + c.looks;
        for (const char* json : {"", "--json"}) {
            std::vector<std::string> args = {"info", path};
            // The empty string stands for the text form. It must not be passed on, since an empty
            // argument is still an argument to the tool.
            if (*json) args.push_back(json);
            const run_result r = run_tool(args);
            EXPECT_EQ(r.status, 1);
            // Nothing may reach standard output, not even with --json: a file that is no grid at
            // all has no headers worth showing, unlike the truncated NTv2 file above, whose
            // readable part is printed.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "quelmarn: " + sentence + "\n");
        }
        const run_result f = run_tool({"forward", "--grid", path});
        EXPECT_EQ(f.err, "quelmarn: cannot load " + path + ": " + sentence + "\n");
        const run_result c2 = run_tool({"check", "--grid-dir", dir});
        EXPECT_EQ(c2.status, 1);
        const std::vector<std::string> said = lines_of(c2.out);
        // An ASSERT, because the lines are indexed below: the third gives the reason and the
        // fourth the advice.
        ASSERT_EQ(said.size(), 5u) << c2.out;
        EXPECT_EQ(said[2], sentence);
        EXPECT_TRUE(contains(said[3], c.fix)) << said[3];
        EXPECT_FALSE(module_session(dir.c_str()).ok);
    }

    // The key alone is no verdict: a file the module loads with another key
    // at record 0 is shown as the module takes it.
    std::vector<unsigned char> b = fixture::write(nested_grid());
    // Only the key of record 0 changes; its value and everything after it stay, so the headers are
    // found as before. Both info and check must then follow the module, which loads the file.
    fixture::patch_key(b, 0, "NUM_ORAC");
    const std::string dir = grid_dir(t, "key", b);
    EXPECT_EQ(run_tool({"info", dir + "/NTV2_0.GSB"}).status, 0);
    EXPECT_EQ(run_tool({"check", "--grid-dir", dir}).status, 0);
    EXPECT_TRUE(module_session(dir.c_str()).ok);
}

// ------------------------------------------------------------------ check --

TEST(ToolCheck, TellsWhatDynNadInitWillDo) {
    // Runs check with ZERNDATUM set to each kind of directory and then loads the module with the
    // same value. The exit status has to agree with what the module does, so a wrong prediction
    // fails even when the sentences match.
    temp_dir t;
    const std::vector<unsigned char> good = fixture::write(nested_grid());
    const std::string good_dir = grid_dir(t, "good", good);

    fixture::grid_file swapped = nested_grid();
    std::swap(swapped.system_f, swapped.system_t);
    fixture::grid_file blank = nested_grid();
    blank.system_f = blank.system_t = "";
    // 100 bytes hold records 0 to 5 whole and 4 bytes of record 6, which begins at 6 x 16 = 96.
    // SYSTEM_T is therefore the first record that cannot be read.
    std::vector<unsigned char> short_overview(good.begin(), good.begin() + 100);
    std::vector<unsigned char> orec = good;
    // Record 0 holds NUM_OREC. With 12 for 11 the search for the first header starts one record
    // late and meets its second record, PARENT, where SUB_NAME must stand.
    fixture::patch_int(orec, 0, 12);
    std::vector<unsigned char> negative = good;
    fixture::patch_int(negative, 2, -1);
    std::vector<unsigned char> huge = good;
    fixture::patch_int(huge, 2, 2147483647);
    std::vector<unsigned char> far = good;
    // GS_COUNT is the last of the 11 records of a header, hence + 10. The value 1 << 28 is
    // 268435456, which puts the second header far past the end of the file while NUM_FILE is still
    // believable.
    fixture::patch_int(far, fixture::header_record(nested_grid(), 0) + 10,
                       1 << 28);  // TOP's GS_COUNT

    const std::string dir_as_file = t.path + "/dirfile";
    mkdir(dir_as_file.c_str(), 0755);
    // A directory with the very name of the grid file: the path exists, so check has to look at
    // what kind of thing it is.
    mkdir((dir_as_file + "/NTV2_0.GSB").c_str(), 0755);

    struct check_case {
        const char* what;
        const char* zerndatum;  // null: unset
        std::vector<std::string> sentences;
        bool loads;
    };
    // The table below keeps bare pointers from c_str(), so each directory name needs a variable
    // that outlives the loop. Building the name inside the table would leave a dangling pointer.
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
    spit(lower_dir + "/ntv2_0.gsb", std::string(good.begin(), good.end()));
    // The module joins directory and file name with a slash of its own, so a trailing one gives
    // "//". The file still opens, and check must mention the doubling without failing.
    const std::string slash = good_dir + "/";
    const std::vector<check_case> cases = {
        {"unset", nullptr, {"ZERNDATUM is not set"}, false},
        {"good",
         good_dir.c_str(),
         {"dyn_nad_init will open \"" + good_dir + "/NTV2_0.GSB\"",
          "The header loads: 4 sub-grids (1 at the top level, 3 levels of nesting), covering "
          "latitude 40.000000\u00b0N to 50.000000\u00b0N, longitude 80.000000\u00b0W to "
          "60.000000\u00b0W.",
          "return 1 (success)"},
         true},
        {"trailing separator",
         slash.c_str(),
         {"\"" + good_dir + "//NTV2_0.GSB\"", "doubled"},
         true},
        {"empty", "", {"ZERNDATUM is set but empty", "\"/NTV2_0.GSB\"", "root"}, false},
        {"missing",
         missing_dir.c_str(),
         {"\"" + missing_dir + "/NTV2_0.GSB\" does not exist.",
          "The directory \"" + missing_dir + "\" does not exist either.", "return 0"},
         false},
        {"directory", dir_as_file.c_str(), {"is a directory"}, false},
        {"lower case",
         lower_dir.c_str(),
         {"The directory holds \"ntv2_0.gsb\", but the module looks for the name exactly"},
         false},
        {"swapped",
         swapped_dir.c_str(),
         {"SYSTEM_F (the source datum, record 5) is \"NAD83\" where the module needs \"NAD27\"; "
          "SYSTEM_T is \"NAD27\"."},
         false},
        {"blank", blank_dir.c_str(), {"SYSTEM_F (the source datum, record 5) is \"\""}, false},
        {"short overview",
         short_dir.c_str(),
         {"the file is 100 bytes long, so record 6 (SYSTEM_T, bytes 96 to 111) cannot be read."},
         false},
        {"NUM_OREC",
         orec_dir.c_str(),
         {"Sub-grid header 1 of 4 should begin at record 12",
          "where \"SUB_NAME\" must stand: NUM_OREC is 12 where NTv2 files have 11."},
         false},
        {"NUM_FILE", negative_dir.c_str(), {"NUM_FILE (record 2) is -1"}, false},
        {"NUM_FILE huge",
         huge_dir.c_str(),
         {"NUM_FILE (record 2) is 2147483647, more sub-grid headers than the file's"},
         false},
        {"GS_COUNT",
         far_dir.c_str(),
         {"Sub-grid header 2 of 4 would begin at record", "past the end of the file",
          "the GS_COUNT of sub-grid 1 (\"TOP\") is 268435456."},
         false},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = run_tool({"check"}, "", {{"ZERNDATUM", c.zerndatum}});
        EXPECT_EQ(r.status, c.loads ? 0 : 1) << r.out;
        for (const std::string& s : c.sentences)
            EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out;
        // The verdict is the module's own.
        module_session m(c.zerndatum);
        EXPECT_EQ(m.ok, c.loads);
    }

    // --grid-dir stands in for the variable.
    const run_result g =
        run_tool({"check", "--grid-dir", good_dir}, "", {{"ZERNDATUM", missing_dir.c_str()}});
    EXPECT_EQ(g.status, 0) << g.out;
    EXPECT_TRUE(contains(g.out, "(--grid-dir)")) << g.out;

    // A file the module loads but uses badly: the warnings are pointed to.
    fixture::grid_file warned = nested_grid();
    // SIDE names a parent that does not exist. This does not stop the file from loading, so check
    // returns 0 and leaves the details to info.
    warned.subgrids[3].parent = "NOSUCH";
    const std::string warned_dir = grid_dir(t, "warned" + ODD_NAME, fixture::write(warned));
    const run_result w = run_tool({"check", "--grid-dir", warned_dir});
    EXPECT_EQ(w.status, 0);
    EXPECT_TRUE(contains(w.out,
                         "There is 1 warning about how the module will use it; run: quelmarn "
                         "info -- '" +
                             t.path + "/warned" + ODD_NAME_QUOTED + "/NTV2_0.GSB'\n"))
        << w.out;
    // The command runs as it is in a shell.
    const run_result advised = run_in_shell(advice_in(w.out, "; run: ", ""));
    EXPECT_EQ(advised.status, 0) << advised.err;
    // Shows that info really ran on the right file; the exit status alone would also be 0 if no
    // command had been found in check's output.
    EXPECT_TRUE(contains(advised.out, "Warnings (1)")) << advised.out;
}

std::string here() {
    char buf[4096];
    // getcwd returns null when the path does not fit or cannot be found. The empty string passes
    // that on, and relative_to_here hands it to its caller, who asserts on it.
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The path from this process's working directory to the absolute `path`,
// through the root.
std::string relative_to_here(const std::string& path) {
    const std::string cwd = here();
    if (cwd.empty()) return "";
    std::string up;
    // Each slash that begins a component adds one step up: "/a/b" gives "../../", and "/tmp/x"
    // becomes "../../tmp/x". Stopping before the last character leaves out the slash of the root
    // directory itself, where no step up is needed and "./" is put in front instead, since the
    // result must stay relative.
    for (size_t i = 0; i + 1 < cwd.size(); ++i)
        if (cwd[i] == '/') up += "../";
    return (up.empty() ? "./" : up) + path.substr(1);
}

// For each refusal a user can mend, check says what to do.
TEST(ToolCheck, SaysWhatToDo) {
    temp_dir t;
    const std::vector<unsigned char> good = fixture::write(nested_grid());
    auto with_datums = [](const char* f, const char* to) {
        fixture::grid_file g = nested_grid();
        g.system_f = f, g.system_t = to;
        return fixture::write(g);
    };
    const std::string blank = grid_dir(t, "blank", with_datums("", ""));
    const std::string swapped = grid_dir(t, "swapped", with_datums("NAD83", "NAD27"));
    const std::string other = grid_dir(t, "other", with_datums("nad27", "NAD83"));
    // Written straight into the temporary directory, so ZERNDATUM can name the file itself and the
    // directory to set instead is t.path. canada.gsb lies beside it for the case where the file
    // needs a new name as well.
    const std::string named = t.put("NTV2_0.GSB", good);
    const std::string renamed = t.put("canada.gsb", good);
    const std::string one_other = t.path + "/one_other" + ODD_NAME;
    mkdir(one_other.c_str(), 0755);
    spit(one_other + "/canada.gsb", std::string(good.begin(), good.end()));
    spit(one_other + "/notes.txt", "not a grid");
    const std::string several = t.path + "/several";
    mkdir(several.c_str(), 0755);
    const std::vector<unsigned char> blank_bytes = with_datums("", "");
    // b.GSB is written before a.gsb, yet the expected message lists a.gsb first, so the order must
    // not depend on when the files were made. The two endings also show that .gsb is matched in
    // either case, and the blank datums of a.gsb make one candidate that would still be refused
    // after renaming.
    spit(several + "/b.GSB", std::string(good.begin(), good.end()));
    spit(several + "/a.gsb", std::string(blank_bytes.begin(), blank_bytes.end()));
    const std::string lower = t.path + "/lower" + ODD_NAME;
    mkdir(lower.c_str(), 0755);
    spit(lower + "/ntv2_0.gsb", std::string(good.begin(), good.end()));
    const std::string good_dir = grid_dir(t, "good", good);
    const std::string relative = relative_to_here(good_dir);
    ASSERT_FALSE(relative.empty());

    const std::string needs =
        "; the module loads only a grid whose SYSTEM_F is \"NAD27\" and "
        "SYSTEM_T \"NAD83\", compared exactly.";
    auto as_is = [](const std::string& dir) {
        return "quelmarn forward --grid='" + dir +
               "/NTV2_0.GSB' uses the file as it is, "
               "shifting from its SYSTEM_F to its SYSTEM_T (reverse goes back).";
    };
    // A record is an 8-byte key followed by its value, so the value of record 5 begins at 5 x 16 +
    // 8 = 88 and that of record 6 at 6 x 16 + 8 = 104. printf '%-8s' pads the five letters with
    // spaces to the full 8 bytes, and conv=notrunc keeps dd from cutting the file off after them.
    const std::string dd =
        "write the names into records 5 and 6 of a copy of it: printf '%-8s' "
        "NAD27 | dd of=COPY bs=1 seek=88 conv=notrunc; printf '%-8s' NAD83 | "
        "dd of=COPY bs=1 seek=104 conv=notrunc";
    struct fix_case {
        const char* what;
        std::string zerndatum;
        std::vector<std::string> said;    // whole lines, in this order, among the output
        std::vector<std::string> unsaid;  // parts that must not appear
        bool loads;
    };
    const std::vector<fix_case> cases = {
        {"blank datum names",
         blank,
         {"The file's datum names are blank (SYSTEM_F and SYSTEM_T), so nothing in it says which "
          "datums it shifts between" +
              needs,
          as_is(blank), "If you know that the file shifts from NAD27 to NAD83, " + dd},
         {},
         false},
        {"swapped datum names",
         swapped,
         {"The file shifts from \"NAD83\" to \"NAD27\", the other way round" + needs,
          as_is(swapped)},
         {"dd of="},
         false},
        {"other datum names",
         other,
         {"The file shifts from \"nad27\" (SYSTEM_F) to \"NAD83\" (SYSTEM_T)" + needs,
          as_is(other)},
         {"dd of="},
         false},
        {"the file itself",
         named,
         {"ZERNDATUM names the file \"" + named +
              "\" itself, not the directory that holds it: "
              "set it to \"" +
              t.path + "\".",
          "Under the name \"NTV2_0.GSB\" the module would load \"NTV2_0.GSB\"."},
         {"either"},
         false},
        {"the file itself, under another name",
         renamed,
         {"ZERNDATUM names the file \"" + renamed +
              "\" itself, not the directory that holds it: "
              "set it to \"" +
              t.path +
              "\", and give the file the name \"NTV2_0.GSB\" there (it is "
              "\"canada.gsb\").",
          "Under the name \"NTV2_0.GSB\" the module would load \"canada.gsb\"."},
         {},
         false},
        {"another name",
         one_other,
         {"The directory holds the grid file \"canada.gsb\" under another name, but the module "
          "opens only \"NTV2_0.GSB\": rename it, or link it under that name (ln -s -- 'canada.gsb' "
          "'" +
              t.path + "/one_other" + ODD_NAME_QUOTED + "/NTV2_0.GSB').",
          "Under the name \"NTV2_0.GSB\" the module would load \"canada.gsb\"."},
         {"notes.txt"},
         false},
        {"other names",
         several,
         {"The directory holds .gsb files \"a.gsb\", \"b.GSB\" under other names, but the module "
          "opens only \"NTV2_0.GSB\": rename the NAD27 to NAD83 grid, or link it under that name "
          "(ln -s -- NAME '" +
              several + "/NTV2_0.GSB').",
          "Under the name \"NTV2_0.GSB\" the module would still refuse \"a.gsb\": SYSTEM_F (the "
          "source datum, record 5) is \"\" where the module needs \"NAD27\"; SYSTEM_T is \"\".",
          "Under the name \"NTV2_0.GSB\" the module would load \"b.GSB\"."},
         {},
         false},
        {"another case",
         lower,
         {"The directory holds \"ntv2_0.gsb\", but the module looks for the name exactly as "
          "\"NTV2_0.GSB\", in upper case: rename it (mv -- '" +
              t.path + "/lower" + ODD_NAME_QUOTED + "/ntv2_0.gsb' '" + t.path + "/lower" +
              ODD_NAME_QUOTED + "/NTV2_0.GSB').",
          "Under the name \"NTV2_0.GSB\" the module would load \"ntv2_0.gsb\"."},
         {},
         false},
        {"relative",
         relative,
         {"Warning: ZERNDATUM is a relative path: the host resolves it against its own working "
          "directory when dyn_nad_init runs, which need not be this one (checked from here, it "
          "leads to \"" +
              here() + "/" + relative + "/NTV2_0.GSB\"); set an absolute path.",
          "So dyn_nad_init will return 1 (success) and keep the file open until the last "
          "dyn_nad_close."},
         {},
         true},
        {"absolute", good_dir, {}, {"Warning", "relative"}, true},
    };
    for (const fix_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = run_tool({"check"}, "", {{"ZERNDATUM", c.zerndatum.c_str()}});
        EXPECT_EQ(r.status, c.loads ? 0 : 1) << r.out;
        const std::vector<std::string> lines = lines_of(r.out);
        auto at = lines.begin();
        for (const std::string& s : c.said) {
            // Searches from the last match onwards, which is what checks the order. After a miss,
            // at stays at the end, so every later sentence of the case is reported as well; the
            // first failure is the one to read.
            at = std::find(at, lines.end(), s);
            EXPECT_NE(at, lines.end()) << "not said, or not in this order: " << s << "\n" << r.out;
        }
        for (const std::string& s : c.unsaid)
            EXPECT_FALSE(contains(r.out, s)) << s << "\n" << r.out;
        EXPECT_EQ(module_session(c.zerndatum.c_str()).ok, c.loads);
    }

    // The commands advised run as they are in a shell, whatever the directory
    // is named; the module then loads the grid.
    for (const auto& [dir, before] :
         {std::pair{one_other, std::string("link it under that name (")},
          std::pair{lower, std::string("rename it (")}}) {
        SCOPED_TRACE(before);
        // The grid lies under the wrong name at this point, so check fails and prints the command.
        // For the link, the target is the bare name canada.gsb: a symbolic link is resolved from
        // its own directory, so it works wherever the shell runs.
        const std::string command =
            advice_in(run_tool({"check", "--grid-dir", dir}).out, before, ").");
        ASSERT_FALSE(command.empty());
        const run_result r = run_in_shell(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        // The second check is the real proof: a command could succeed and still leave the grid
        // where the module does not look.
        EXPECT_EQ(run_tool({"check", "--grid-dir", dir}).status, 0) << command;
    }

    // --grid-dir is named for what it is.
    const run_result g = run_tool({"check", "--grid-dir", relative});
    EXPECT_TRUE(contains(g.out, "Warning: --grid-dir is a relative path")) << g.out;
    const run_result f = run_tool({"check", "--grid-dir", named});
    EXPECT_TRUE(contains(f.out, "--grid-dir names the file \"" + named + "\" itself")) << f.out;
}

// ------------------------------------------------ the reason for a refusal --

// What every command says of a grid file the module refuses: check says the
// reason as its third line, info shows it (and fails for a malformed file),
// forward fails with it. `datums`: a refused datum pair, which info shows in
// full and exits 0 for. `module`: ask the module too (a FIFO would make its
// open wait for a writer until the platform layer refuses it).
void expect_refused(const std::string& dir, const std::string& reason, bool datums,
                    bool module = true) {
    const std::string path = dir + "/NTV2_0.GSB";
    const run_result c = run_tool({"check", "--grid-dir", dir});
    EXPECT_EQ(c.status, 1) << c.out;
    const std::vector<std::string> said = lines_of(c.out);
    // The lines are indexed below, so a shorter answer must stop here. The ASSERT leaves only this
    // helper, not the test that called it, so a caller's loop goes on with its next file.
    ASSERT_GE(said.size(), 4u) << c.out;
    EXPECT_EQ(said[2], reason);
    EXPECT_EQ(said.back(),
              "So dyn_nad_init will return 0 (failure), and every point will be left unchanged.");

    const run_result i = run_tool({"info", path});
    if (datums) {
        EXPECT_EQ(i.status, 0) << i.err;
        EXPECT_TRUE(contains(i.out, "Module    dyn_nad_init refuses this file as NTV2_0.GSB: " +
                                        reason + "\n"))
            << i.out;
    } else {
        EXPECT_EQ(i.status, 1);
        // There are two shapes of error. A file that is read but malformed gets its path and a
        // fixed phrase before the reason; for something that cannot be read as a file, such as a
        // socket or a missing path, the reason already names the path and stands alone. The shape
        // is taken from the output, and the whole line is then compared.
        const bool shown = contains(i.err, " is not a well-formed NTv2 file: ");
        EXPECT_EQ(i.err,
                  shown ? "quelmarn: " + path + " is not a well-formed NTv2 file: " + reason + "\n"
                        : "quelmarn: " + reason + "\n");
    }

    // forward gives the reason, then check's advice, in one line.
    const run_result f = run_tool({"forward", "--grid-dir", dir});
    EXPECT_EQ(f.status, 1);
    // rfind with position 0 tests for a prefix only. check's advice may follow the reason, and the
    // next check makes sure that it stays on the same line.
    EXPECT_EQ(f.err.rfind("quelmarn: cannot load " + path + ": " + reason, 0), 0u) << f.err;
    EXPECT_EQ(lines_of(f.err).size(), 1u) << f.err;

    if (module) {
        EXPECT_FALSE(module_session(dir.c_str()).ok) << "the module loads it";
    }
}

bool is_datum_reason(const std::string& reason) {
    // A refused datum pair is told by a sentence that begins with the record at fault, as in
    // "SYSTEM_F (the source datum, record 5) is ...". Only the beginning counts, because the other
    // record is named further on in the same sentence.
    return reason.rfind("SYSTEM_F (", 0) == 0 || reason.rfind("SYSTEM_T (", 0) == 0;
}

// A grid that forward cannot load is told in check's words, the fix with it:
// the file under another name and the command that links it.
TEST(ToolRefusal, ForwardSaysWhatCheckSays) {
    temp_dir t;
    const std::string dir = t.path + "/grids";
    mkdir(dir.c_str(), 0755);
    const std::vector<unsigned char> bytes = fixture::write(nested_grid());
    spit(dir + "/canada.gsb", std::string(bytes.begin(), bytes.end()));
    const run_result f = run_tool({"forward", "--grid-dir", dir});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "quelmarn: cannot load " + dir + "/NTV2_0.GSB: \"" + dir +
                         "/NTV2_0.GSB\" does not exist. The directory holds the grid file "
                         "\"canada.gsb\" under another name, but the module opens only "
                         "\"NTV2_0.GSB\": rename it, or link it under that name (ln -s -- "
                         "'canada.gsb' '" +
                         dir +
                         "/NTV2_0.GSB'). Under the name \"NTV2_0.GSB\" the module would load "
                         "\"canada.gsb\".\n");
}

// check's advice runs as printed when the names begin with '-' (a directory
// "-rf", a file "-x.gsb"): every advised command ends its options with --.
TEST(ToolCheck, AdviceForNamesThatLookLikeOptions) {
    temp_dir t;
    const std::string dir = t.path + "/-rf";
    mkdir(dir.c_str(), 0755);
    const std::vector<unsigned char> bytes = fixture::write(nested_grid());
    for (const char* name : {"-x.gsb", "ntv2_0.gsb"}) {
        SCOPED_TRACE(name);
        spit(dir + "/" + name, std::string(bytes.begin(), bytes.end()));
        // The arguments after the script become $0, the tool, and $1, the directory to change to.
        // Running from there lets the grid directory be given as the bare name -rf, and the =
        // keeps it joined to its option.
        const run_result c =
            fixture::run_program({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" check --grid-dir=-rf",
                                  QUELMARN_TOOL_PATH, t.path});
        // The file -x.gsb has another name altogether, so a link is advised; ntv2_0.gsb differs
        // only in case, so a rename is. The text up to -- is part of the search, which makes a
        // command without it fail here.
        const size_t open = c.out.find(std::string(name)[0] == '-' ? "(ln -s -- " : "(mv -- ");
        ASSERT_NE(open, std::string::npos) << c.out;
        // Takes what stands between the brackets: one is added to skip the opening one, and the
        // length leaves out both. "(mv -- a b)." gives "mv -- a b". The newline after the full
        // stop keeps the search from stopping at a ")." in the middle of a line.
        const std::string advice = c.out.substr(open + 1, c.out.find(").\n", open) - open - 1);
        const run_result done =
            fixture::run_program({"/bin/sh", "-c", "cd \"$0\" && " + advice, t.path});
        EXPECT_EQ(done.status, 0) << advice << ": " << done.err;
        EXPECT_EQ(run_tool({"check", "--grid-dir", dir}).status, 0) << advice;
        // Clears the directory for the next name, which must again find no NTV2_0.GSB. After the
        // rename the second unlink finds nothing to remove, so the results are not looked at.
        unlink((dir + "/NTV2_0.GSB").c_str());
        unlink((dir + "/" + name).c_str());
    }
}

// The numbers in the table follow from one rule: the next header begins at the record of this one
// + 11 + its GS_COUNT. TOP is at record 11 with 81 nodes, so the second header is at 103, byte 103
// x 16 = 1648. A count of 82 gives 104, 80 gives 102, -1 gives 21 and -1000 gives -978. The limit
// for NUM_FILE is the number of records divided by 11, rounded down: 288 gives 26.
TEST(ToolRefusal, EveryHostileFileForItsReason) {
    // The sentence for every refused file of the hostile table, by name.
    const std::map<std::string, std::string> reasons = {
        {"empty_file",
         "The overview header is cut short: the file is 0 bytes long, so record 0 "
         "(NUM_OREC, bytes 0 to 15) cannot be read."},
        {"gs_count_top_below_record_zero",
         "Sub-grid header 2 of 3 would begin at record -978, before the start of the file: "
         "the GS_COUNT of sub-grid 1 (\"TOP\") is -1000."},
        {"gs_count_top_int32_max",
         "Sub-grid header 2 of 3 would begin at record 2147483669 (byte 34359738704), past "
         "the end of the file (4608 bytes): the GS_COUNT of sub-grid 1 (\"TOP\") is "
         "2147483647."},
        {"gs_count_top_int32_min",
         "Sub-grid header 2 of 3 would begin at record -2147483626, before the start of "
         "the file: the GS_COUNT of sub-grid 1 (\"TOP\") is -2147483648."},
        {"gs_count_top_minus_one",
         "Sub-grid header 2 of 3 should begin at record 21 (byte 336) but the key there is "
         "\"GS_COUNT\" where \"SUB_NAME\" must stand: the GS_COUNT of sub-grid 1 (\"TOP\") "
         "is -1."},
        {"gs_count_top_one_over",
         "Sub-grid header 2 of 3 should begin at record 104 (byte 1664) but the key there "
         "is \"PARENT\" where \"SUB_NAME\" must stand: the GS_COUNT of sub-grid 1 "
         "(\"TOP\") is 82."},
        {"gs_count_top_one_short",
         "Sub-grid header 2 of 3 should begin at record 102 (byte 1632) but the key there "
         "is \"s\\xb5%?\\x9d\\x11\\xa5\\xbf\" where \"SUB_NAME\" must stand: the GS_COUNT "
         "of sub-grid 1 (\"TOP\") is 80."},
        {"num_file_beyond_file_size",
         "NUM_FILE (record 2) is 27, more sub-grid headers than the file's 288 records can "
         "hold (at most 26)."},
        {"num_file_int32_max",
         "NUM_FILE (record 2) is 2147483647, more sub-grid headers than the file's 288 "
         "records can hold (at most 26)."},
        {"num_file_int32_min",
         "NUM_FILE (record 2) is -2147483648, a negative number of sub-grids."},
        {"num_file_minus_one", "NUM_FILE (record 2) is -1, a negative number of sub-grids."},
        {"num_file_one_more_than_written",
         "Sub-grid header 4 of 4 should begin at record 287 (byte 4592) but the key there "
         "is \"END\" where \"SUB_NAME\" must stand: the GS_COUNT of sub-grid 3 (\"GRAND\") "
         "is 81."},
        {"num_orec_int32_max",
         "Sub-grid header 1 of 3 would begin at record 2147483647 (byte 34359738352), past "
         "the end of the file (4608 bytes): NUM_OREC is 2147483647 where NTv2 files "
         "have 11."},
        {"num_orec_int32_max_less_11",
         "Sub-grid header 1 of 3 would begin at record 2147483636 (byte 34359738176), past "
         "the end of the file (4608 bytes): NUM_OREC is 2147483636 where NTv2 files "
         "have 11."},
        {"num_orec_int32_min",
         "Sub-grid header 1 of 3 would begin at record -2147483648, before the start of "
         "the file: NUM_OREC is -2147483648 where NTv2 files have 11."},
        {"num_orec_minus_one",
         "Sub-grid header 1 of 3 would begin at record -1, before the start of the file: "
         "NUM_OREC is -1 where NTv2 files have 11."},
        {"num_orec_past_end",
         "Sub-grid header 1 of 3 would begin at record 288 (byte 4608), past the end of "
         "the file (4608 bytes): NUM_OREC is 288 where NTv2 files have 11."},
        {"num_orec_ten",
         "Sub-grid header 1 of 3 should begin at record 10 (byte 160) but the key there is "
         "\"MINOR_T\" where \"SUB_NAME\" must stand: NUM_OREC is 10 where NTv2 files "
         "have 11."},
        {"num_orec_twelve",
         "Sub-grid header 1 of 3 should begin at record 12 (byte 192) but the key there is "
         "\"PARENT\" where \"SUB_NAME\" must stand: NUM_OREC is 12 where NTv2 files "
         "have 11."},
        {"num_orec_zero",
         "Sub-grid header 1 of 3 should begin at record 0 (byte 0) but the key there is "
         "\"NUM_OREC\" where \"SUB_NAME\" must stand: NUM_OREC is 0 where NTv2 files "
         "have 11."},
        {"one_byte",
         "The overview header is cut short: the file is 1 bytes long, so record 0 "
         "(NUM_OREC, bytes 0 to 15) cannot be read."},
        {"one_record_less_one_byte",
         "The overview header is cut short: the file is 15 bytes long, so record 0 "
         "(NUM_OREC, bytes 0 to 15) cannot be read."},
        {"overview_only",
         "NUM_FILE (record 2) is 3, more sub-grid headers than the file's 11 records can "
         "hold (at most 1)."},
        {"sub_name_key_blank",
         "Sub-grid header 2 of 3 should begin at record 103 (byte 1648) but the key there "
         "is \"\" where \"SUB_NAME\" must stand: the GS_COUNT of sub-grid 1 (\"TOP\") is "
         "81."},
        {"sub_name_key_lower_case",
         "Sub-grid header 2 of 3 should begin at record 103 (byte 1648) but the key there "
         "is \"sub_name\" where \"SUB_NAME\" must stand: the GS_COUNT of sub-grid 1 "
         "(\"TOP\") is 81."},
        {"system_f_lower_case",
         "SYSTEM_F (the source datum, record 5) is \"nad27\" where the module needs "
         "\"NAD27\"; SYSTEM_T is \"NAD83\"."},
        {"system_t_one_letter_more",
         "SYSTEM_T (the target datum, record 6) is \"NAD83X\" where the module needs "
         "\"NAD83\"; SYSTEM_F is \"NAD27\"."},
        {"systems_swapped",
         "SYSTEM_F (the source datum, record 5) is \"NAD83\" where the module needs "
         "\"NAD27\"; SYSTEM_T is \"NAD27\"."},
    };
    temp_dir t;
    std::set<std::string> seen;
    for (const fixture::hostile_case& c : fixture::hostile_cases()) {
        SCOPED_TRACE(c.name);
        const std::string dir = grid_dir(t, c.name, c.bytes);
        const auto it = reasons.find(c.name);
        // A file the module loads must have no entry in the table, and check must promise success.
        // So a case that changes sides in the shared table fails here until the reasons are
        // brought up to date.
        if (c.loads) {
            EXPECT_EQ(it, reasons.end()) << "a reason for a file the module loads";
            const run_result r = run_tool({"check", "--grid-dir", dir});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(contains(r.out, "So dyn_nad_init will return 1 (success)")) << r.out;
            continue;
        }
        seen.insert(c.name);
        ASSERT_NE(it, reasons.end()) << "no reason written down for this refused file";
        expect_refused(dir, it->second, is_datum_reason(it->second));
    }
    // Each name in seen was also found in reasons, so equal sizes mean equal sets. A smaller seen
    // points to an entry whose case has been renamed, removed or is loaded by now.
    EXPECT_EQ(seen.size(), reasons.size()) << "a reason for a case the table no longer has";
}

// Files the file system already tells apart, and refusals the hostile table
// has no file for.
TEST(ToolRefusal, WhatIsNoGridFileOrCannotBeIndexed) {
    temp_dir t;
    auto dir_of = [&](const std::string& name) {
        const std::string dir = t.path + "/" + name;
        mkdir(dir.c_str(), 0755);
        return dir;
    };
    auto quoted = [](const std::string& dir) { return "\"" + dir + "/NTV2_0.GSB\""; };

    const std::string fifo = dir_of("fifo");
    ASSERT_EQ(mkfifo((fifo + "/NTV2_0.GSB").c_str(), 0644), 0);
    // The last argument keeps the module out of it, but the three commands still run on the FIFO
    // with no writer. They must find out what it is without an open that waits.
    expect_refused(fifo, quoted(fifo) + " is a FIFO (named pipe), not a grid file.", false, false);

    const std::string device = dir_of("device");
    // The link is followed, so what counts is the kind of its target, not that the entry is a
    // link.
    ASSERT_EQ(symlink("/dev/null", (device + "/NTV2_0.GSB").c_str()), 0);
    expect_refused(device, quoted(device) + " is a character device, not a grid file.", false);

    const std::string socket_dir = dir_of("socket");
    {
        const unique_fd s(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string at = socket_dir + "/NTV2_0.GSB";
        // sun_path is a small fixed array. Strictly less leaves room for the terminating zero that
        // the memcpy below copies along, so a long temporary directory fails here and does not
        // write past the array.
        ASSERT_LT(at.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, at.c_str(), at.size() + 1);
        // bind is what creates the entry in the file system. It stays there after the descriptor
        // is closed at the end of the block, so the tool meets a socket that nobody listens on.
        ASSERT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    }
    expect_refused(socket_dir, quoted(socket_dir) + " is a socket, not a grid file.", false);

    const std::string dangling = dir_of("dangling");
    ASSERT_EQ(symlink("nowhere", (dangling + "/NTV2_0.GSB").c_str()), 0);
    expect_refused(dangling, quoted(dangling) + " does not exist.", false);

    const std::string loop = dir_of("loop");
    // The link names itself, so following it never ends and the system gives up with ELOOP. Unlike
    // the dangling link above, this must be told as a failure to open and not as a missing file.
    ASSERT_EQ(symlink("NTV2_0.GSB", (loop + "/NTV2_0.GSB").c_str()), 0);
    expect_refused(loop, quoted(loop) + " cannot be opened: " + std::strerror(ELOOP) + ".", false);

    // A directory that is a regular file: the path through it does not exist,
    // though the "directory" does.
    const std::string plain = t.put("plain", fixture::write(nested_grid()));
    expect_refused(plain, quoted(plain) + " does not exist.", false);
    // "either" belongs to the sentence saying that the directory does not exist as well. Here that
    // would be untrue, since something with that name is there.
    EXPECT_FALSE(contains(run_tool({"check", "--grid-dir", plain}).out, "either"));

    // Root may read a file whatever its permission bits say, so the refusal would not happen and
    // the case has to be left out.
    if (geteuid() != 0) {
        const std::string locked = grid_dir(t, "locked", fixture::write(nested_grid()));
        ASSERT_EQ(chmod((locked + "/NTV2_0.GSB").c_str(), 0), 0);
        expect_refused(locked,
                       quoted(locked) + " exists but cannot be opened for reading: " +
                           std::strerror(EACCES) + ".",
                       false);
    }

    // NUM_FILE far beyond what the file holds, and a GS_COUNT of -11 that
    // places every header on the first: refused before any is read again.
    std::vector<unsigned char> looping = fixture::write(nested_grid());
    fixture::patch_int(looping, 2, 200000);
    // With -11 nodes the next header would be at 11 + 11 - 11 = 11, the first one again, where the
    // key SUB_NAME is right each time. Only the limit on NUM_FILE stops the walk: 1004 records
    // hold at most 91 headers of 11, far fewer than 200000.
    fixture::patch_int(looping, fixture::header_record(nested_grid(), 0) + 10, -11);
    expect_refused(grid_dir(t, "looping", looping),
                   "NUM_FILE (record 2) is 200000, more sub-grid headers than the file's 1004 "
                   "records can hold (at most 91).",
                   false);
}

TEST(ToolRefusal, HeaderBeyondTheRecordIndex) {
    // One sub-grid header at record 2^31 - 6 of a sparse file of 32 GiB: its
    // nodes would need record indices past 2^31 - 1.
    temp_dir t;
    const std::vector<unsigned char> good = fixture::write(nested_grid());
    // Record 2147483642 itself still fits in 32 bits, but the 11 records of a header that starts
    // there end at 2147483652, past 2147483647. The variable has 64 bits because the byte offset
    // at * 16 is about 34 billion.
    const int64_t at = 2147483647 - 5;
    // Keeps only the 11 records of the overview. NUM_OREC is then pointed at the distant header
    // and NUM_FILE set to 1, so that this header is the one thing to be found.
    std::vector<unsigned char> head(good.begin(), good.begin() + 11 * 16);
    fixture::patch_int(head, 0, static_cast<int32_t>(at));
    fixture::patch_int(head, 2, 1);
    const std::string dir = grid_dir(t, "far", head);
    const std::string path = dir + "/NTV2_0.GSB";
    {
        const unique_fd fd(open(path.c_str(), O_WRONLY));
        ASSERT_GE(fd.get(), 0);
        // Writes TOP's header, which begins right after the overview in the good file, far beyond
        // the end of this one. The gap becomes a hole that takes up no space where sparse files
        // are supported. The file is opened without truncation, so the overview stays.
        const ssize_t n = pwrite(fd.get(), good.data() + 11 * 16, 11 * 16, at * 16);
        ASSERT_EQ(n, 11 * 16);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes, so this compares the space really taken with 16 MiB.
    // More than that means that the file system filled the hole, and reading the file through the
    // commands below is then not worth the cost.
    if (static_cast<int64_t>(st.st_blocks) * 512 > (int64_t{1} << 24))
        GTEST_SKIP() << "the file system under " << t.path << " keeps no sparse files";
    expect_refused(dir,
                   "Sub-grid header 1 of 1 begins at record 2147483642, beyond the 32-bit record "
                   "range the engine indexes nodes with.",
                   false);
}

}  // namespace
}  // namespace tooltest
