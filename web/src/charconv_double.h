// STAND-IN for a C++ library without std::from_chars and std::to_chars of a
// double (Debian's Emscripten 3.1.6 has libc++ 14, which lacks both), which
// the tool's coordinate text calls. web/CMakeLists.txt includes it before
// every source of quelmarn_tool_core only when a test compile shows them
// missing. It gives the overloads the tool uses, with libstdc++'s results
// for every text (checked against g++ 12 by js/test/charconv.test.js):
//   from_chars: an optional '-', then "inf", "infinity" or "nan(chars)" in
//     any case, or digits with an optional point and exponent; no '+', no
//     blank, no hexadecimal. Correctly rounded (strtod of the C locale).
//     A finite text beyond the doubles, or one whose non-zero digits round
//     to 0, is result_out_of_range and leaves the value unchanged.
//   to_chars: fixed notation with `precision` decimals, the exact value
//     rounded to nearest (the C library's "%.*f").
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace std {

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
    const char* p = first;
    const bool negative = p != last && *p == '-';
    if (negative) ++p;
    auto word = [&](const char* w) {
        const size_t n = strlen(w);
        if (static_cast<size_t>(last - p) < n) return false;
        for (size_t i = 0; i < n; ++i)
            if ((p[i] | 0x20) != w[i]) return false;
        p += n;
        return true;
    };
    if (word("inf")) {
        word("inity");
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return {p, errc()};
    }
    if (word("nan")) {
        if (p != last && *p == '(') {
            const char* q = p + 1;
            while (q != last && (isalnum(static_cast<unsigned char>(*q)) || *q == '_')) ++q;
            if (q != last && *q == ')') p = q + 1;
        }
        value = negative ? -NAN : NAN;
        return {p, errc()};
    }
    bool digits = false, nonzero = false;
    auto run = [&] {
        for (; p != last && *p >= '0' && *p <= '9'; ++p) {
            digits = true;
            nonzero = nonzero || *p != '0';
        }
    };
    run();
    if (p != last && *p == '.') {
        ++p;
        run();
    }
    if (!digits) return {first, errc::invalid_argument};
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q != last && (*q == '+' || *q == '-')) ++q;
        if (q != last && *q >= '0' && *q <= '9') {
            while (q != last && *q >= '0' && *q <= '9') ++q;
            p = q;
        }
    }
    const string text(first, p);
    const double v = strtod(text.c_str(), nullptr);
    if (std::isinf(v) || (v == 0 && nonzero)) return {p, errc::result_out_of_range};
    value = v;
    return {p, errc()};
}

inline to_chars_result to_chars(char* first, char* last, double value, chars_format,
                                int precision) {
    char buf[400];
    const int n = snprintf(buf, sizeof buf, "%.*f", precision, value);
    if (n < 0 || n >= static_cast<int>(sizeof buf) || n > last - first)
        return {last, errc::value_too_large};
    memcpy(first, buf, static_cast<size_t>(n));
    return {first + n, errc()};
}

}  // namespace std
