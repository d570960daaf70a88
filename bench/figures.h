// What the benchmark's tables print and measure with: a figure in a format,
// "n/a" when it is not one, and the C heap in use.
#pragma once

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace bench {

// `v` printed with the printf format `f`; "n/a" when not finite.
inline std::string fmt(const char* f, double v) {
    if (!std::isfinite(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Bytes of the C heap in use, in every arena (small blocks and mapped large
// ones).
inline size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace bench
