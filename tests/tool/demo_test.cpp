// `quelmarn demo`: the demo grid it writes and the module it loads.
#include "tests/tool/tool_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tooltest {
namespace {

using json = nlohmann::json;

TEST(ToolDemo, WritesGridLoadsModuleAndPrintsTable) {
    temp_dir t;
    const std::string dir = t.path + "/demo/sub";  // made, parents too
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
    EXPECT_EQ(doc["overview"]["VERSION"], "DEMODATA");
    int deepest = 0;
    for (const json& s : doc["subgrids"]) deepest = std::max(deepest, s["depth"].get<int>());
    EXPECT_GE(deepest, 2);
    EXPECT_TRUE(doc["warnings"].empty()) << info.out;
    EXPECT_EQ(doc["module"]["loads"], true);

    // Its shifts are of the NAD27 -> NAD83 size: tens of metres, not more.
    module_session m(dir.c_str());
    ASSERT_TRUE(m.ok);
    double lon = -75.6972, lat = 45.4215;
    m.m.forward(m.handle, &lon, &lat);
    EXPECT_GT(std::fabs(lon + 75.6972), 1e-5);
    EXPECT_LT(std::fabs(lon + 75.6972), 2e-3);
    EXPECT_LT(std::fabs(lat - 45.4215), 5e-4);

    // Run again into the same directory: the demo grid is replaced.
    EXPECT_EQ(run_tool({"demo", dir}, "", {{"QUELMARN_MODULE", QUELMARN_MODULE_PATH}}).status, 0);
}

// The commands of the "Next:" lines run as they are in a shell, whatever the
// directory is named; the module's variable was set in the demo alone, so
// they name the directory.
TEST(ToolDemo, NextStepsRunInAShell) {
    temp_dir t;
    const std::string dir = t.path + "/demo $HOME `id` \"q\" it's";
    const run_result r = run_tool({"demo", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> next;
    for (const std::string& line : lines_of(r.out)) {
        if (line.rfind("Next: ", 0) == 0)
            next.push_back(line.substr(6));
        else if (!next.empty() && line.rfind("      ", 0) == 0)
            next.push_back(line.substr(6));
    }
    ASSERT_EQ(next.size(), 4u) << r.out;
    EXPECT_TRUE(contains(next[2], " check --grid-dir=")) << next[2];
    EXPECT_TRUE(contains(next[3], " forward --grid-dir=")) << next[3];
    for (const std::string& command : next) {
        SCOPED_TRACE(command);
        // In the temporary directory, where plot writes demo.svg.
        const run_result step =
            fixture::run_program({"/bin/sh", "-c", "cd \"$0\" && " + command, t.path});
        EXPECT_EQ(step.status, 0) << step.err;
    }
    EXPECT_EQ(fixture::read_file(t.path + "/demo.svg").empty(), false);
}

TEST(ToolDemo, FindsTheBuildTreeModuleByItself) {
    temp_dir t;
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
    const std::vector<unsigned char> before = fixture::read_file(dir + "/NTV2_0.GSB");
    expect_error(run_tool({"demo", dir}), "exists and is no demo grid");
    EXPECT_EQ(fixture::read_file(dir + "/NTV2_0.GSB"), before);
    // A write that fails half-way (a limit of 4096 bytes on the files it
    // writes, as on a full disk) leaves the demo grid there as it was.
    const std::string demo = t.path + "/demo";
    ASSERT_EQ(run_tool({"demo", demo}).status, 0);
    const std::vector<unsigned char> grid = fixture::read_file(demo + "/NTV2_0.GSB");
    const run_result limited = run_tool_with_file_limit({"demo", demo});
    EXPECT_EQ(limited.err, "quelmarn: cannot write " + demo + "/NTV2_0.GSB: File too large\n");
    EXPECT_EQ(fixture::read_file(demo + "/NTV2_0.GSB"), grid);
    EXPECT_EQ(fixture::run_program({"/bin/ls", "-A", demo}).out, "NTV2_0.GSB\n");
    // A directory that cannot be made.
    const std::string file = t.put("plain", {1, 2, 3});
    expect_error(run_tool({"demo", file + "/x"}), "cannot create the directory");
}

}  // namespace
}  // namespace tooltest
