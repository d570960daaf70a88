// The host's degrees to the engine's arc-seconds and back, around one shift.
#include "ntv2/host_point.h"

#include <cmath>

host_point_kind host_point_kind_of(double lon_deg_east, double lat_deg) noexcept {
    if (!std::isfinite(lon_deg_east) || !std::isfinite(lat_deg)) return HOST_POINT_NOT_FINITE;
    if (lat_deg < -90.0 || lat_deg > 90.0) return HOST_POINT_LATITUDE_BEYOND_90;
    return HOST_POINT_VALID;
}

double wrap_longitude(double lon_deg_east) noexcept {
    if (!(lon_deg_east < -180.0 || lon_deg_east > 180.0) || !std::isfinite(lon_deg_east))
        return lon_deg_east;
    return std::remainder(lon_deg_east, 360.0);
}

int shift_host_point(const ntv2_grid* grid, ntv2_context* ctx, shift_direction direction,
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
