// The grid of the Windows stage's host program (tests/windows/host.c): three
// sub-grids over southern Quebec and Ontario, where the real Canadian grid
// has coverage too, so that the host's points serve both. CANADA and EAST
// are top-level grids that share the meridian 70 W; QUEBEC is a denser child
// inside CANADA.
//
// Node shifts are integers over 1024 arc-seconds, so every value is exact in
// single precision and no platform's float arithmetic can change it:
// latitude shift 0.2" to 1.0", longitude shift (positive west) -2.9" to -1.0".
#pragma once

#include "writer/ntv2_write.h"

namespace host_grid {

ntv2_write::grid_file grid();

}  // namespace host_grid
