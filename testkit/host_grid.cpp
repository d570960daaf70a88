/*
 * Builds the sub-grids from a table of bounds and integer formulas for the node shifts, so the
 * grid is the same on each call.
 */
#include "testkit/host_grid.h"

namespace host_grid {

namespace {

// Bounds in degrees (latitude north, longitude WEST positive) and spacing.
struct layout {
    const char* name;
    const char* parent;
    double s_lat, n_lat, e_long, w_long, inc;
};

// The position in this table enters the shift formulas as `grid`, so reordering the rows changes
// node values.
const layout LAYOUTS[] = {
    {"CANADA", "NONE", 44.0, 48.0, 70.0, 76.0, 0.5},
    {"QUEBEC", "CANADA", 45.0, 46.5, 72.0, 74.0, 0.125},
    {"EAST", "NONE", 44.0, 46.0, 66.0, 70.0, 0.25},
};

// The numerator runs from 200 to 999. Grid 1, row 2, column 3 gives 106 + 87 + 101 = 294, so
// 494/1024, about 0.482.
float lat_shift_of(int grid, int row, int col) {
    return static_cast<float>(200 + (row * 53 + col * 29 + grid * 101) % 800) / 1024.0f;
}
float lon_shift_of(int grid, int row, int col) {
    return static_cast<float>(-3000 + (row * 71 + col * 43 + grid * 707) % 2000) / 1024.0f;
}

}  // namespace

ntv2_write::grid_file grid() {
    ntv2_write::grid_file g;
    int k = 0;
    for (const layout& l : LAYOUTS) {
        ntv2_write::subgrid s;
        s.name = l.name;
        s.parent = l.parent;
        s.s_lat = l.s_lat * 3600.0, s.n_lat = l.n_lat * 3600.0;
        s.e_long = l.e_long * 3600.0, s.w_long = l.w_long * 3600.0;
        s.lat_inc = s.long_inc = l.inc * 3600.0;
        // CANADA spans 4 by 6 degrees at 0.5, which makes 9 rows of 13 nodes, stored row by row.
        const int rows = ntv2_write::rows_of(s), cols = ntv2_write::cols_of(s);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                s.nodes.push_back({lat_shift_of(k, r, c), lon_shift_of(k, r, c), 0.0f, 0.0f});
        g.subgrids.push_back(s);
        ++k;
    }
    return g;
}

}  // namespace host_grid
