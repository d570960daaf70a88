// Doubles in decimal for the grid report, exactly and the same whatever the
// locale (a host may have set one with a decimal comma): digits worked out
// here, without printf or strtod (decimal_text.cpp).
#pragma once

#include <string>

namespace report {

// A finite double as significant decimal digits: the value is
// 0.d1d2d3... x 10^(exponent + 1), that is d1.d2d3... x 10^exponent.
struct decimal_digits {
    bool negative = false;
    std::string digits;  // at least one; "0" for zero
    int exponent = 0;
};

// The fewest digits (up to 17) that read back as `v`, the nearest such;
// trailing zeros dropped. `v` is finite.
decimal_digits shortest_digits(double v);

// `v` as printf's "%g" writes it in the C locale: 6 significant digits, in
// plain or exponent form, trailing zeros dropped; "nan", "-inf" and so on.
std::string general_text(double v);

}  // namespace report
