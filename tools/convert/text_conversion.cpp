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

field_layout layout_of(const text_settings& settings) { return {settings.csv, settings.delimiter}; }

coordinate_syntax syntax_of(const text_settings& settings) {
    coordinate_syntax syntax;
    syntax.angles = !settings.projected_input;
    syntax.decimal_comma = settings.csv && settings.delimiter != ',';
    return syntax;
}

// ---- Sorting ------------------------------------------------------------------

// The input as the line reader reads it: the batch under way is given on
// before each read, so that every line read is on its way before the reader
// may wait; while the input keeps it waiting, what is converted is written,
// and only once nothing is on its way does the reader wait in its read. Once
// the run has stopped the input ends.
class line_sorter::reading : public byte_source {
  public:
    reading(line_sorter& sorter, byte_source& input, batch_queue& queue)
        : sorter_(sorter), input_(input), queue_(queue) {}

    std::ptrdiff_t read(char* buf, std::size_t size, int& error) override {
        if (!halted_ && !sorter_.batch_->steps.empty()) halted_ = !sorter_.give(queue_, bytes_);
        if (!halted_ && !input_.ready(0)) {
            while (queue_.write_converted() && !input_.ready(1)) {}
            halted_ = queue_.halted();
        }
        if (halted_) return 0;
        const std::ptrdiff_t got = input_.read(buf, size, error);
        if (got > 0) bytes_ += static_cast<uint64_t>(got);
        return got;
    }

    bool halted() const { return halted_; }
    uint64_t bytes() const { return bytes_; }

  private:
    line_sorter& sorter_;
    byte_source& input_;
    batch_queue& queue_;
    uint64_t bytes_ = 0;
    bool halted_ = false;
};

line_sorter::line_sorter(const text_settings& settings, conversion_events& events)
    : settings_(settings),
      events_(events),
      layout_(layout_of(settings)),
      syntax_(syntax_of(settings)) {
    choose_columns(columns_, settings_.lon_col, settings_.lat_col, settings_.csv, settings_.header);
}

bool line_sorter::read(byte_source& input, const std::string& name, batch_queue& queue) {
    reading source(*this, input, queue);
    line_reader in(source);
    batch_ = queue.open();
    begin(name);
    bool go = true;
    while (go) {
        span lines;
        if (later_ && in.next_lines(lines)) {
            while (!(lines = take_lines(lines)).empty() && go) go = give(queue, source.bytes());
        } else {
            line_text l;
            if (!in.next(l) || source.halted()) break;
            go = later_ ? take_later(l) : take(l);
        }
        if (go && full()) go = give(queue, source.bytes());
    }
    if (go && !source.halted()) {
        if (holding_) add(line_step::release, text_size());
        if (in.error() != 0) {
            stop(text_size(), "cannot read " + name_ + ": " + events_.error_text(in.error()),
                 EXIT_FATAL);
            go = false;
        }
    }
    batch_->columns = columns_;
    batch_->bytes_read = source.bytes();
    const bool open = queue.close(batch_);
    batch_ = nullptr;
    return go && open && !source.halted();
}

void line_sorter::fail(batch_queue& queue, const std::string& message) {
    line_batch* b = queue.open();
    b->stop = {true, message, EXIT_FATAL, false};
    queue.close(b);
}

void line_sorter::begin(const std::string& name) {
    name_ = name;
    batch_->name = name;
    batch_->input = ++input_;
    line_number_ = 0;
    later_ = false;
    header_pending_ = settings_.header == header_rule::present ||
                      (settings_.csv && settings_.header != header_rule::absent);
    first_row_ = true;
    first_data_ = true;
    auto_columns_ = settings_.csv && !settings_.columns_given;
    named_by_header_ = false;
    holding_ = false;
    last_ending_ = "\n";
    if (auto_columns_) {
        columns_.lon.index = 0;
        columns_.lat.index = 1;
        // Nothing is written before the first data line shows whether the
        // columns are usable.
        if (!output_started_) {
            holding_ = true;
            add(line_step::hold, text_size());
        }
    }
}

