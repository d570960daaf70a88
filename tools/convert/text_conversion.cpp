#include "tools/convert/text_conversion.h"

#include "ntv2/host_point.h"

#include "tools/system/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tool {

namespace {

constexpr const char* BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool starts_with(span t, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return t.size() >= n && std::memcmp(t.begin, prefix, n) == 0;
}

// A comment: '#' first after blanks.
bool is_comment(span t) {
    const char* p = t.begin;
    while (p < t.end && is_blank(*p)) ++p;
    return p < t.end && *p == '#';
}

}  // namespace

std::string conversion_events::error_text(int error) { return std::strerror(error); }

// One coordinate field of a line, read.
struct text_converter::coordinate_field {
    span field;       // as found, with blanks and quotes
    field_part part;  // what a new value replaces
    coordinate_value v;
};

enum class text_converter::line_outcome {
    converted,
    outside,
    not_projected,
    beyond_180,
    invalid,
    marked,
    unreadable,
    fatal
};

text_converter::text_converter(const text_settings& settings, point_shifter& shifter,
                               byte_sink& sink, conversion_events& events)
    : settings_(settings), shifter_(shifter), events_(events), out_(sink) {
    layout_.delimited = settings_.csv;
    layout_.delimiter = settings_.delimiter;
    decimals_ = settings_.decimals >= 0      ? settings_.decimals
                : settings_.projected_output ? 4
                : settings_.dms              ? 5
                                             : 9;
    syntax_.angles = !settings_.projected_input;
    syntax_.decimal_comma = settings_.csv && settings_.delimiter != ',';
    choose_columns(columns_, settings_.lon_col, settings_.lat_col, settings_.csv, settings_.header);
}

std::string text_converter::usage_problem(const text_settings& s) {
    column_choice c;
    return choose_columns(c, s.lon_col, s.lat_col, s.csv, s.header);
}

void text_converter::fail(const std::string& message, int status) {
    out_.flush();
    events_.message(message);
    stop_status_ = status;
}

std::string text_converter::where() const {
    return *stream_name_ + ":" + std::to_string(line_number_);
}

// An unreadable line, or one with invalid coordinates: counted, named in
// the summary if among the first, or, with --strict, the end of the run.
bool text_converter::problem(const char* kind, const std::string& reason) {
    if (settings_.strict) {
        fail(where() + ": " + reason + " (--strict: stopped)", EXIT_UNREADABLE);
        return false;
    }
    if (count_.first_problems.size() < UNREADABLE_SHOWN)
        count_.first_problems.push_back(std::string(kind) + ": " + where() + ": " + reason);
    return true;
}

bool text_converter::unreadable(const std::string& reason) {
    ++count_.unreadable;
    return problem("unreadable", reason);
}

bool text_converter::invalid(const std::string& reason) {
    ++count_.invalid;
    return problem("invalid", reason);
}

const char* text_converter::role(const column_spec& c) const {
    const bool projected = settings_.projected_input;
    if (&c == &columns_.lon) return projected ? "easting" : "longitude";
    return projected ? "northing" : "latitude";
}

std::string text_converter::column_name(const column_spec& c) const {
    return "column " + std::to_string(c.index + 1) + " (" + role(c) + ")";
}

span text_converter::readable(const field_part& p) {
    return readable_text(p, unquoted_, sizeof unquoted_);
}

void text_converter::put_line(span line, span ending) {
    out_.put(line);
    out_.put(ending);
}

// The line with its two coordinates replaced, in column order: by the
// texts in `a_text`/`b_text` of the fields met first and second.
void text_converter::put_replaced(span line, span ending, span first, span a_text, span second,
                                  span b_text) {
    out_.put(line.begin, static_cast<size_t>(first.begin - line.begin));
    out_.put(a_text);
    out_.put(first.end, static_cast<size_t>(second.begin - first.end));
    out_.put(b_text);
    out_.put(second.end, static_cast<size_t>(line.end - second.end));
    out_.put(ending);
}

// Both coordinates as "*", or, with keep, as they were.
void text_converter::put_unconverted(span line, span ending, const coordinate_field& x,
                                     const coordinate_field& y, bool keep) {
    span a = x.part.text, b = y.part.text;
    if (b.begin < a.begin) std::swap(a, b);
    const span mark{UNCONVERTED_MARK, UNCONVERTED_MARK + 1};
    put_replaced(line, ending, a, keep ? a : mark, b, keep ? b : mark);
}

