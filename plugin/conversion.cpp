// The point conversion entry points: the host's degrees to the engine's
// arc-seconds and back.
//
// Host point: longitude (degrees, positive east), latitude (degrees, positive
// north). Engine point: latitude (arc-seconds, positive north), longitude
// (arc-seconds, positive WEST); the sign of longitude turns in
// module_rules.h's lon_to_engine and lon_to_host.
#include "plugin/conversion.h"
#include "ntv2/ntv2.h"
#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"
#include "plugin/module_rules.h"

int shift_host_point(ntv2_grid* grid, shift_direction direction, double* lon,
                     double* lat) noexcept {
    if (grid == nullptr) return 1;
    double engine_lat = lat_to_engine(*lat);
    double engine_lon = lon_to_engine(*lon);
    const int status = direction == SHIFT_FORWARD ? ntv2_forward(grid, &engine_lat, &engine_lon)
                                                  : ntv2_reverse(grid, &engine_lat, &engine_lon);
    if (status != 0) return 1;
    *lon = lon_to_host(engine_lon);
    *lat = lat_to_host(engine_lat);
    return 0;
}

// The host learns nothing from the result: the point is either replaced or
// left exactly as it was.
extern "C" int DYN_NAD_CALL dyn_nad_forward(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    shift_host_point(shared_grid, SHIFT_FORWARD, lon, lat);
    return 1;
}

extern "C" int DYN_NAD_CALL dyn_nad_reverse(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    shift_host_point(shared_grid, SHIFT_REVERSE, lon, lat);
    return 1;
}
