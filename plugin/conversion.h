// Converting one host point with a given grid: shared by the module's entry
// points and the command-line tool, so that both shift bit for bit alike.
#pragma once

struct ntv2_grid;

enum shift_direction {
    SHIFT_FORWARD,
    SHIFT_REVERSE
};

// Shifts the host point (lon degrees positive east, lat degrees positive
// north) with `grid`. Returns 0 and replaces both values, or 1 and leaves
// them exactly as they were (no grid, outside the coverage, unreadable node).
int shift_host_point(ntv2_grid* grid, shift_direction direction, double* lon, double* lat) noexcept;