// A result for field `f`: decimal, with the field's decimal comma, or with
// --dms as cs2cs writes it. A delimited field cannot hold the seconds
// mark '"' bare: it is doubled inside quotes, the field's own or added.
span text_converter::format(double v, axis a, const coordinate_field& f, char* buf) {
    if (settings_.projected_output || !settings_.dms)
        return {buf, write_decimal(buf, v, decimals_, f.v.decimal_comma)};
    if (!layout_.delimited) return {buf, write_dms(buf, v, decimals_, a)};
    char dms[COORDINATE_TEXT_SIZE];
    const char* const e = write_dms(dms, v, decimals_, a);
    char* o = buf;
    if (!f.part.quoted) *o++ = '"';
    for (const char* p = dms; p < e; ++p) {
        *o++ = *p;
        if (*p == '"') *o++ = '"';
    }
    if (!f.part.quoted) *o++ = '"';
    return {buf, o};
}

void text_converter::put_converted(span line, span ending, const coordinate_field& x,
                                   const coordinate_field& y, double lon_v, double lat_v) {
    const span rx = x.part.text, ry = y.part.text;
    // Room for a CSV field's quotes and doubled mark too.
    char xbuf[COORDINATE_TEXT_SIZE + 8], ybuf[COORDINATE_TEXT_SIZE + 8];
    const span tx = format(lon_v, axis::longitude, x, xbuf);
    const span ty = format(lat_v, axis::latitude, y, ybuf);
    if (rx.begin < ry.begin)
        put_replaced(line, ending, rx, tx, ry, ty);
    else
        put_replaced(line, ending, ry, ty, rx, tx);
}

// A line whose coordinates cannot be read. When both fields hold words
// (a header the rule did not take, its names no coordinates), the line
// is kept whole as a comment; otherwise the coordinates become "*".
text_converter::line_outcome text_converter::put_unreadable(span line, span ending,
                                                            const coordinate_field& x,
                                                            const coordinate_field& y) {
    const auto word = [&](const coordinate_field& f) {
        const span t = readable(f.part);
        return !t.empty() && !looks_like_coordinate(t, syntax_);
    };
    if (word(x) && word(y)) {
        std::string reason = "no coordinates: " + column_name(columns_.lon) + " is " +
                             quote_field(x.part.text.begin, x.part.text.end) + ", " +
                             column_name(columns_.lat) + " is " +
                             quote_field(y.part.text.begin, y.part.text.end);
        if (first_row_ && settings_.header == header_rule::automatic)
            reason += " (a header line? --header keeps it)";
        if (!unreadable(reason)) return line_outcome::fatal;
        out_.put(UNREADABLE_PREFIX);
        put_line(line, ending);
        return line_outcome::unreadable;
    }
    for (const coordinate_field* cf : {&x, &y}) {
        if (cf->v.kind == coordinate_value::number) continue;
        std::string reason = column_name(cf == &x ? columns_.lon : columns_.lat) + " is " +
                             problem_text(cf->v.problem);
        if (cf->v.problem != coordinate_problem::empty)
            reason += ": " + quote_field(cf->part.text.begin, cf->part.text.end);
        if (!unreadable(reason)) return line_outcome::fatal;
        break;
    }
    put_unconverted(line, ending, x, y, false);
    return line_outcome::unreadable;
}

