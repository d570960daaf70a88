// A generated NTv2 fixture of nested sub-grids for whole-range comparisons,
// and a deterministic stream of points over it.
//
// The sub-grids share bounds (siblings side by side and one above the other),
// nest to three levels, are listed out of nesting order, and mix spans that
// are whole multiples of the increment with spans that are not (so the last
// node row or column lies short of the bound). Node values are irregular and
// distinct, so every corner shows in the result.
#pragma once

#include "testkit/fixture_grids.h"

#include <cstdint>
#include <random>

namespace fixture {

grid_file nested_fixture_grid();

// Points in arc-seconds (latitude north, longitude west) spread over the
// sub-grids of `g`: uniform inside and a little beyond the bounds, on node
// lines and nodes, exactly on the bounds, and a few units in the last place
// off node lines and bounds.
struct point_stream {
    const grid_file& g;
    std::mt19937_64 rng;
    point_stream(const grid_file& grid, uint64_t seed) : g(grid), rng(seed) {}
    void next(double& lat, double& lon);

  private:
    double unit();  // uniform in [0, 1)
    double coordinate(double lo, double hi, double inc);
};

}  // namespace fixture
