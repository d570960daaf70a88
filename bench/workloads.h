// Grids and point sets shared by the benchmark and the exactness check.
//
// Points are host points: longitude in degrees, positive east, then latitude
// in degrees, positive north, as the module's entry points take them. Every
// set comes from a fixed seed, so two runs (and two programs) see the same
// points in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct point {
    double lon;  // degrees, positive east
    double lat;  // degrees, positive north
};

// One grid as the benchmark uses it: a copy of the file, with its datum
// names set to "NAD27" and "NAD83", as NTV2_0.GSB in a directory of its own
// (the module's ZERNDATUM), and the same copy for PROJ.
struct prepared_grid {
    std::string name;  // short label, e.g. "CHENYX06"
    std::string dir;   // directory holding NTV2_0.GSB
    std::string file;  // dir + "/NTV2_0.GSB"
    int32_t num_file = 0;
    int64_t bytes = 0;
};

// The grids of the comparison, in table order: BETA2007, CHENYX06, the
// downsampled Canadian grid and the generated national grid, each when its
// source file exists. Files go below `work_dir`, which must exist.
std::vector<prepared_grid> prepare_grids(const std::string& work_dir);

// Writes the generated national-scale grid (120 sub-grids nested on three
// levels) to `path`.
void write_national_grid(const std::string& path);

// Files of `count` small sub-grids for the load time against the number of
// sub-grids: tiles of 6' x 6' with 2 x 2 nodes (15 records each with their
// header), all at the top level, in rows of up to 1,000 tiles from 40 N,
// 50 W westwards. One for each count of TILED_COUNTS, named "tilesN", as
// prepare_grids prepares them (num_file and bytes set).
constexpr int32_t TILED_COUNTS[] = {10, 1000, 10000, 100000};
void write_tiled_grid(const std::string& path, int32_t count);
std::vector<prepared_grid> prepare_tiled_grids(const std::string& work_dir);

// Copies `from` to `to` with SYSTEM_F "NAD27" and SYSTEM_T "NAD83".
bool copy_with_datums(const std::string& from, const std::string& to);

enum class workload {
    random,
    track,
    cell,
    edges
};
const char* workload_name(workload w);

// `count` points of workload `w` on the grid file at `file`, from `seed`.
//   random: uniform over the top-level sub-grids, one cell inside their bounds
//   track:  ~50 m steps along random polylines of 1 to 5 km legs
//   cell:   uniform in one cell of the deepest sub-grid
//   edges:  points on and next to node lines, bounds and corners of every
//           sub-grid, and a few outside (for the exactness check)
std::vector<point> make_points(const std::string& file, workload w, size_t count, uint64_t seed);

}  // namespace bench