bool line_sorter::full() const {
    return batch_->steps.size() >= BATCH_STEPS || batch_->text.size() >= BATCH_BYTES;
}

// The batch under way to the queue, and a new one for the same input. False
// when the run has stopped.
bool line_sorter::give(batch_queue& queue, uint64_t bytes_read) {
    batch_->columns = columns_;
    batch_->bytes_read = bytes_read;
    const bool open = queue.close(batch_);
    batch_ = queue.open();
    batch_->name = name_;
    batch_->input = input_;
    return open;
}

void line_sorter::add(line_step step, uint32_t begin, span body, span ending) {
    line_batch& b = *batch_;
    b.text.put(body);
    const uint32_t body_end = text_size();
    b.text.put(ending);
    const uint32_t body_begin = body_end - static_cast<uint32_t>(body.size());
    b.steps.push_back({begin, body_begin, body_end, text_size(), step, first_row_});
}

// Whole lines after the first point, onto the batch's last step when it
// holds such lines too.
void line_sorter::add_lines(span lines) {
    line_batch& b = *batch_;
    if (b.steps.empty() || b.steps.back().step != line_step::lines) {
        add(line_step::lines, text_size(), lines);
        return;
    }
    b.text.put(lines);
    b.steps.back().body_end = b.steps.back().end = text_size();
}

// Lines after the first point, as many as the line reader holds, each with
// its end, up to BATCH_BYTES in the batch (cut after a line, and at least
// one line). What is left for the next batch.
span line_sorter::take_lines(span lines) {
    const std::size_t used = batch_->text.size();
    span part = lines;
    if (used + part.size() > BATCH_BYTES) {
        const char* cut = lines.begin + (used < BATCH_BYTES ? BATCH_BYTES - used : 0);
        while (cut > lines.begin && cut[-1] != '\n') --cut;
        if (cut == lines.begin) {
            if (used > 0) return lines;
            cut = static_cast<const char*>(std::memchr(lines.begin, '\n', lines.size())) + 1;
        }
        part.end = cut;
    }
    add_lines(part);
    last_ending_ = part.size() >= 2 && part.end[-2] == '\r' ? "\r\n" : "\n";
    return {part.end, lines.end};
}

// The run stops at the line under way: what is owed before it (put from
// `begin` on) is written, unless it is held.
void line_sorter::stop(uint32_t begin, const std::string& message, int status) {
    if (begin < text_size()) add(line_step::lead, begin);
    batch_->stop = {true, message, status, holding_};
}

std::string line_sorter::where() const { return name_ + ":" + std::to_string(line_number_); }

// Sorts a line into the batch. False when the run stops at it: a stop noted
// here, or a long line under --strict, where the converter stops.
bool line_sorter::take(const line_text& l) {
    span body = l.body;
    const uint32_t begin = text_size();
    line_batch& b = *batch_;
    if (!l.continued) {
        ++line_number_;
        // A UTF-8 byte-order mark, not read as text: passed on at the start
        // of the output, dropped elsewhere.
        if (line_number_ == 1 && starts_with(body, BYTE_ORDER_MARK)) {
            if (!output_started_) b.text.put(body.begin, 3);
            body.begin += 3;
        }
        if (owed_ending_) b.text.put(owed_ending_);
        owed_ending_ = nullptr;
        output_started_ = true;
    }
    if (l.continued) {
        add(line_step::piece, begin, body, l.to_follow ? span{} : l.ending);
    } else if (l.to_follow) {
        if (!take_long_line(body, begin)) return false;
    } else if (is_passed_through(body)) {
        add(line_step::text, begin, body, l.ending);
    } else if (take_as_header(body)) {
        first_row_ = false;
        if (columns_.names_wanted()) {
            const std::string why = resolve_names(columns_, body, layout_);
            if (!why.empty()) {
                stop(begin, where() + ": " + why, EXIT_USAGE);
                return false;
            }
        }
        if (auto_columns_)
            named_by_header_ =
                axes_named_in_header(body, layout_, columns_.lon.index, columns_.lat.index);
        add(line_step::text, begin, body, l.ending);
    } else {
        if (first_data_ && auto_columns_ && !named_by_header_ && !check_first_row(body, begin))
            return false;
        first_data_ = false;
        if (holding_) {
            // Before the line's own output, what was owed before it included.
            b.steps.push_back({begin, begin, begin, begin, line_step::release, false});
            holding_ = false;
        }
        add(line_step::point, begin, body, l.ending);
        first_row_ = false;
        later_ = true;
    }
    note_ending(l);
    return true;
}

