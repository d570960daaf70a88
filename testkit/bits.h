// Doubles compared bit for bit, and written out with every bit shown.
#pragma once

#include <cstring>
#include <sstream>
#include <string>

namespace fixture {

// True when `a` and `b` hold the same 64 bits: 0 and -0 differ, and a NaN
// equals only a NaN of the same payload.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// `v` in hexadecimal floating point (std::hexfloat), so the last bit shows.
inline std::string hex(double v) {
    std::ostringstream o;
    o << std::hexfloat << v;
    return o.str();
}

}  // namespace fixture
