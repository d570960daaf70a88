#include "tools/convert/coordinate_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace tool {

namespace {

// Whether the decimal number `t` (as from_chars reads it: a sign, digits with
// at most one point, an exponent) is 1 or more in magnitude: its first digit
// that is not 0, placed by the point and the exponent, stands at 10^0 or
// above.
bool at_least_one(span t) {
    const char* p = t.begin;
    if (p < t.end && *p == '-') ++p;
    int64_t place = 0;  // power of ten of the first digit that is not 0
    bool found = false, fraction = false;
    int64_t integer_digits = 0, leading_fraction_zeros = 0;
    for (; p < t.end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (!fraction) {
            if (found || *p != '0') found = true, ++integer_digits;
        } else if (!found) {
            if (*p == '0')
                ++leading_fraction_zeros;
            else
                found = true;
        }
    }
    if (!found) return false;  // zero
    place = integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
    // The exponent, held within +-2^40: far beyond any double either way.
    int64_t exponent = 0;
    bool negative = false;
    if (p < t.end) ++p;  // the 'e'
    if (p < t.end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    for (; p < t.end && exponent < (int64_t{1} << 40); ++p) exponent = exponent * 10 + (*p - '0');
    return place + (negative ? -exponent : exponent) >= 0;
}

bool plain_number(span t, double& v) {
    // from_chars takes a '-' only; a '+' is ours to skip, but not "+-1".
    if (t.begin < t.end && *t.begin == '+') {
        ++t.begin;
        if (t.begin < t.end && (*t.begin == '-' || *t.begin == '+')) return false;
    }
    if (t.begin == t.end) return false;
    const auto r = std::from_chars(t.begin, t.end, v);
    if (r.ptr != t.end) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the doubles, above the largest or below the least: an
        // infinity when the number is at least 1 ("1e400"), a zero when it
        // is below ("1e-400"), with its sign. (Not strtod: it reads the
        // locale's decimal point.)
        const double magnitude = at_least_one(t) ? HUGE_VAL : 0.0;
        v = *t.begin == '-' ? -magnitude : magnitude;
        return true;
    }
    return r.ec == std::errc();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char hemisphere_letter(char c) {
    switch (c) {
    case 'N':
    case 'n': return 'N';
    case 'S':
    case 's': return 'S';
    case 'E':
    case 'e': return 'E';
    case 'W':
    case 'w': return 'W';
    default: return 0;
    }
}

bool starts_with(const char* p, const char* e, const char* s) {
    const size_t n = std::strlen(s);
    return static_cast<size_t>(e - p) >= n && std::memcmp(p, s, n) == 0;
}

// The length of the mark of unit `unit` (0 degrees, 1 minutes, 2 seconds) at
// p, or 0. UTF-8 marks, and a lone Latin-1 degree sign (0xB0) from older
// spreadsheets.
size_t unit_mark(const char* p, const char* e, int unit) {
    if (p == e) return 0;
    switch (unit) {
    case 0:
        if (*p == 'd' || *p == 'D') return 1;
        if (starts_with(p, e, "\xC2\xB0") || starts_with(p, e, "\xC2\xBA")) return 2;
        if (static_cast<unsigned char>(*p) == 0xB0) return 1;
        return 0;
    case 1:
        if (starts_with(p, e, "''")) return 0;  // a seconds mark
        if (*p == '\'') return 1;
        if (starts_with(p, e, "\xE2\x80\xB2") || starts_with(p, e, "\xE2\x80\x99")) return 3;
        return 0;
    default:
        if (*p == '"') return 1;
        if (starts_with(p, e, "''")) return 2;
        if (starts_with(p, e, "\xE2\x80\xB3") || starts_with(p, e, "\xE2\x80\x9D")) return 3;
        return 0;
    }
}

// The digits of one part ("41", "17.4", ".5") into `v`; `fraction` tells
// whether it has a decimal point. False, with `p` unmoved, when there are no
// digits.
bool read_part(const char*& p, const char* e, double& v, bool& fraction) {
    const char* b = p;
    while (p < e && is_digit(*p)) ++p;
    fraction = false;
    if (p < e && *p == '.') {
        fraction = true;
        ++p;
        while (p < e && is_digit(*p)) ++p;
    }
    if (p - b == 0 || (p - b == 1 && fraction)) {
        p = b;
        return false;
    }
    return std::from_chars(b, p, v).ec == std::errc();
}

// An angle: [H] [sign] D [mark M [mark S [mark]]] [H], marks d/°, '/′, "/″
// or colons. Returns false with the problem.
bool read_angle(span t, axis a, double& value, coordinate_problem& problem) {
    const char* p = t.begin;
    const char* const e = t.end;
    problem = coordinate_problem::not_a_number;
    char before = 0, after = 0;
    if (p < e && hemisphere_letter(*p)) {
        before = hemisphere_letter(*p++);
        while (p < e && is_blank(*p)) ++p;
    }
    bool negative = false, sign = false;
    if (p < e && (*p == '-' || *p == '+')) {
        negative = *p++ == '-';
        sign = true;
    }
    double part[3] = {0, 0, 0};
    int parts = 0;
    bool colons = false, marked = false, fraction = false;
    while (parts < 3) {
        bool frac = false;
        if (!read_part(p, e, part[parts], frac)) {
            if (parts == 0 || colons) return false;  // "d" alone, "75:"
            break;
        }
        if (fraction) return false;  // a fraction before the last part
        fraction = frac;
        ++parts;
        const int unit = parts - 1;
        if (p < e && *p == ':' && unit < 2 && !marked) {
            colons = true;
            ++p;
            continue;
        }
        if (colons) break;
        const size_t m = unit_mark(p, e, unit);
        if (m == 0) break;  // an unmarked last part
        marked = true;
        p += m;
        while (p < e && is_blank(*p)) ++p;
    }
    if (p < e && hemisphere_letter(*p)) {
        after = hemisphere_letter(*p++);
        while (p < e && is_blank(*p)) ++p;
    }
    if (p != e) return false;
    const char letter = before ? before : after;
    if (!colons && !marked && !letter) return false;  // a plain number, read before
    if (before && after) {
        problem = coordinate_problem::two_letters;
        return false;
    }
    if (letter && sign) {
        problem = coordinate_problem::sign_and_letter;
        return false;
    }
    if (letter == 'N' || letter == 'S') {
        if (a == axis::longitude) {
            problem = coordinate_problem::latitude_letter;
            return false;
        }
    } else if (letter && a == axis::latitude) {
        problem = coordinate_problem::longitude_letter;
        return false;
    }
    if (part[1] >= 60 || part[2] >= 60) {
        problem = coordinate_problem::sixty_or_more;
        return false;
    }
    // Degrees alone keep the decimal value exactly; with minutes or seconds,
    // whole seconds first, then one division.
    double v = parts == 1 ? part[0] : (part[0] * 3600 + part[1] * 60 + part[2]) / 3600;
    if (negative || letter == 'S' || letter == 'W') v = -v;
    value = v;
    return true;
}

// "45,25" as "45.25", into `buf`, when the text has one comma and no point.
bool with_decimal_point(span t, char* buf, size_t size, span& out) {
    if (t.size() > size || std::count(t.begin, t.end, ',') != 1 ||
        std::find(t.begin, t.end, '.') != t.end)
        return false;
    std::copy(t.begin, t.end, buf);
    *std::find(buf, buf + t.size(), ',') = '.';
    out = {buf, buf + t.size()};
    return true;
}

}  // namespace

const char* problem_text(coordinate_problem p) {
    switch (p) {
    case coordinate_problem::readable: return "a coordinate";
    case coordinate_problem::empty: return "empty";
    case coordinate_problem::not_a_number: return "not a number";
    case coordinate_problem::two_letters: return "an angle with two hemisphere letters";
    case coordinate_problem::sign_and_letter:
        return "an angle with both a sign and a hemisphere letter";
    case coordinate_problem::latitude_letter: return "a latitude (N or S) in the longitude column";
    case coordinate_problem::longitude_letter: return "a longitude (E or W) in the latitude column";
    case coordinate_problem::sixty_or_more:
        return "an angle whose minutes or seconds are not below 60";
    case coordinate_problem::angle_not_projected:
        return "an angle where projected coordinates are expected (--from)";
    case coordinate_problem::not_finite: return "not a finite coordinate";
    case coordinate_problem::latitude_beyond_90: return "a latitude beyond 90 degrees";
    }
    return "not a number";
}

coordinate_value read_coordinate(span text, axis a, const coordinate_syntax& syntax) {
    coordinate_value r;
    if (text.empty()) {
        r.problem = coordinate_problem::empty;
        return r;
    }
    if (text.size() == 1 && *text.begin == '*') {
        r.kind = coordinate_value::marker;
        return r;
    }
    char buf[128];
    span t = text;
    if (syntax.decimal_comma && with_decimal_point(text, buf, sizeof buf, t))
        r.decimal_comma = true;
    if (plain_number(t, r.value)) {
        r.kind = coordinate_value::number;
        return r;
    }
    coordinate_problem problem = coordinate_problem::not_a_number;
    double v = 0;
    if (read_angle(t, a, v, problem)) {
        if (!syntax.angles) {
            r.problem = coordinate_problem::angle_not_projected;
            return r;
        }
        r.kind = coordinate_value::number;
        r.value = v;
        r.angle = true;
        return r;
    }
    r.problem = problem;
    return r;
}

bool looks_like_coordinate(span text, const coordinate_syntax& syntax) {
    if (text.size() >= 2 && hemisphere_letter(*text.begin) &&
        std::all_of(text.begin + 1, text.end, is_digit))
        return false;
    for (axis a : {axis::longitude, axis::latitude}) {
        const coordinate_value v = read_coordinate(text, a, syntax);
        if (v.kind == coordinate_value::marker) return true;
        if (v.kind == coordinate_value::number && std::isfinite(v.value)) return true;
        if (v.kind == coordinate_value::unreadable && is_angle_problem(v.problem)) return true;
    }
    return false;
}

coordinate_problem impossible_value(double v, axis a, bool degrees) {
    if (!std::isfinite(v)) return coordinate_problem::not_finite;
    if (degrees && a == axis::latitude && std::fabs(v) > 90)
        return coordinate_problem::latitude_beyond_90;
    return coordinate_problem::readable;
}

char* write_decimal(char* out, double v, int decimals, bool comma) {
    char* const end =
        std::to_chars(out, out + COORDINATE_TEXT_SIZE, v, std::chars_format::fixed, decimals).ptr;
    if (comma) std::replace(out, end, '.', ',');
    return end;
}

namespace {

// A decimal fraction times 60: the digits d[0..n) (d[0] the tenths) become
// the fraction of the product, and the whole part is returned.
int times_60(unsigned char* d, size_t n) {
    int carry = 0;
    for (size_t i = n; i-- > 0;) {
        const int x = d[i] * 60 + carry;
        d[i] = static_cast<unsigned char>(x % 10);
        carry = x / 10;
    }
    return carry;
}

// Adds one to the decimal integer in text[0..n), growing it at the front;
// returns its new length.
size_t increment(char* text, size_t n) {
    for (size_t i = n; i-- > 0;) {
        if (text[i] != '9') {
            ++text[i];
            return n;
        }
        text[i] = '0';
    }
    std::memmove(text + 1, text, n);
    text[0] = '1';
    return n + 1;
}

}  // namespace

char* write_dms(char* out, double v, int decimals, axis a) {
    const bool negative = v < 0;
    const double m = std::fabs(v);
    // The exact decimal expansion of m: a double below 2^e has at most
    // 53 - e binary, so as many decimal, fraction digits.
    int e = 0;
    std::frexp(m, &e);
    const int fraction_digits = std::max(0, 53 - e);
    char text[1500];
    char* const end =
        std::to_chars(text, text + sizeof text, m, std::chars_format::fixed, fraction_digits).ptr;
    char* point = std::find(text, end, '.');
    size_t degree_digits = static_cast<size_t>(point - text);
    const size_t n = point == end ? 0 : static_cast<size_t>(end - point - 1);
    unsigned char digits[1200];
    for (size_t i = 0; i < n; ++i) digits[i] = static_cast<unsigned char>(point[1 + i] - '0');

    int minutes = times_60(digits, n);
    int seconds = times_60(digits, n);

    // Round the fraction of the seconds to `decimals`, ties to even.
    const size_t keep = static_cast<size_t>(decimals);
    bool up = false;
    if (keep < n) {
        const int next = digits[keep];
        const bool rest =
            std::any_of(digits + keep + 1, digits + n, [](unsigned char c) { return c != 0; });
        const int last = keep == 0 ? seconds % 10 : digits[keep - 1];
        up = next > 5 || (next == 5 && (rest || last % 2 == 1));
    }
    if (up) {
        size_t i = keep;
        for (; i-- > 0;) {
            if (digits[i] != 9) {
                ++digits[i];
                break;
            }
            digits[i] = 0;
        }
        if (i == static_cast<size_t>(-1) && ++seconds == 60) {
            seconds = 0;
            if (++minutes == 60) {
                minutes = 0;
                degree_digits = increment(text, degree_digits);
            }
        }
    }

    char* o = out;
    o = std::copy(text, text + degree_digits, o);
    *o++ = 'd';
    *o++ = static_cast<char>('0' + minutes / 10);
    *o++ = static_cast<char>('0' + minutes % 10);
    *o++ = '\'';
    *o++ = static_cast<char>('0' + seconds / 10);
    *o++ = static_cast<char>('0' + seconds % 10);
    if (keep > 0) {
        *o++ = '.';
        for (size_t i = 0; i < keep; ++i) *o++ = static_cast<char>('0' + (i < n ? digits[i] : 0));
    }
    *o++ = '"';
    *o++ = a == axis::latitude ? (negative ? 'S' : 'N') : (negative ? 'W' : 'E');
    return o;
}

}  // namespace tool
