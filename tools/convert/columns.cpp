/*
 * Turns the two column options into 0-based field indexes and decides whether a line is a header.
 * choose_columns works on the option texts alone, before a line is looked at: a number gets its
 * index there, a name only its by_name mark. When names_wanted() is true, resolve_names must
 * follow with the header line, since the index of a named column means nothing until then.
 * axes_named_in_header works without a column_choice, and is_header judges a line by its fields.
 */
#include "tools/convert/columns.h"

#include "tools/convert/summary.h"
#include "tools/system/text.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace tool {

namespace {

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

constexpr const char* NAME_PREFIX = "name:";
constexpr std::size_t NAME_PREFIX_SIZE = 5;

// Whether `t` is `name` in any case (ASCII).
bool same_name(span t, const char* name) {
    // Only `t` is folded to lower case, so `name` must be given in lower case.
    const std::size_t n = std::strlen(name);
    if (t.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = t.begin[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

bool any_name(span t, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (same_name(t, n)) return true;
    return false;
}

}  // namespace

bool axes_named_in_header(span header, const field_layout& layout, std::size_t& lon,
                          std::size_t& lat) {
    bool found_lon = false, found_lat = false;
    std::size_t i_lon = 0, i_lat = 0;
    char unquoted[256];
    field_scanner fields(header, layout);
    // An unclosed quote ends the loop just as the end of the line does; names found before it
    // still count.
    for (span f; fields.next(f) == field_found::yes;) {
        const span t = readable_text(replaced_part(f), unquoted, sizeof unquoted);
        const std::size_t i = fields.count() - 1;
        // The first match wins for each axis: "id,x,y,lon" gives lon 1 and lat 2, and the later
        // "lon" is passed over.
        if (!found_lon && any_name(t, {"lon", "long", "longitude", "lng", "x", "easting"})) {
            found_lon = true;
            i_lon = i;
        } else if (!found_lat && any_name(t, {"lat", "latitude", "y", "northing"})) {
            found_lat = true;
            i_lat = i;
        }
    }
    if (!found_lon || !found_lat) return false;
    lon = i_lon;
    lat = i_lat;
    return true;
}

std::string choose_columns(column_choice& cc, const std::string& lon, const std::string& lat,
                           bool csv, header_rule header) {
    cc.lon.text = lon;
    cc.lat.text = lat;
    for (column_spec* c : {&cc.lon, &cc.lat}) {
        // One prefix is removed and the rest is a name whatever it holds, so "name:1990" looks for
        // "1990", not column 1990.
        if (c->text.compare(0, NAME_PREFIX_SIZE, NAME_PREFIX) == 0) {
            c->text.erase(0, NAME_PREFIX_SIZE);
            c->by_name = true;
            if (c->text.empty())
                return std::string(c->option) + " " + NAME_PREFIX + ": the name is missing";
        } else if (all_digits(c->text)) {
            // strtoull returns its largest value on overflow, so a digit string of any length
            // still fails the range check below.
            const unsigned long long n = std::strtoull(c->text.c_str(), nullptr, 10);
            if (n == 0 || n > 100000)
                return std::string(c->option) + " " + c->text + ": columns are counted from 1";
            c->index = static_cast<std::size_t>(n - 1);
        } else {
            c->by_name = true;
        }
    }
    if (cc.names_wanted()) {
        const column_spec& c = cc.lon.by_name ? cc.lon : cc.lat;
        if (header == header_rule::absent)
            return std::string(c.option) + " " + quote_text(c.text) +
                   " is a column name, which needs a header line (not --no-header)";
        if (!csv && header != header_rule::present)
            return std::string(c.option) + " " + quote_text(c.text) +
                   " is a column name; names need a header line: --csv or --header";
    }
    // Only like is compared with like here; a name against a number has to wait for the check at
    // the end of resolve_names.
    const bool same_column = cc.lon.by_name ? cc.lat.by_name && cc.lon.text == cc.lat.text
                                            : !cc.lat.by_name && cc.lon.index == cc.lat.index;
    if (same_column) return "--lon-col and --lat-col name the same column";
    return "";
}

std::string resolve_names(column_choice& cc, span header, const field_layout& layout) {
    // A column given by number counts as found from the start and keeps its index.
    bool found_lon = !cc.lon.by_name, found_lat = !cc.lat.by_name;
    std::string list;  // the names, for the message: the first few
    bool list_cut = false;
    field_scanner fields(header, layout);
    span f;
    while (fields.next(f) == field_found::yes) {
        const span t = field_text(f);
        const std::size_t i = fields.count() - 1;
        for (auto [c, found] : {std::pair{&cc.lon, &found_lon}, std::pair{&cc.lat, &found_lat}}) {
            // The match is byte for byte, so case matters here, and the first of several equal
            // names is taken.
            if (!*found && t.size() == c->text.size() &&
                std::memcmp(t.begin, c->text.data(), t.size()) == 0) {
                c->index = i;
                *found = true;
            }
        }
        // The scan goes on after the list is cut, because a wanted name may still come and the
        // message gives the column count.
        if (list_cut) continue;
        if (list.size() >= SHOWN_TEXT) {
            list_cut = true;
            continue;
        }
        if (!list.empty()) list += ", ";
        if (append_shown(list, t.begin, t.end, false)) list += "...";
    }
    for (auto [c, found] : {std::pair{&cc.lon, found_lon}, std::pair{&cc.lat, found_lat}}) {
        if (found) continue;
        if (list_cut) list += ", ... (" + std::to_string(fields.count()) + " columns)";
        return std::string(c->option) + " " + quote_text(c->text) +
               ": no such column in the header (columns: " + list + ")";
    }
    // Catches a mix such as --lon-col 2 with --lat-col lat when "lat" is the second field: both
    // indexes are 1.
    if (cc.lon.index == cc.lat.index) return "--lon-col and --lat-col name the same column";
    return "";
}

bool is_header(span body, const field_layout& layout, const coordinate_syntax& syntax) {
    char unquoted[256];
    field_scanner fields(body, layout);
    for (span f;;) {
        const field_found found = fields.next(f);
        if (found == field_found::missing) return true;
        if (found == field_found::open_quote) return false;
        // One finite coordinate is enough to make the line data, as in "station,41.5"; "nan" is
        // not finite and leaves it a possible header.
        if (looks_like_coordinate(readable_text(replaced_part(f), unquoted, sizeof unquoted),
                                  syntax))
            return false;
    }
}

}  // namespace tool
