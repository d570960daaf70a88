// Coordinates as text: reading a field (a decimal number, an angle in
// degrees, minutes and seconds, or the tool's own "*"), and writing a result
// (decimal, or degrees, minutes and seconds as cs2cs writes them).
#pragma once

#include "tools/convert/fields.h"

#include <cstddef>

namespace tool {

// Which coordinate a field holds: the hemisphere letters it may carry.
enum class axis {
    longitude,
    latitude
};

// What a field may be written as.
struct coordinate_syntax {
    bool angles = true;          // degrees, minutes, seconds and hemisphere letters
    bool decimal_comma = false;  // "45,25" for 45.25 (not with ',' as delimiter)
};

// Why a field is no coordinate.
enum class coordinate_problem {
    readable,
    empty,
    not_a_number,  // neither a number nor an angle
    two_letters,   // an angle with a hemisphere letter before and after
    sign_and_letter,
    latitude_letter,      // N or S in the longitude column
    longitude_letter,     // E or W in the latitude column
    sixty_or_more,        // minutes or seconds
    angle_not_projected,  // an angle where --from expects projected coordinates
    // Read as a number, but no point has it:
    not_finite,          // nan, inf, 1e400
    latitude_beyond_90,  // degrees
};

// The problem in words, to follow "is ": "not a number".
const char* problem_text(coordinate_problem p);

// Whether the field reads as an angle, whatever is wrong with it.
inline bool is_angle_problem(coordinate_problem p) {
    return p != coordinate_problem::readable && p != coordinate_problem::empty &&
           p != coordinate_problem::not_a_number && p != coordinate_problem::not_finite &&
           p != coordinate_problem::latitude_beyond_90;
}

struct coordinate_value {
    enum kind_t {
        number,
        marker,
        unreadable
    } kind = unreadable;
    double value = 0;            // degrees positive north and east, or as given
    bool decimal_comma = false;  // written with a decimal comma
    bool angle = false;          // written in degrees, minutes and seconds or with
                                 // a hemisphere letter
    coordinate_problem problem = coordinate_problem::readable;  // when unreadable
};

// Reads the coordinate in `text` (a field without blanks and quotes; the
// caller unquotes ""). Forms: a decimal number ("-75.5", "+1e2", "nan");
// "*", the tool's mark of a point not converted; with syntax.angles,
// "75d41'50\"W", "75°41′50.2″W", "W75d41'50\"", "75.5W", "-75:41:50",
// "75d30'", "45d25'17.4\"N", "45° 25' 17.4\" N" (d, D, ° or º for degrees;
// ', ′ or ’ for minutes; ", ″, ” or '' for seconds; N, S, E, W in either
// case, before or after, fitting the axis). Only the last part may have a
// fraction, minutes and seconds are below 60.
//
// The value of an angle is (degrees * 3600 + minutes * 60 + seconds) / 3600,
// each step rounded once: within a few units of the last place of the exact
// value.
coordinate_value read_coordinate(span text, axis a, const coordinate_syntax& syntax);

// Whether `text` holds something a header would not: a finite number, an
// angle for either axis (one with an error too), or "*". A hemisphere letter
// followed by nothing but digits ("W83", "N27", "e1927": an axis and a
// datum, as column names go) is a name here, although it reads as whole
// degrees; a mark, a fraction, a sign or the letter after the number
// ("75W", "W75.5", "N45d") makes it an angle.
bool looks_like_coordinate(span text, const coordinate_syntax& syntax);

// What makes a value read as a number impossible as a coordinate of axis
// `a`: not finite, or, in degrees (`degrees`), a latitude beyond 90; readable
// when nothing does. A longitude beyond 180 is possible: see below.
coordinate_problem impossible_value(double v, axis a, bool degrees);

// Room that every formatted coordinate fits in.
constexpr size_t COORDINATE_TEXT_SIZE = 400;

// `v` in fixed notation with `decimals` decimals, correctly rounded; with a
// decimal comma when `comma`. Returns the end of the text in `out`.
char* write_decimal(char* out, double v, int decimals, bool comma);

// `v` (degrees) as cs2cs -W<decimals> writes it: "75d41'49.123\"W",
// "0d00'00.036\"N"; degrees unpadded, minutes and seconds two digits,
// `decimals` decimals of the seconds (none and no point for 0), the letter of
// the hemisphere from the sign (W and S below zero). The seconds are the
// exact value of the double rounded to `decimals` (ties to even), carried
// into minutes and degrees. `v` must be finite. Returns the end of the text.
char* write_dms(char* out, double v, int decimals, axis a);

}  // namespace tool
