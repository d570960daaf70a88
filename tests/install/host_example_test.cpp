// Runs the README's host example (docs/examples/host.c, compiled against the
// installed header) on the installed module, as a newcomer would run it.
#include "testkit/child_process.h"
#include "testkit/constant_grid.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct run_result {
    int status;          // exit status, or -1 when it did not exit
    std::string out;     // stdout
    std::string output;  // stdout, then stderr
};

// Runs the example with `args`, ZERNDATUM set to `zerndatum` (unset for
// null).
run_result run_host(const char* zerndatum, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUELMARN_HOST_EXAMPLE};
    argv.insert(argv.end(), args.begin(), args.end());
    fixture::program_options options;
    options.env = {{"ZERNDATUM", zerndatum}};
    const fixture::program_result r = fixture::run_program(argv, options);
    return {r.status, r.out, r.out + r.err};
}

const std::string module_arg = QUELMARN_INSTALLED_MODULE;

TEST(HostExample, ShiftsThePointForwardAndBack) {
    struct row {
        std::vector<std::string> args;  // after the module path
        double lon, lat;                // the point given, degrees east and north
        bool inside;                    // whether the grid covers it
        const char* what;
    };
    const row rows[] = {
        {{}, -75.0, 45.0, true, "the example's own point"},
        {{"-72.25", "41.5"}, -72.25, 41.5, true, "a point from the command line"},
        {{"-100", "45"}, -100.0, 45.0, false, "a point outside the grid: printed unchanged"},
    };
    fixture::temp_dir grid_dir;
    ASSERT_FALSE(constant_grid::write(grid_dir.path).empty());
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = {module_arg};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result res = run_host(grid_dir.path.c_str(), args);
        ASSERT_EQ(res.status, 0) << res.output;
        double lon83 = 0, lat83 = 0, lon27 = 0, lat27 = 0;
        ASSERT_EQ(std::sscanf(res.out.c_str(), "NAD83 %lf %lf NAD27 %lf %lf", &lon83, &lat83,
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
    const char* const empty = empty_dir.path.c_str();
    struct row {
        const char* zerndatum;  // null: unset
        std::vector<std::string> args;
        const char* message;
        const char* what;
    };
    const row rows[] = {
        {nullptr, {module_arg}, "ZERNDATUM", "ZERNDATUM not set"},
        {empty, {module_arg}, "NTV2_0.GSB", "no grid file there"},
        {empty, {empty_dir.path + "/quelmarn.so"}, "usage", "no module at the path"},
        {empty, {}, "usage", "no module path given"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const run_result res = run_host(r.zerndatum, r.args);
        EXPECT_EQ(res.status, 1) << res.output;
        EXPECT_NE(res.output.find(r.message), std::string::npos) << res.output;
    }
}

}  // namespace
