// The host's degrees to the engine's arc-seconds and back, around one shift.
#include "ntv2/host_point.h"

// Works on local copies in engine units, so a failed shift never touches the caller's values; lon
// and lat must not be null.
int shift_host_point(const ntv2_grid* grid, ntv2_context* ctx, shift_direction direction,
                     double* lon, double* lat) noexcept {
    if (grid == nullptr || ctx == nullptr) return 1;
    double engine_lat = lat_to_engine(*lat);
    // A longitude of -75 degrees becomes 270000 arc-seconds.
    double engine_lon = lon_to_engine(*lon);
    // Any direction other than SHIFT_FORWARD runs the reverse shift.
    const int status = direction == SHIFT_FORWARD
                           ? ntv2_forward(grid, ctx, &engine_lat, &engine_lon)
                           : ntv2_reverse(grid, ctx, &engine_lat, &engine_lon);
    if (status != 0) return 1;
    *lon = lon_to_host(engine_lon);
    *lat = lat_to_host(engine_lat);
    return 0;
}
