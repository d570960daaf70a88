// Lengths on the ellipsoid, for reporting shifts in metres.
#pragma once

#include <cmath>

namespace tool {

// A small shift of (dlat, dlon) degrees at latitude `lat` degrees, in metres
// east and north, on the GRS80 ellipsoid of NAD83: the meridian and the prime
// vertical radii of curvature there, with the longitude part shortened by
// cos(lat). Good to a part in a million for shifts of some hundred metres.
inline void shift_east_north(double lat, double dlat, double dlon, double& east, double& north) {
    constexpr double a = 6378137.0;            // semi-major axis, metres
    constexpr double f = 1.0 / 298.257222101;  // flattening
    constexpr double e2 = f * (2.0 - f);
    const double rad = std::acos(-1.0) / 180.0;
    const double s = std::sin(lat * rad);
    const double w = 1.0 - e2 * s * s;
    const double m = a * (1.0 - e2) / (w * std::sqrt(w));  // meridian radius
    const double n = a / std::sqrt(w);                     // prime vertical radius
    north = dlat * rad * m;
    east = dlon * rad * n * std::cos(lat * rad);
}

// Its length in metres.
inline double shift_metres(double lat, double dlat, double dlon) {
    double east = 0, north = 0;
    shift_east_north(lat, dlat, dlon, east, north);
    return std::hypot(north, east);
}

}  // namespace tool
