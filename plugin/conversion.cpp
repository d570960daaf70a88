// The point conversion entry points: the host's degrees to the engine's
// arc-seconds and back.
//
// Host point: longitude (degrees, positive east), latitude (degrees, positive
// north). Engine point: latitude (arc-seconds, positive north), longitude
// (arc-seconds, positive WEST); the sign of longitude turns in
// ntv2/host_point.h's lon_to_engine and lon_to_host.
#include "ntv2/host_point.h"
#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"

// The host learns nothing from the result: the point is either replaced or
// left exactly as it was.
extern "C" int DYN_NAD_CALL dyn_nad_forward(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    shift_host_point(shared_grid, &module_context, SHIFT_FORWARD, lon, lat);
    return 1;
}

extern "C" int DYN_NAD_CALL dyn_nad_reverse(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    shift_host_point(shared_grid, &module_context, SHIFT_REVERSE, lon, lat);
    return 1;
}
