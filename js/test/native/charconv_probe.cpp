// Prints what std::from_chars and std::to_chars make of a fixed set of texts
// and doubles, one line each: built with g++ (libstdc++) and with em++ with
// web/src/charconv_double.h, the two outputs must be the same
// (js/test/charconv.test.js).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Every draw advances this one state, so adding, removing or moving a call to next() changes all
// the random cases after it.
uint64_t state = 0x9e3779b97f4a7c15u;
uint64_t next() {  // splitmix64: the same sequence with every library
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// The libraries number errc apart (errno values): by name.
const char* name(std::errc e) {
    return e == std::errc()                      ? "ok"
           : e == std::errc::result_out_of_range ? "out_of_range"
           : e == std::errc::invalid_argument    ? "invalid"
           : e == std::errc::value_too_large     ? "too_large"
                                                 : "other";
}

// The double is printed as its bits, which shows a last-place difference, the sign of a zero and
// the kind of NaN. `used` counts the characters taken: 2 for "12,5".
void parse(const std::string& text) {
    // A value no text here stands for: from_chars leaves `v` alone when it fails, and these bits
    // in the output show that it did.
    double v = 12345.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::printf("from %s ec=%s used=%d bits=%016llx\n", text.c_str(), name(r.ec),
                static_cast<int>(r.ptr - text.data()), static_cast<unsigned long long>(bits));
}

// 400 bytes hold the longest text asked for: a sign, 309 digits, a point and 17 decimals make 328.
// to_chars writes no NUL, so the length goes to printf with the text.
void format(double v, int precision) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    std::printf("to %d %.*s ec=%s\n", precision, static_cast<int>(r.ptr - buf), buf, name(r.ec));
}

}  // namespace

int main() {
    // The two 2.47e-324 texts lie just below and just above half the smallest subnormal, so they
    // round to zero and to that subnormal. The two near 1.797e308 stand likewise on either side of
    // the point where rounding overflows. Others test where parsing stops, or a leading plus or
    // blank, which from_chars does not take.
    const char* texts[] = {"1e-400",
                           "4e-320",
                           "2.4703282292062327e-324",
                           "2.4703282292062328e-324",
                           "1e400",
                           "-1e400",
                           "1.7976931348623157e308",
                           "1.7976931348623159e308",
                           "-0",
                           "0",
                           "0.0e10",
                           "nan",
                           "nan(abc)",
                           "nan(",
                           "nan()",
                           "NaN",
                           "-nan",
                           "inf",
                           "-Infinity",
                           "infinity",
                           "infx",
                           "infinit",
                           "+1",
                           " 1",
                           "1.",
                           ".5",
                           ".",
                           "-.5",
                           "-",
                           "",
                           "1e",
                           "1e+",
                           "1e-",
                           "1e+5x",
                           "0x10",
                           "00012.50",
                           "1E5",
                           "1.5e-3abc",
                           "1d5",
                           "12,5",
                           "45d25'17\"N",
                           "123456789012345678901234567890",
                           "0.1e-5000",
                           "1e-5000",
                           "0.000000000000000000000000000000000000000001e-290",
                           "-75.6972"};
    for (const char* t : texts) parse(t);
    for (int i = 0; i < 20000; ++i) {
        // Any 64 bits serve as a double, so subnormals, infinities and NaNs turn up as well.
        uint64_t b = next();
        double v;
        std::memcpy(&v, &b, sizeof v);
        char buf[64];
        // 17 digits name each finite double uniquely, so parse should give back the bits of `b`.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        parse(buf);
        // Degrees as people write them: up to 3 digits, a point, up to 20.
        std::string t = (b & 1) ? "-" : "";
        // One draw to a statement: with two in one argument list, the compilers could take them in
        // different orders and the outputs would part.
        t += std::to_string(next() % 1000);
        t += '.';
        // The length is drawn once, from 0 to 20; at 0 the text ends in its point, as in "123.".
        for (int k = static_cast<int>(next() % 21); k > 0; --k)
            t += static_cast<char>('0' + next() % 10);
        parse(t);
        // From -360 to 360 in steps of 1e-9. The cast to signed comes before the subtraction,
        // which would wrap below zero in unsigned arithmetic.
        const double degrees =
            static_cast<double>(static_cast<int64_t>(next() % 720000000001u) - 360000000000) / 1e9;
        format(degrees, static_cast<int>(next() % 18));
        // False for NaN alone; infinities are formatted.
        if (v == v) format(v, static_cast<int>(next() % 18));
    }
    // Among these are ties exact in binary, such as 2.5 at precision 0 and 0.125 at 2, where the
    // rounding rule alone decides the last digit.
    for (double v : {0.5, 1.5, 2.5, -0.0, 1e300, 0.000000000049999999, 1e-320, 5e-10, 0.125})
        for (int p : {0, 1, 2, 3, 9, 17}) format(v, p);
}
