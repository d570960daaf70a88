// The input of bench/tool_threads.sh: the shared Canadian grid with its datum
// names written in, as DIR/NTV2_0.GSB, and COUNT points of the benchmark's
// random workload on it (workloads.h) as DIR/points.txt, one "lon lat" line
// each (degrees, east and north, %.17g).
//   bench_tool_points SHARED_GRID DIR COUNT
#include "bench/workloads.h"
#include "plugin/module_rules.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_tool_points SHARED_GRID DIR COUNT\n");
        return 2;
    }
    const std::string dir = argv[2], grid = dir + GRID_PATH_SUFFIX, points = dir + "/points.txt";
    if (!bench::copy_with_datums(argv[1], grid)) {
        std::fprintf(stderr, "bench_tool_points: cannot copy %s to %s\n", argv[1], grid.c_str());
        return 1;
    }
    const std::vector<bench::point> pts =
        bench::make_points(grid, bench::workload::random, std::strtoull(argv[3], nullptr, 10),
                           20260105);
    std::FILE* f = std::fopen(points.c_str(), "wb");
    if (f == nullptr || pts.empty()) {
        std::fprintf(stderr, "bench_tool_points: cannot write %s\n", points.c_str());
        return 1;
    }
    for (const bench::point& p : pts) std::fprintf(f, "%.17g %.17g\n", p.lon, p.lat);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_tool_points: cannot write %s\n", points.c_str());
        return 1;
    }
    std::printf("%s\n", points.c_str());
    return 0;
}
