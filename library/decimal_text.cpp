// Doubles in decimal, exactly and without the C library: the value and the
// halfway points to its neighbours as fractions of big integers, scaled by
// powers of ten until each digit is an integer quotient (the free-format
// method of Steele and White, as Burger and Dybvig put it). Nothing here
// reads the locale, and nothing needs printf or strtod, which a small build
// (WebAssembly) would otherwise carry for this alone.
#include "library/decimal_text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace report {

namespace {

// A non-negative integer of up to 1280 bits, enough for any double scaled as
// below (at most 2^1134 or so).
class big {
  public:
    explicit big(uint64_t v = 0) {
        limb_[0] = static_cast<uint32_t>(v);
        limb_[1] = static_cast<uint32_t>(v >> 32);
        size_ = limb_[1] != 0 ? 2 : limb_[0] != 0 ? 1 : 0;
    }

    void multiply(uint32_t k) {
        uint64_t carry = 0;
        for (int i = 0; i < size_; ++i) {
            carry += uint64_t{limb_[i]} * k;
            limb_[i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0) limb_[size_++] = static_cast<uint32_t>(carry);
    }
    void times_ten_to(int n) {
        for (; n >= 9; n -= 9) multiply(1000000000u);
        for (; n > 0; --n) multiply(10);
    }
    void times_two_to(int n) {
        for (; n >= 31; n -= 31) multiply(1u << 31);
        if (n > 0) multiply(1u << n);
    }
    void add(const big& b) {
        uint64_t carry = 0;
        const int n = size_ > b.size_ ? size_ : b.size_;
        for (int i = 0; i < n; ++i) {
            carry += uint64_t{i < size_ ? limb_[i] : 0} + (i < b.size_ ? b.limb_[i] : 0);
            limb_[i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        size_ = n;
        if (carry != 0) limb_[size_++] = static_cast<uint32_t>(carry);
    }
    // b is not above *this.
    void subtract(const big& b) {
        int64_t borrow = 0;
        for (int i = 0; i < size_; ++i) {
            borrow += int64_t{limb_[i]} - (i < b.size_ ? b.limb_[i] : 0);
            limb_[i] = static_cast<uint32_t>(borrow);
            borrow = borrow < 0 ? -1 : 0;
        }
        while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
    }
    friend int compare(const big& a, const big& b) {
        if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
        for (int i = a.size_ - 1; i >= 0; --i)
            if (a.limb_[i] != b.limb_[i]) return a.limb_[i] < b.limb_[i] ? -1 : 1;
        return 0;
    }
    // The quotient of *this by `s`, which is below 10, and *this the rest.
    int divide_digit(const big& s) {
        int d = 0;
        for (; compare(*this, s) >= 0; ++d) subtract(s);
        return d;
    }

  private:
    uint32_t limb_[40];
    int size_;
};

// a + b against c.
int compare_sum(const big& a, const big& b, const big& c) {
    big sum = a;
    sum.add(b);
    return compare(sum, c);
}

// A positive finite double as r / s with its halfway points to the doubles
// below and above, (r - low) / s and (r + high) / s, and the power of ten k
// with 10^(k-1) <= (r + high) / s < 10^k, below 10^k at its top.
struct fraction {
    big r, s, low, high;
    int k = 0;
    bool even = false;  // the mantissa is even: a halfway point rounds to it
};

fraction fraction_of(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    const uint64_t fraction_bits = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t f = biased == 0 ? fraction_bits : fraction_bits | uint64_t{1} << 52;
    const int e = (biased == 0 ? 1 : biased) - 1075;  // v = f * 2^e
    // The gap below is half the gap above at a power of two.
    const bool narrow_below = fraction_bits == 0 && biased > 1;
    fraction x;
    x.even = (f & 1) == 0;
    x.r = big(f);
    x.s = big(1);
    x.low = big(1);
    x.r.times_two_to(narrow_below ? 2 : 1);
    x.s.times_two_to(narrow_below ? 2 : 1);
    x.high = big(narrow_below ? 2 : 1);
    if (e >= 0) {
        x.r.times_two_to(e);
        x.low.times_two_to(e);
        x.high.times_two_to(e);
    } else {
        x.s.times_two_to(-e);
    }
    // 10^(k-1) <= v: from the binary exponent, then corrected.
    const int top_bit = e + 63 - __builtin_clzll(f);
    x.k = static_cast<int>(std::ceil(top_bit * 0.30102999566398120));
    if (x.k >= 0) {
        x.s.times_ten_to(x.k);
    } else {
        x.r.times_ten_to(-x.k);
        x.low.times_ten_to(-x.k);
        x.high.times_ten_to(-x.k);
    }
    while (compare_sum(x.r, x.high, x.s) >= (x.even ? 0 : 1)) {
        x.s.multiply(10);
        ++x.k;
    }
    for (;;) {
        big top = x.r;
        top.add(x.high);
        top.multiply(10);
        if (compare(top, x.s) >= (x.even ? 0 : 1)) break;
        x.r.multiply(10);
        x.low.multiply(10);
        x.high.multiply(10);
        --x.k;
    }
    return x;
}

}  // namespace

decimal_digits shortest_digits(double v) {
    decimal_digits d;
    d.negative = std::signbit(v);
    if (v == 0) {
        d.digits = "0";
        return d;
    }
    const double magnitude = std::fabs(v);
    if (magnitude < 9007199254740992.0 && magnitude == std::floor(magnitude)) {
        // A whole number below 2^53 has neighbours 1 or less away: its own
        // digits are the fewest.
        for (uint64_t n = static_cast<uint64_t>(magnitude); n > 0; n /= 10)
            d.digits.insert(d.digits.begin(), static_cast<char>('0' + n % 10));
        d.exponent = static_cast<int>(d.digits.size()) - 1;
        while (d.digits.back() == '0') d.digits.pop_back();
        return d;
    }
    fraction x = fraction_of(magnitude);
    d.exponent = x.k - 1;
    // Digits until the rest lies within a halfway point of either end.
    for (;;) {
        x.r.multiply(10);
        x.low.multiply(10);
        x.high.multiply(10);
        int digit = x.r.divide_digit(x.s);
        const bool low_enough = compare(x.r, x.low) <= (x.even ? 0 : -1);
        const bool high_enough = compare_sum(x.r, x.high, x.s) >= (x.even ? 0 : 1);
        if (low_enough && high_enough) {
            // Either end reads back: the nearer one, the even digit on a tie.
            big twice = x.r;
            twice.multiply(2);
            const int c = compare(twice, x.s);
            if (c > 0 || (c == 0 && digit % 2 == 1)) ++digit;
        } else if (high_enough) {
            ++digit;
        }
        d.digits += static_cast<char>('0' + digit);
        if (low_enough || high_enough) return d;
    }
}

std::string general_text(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    constexpr int PRECISION = 6;
    decimal_digits d;
    d.negative = std::signbit(v);
    std::string& g = d.digits;
    if (v == 0) {
        g.assign(PRECISION, '0');
    } else {
        // PRECISION digits, the last rounded half to even, as printf rounds.
        // 10^(k-1) <= v < 10^k: v lies below the top of its interval.
        fraction x = fraction_of(std::fabs(v));
        for (;;) {
            big ten_r = x.r;
            ten_r.multiply(10);
            if (compare(ten_r, x.s) >= 0) break;
            x.r.multiply(10);
            --x.k;
        }
        d.exponent = x.k - 1;
        for (int i = 0; i < PRECISION; ++i) {
            x.r.multiply(10);
            g += static_cast<char>('0' + x.r.divide_digit(x.s));
        }
        x.r.multiply(2);
        const int c = compare(x.r, x.s);
        if (c > 0 || (c == 0 && (g.back() - '0') % 2 == 1)) {
            int i = PRECISION - 1;
            for (; i >= 0 && g[i] == '9'; --i) g[i] = '0';
            if (i >= 0) {
                ++g[i];
            } else {
                g[0] = '1';
                ++d.exponent;
            }
        }
    }
    // Plain, with PRECISION - 1 - exponent digits after the point, or with
    // an exponent of two digits at least; no trailing zeros.
    const int x = d.exponent;
    const bool plain = x < PRECISION && x >= -4;
    std::string out = d.negative ? "-" : "";
    std::string fraction;
    if (plain && x >= 0) {
        out.append(g, 0, static_cast<size_t>(x) + 1);
        fraction.assign(g, static_cast<size_t>(x) + 1, std::string::npos);
    } else if (plain) {
        out += '0';
        fraction.assign(static_cast<size_t>(-x - 1), '0');
        fraction += g;
    } else {
        out += g[0];
        fraction.assign(g, 1, std::string::npos);
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += '.' + fraction;
    if (plain) return out;
    const int e = x < 0 ? -x : x;
    out += x < 0 ? "e-" : "e+";
    if (e < 10) out += '0';
    if (e >= 100) out += static_cast<char>('0' + e / 100);
    if (e >= 10) out += static_cast<char>('0' + e / 10 % 10);
    out += static_cast<char>('0' + e % 10);
    return out;
}

}  // namespace report
