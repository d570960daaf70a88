// Coordinates as text: reading a field (a decimal number, an angle in
// degrees, minutes and seconds, or the tool's own "*"), and writing a result
// (decimal, or degrees, minutes and seconds as cs2cs writes them).
#pragma once

#include "tools/fields.h"

#include <cstddef>

namespace tool {

// Which coordinate a field holds: the hemisphere letters it may carry.
enum class axis { longitude, latitude };

// What a field may be written as.
struct coordinate_syntax {
    bool angles = true;          // degrees, minutes, seconds and hemisphere letters
    bool decimal_comma = false;  // "45,25" for 45.25 (not with ',' as delimiter)
};

struct coordinate_value {
    enum kind_t { number, marker, unreadable } kind = unreadable;
    double value = 0;            // degrees positive north and east, or as given
    bool decimal_comma = false;  // written with a decimal comma
    bool angle = false;          // written in degrees, minutes and seconds or with
                                 // a hemisphere letter
    const char* reason = "";     // why unreadable, after "is ..."; static text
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
// angle for either axis, or "*".
bool looks_like_coordinate(span text, const coordinate_syntax& syntax);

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
