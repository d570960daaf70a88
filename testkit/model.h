// A second, independent implementation of the shift, for checking the engine
// bit for bit. It works on the fixture description in memory (nodes in a
// vector per sub-grid), searches recursively, has no node cache and reads no
// file, but keeps the engine's fixed order of every floating-point step.
//
// Most of what it does is the published format's rule: the descent by parent
// names agreeing on 6 characters, exact bounds and edge categories, node
// indices with the 1e-12 allowance, the corners copied on the north and west
// bounds, the bilinear steps and the four passes of the inverse. Where those
// rules leave a case open, the model mirrors the ENGINE's own decisions, and
// a change of them must change both:
//   - a descent that has not ended after num_file + 1 levels (names that
//     lead round in a circle) fails, as no sub-grid found (find);
//   - a point within the allowance below the north bound, or east of the
//     west bound, lies in the last node row (column): it takes the missing
//     corners as a point on that bound does, and the last row comes from
//     the bounds, as the last column does (shift_at);
//   - a sub-grid whose increments are not positive and finite, or whose
//     point's row, column or column count has no 32-bit index, cannot be
//     interpolated (shift_at);
//   - a corner outside the sub-grid's own GS_COUNT node records fails
//     rather than being read from the records after them (shift_at);
//   - a cell whose corner A's record number + 1 passes 2^31 - 1 (the node
//     cache's key) fails (shift_at).
//
// Units as in the engine: arc-seconds, latitude positive north, longitude
// positive west; the host functions take degrees, longitude positive east.
#pragma once

#include "testkit/fixture_grids.h"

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
