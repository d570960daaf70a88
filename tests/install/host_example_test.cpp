// Runs the README's host example (docs/examples/host.c, compiled against the
// installed header) on the installed module, as a newcomer would run it.
#include "tests/support/constant_grid.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct run_result {
    int status;          // exit status, or -1 when it did not exit
    std::string output;  // stdout and stderr together
};

// Runs the example through the shell: `env` sets or clears ZERNDATUM.
run_result run_host(const std::string& env, const std::string& args) {
    const std::string command =
        "env " + env + " '" QUELMARN_HOST_EXAMPLE "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int raw = pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

const std::string module_arg = "'" QUELMARN_INSTALLED_MODULE "'";

TEST(HostExample, ShiftsThePointForwardAndBack) {
    struct row {
        const char* args;     // after the module path
        double lon, lat;      // the point given, degrees east and north
        bool inside;          // whether the grid covers it
        const char* what;
    };
    const row rows[] = {
        {"", -75.0, 45.0, true, "the example's own point"},
        {"-72.25 41.5", -72.25, 41.5, true, "a point from the command line"},
        {"-100 45", -100.0, 45.0, false, "a point outside the grid: printed unchanged"},
    };
    fixture::temp_dir grid_dir;
    ASSERT_FALSE(constant_grid::write(grid_dir.path).empty());
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const run_result res =
            run_host("ZERNDATUM='" + grid_dir.path + "'", module_arg + " " + r.args);
        ASSERT_EQ(res.status, 0) << res.output;
        double lon83 = 0, lat83 = 0, lon27 = 0, lat27 = 0;
        ASSERT_EQ(std::sscanf(res.output.c_str(), "NAD83 %lf %lf NAD27 %lf %lf", &lon83, &lat83,
                              &lon27, &lat27),
                  4)
            << res.output;
        // Nine decimals printed: within 5e-10 degrees of the exact values.
        const double dlon = r.inside ? constant_grid::LON_SHIFT_DEG_EAST : 0;
        const double dlat = r.inside ? constant_grid::LAT_SHIFT_DEG : 0;
        EXPECT_NEAR(lon83, r.lon + dlon, 1e-9);
        EXPECT_NEAR(lat83, r.lat + dlat, 1e-9);
        EXPECT_NEAR(lon27, r.lon, 1e-9);
        EXPECT_NEAR(lat27, r.lat, 1e-9);
    }
}

TEST(HostExample, FailsWithAMessageWhenTheModuleOrGridIsMissing) {
    fixture::temp_dir empty_dir;
    struct row {
        std::string env, args;
        const char* message;
        const char* what;
    };
    const row rows[] = {
        {"-u ZERNDATUM", module_arg, "ZERNDATUM", "ZERNDATUM not set"},
        {"ZERNDATUM='" + empty_dir.path + "'", module_arg, "NTV2_0.GSB", "no grid file there"},
        {"ZERNDATUM='" + empty_dir.path + "'", "'" + empty_dir.path + "/quelmarn.so'", "usage",
         "no module at the path"},
        {"ZERNDATUM='" + empty_dir.path + "'", "", "usage", "no module path given"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const run_result res = run_host(r.env, r.args);
        EXPECT_EQ(res.status, 1) << res.output;
        EXPECT_NE(res.output.find(r.message), std::string::npos) << res.output;
    }
}

}  // namespace