// After a line: the end the input's last line owes the next input, when it
// has none.
void line_sorter::note_ending(const line_text& l) {
    if (l.to_follow) return;
    if (l.ending.empty())
        owed_ending_ = last_ending_;
    else
        last_ending_ = ending_like(l.ending);
}

// A line after the first point, given alone: one the reader cannot give
// with others (it ends with CR, or has no end), or a piece of a long one.
bool line_sorter::take_later(const line_text& l) {
    if (l.continued) {
        add(line_step::piece, text_size(), l.body, l.to_follow ? span{} : l.ending);
    } else if (l.to_follow) {
        if (!take_long_line(l.body, text_size())) return false;
    } else {
        add_lines({l.body.begin, l.ending.end});
    }
    note_ending(l);
    return true;
}

// The first piece of a line longer than MAX_LINE: a comment passes through,
// anything else is unreadable, written as "# unreadable: " and the line,
// piece by piece. False when that ends the run.
bool line_sorter::take_long_line(span piece, uint32_t begin) {
    if (is_comment(piece)) {
        add(line_step::text, begin, piece);
        return true;
    }
    if (header_pending_ && columns_.names_wanted()) {
        stop(begin,
             where() + ": the header line is longer than " + MAX_LINE_TEXT +
                 ": its column names cannot be read",
             EXIT_FATAL);
        return false;
    }
    header_pending_ = false;
    first_row_ = false;
    add(line_step::long_line, begin, piece);
    return !settings_.strict;
}

// Whether the first line after comments is a header, by the options and the
// rule; no other line is.
bool line_sorter::take_as_header(span body) {
    if (!header_pending_) return false;
    header_pending_ = false;
    return settings_.header == header_rule::present || columns_.names_wanted() ||
           is_header(body, layout_, syntax_);
}

// The first data line of a CSV whose columns neither the command line nor
// its header names: a word in column 1 (a name, an id) is no longitude, and
// would be overwritten by "*". The run stops, with nothing of this input
// written. (With a word in column 2 too the line is kept whole, as
// "# unreadable: ".)
bool line_sorter::check_first_row(span line, uint32_t begin) {
    const auto word = [this](span field) {
        const span t = readable_text(replaced_part(field), unquoted_, sizeof unquoted_);
        return !t.empty() && !looks_like_coordinate(t, syntax_);
    };
    field_scanner fields(line, layout_);
    span f, second;
    if (fields.next(f) != field_found::yes || !word(f)) return true;
    if (fields.next(second) == field_found::yes && word(second)) return true;
    const span t = field_text(f);
    stop(begin,
         where() + ": column 1 is " + quote_field(t.begin, t.end) +
             ", not a coordinate, and no header names the longitude and latitude columns "
             "(lon, lat, ...): give them with --lon-col and --lat-col (numbers from 1, or "
             "names of the header)",
         EXIT_USAGE);
    return false;
}

// ---- Converting ---------------------------------------------------------------

// One coordinate field of a line, read.
struct batch_converter::coordinate_field {
    span field;       // as found, with blanks and quotes
    field_part part;  // what a new value replaces
    coordinate_value v;
};

batch_converter::batch_converter(const text_settings& settings, point_shifter& shifter)
    : settings_(settings),
      shifter_(shifter),
      layout_(layout_of(settings)),
      syntax_(syntax_of(settings)) {
    decimals_ = settings_.decimals >= 0      ? settings_.decimals
                : settings_.projected_output ? 4
                : settings_.dms              ? 5
                                             : 9;
}