// One line that is no comment and no header.
text_converter::line_outcome text_converter::convert_line(span line, span ending) {
    const column_spec &lon = columns_.lon, &lat = columns_.lat;
    coordinate_field x, y;
    field_scanner fields(line, layout_);
    const size_t last = std::max(lon.index, lat.index);
    field_found found = field_found::yes;
    for (span f; fields.count() <= last;) {
        found = fields.next(f);
        if (found != field_found::yes) break;
        const size_t i = fields.count() - 1;
        if (i == lon.index) x.field = f;
        if (i == lat.index) y.field = f;
    }
    if (found != field_found::yes) {
        const column_spec& c = lon.index >= fields.count() ? lon : lat;
        const size_t n = fields.count();
        const std::string reason = found == field_found::open_quote
                                       ? std::string("a quoted field has no closing quote")
                                       : std::string(c.option) + " " + c.text +
                                             ": the line has only " + std::to_string(n) +
                                             " column" + (n == 1 ? "" : "s");
        if (!unreadable(reason)) return line_outcome::fatal;
        out_.put(UNREADABLE_PREFIX);
        put_line(line, ending);
        return line_outcome::unreadable;
    }
    x.part = replaced_part(x.field);
    y.part = replaced_part(y.field);
    x.v = read_coordinate(readable(x.part), axis::longitude, syntax_);
    y.v = read_coordinate(readable(y.part), axis::latitude, syntax_);
    if (x.v.kind == coordinate_value::marker || y.v.kind == coordinate_value::marker) {
        put_unconverted(line, ending, x, y, false);
        return line_outcome::marked;
    }
    if (x.v.kind != coordinate_value::number || y.v.kind != coordinate_value::number)
        return put_unreadable(line, ending, x, y);
    // Numbers no point has, in the order of the columns' roles.
    const bool degrees = !settings_.projected_input;
    for (const coordinate_field* cf : {&x, &y}) {
        const bool is_lon = cf == &x;
        const coordinate_problem p =
            impossible_value(cf->v.value, is_lon ? axis::longitude : axis::latitude, degrees);
        if (p == coordinate_problem::readable) continue;
        if (!invalid(column_name(is_lon ? lon : lat) + " is " + problem_text(p) + ": " +
                     quote_field(cf->part.text.begin, cf->part.text.end)))
            return line_outcome::fatal;
        put_unconverted(line, ending, x, y, false);
        return line_outcome::invalid;
    }
    double lon_v = x.v.value, lat_v = y.v.value;
    if (degrees && longitude_beyond_180(lon_v)) {
        if (!settings_.wrap_longitude) {
            put_unconverted(line, ending, x, y, false);
            return line_outcome::beyond_180;
        }
        lon_v = wrap_longitude(lon_v);
    }
    // A point outside the grid with --keep-unconverted is written as the
    // module leaves it: without a CRS that is the input's text; with one, the
    // unshifted degrees in the output's CRS, or "*" when they cannot be
    // projected.
    const bool keep = settings_.keep_unconverted;
    switch (shifter_.shift(lon_v, lat_v, keep && settings_.crs)) {
    case shift_outcome::converted:
        // A result that is no number (a grid with such node values) is not
        // passed off as converted.
        if (!std::isfinite(lon_v) || !std::isfinite(lat_v)) break;
        put_converted(line, ending, x, y, lon_v, lat_v);
        return line_outcome::converted;
    case shift_outcome::outside:
        put_unconverted(line, ending, x, y, keep && !settings_.crs);
        return line_outcome::outside;
    case shift_outcome::outside_kept:
        put_converted(line, ending, x, y, lon_v, lat_v);
        return line_outcome::outside;
    case shift_outcome::not_projected:
        put_unconverted(line, ending, x, y, false);
        return line_outcome::not_projected;
    }
    put_unconverted(line, ending, x, y, false);
    return line_outcome::outside;
}

// Before a line is written: the line end a previous input's last line owes.
void text_converter::start_line() {
    if (owed_ending_) out_.put(owed_ending_);
    owed_ending_ = nullptr;
    output_started_ = true;
}

// The first piece of a line longer than MAX_LINE: a comment passes
// through, anything else is unreadable, written as "# unreadable: " and
// the line, piece by piece. False when that ends the run.
bool text_converter::start_long_line(span piece, bool& header_pending) {
    if (is_comment(piece)) {
        out_.put(piece);
        return true;
    }
    if (header_pending && columns_.names_wanted()) {
        fail(where() + ": the header line is longer than " + MAX_LINE_TEXT +
             ": its column names cannot be read");
        return false;
    }
    header_pending = false;
    first_row_ = false;
    if (!unreadable(std::string("the line is longer than ") + MAX_LINE_TEXT)) return false;
    out_.put(UNREADABLE_PREFIX);
    out_.put(piece);
    return true;
}

// Whether the first line after comments is a header, by the options and
// the rule; no other line is.
bool text_converter::take_as_header(span body, bool& header_pending) {
    if (!header_pending) return false;
    header_pending = false;
    return settings_.header == header_rule::present || columns_.names_wanted() ||
           is_header(body, layout_, syntax_);
}

// Counts a converted, or not converted, line. False when it ended the run.
bool text_converter::count_line(line_outcome outcome) {
    switch (outcome) {
    case line_outcome::fatal: return false;
    case line_outcome::unreadable: return true;
    case line_outcome::marked: ++count_.marked; return true;
    case line_outcome::converted: ++count_.converted; break;
    case line_outcome::outside: ++count_.outside; break;
    case line_outcome::not_projected: ++count_.not_projected; break;
    case line_outcome::beyond_180: ++count_.beyond_180; break;
    case line_outcome::invalid: break;  // counted with its reason
    }
    ++count_.points;
    return true;
}

