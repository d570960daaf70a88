// Laying out several arrays in one allocation (the block cache's record, the
// search index): each array begins at an offset rounded up to its alignment.
#pragma once

#include <cstddef>

// `n` rounded up to a multiple of `a` (a power of 2 or not).
constexpr size_t ntv2_align_up(size_t n, size_t a) { return (n + a - 1) / a * a; }