void batch_converter::convert(line_batch& b) {
    batch_ = &b;
    out_ = &b.out;
    columns_ = b.columns;
    const char* const t = b.text.data();
    for (const batch_step& s : b.steps) {
        const span before{t + s.begin, t + s.body}, body{t + s.body, t + s.body_end},
            ending{t + s.body_end, t + s.end};
        const uint32_t start = static_cast<uint32_t>(out_->size());
        if (s.step == line_step::hold || s.step == line_step::release || s.step == line_step::lead)
            b.marks.push_back({start, s.step});
        out_->put(before);
        bool stop = false;
        first_row_ = s.first_row;
        switch (s.step) {
        case line_step::text:
            put_line(body, ending);
            ++b.lines;
            break;
        case line_step::piece: put_line(body, ending); break;
        case line_step::hold:
        case line_step::release:
        case line_step::lead: break;
        case line_step::point: {
            const line_outcome outcome = convert_line(body, ending, stop);
            if (stop) break;
            count(outcome);
            ++b.lines;
            break;
        }
        case line_step::lines: stop = !convert_lines(body); break;
        case line_step::long_line:
            stop = !unreadable(std::string("the line is longer than ") + MAX_LINE_TEXT);
            if (stop) break;
            out_->put(UNREADABLE_PREFIX);
            put_line(body, ending);
            count(line_outcome::unreadable);
            ++b.lines;
            break;
        }
        if (stop) {
            // The line's own output is not written: only what came before it.
            b.strict_begin = s.step == line_step::lines ? b.strict_begin : start;
            b.strict_end = static_cast<uint32_t>(out_->size());
            return;
        }
    }
}

// Lines after the first point, each with its end (the last may have none):
// blank lines and comments passed through, the others converted. False at
// a --strict stop.
bool batch_converter::convert_lines(span lines) {
    line_batch& b = *batch_;
    first_row_ = false;
    for (const char* p = lines.begin; p < lines.end;) {
        const std::size_t rest = static_cast<std::size_t>(lines.end - p);
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', rest));
        if (lf == nullptr) lf = lines.end;
        const char* cr =
            static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(lf - p)));
        if (cr == nullptr) cr = lf;
        // A CR ends its line, with the LF after it if there is one.
        const char* next = cr < lf ? (cr + 1 < lines.end && cr[1] == '\n' ? cr + 2 : cr + 1)
                           : lf < lines.end ? lf + 1
                                            : lf;
        const span body{p, cr}, ending{cr, next};
        if (is_passed_through(body)) {
            put_line(body, ending);
        } else {
            const std::size_t start = out_->size();
            bool stop = false;
            const line_outcome outcome = convert_line(body, ending, stop);
            if (stop) {
                b.strict_begin = static_cast<uint32_t>(start);
                return false;
            }
            count(outcome);
        }
        ++b.lines;
        p = next;
    }
    return true;
}

void batch_converter::count(line_outcome outcome) {
    line_tally& c = batch_->count;
    switch (outcome) {
    case line_outcome::unreadable: ++c.unreadable; return;
    case line_outcome::marked: ++c.marked; return;
    case line_outcome::converted: ++c.converted; break;
    case line_outcome::outside: ++c.outside; break;
    case line_outcome::not_projected: ++c.not_projected; break;
    case line_outcome::beyond_180: ++c.beyond_180; break;
    case line_outcome::invalid: ++c.invalid; break;
    }
    ++c.points;
}

// An unreadable line, or one with invalid coordinates: noted for the
// summary if among the first, or, with --strict, the end of the run.
bool batch_converter::problem(const char* kind, const std::string& reason) {
    line_batch& b = *batch_;
    if (settings_.strict) {
        b.strict_stop = true;
        b.strict_reason = reason;
        return false;
    }
    if (b.problems.size() < UNREADABLE_SHOWN) b.problems.push_back({b.lines, kind, reason});
    return true;
}

bool batch_converter::unreadable(const std::string& reason) {
    return problem("unreadable", reason);
}