// The lines of one input. False after reporting a fatal error or a
// --strict stop, or after a failed write.
bool text_converter::read_lines(line_reader& in) {
    bool header_pending = settings_.header == header_rule::present ||
                          (settings_.csv && settings_.header != header_rule::absent);
    first_row_ = true;
    bool first_data = true;
    auto_columns_ = settings_.csv && !settings_.columns_given;
    named_by_header_ = false;
    if (auto_columns_) {
        columns_.lon.index = 0;
        columns_.lat.index = 1;
        // Nothing is written before the first data line shows whether the
        // columns are usable.
        if (!output_started_) out_.hold(true);
    }
    const char* last_ending = "\n";
    for (line_text l; in.next(l);) {
        span body = l.body;
        if (!l.continued) {
            ++line_number_;
            // A UTF-8 byte-order mark, not read as text: passed on at the
            // start of the output, dropped elsewhere.
            if (line_number_ == 1 && starts_with(body, BYTE_ORDER_MARK)) {
                if (!output_started_) out_.put(body.begin, 3);
                body.begin += 3;
            }
            start_line();
        }
        if (l.continued) {
            out_.put(body);
            if (!l.to_follow) out_.put(l.ending);
        } else if (l.to_follow) {
            if (!start_long_line(body, header_pending)) return false;
        } else if (is_passed_through(body)) {
            put_line(body, l.ending);
        } else if (take_as_header(body, header_pending)) {
            first_row_ = false;
            if (columns_.names_wanted()) {
                const std::string why = resolve_names(columns_, body, layout_);
                if (!why.empty()) {
                    fail(where() + ": " + why, EXIT_USAGE);
                    return false;
                }
            }
            if (auto_columns_)
                named_by_header_ =
                    axes_named_in_header(body, layout_, columns_.lon.index, columns_.lat.index);
            put_line(body, l.ending);
        } else {
            if (first_data && auto_columns_ && !named_by_header_ && !check_first_row(body))
                return false;
            first_data = false;
            out_.hold(false);
            const uint64_t points = count_.points;
            const line_outcome outcome = convert_line(body, l.ending);
            first_row_ = false;
            if (!count_line(outcome)) return false;
            if (count_.points != points) events_.progress(count_.points, in.bytes_read());
        }
        if (!l.to_follow) {
            if (l.ending.empty())
                owed_ending_ = last_ending;
            else
                last_ending = ending_like(l.ending);
        }
        if (out_.failed()) return false;
    }
    if (in.error() != 0) {
        fail("cannot read " + *stream_name_ + ": " + events_.error_text(in.error()));
        return false;
    }
    return true;
}

bool text_converter::run(byte_source& input, const std::string& name) {
    line_reader in(input);
    stream_name_ = &name;
    line_number_ = 0;
    const bool ok = read_lines(in);
    out_.hold(false);
    return ok;
}

// The first data line of a CSV whose columns neither the command line nor
// its header names: a word in column 1 (a name, an id) is no longitude, and
// would be overwritten by "*". The run stops, with nothing written. (With a
// word in column 2 too the line is kept whole, as "# unreadable: ".)
bool text_converter::check_first_row(span line) {
    const auto word = [this](span field) {
        const span t = readable(replaced_part(field));
        return !t.empty() && !looks_like_coordinate(t, syntax_);
    };
    field_scanner fields(line, layout_);
    span f, second;
    if (fields.next(f) != field_found::yes || !word(f)) return true;
    if (fields.next(second) == field_found::yes && word(second)) return true;
    const span t = field_text(f);
    out_.drop();
    fail(where() + ": column 1 is " + quote_field(t.begin, t.end) +
             ", not a coordinate, and no header names the longitude and latitude columns "
             "(lon, lat, ...): give them with --lon-col and --lat-col (numbers from 1, or names "
             "of the header)",
         EXIT_USAGE);
    return false;
}

bool text_converter::finish() {
    out_.flush();
    return !out_.failed();
}

std::vector<std::string> text_converter::summary() const {
    return summary_lines(count_, !settings_.keep_unconverted ? outside_written::marked
                                 : settings_.crs             ? outside_written::unshifted
                                                             : outside_written::unchanged);
}

}  // namespace tool
