// A second, independent implementation of the shift, for checking the engine
// bit for bit. It works on the fixture description in memory (nodes in a
// vector per sub-grid), searches recursively, has no node cache and reads no
// file, but keeps the engine's fixed order of every floating-point step.
//
// Units as in the engine: arc-seconds, latitude positive north, longitude
// positive west; the host functions take degrees, longitude positive east.
#pragma once

#include "tests/support/fixture_grids.h"

namespace model {

struct found {
    int index;  // position in the file's sub-grid list, or -1
    int edge;   // 0 inside, 1 north bound, 2 west bound, 3 north-west corner
};

// The densest sub-grid holding (lat, lon), as the descent by parent names
// chooses it. `edge` is meaningful only when index >= 0.
found find(const fixture::grid_file& g, double lat, double lon);

// The shift at (lat, lon) in sub-grid `index` for a point of category `edge`.
// Returns false when the cell cannot be interpolated (unusable increments,
// indices beyond 32 bits, a corner beyond the sub-grid's nodes).
bool shift_at(const fixture::grid_file& g, int index, int edge, double lat, double lon,
              double& dlat, double& dlon);

// Forward and inverse shift; the point is replaced only on success.
bool forward(const fixture::grid_file& g, double& lat, double& lon);
bool reverse(const fixture::grid_file& g, double& lat, double& lon, int passes = 4);

// The host's view: degrees, longitude positive east first.
bool host_forward(const fixture::grid_file& g, double& lon_deg, double& lat_deg);
bool host_reverse(const fixture::grid_file& g, double& lon_deg, double& lat_deg);

}  // namespace model
