// The point conversion entry points: the host's degrees to the engine's
// arc-seconds and back.
//
// Host point: longitude (degrees, positive east), latitude (degrees, positive
// north). Engine point: latitude (arc-seconds, positive north), longitude
// (arc-seconds, positive WEST). The sign of longitude turns here and nowhere
// else.
#include "ntv2/ntv2.h"
#include "plugin/conversion.h"
#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"

namespace {

// Multiplications only, both ways: the reciprocals are the doubles nearest to
// 1/3600 and -1/3600, and multiplying by them can differ from dividing by 3600
// in the last bit.
constexpr double DEG_TO_SEC = 3600.0;
constexpr double DEG_EAST_TO_SEC_WEST = -3600.0;
constexpr double SEC_TO_DEG = 1.0 / 3600.0;
constexpr double SEC_WEST_TO_DEG_EAST = -1.0 / 3600.0;

}  // namespace

int dyn_nad_shift_point(ntv2_grid* grid, dyn_nad_direction direction, double* lon,
                        double* lat) noexcept {
    if (grid == nullptr) return 1;
    double engine_lat = *lat * DEG_TO_SEC;
    double engine_lon = *lon * DEG_EAST_TO_SEC_WEST;
    const int status = direction == DYN_NAD_FORWARD
                           ? ntv2_forward(grid, &engine_lat, &engine_lon)
                           : ntv2_reverse(grid, &engine_lat, &engine_lon);
    if (status != 0) return 1;
    *lon = engine_lon * SEC_WEST_TO_DEG_EAST;
    *lat = engine_lat * SEC_TO_DEG;
    return 0;
}

// The host learns nothing from the result: the point is either replaced or
// left exactly as it was.
extern "C" int DYN_NAD_CALL dyn_nad_forward(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    dyn_nad_shift_point(shared_grid, DYN_NAD_FORWARD, lon, lat);
    return 1;
}

extern "C" int DYN_NAD_CALL dyn_nad_reverse(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    dyn_nad_shift_point(shared_grid, DYN_NAD_REVERSE, lon, lat);
    return 1;
}
