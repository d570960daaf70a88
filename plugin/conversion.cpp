// The point conversion entry points: the host's degrees to the engine's
// arc-seconds and back.
//
// Host point: longitude (degrees, positive east), latitude (degrees, positive
// north). Engine point: latitude (arc-seconds, positive north), longitude
// (arc-seconds, positive WEST). The sign of longitude turns here and nowhere
// else.
#include "ntv2/ntv2.h"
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

using engine_shift = int (*)(ntv2_grid*, double*, double*) noexcept;

// Shifts the host point in place on success; leaves it untouched otherwise.
int convert(engine_shift shift, double* lon, double* lat) {
    if (shared_grid == nullptr) return 1;
    double engine_lat = *lat * DEG_TO_SEC;
    double engine_lon = *lon * DEG_EAST_TO_SEC_WEST;
    if (shift(shared_grid, &engine_lat, &engine_lon) == 0) {
        *lon = engine_lon * SEC_WEST_TO_DEG_EAST;
        *lat = engine_lat * SEC_TO_DEG;
    }
    return 1;
}

}  // namespace

extern "C" int DYN_NAD_CALL dyn_nad_forward(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    return convert(ntv2_forward, lon, lat);
}

extern "C" int DYN_NAD_CALL dyn_nad_reverse(void* /*handle: never read*/, double* lon,
                                            double* lat) noexcept {
    return convert(ntv2_reverse, lon, lat);
}
