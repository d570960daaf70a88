// Module state shared by the host entry points and the unload hooks.
#pragma once

#include <cstdint>

struct ntv2_grid;
struct ntv2_context;

// References taken by dyn_nad_init and not yet given back; below 0 when the
// host has given back more than it took.
extern int32_t ref_count;

// The one loaded grid of the process, or null.
extern ntv2_grid* shared_grid;

// What the module's conversions leave for the next (the node cache, the
// search memo, the last shift): one for the module, whose entry points are
// called from one thread at a time. Emptied when the grid is released.
extern ntv2_context module_context;

// What the process detach does: releases the grid whatever the count, which
// ends at 0. Safe to call any number of times.
void module_detach() noexcept;
