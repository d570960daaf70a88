// Which columns of a line hold the point: numbers counted from 1, or names
// of a header line; and the rule that tells a header line from data.
#pragma once

#include "tools/convert/coordinate_text.h"
#include "tools/convert/fields.h"

#include <cstddef>
#include <string>

namespace tool {

// Whether the first row of each file (after comments and blank lines) is a
// header: with --csv, when none of its fields is a number (or an angle, or
// "*"; "W83" and "N27" are names); with --header always, with --no-header
// never.
enum class header_rule {
    automatic,
    present,
    absent
};

// A column given by number (counted from 1) or, with a header, by name;
// "name:" before a name that is all digits ("name:1990") makes it a name.
struct column_spec {
    const char* option;
    std::string text;
    bool by_name = false;
    std::size_t index = 0;  // 0-based, once known
};

struct column_choice {
    column_spec lon{"--lon-col", "1"};
    column_spec lat{"--lat-col", "2"};
    bool names_wanted() const { return lon.by_name || lat.by_name; }
};

// The columns of --lon-col and --lat-col (`lon`, `lat`) for input that is
// delimited when `csv`, under `header`. "" or what is wrong with them (bad
// usage).
std::string choose_columns(column_choice& c, const std::string& lon, const std::string& lat,
                           bool csv, header_rule header);

// Finds the named columns in a header line, in one pass over its fields. ""
// or what is wrong: a name the header lacks (with the first few names it
// has), or both names finding one column.
std::string resolve_names(column_choice& c, span header, const field_layout& layout);

// The columns a header names as longitude and latitude (or easting and
// northing), with no column chosen on the command line: the first field whose
// text, without blanks and quotes and in any case, is one of lon, long,
// longitude, lng, x, easting (and lat, latitude, y, northing). False, the
// indexes unchanged, unless both are found.
bool axes_named_in_header(span header, const field_layout& layout, std::size_t& lon,
                          std::size_t& lat);

// A header, by the rule: no field that is a number, an angle or "*".
bool is_header(span body, const field_layout& layout, const coordinate_syntax& syntax);

}  // namespace tool
