/*
 * Writes a one-subgrid NTv2 file in which every node holds the same shift, so tests can expect
 * that shift at any covered point.
 */
#include "tests/install/constant_grid.h"

#include "tests/support/ntv2_writer.h"

#include <fstream>

namespace constant_grid {

std::string write(const std::string& dir) {
    fixture::grid_file g;
    fixture::subgrid s =
        fixture::make_subgrid_deg("CONSTANT", "NONE", SOUTH_DEG, NORTH_DEG, EAST_DEG, WEST_DEG, 0.5);
    fixture::fill_nodes(s, [](int, int) -> std::array<float, 2> {
        return {static_cast<float>(LAT_SHIFT_SEC), static_cast<float>(LON_SHIFT_SEC)};
    });
    g.subgrids.push_back(s);
    const std::vector<unsigned char> bytes = fixture::write(g);
    const std::string path = dir + "/NTV2_0.GSB";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered bytes before the stream is tested, so a failed open, write or flush
    // returns the empty string callers check for.
    out.close();
    return out ? path : std::string();
}

}  // namespace constant_grid
