/*
 * Builds the single sub-grid from the header's constants, converted from degrees to arc-seconds,
 * and writes it to disk.
 */
#include "testkit/constant_grid.h"

#include "writer/ntv2_write.h"

namespace constant_grid {

std::string write(const std::string& dir) {
    ntv2_write::subgrid s;
    s.name = "CONSTANT";
    s.s_lat = SOUTH_DEG * 3600, s.n_lat = NORTH_DEG * 3600;
    s.e_long = EAST_DEG * 3600, s.w_long = WEST_DEG * 3600;
    // Half a degree is 1800 arc-seconds; 10 degrees then take 21 nodes each way, both edges
    // included.
    s.lat_inc = s.long_inc = 0.5 * 3600;
    ntv2_write::fill_nodes(s, [](int, int) -> std::array<float, 2> {
        return {static_cast<float>(LAT_SHIFT_SEC), static_cast<float>(LON_SHIFT_SEC)};
    });
    ntv2_write::grid_file g;
    g.subgrids.push_back(s);
    const std::string path = dir + "/NTV2_0.GSB";
    return ntv2_write::to_file(g, path) ? path : std::string();
}

}  // namespace constant_grid