bool batch_converter::invalid(const std::string& reason) { return problem("invalid", reason); }

const char* batch_converter::role(const column_spec& c) const {
    const bool projected = settings_.projected_input;
    if (&c == &columns_.lon) return projected ? "easting" : "longitude";
    return projected ? "northing" : "latitude";
}

std::string batch_converter::column_name(const column_spec& c) const {
    return "column " + std::to_string(c.index + 1) + " (" + role(c) + ")";
}

span batch_converter::readable(const field_part& p) {
    return readable_text(p, unquoted_, sizeof unquoted_);
}

void batch_converter::put_line(span line, span ending) {
    out_->put(line);
    out_->put(ending);
}

// The line with its two coordinates replaced, in column order: by the
// texts in `a_text`/`b_text` of the fields met first and second.
void batch_converter::put_replaced(span line, span ending, span first, span a_text, span second,
                                   span b_text) {
    out_->put(line.begin, static_cast<size_t>(first.begin - line.begin));
    out_->put(a_text);
    out_->put(first.end, static_cast<size_t>(second.begin - first.end));
    out_->put(b_text);
    out_->put(second.end, static_cast<size_t>(line.end - second.end));
    out_->put(ending);
}

// Both coordinates as "*", or, with keep, as they were.
void batch_converter::put_unconverted(span line, span ending, const coordinate_field& x,
                                      const coordinate_field& y, bool keep) {
    span a = x.part.text, b = y.part.text;
    if (b.begin < a.begin) std::swap(a, b);
    const span mark{UNCONVERTED_MARK, UNCONVERTED_MARK + 1};
    put_replaced(line, ending, a, keep ? a : mark, b, keep ? b : mark);
}

