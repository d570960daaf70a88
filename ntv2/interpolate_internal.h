// What the interpolation (interpolate.cpp) keeps outside a call: each grid's
// table of node layouts, a speed-up built at load, and a context's tie to
// the grid its node cache belongs to; and the search and the interpolation
// without their checks, for the shifts' passes.
#pragma once

#include "ntv2/ntv2.h"

struct ntv2_node_layout;

// Each sub-grid's node layout (nodes per row, the north bound in rows, and
// whether its increments allow interpolation), as ntv2_interpolate would
// work it out on every call; null when the table is empty or memory is
// short. It copies header values: built after the table is final.
ntv2_node_layout* ntv2_node_layouts_build(const ntv2_grid* grid) noexcept;

// Releases a layout table; null is ignored.
void ntv2_node_layouts_release(ntv2_node_layout* layouts) noexcept;

// Before a context serves `grid`: when it last served another grid, it
// forgets the caches it held for that one (the node cache is keyed by
// record index alone, the memo by sub-grid index, the cursor by slot). The
// last results (edge category, shift) stay, as after any call.
void ntv2_context_forget_caches(ntv2_context* ctx) noexcept;
inline void ntv2_context_meet(ntv2_context* ctx, const ntv2_grid* grid) noexcept {
    if (ctx->grid == grid) return;
    ntv2_context_forget_caches(ctx);
    ctx->grid = grid;
}

// ntv2_find_subgrid and ntv2_interpolate for a context that has met `grid`
// (ntv2_context_meet), neither null, and, for the interpolation, an `index`
// the search returned: the shifts check and meet once a point, then call
// these on every pass.
int ntv2_find_subgrid_met(const ntv2_grid* grid, ntv2_context* ctx, double lat,
                          double lon) noexcept;
int ntv2_interpolate_met(const ntv2_grid* grid, ntv2_context* ctx, double lat, double lon,
                         int index) noexcept;
