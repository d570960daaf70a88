// What the interpolation (interpolate.cpp) keeps outside a call: each grid's
// table of node layouts, a speed-up built at load, and the module-wide node
// cache.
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

// Empties the module-wide node cache (the last cell's four nodes, keyed by
// the record index of its corner A alone).
void ntv2_clear_node_cache() noexcept;
