// What the library tests share: two grids that differ by 1" of latitude
// shift at every node, written where the module finds them, their points,
// and the module's own results for them, for the bit-for-bit comparisons.
#pragma once

#include "testkit/fixture_grids.h"
#include "testkit/temp_dir.h"

#include <quelmarn/quelmarn.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace libtest {

// A point in degrees, longitude positive east, as the library takes it.
struct point {
    double lon, lat;
};

// Grid A, and grid B: A with 1" more latitude shift on every node.
struct grid_pair {
    fixture::temp_dir dir;
    std::string dir_a, dir_b;    // each holds its grid as NTV2_0.GSB
    std::string path_a, path_b;  // the files
    std::vector<unsigned char> bytes_a, bytes_b;
    fixture::grid_file file_a;  // A's records, for the points
    bool from_shared = false;   // A is the shared Canadian grid
};

// The pair over the nested fixture, or over the shared Canadian grid when
// `shared` and it is present.
void make_pair(grid_pair& g, bool shared);

// `n` points over A: the nested fixture's stream (nodes, bounds, just off
// them), random ones over and a little beyond the coverage, and a few that
// are no place at all (NaN, infinite, latitude beyond 90).
std::vector<point> points_over(const grid_pair& g, size_t n, uint64_t seed);

// The module's results for `points` with the grid in `dir`, forward then
// reverse, through its entry points as a host calls them (the module built
// beside the tests, loaded with dlopen; ZERNDATUM set to `dir`). Empty when
// the module cannot be loaded or refuses the grid (the test then fails).
struct module_results {
    std::vector<point> forward, reverse;
};
module_results through_module(const std::string& dir, const std::vector<point>& points);

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Owners of the library's handles.
using quelmarn::context_ptr;
using quelmarn::grid_ptr;

}  // namespace libtest
