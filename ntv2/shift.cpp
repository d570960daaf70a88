// The forward shift and its inverse, in engine coordinates (arc-seconds,
// latitude positive north, longitude positive west).
//
// The grid gives the shift S(Q) as a function of the source-datum point Q. The
// forward shift is P + S(P). The inverse is a fixed-point iteration with trial
// points T0 = P, T(k+1) = P - S(T(k)), and the result P - S(T3): exactly four
// passes, with no convergence test and no tolerance.
#include "ntv2/interpolate_internal.h"

namespace {

// Passes of the inverse iteration. Fixed: the result of every inverse shift
// depends on it to the last bit.
constexpr int INVERSE_PASSES = 4;

}  // namespace

int ntv2_forward(const ntv2_grid* grid, ntv2_context* ctx, double* lat, double* lon) noexcept {
    if (grid == nullptr || ctx == nullptr) return 1;
    ntv2_context_meet(ctx, grid);
    const int index = ntv2_find_subgrid_met(grid, ctx, *lat, *lon);
    if (index < 0) return 1;
    if (ntv2_interpolate_met(grid, ctx, *lat, *lon, index) != 0) return 1;
    // The result is not tested against any sub-grid: near the edge of the
    // coverage it may lie outside it.
    *lat = *lat + ctx->lat_shift;
    *lon = *lon + ctx->lon_shift;
    return 0;
}

int ntv2_reverse(const ntv2_grid* grid, ntv2_context* ctx, double* lat, double* lon) noexcept {
    if (grid == nullptr || ctx == nullptr) return 1;
    ntv2_context_meet(ctx, grid);
    const double lat_p = *lat;
    const double lon_p = *lon;

    // Pass 0 uses this search at P itself, with the edge category it records.
    int index = ntv2_find_subgrid_met(grid, ctx, lat_p, lon_p);
    if (index < 0) return 1;

    ctx->lat_shift = 0.0;
    ctx->lon_shift = 0.0;
    for (int pass = 0; pass < INVERSE_PASSES; ++pass) {
        const double trial_lat = lat_p - ctx->lat_shift;
        const double trial_lon = lon_p - ctx->lon_shift;
        if (pass > 0) {
            index = ntv2_find_subgrid_met(grid, ctx, trial_lat, trial_lon);
            if (index < 0) return 1;
        }
        if (ntv2_interpolate_met(grid, ctx, trial_lat, trial_lon, index) != 0) return 1;
    }
    *lat = lat_p - ctx->lat_shift;
    *lon = lon_p - ctx->lon_shift;
    return 0;
}
