// A small grid with the same shift at every node, so that the shifted point
// is known without running the engine: written as NTV2_0.GSB for the tests
// that load the module as a host does.
#pragma once

#include <string>

namespace constant_grid {

// One sub-grid over 40..50 degrees north, 70..80 degrees west, nodes every
// half degree.
constexpr double SOUTH_DEG = 40, NORTH_DEG = 50, EAST_DEG = 70, WEST_DEG = 80;

// The shift of every node, in arc-seconds as the file holds it: latitude
// positive north, longitude positive WEST. Both are exact in single
// precision, so the file holds them unrounded.
constexpr double LAT_SHIFT_SEC = 0.5;
constexpr double LON_SHIFT_SEC = 1.25;

// The same shift in the host's degrees: longitude positive east.
constexpr double LON_SHIFT_DEG_EAST = -LON_SHIFT_SEC / 3600.0;
constexpr double LAT_SHIFT_DEG = LAT_SHIFT_SEC / 3600.0;

// Writes dir/NTV2_0.GSB ("NAD27" to "NAD83") and returns its path, or ""
// when it cannot be written.
std::string write(const std::string& dir);

}  // namespace constant_grid