// A result for field `f`: decimal, with the field's decimal comma, or with
// --dms as cs2cs writes it. A delimited field cannot hold the seconds
// mark '"' bare: it is doubled inside quotes, the field's own or added.
span batch_converter::format(double v, axis a, const coordinate_field& f, char* buf) {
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

void batch_converter::put_converted(span line, span ending, const coordinate_field& x,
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
// is kept whole as a comment; otherwise the coordinates become "*". False
// when that ends the run.
bool batch_converter::put_unreadable(span line, span ending, const coordinate_field& x,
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
        if (!unreadable(reason)) return false;
        out_->put(UNREADABLE_PREFIX);
        put_line(line, ending);
        return true;
    }
    for (const coordinate_field* cf : {&x, &y}) {
        if (cf->v.kind == coordinate_value::number) continue;
        std::string reason = column_name(cf == &x ? columns_.lon : columns_.lat) + " is " +
                             problem_text(cf->v.problem);
        if (cf->v.problem != coordinate_problem::empty)
            reason += ": " + quote_field(cf->part.text.begin, cf->part.text.end);
        if (!unreadable(reason)) return false;
        break;
    }
    put_unconverted(line, ending, x, y, false);
    return true;
}

// One line that is no comment and no header; `stop` set when it ends the
// run (--strict).
line_outcome batch_converter::convert_line(span line, span ending, bool& stop) {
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
        stop = !unreadable(reason);
        if (stop) return line_outcome::unreadable;
        out_->put(UNREADABLE_PREFIX);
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
    if (x.v.kind != coordinate_value::number || y.v.kind != coordinate_value::number) {
        stop = !put_unreadable(line, ending, x, y);
        return line_outcome::unreadable;
    }
    // Numbers no point has, in the order of the columns' roles.
    const bool degrees = !settings_.projected_input;
    for (const coordinate_field* cf : {&x, &y}) {
        const bool is_lon = cf == &x;
        const coordinate_problem p =
            impossible_value(cf->v.value, is_lon ? axis::longitude : axis::latitude, degrees);
        if (p == coordinate_problem::readable) continue;
        if (!invalid(column_name(is_lon ? lon : lat) + " is " + problem_text(p) + ": " +
                     quote_field(cf->part.text.begin, cf->part.text.end))) {
            stop = true;
            return line_outcome::invalid;
        }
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

// ---- Writing ------------------------------------------------------------------

conversion_output::conversion_output(const text_settings& settings, byte_sink& sink,
                                     conversion_events& events)
    : settings_(settings), events_(events), out_(sink) {}

bool conversion_output::fail(const run_stop& stop) {
    out_.flush();
    events_.message(stop.message);
    stop_status_ = stop.status;
    stopped_ = true;
    return false;
}

// "name:line" of line `line` (from 0) of batch `b`.
std::string conversion_output::where(const line_batch& b, uint64_t line) const {
    return b.name + ":" + std::to_string(input_lines_ + line + 1);
}

bool conversion_output::write(const line_batch& b) {
    if (stopped_) return false;
    if (b.input != input_) {
        if (input_ != 0) events_.input_ends();
        input_ = b.input;
        input_lines_ = 0;
        if (input_ != 0) events_.input_begins(b.name, count_.points);
    }
    // The output up to a --strict stop, or up to a stop's lead, is written
    // before the check of the writes that ends the run without a word.
    const std::size_t end = b.strict_stop ? b.strict_begin : b.out.size();
    std::size_t at = 0;
    for (const output_mark& m : b.marks) {
        if (m.at > end) break;
        out_.put(b.out.data() + at, m.at - at);
        at = m.at;
        if (m.step == line_step::lead) break;
        out_.hold(m.step == line_step::hold);
    }
    const bool lead = !b.marks.empty() && b.marks.back().step == line_step::lead;
    out_.put(b.out.data() + at, (lead ? b.marks.back().at : end) - at);
    at = lead ? b.marks.back().at : end;
    if (out_.failed()) {
        stopped_ = true;
        return false;
    }
    const uint64_t points = count_.points;
    add_counts(count_, b.count);
    for (const noted_problem& p : b.problems) {
        if (count_.first_problems.size() >= UNREADABLE_SHOWN) break;
        count_.first_problems.push_back(std::string(p.kind) + ": " + where(b, p.line) + ": " +
                                        p.reason);
    }
    for (uint64_t p = (points / PROGRESS_STEP + 1) * PROGRESS_STEP; p <= count_.points;
         p += PROGRESS_STEP)
        events_.progress(p, b.bytes_read);
    if (b.strict_stop) {
        out_.put(b.out.data() + at, b.strict_end - at);
        return fail({true, where(b, b.lines) + ": " + b.strict_reason + " (--strict: stopped)",
                     EXIT_UNREADABLE, false});
    }
    out_.put(b.out.data() + at, b.out.size() - at);
    input_lines_ += b.lines;
    if (b.stop.set) {
        if (b.stop.drop_held) out_.drop();
        return fail(b.stop);
    }
    return true;
}

bool conversion_output::finish() {
    if (input_ != 0) events_.input_ends();
    input_ = 0;
    out_.hold(false);
    out_.flush();
    return !out_.failed();
}

std::vector<std::string> conversion_output::summary() const {
    return summary_lines(count_, !settings_.keep_unconverted ? outside_written::marked
                                 : settings_.crs             ? outside_written::unshifted
                                                             : outside_written::unchanged);
}

// ---- The whole ------------------------------------------------------------------

batched_conversion::batched_conversion(const text_settings& settings, byte_sink& sink,
                                       conversion_events& events)
    : sorter_(settings, events), output_(settings, sink, events) {}

std::string batched_conversion::usage_problem(const text_settings& s) {
    column_choice c;
    return choose_columns(c, s.lon_col, s.lat_col, s.csv, s.header);
}

text_converter::text_converter(const text_settings& settings, point_shifter& shifter,
                               byte_sink& sink, conversion_events& events)
    : batched_conversion(settings, sink, events), converter_(settings, shifter) {}

line_batch* text_converter::open() {
    batch_.clear();
    return &batch_;
}

bool text_converter::close(line_batch* batch) {
    if (output_.stopped()) return false;
    converter_.convert(*batch);
    return output_.write(*batch);
}

}  // namespace tool
