// What a host's point is, and the one step from it to the engine and back:
// shared by the module's entry points, the library, the tool and the
// bindings, so that all of them shift bit for bit alike.
//
// Host points are degrees, longitude positive EAST first, latitude positive
// north second; engine points are arc-seconds, latitude positive north
// first, longitude positive WEST second. The sign of longitude turns here.
#pragma once

#include "ntv2/ntv2.h"

#include <cmath>

// The datum pair the module serves (a grid's SYSTEM_F and SYSTEM_T), and the
// library's default.
constexpr char SOURCE_DATUM[] = "NAD27";
constexpr char TARGET_DATUM[] = "NAD83";

// Multiplications only, both ways: the reciprocals are the doubles nearest to
// 1/3600 and -1/3600, and multiplying by them can differ from dividing by
// 3600 in the last bit.
constexpr double DEG_TO_SEC = 3600.0;
constexpr double DEG_EAST_TO_SEC_WEST = -3600.0;
constexpr double SEC_TO_DEG = 1.0 / 3600.0;
constexpr double SEC_WEST_TO_DEG_EAST = -1.0 / 3600.0;

// Latitude: degrees north <-> arc-seconds north.
constexpr double lat_to_engine(double lat_deg) { return lat_deg * DEG_TO_SEC; }
constexpr double lat_to_host(double lat_sec) { return lat_sec * SEC_TO_DEG; }

// Longitude: degrees EAST <-> arc-seconds WEST.
constexpr double lon_to_engine(double lon_deg_east) { return lon_deg_east * DEG_EAST_TO_SEC_WEST; }
constexpr double lon_to_host(double lon_sec_west) { return lon_sec_west * SEC_WEST_TO_DEG_EAST; }

// What a host point is before any grid is asked: a point with a coordinate
// that is not finite, or a latitude beyond 90 degrees either way, lies
// nowhere on the earth.
enum host_point_kind {
    HOST_POINT_VALID,
    HOST_POINT_NOT_FINITE,
    HOST_POINT_LATITUDE_BEYOND_90
};
inline host_point_kind host_point_kind_of(double lon_deg_east, double lat_deg) noexcept {
    if (!std::isfinite(lon_deg_east) || !std::isfinite(lat_deg)) return HOST_POINT_NOT_FINITE;
    if (lat_deg < -90.0 || lat_deg > 90.0) return HOST_POINT_LATITUDE_BEYOND_90;
    return HOST_POINT_VALID;
}

// A longitude beyond +-180 degrees as its equivalent in [-180, 180]: the
// exact remainder of lon by 360 (IEEE remainder, so 540 gives -180 and -540
// gives 180). A longitude in [-180, 180] and one that is not finite come
// back as they are. (Inline, so that text layers take it without the
// engine.)
inline bool longitude_beyond_180(double lon_deg_east) noexcept {
    return lon_deg_east < -180.0 || lon_deg_east > 180.0;
}
inline double wrap_longitude(double lon_deg_east) noexcept {
    if (!longitude_beyond_180(lon_deg_east) || !std::isfinite(lon_deg_east)) return lon_deg_east;
    return std::remainder(lon_deg_east, 360.0);
}

enum shift_direction {
    SHIFT_FORWARD,
    SHIFT_REVERSE
};

// Shifts the host point (lon degrees positive east, lat degrees positive
// north) with `grid` and `ctx`. Returns 0 and replaces both values, or 1 and
// leaves them exactly as they were (no grid or context, outside the
// coverage, an unreadable node, a shift that is not finite).
// (Inline: it is the whole of the module's entry points, a few ns a point.)
inline int shift_host_point(const ntv2_grid* grid, ntv2_context* ctx, shift_direction direction,
                            double* lon, double* lat) noexcept {
    if (grid == nullptr || ctx == nullptr) return 1;
    double engine_lat = lat_to_engine(*lat);
    double engine_lon = lon_to_engine(*lon);
    const int status = direction == SHIFT_FORWARD
                           ? ntv2_forward(grid, ctx, &engine_lat, &engine_lon)
                           : ntv2_reverse(grid, ctx, &engine_lat, &engine_lon);
    if (status != 0) return 1;
    *lon = lon_to_host(engine_lon);
    *lat = lat_to_host(engine_lat);
    return 0;
}
