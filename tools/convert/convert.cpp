// `quelmarn forward` and `quelmarn reverse`: shifting files of points.
//
// Input: one point per line, longitude (degrees, positive east) and latitude
// (degrees, positive north) in two of its columns, as decimal numbers or in
// degrees, minutes and seconds; with --from, the x and y of that CRS.
// Columns are separated by blanks and tabs, or by a delimiter with --csv.
// A line ends at LF, CRLF or a CR of its own, and keeps its end. Lines that
// are empty or begin with '#' pass through unchanged, and so does every other
// column. Each input line gives exactly one output line, in order: the input
// with the two coordinates replaced by the result, or by "*" when the point
// is not converted; a line that cannot be read is marked, never passed on
// with its input coordinates.
//
// Lines are found and edited in place in the reader's buffer (1 MiB, grown
// for a long line up to MAX_LINE; a longer line is streamed out as unreadable
// in pieces), numbers parsed and printed with from_chars/to_chars, and the
// output gathered in a 1 MiB buffer: memory does not grow with the input.
#include "tools/cli/commands.h"

#include "ntv2/host_point.h"
#include "tools/convert/coordinate_text.h"
#include "tools/convert/fields.h"
#include "tools/convert/projection.h"
#include "tools/report/grid_report.h"
#include "tools/system/system.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace tool {

namespace {

constexpr size_t INITIAL_BUFFER = size_t{1} << 20;

// The longest line held whole; a longer one is unreadable.
constexpr size_t MAX_LINE = size_t{16} << 20;
constexpr const char* MAX_LINE_TEXT = "16 MiB";

// The unreadable lines named in the summary; the others are counted.
constexpr size_t UNREADABLE_SHOWN = 5;

// The bytes of input text shown in a message.
constexpr size_t SHOWN_TEXT = 60;

constexpr const char* BYTE_ORDER_MARK = "\xEF\xBB\xBF";

struct output_buffer {
    int fd = sys::STDOUT;
    std::vector<char> buf = std::vector<char>(INITIAL_BUFFER);
    size_t used = 0;
    bool failed = false;
    int error = 0;  // errno of the failed write

    void write(const char* p, size_t n) {
        if (failed || sys::write_all(fd, p, n)) return;
        failed = true;
        error = errno;
    }
    void flush() {
        if (used > 0) write(buf.data(), used);
        used = 0;
    }
    void put(const char* p, size_t n) {
        if (used + n > buf.size()) flush();
        if (n > buf.size()) {
            write(p, n);
            return;
        }
        std::memcpy(buf.data() + used, p, n);
        used += n;
    }
    void put(span s) { put(s.begin, s.size()); }
    void put(const char* text) { put(text, std::strlen(text)); }
};

// The next byte `c` at or after a place in the reader's buffer. A search
// starts where the last one stopped, so that no byte is searched twice while
// a line is read in many pieces.
class byte_finder {
  public:
    explicit byte_finder(char c) : c_(c) {}

    // The index of the first `c` in [from, end) of `buf`, or `end`. `from`
    // never goes back between calls (until `moved`).
    size_t find(const char* buf, size_t from, size_t end) {
        if (hit_ && at_ >= from) return std::min(at_, end);
        const size_t start = hit_ ? from : std::max(from, to_);
        if (start >= end) return end;
        const void* p = std::memchr(buf + start, c_, end - start);
        hit_ = p != nullptr;
        if (hit_) {
            at_ = static_cast<size_t>(static_cast<const char*>(p) - buf);
            return at_;
        }
        to_ = end;
        return end;
    }

    // The buffer's bytes from `by` on moved to its start.
    void moved(size_t by) {
        if (hit_ && at_ < by) hit_ = false, to_ = 0;
        at_ = at_ >= by ? at_ - by : 0;
        to_ = to_ >= by ? to_ - by : 0;
    }

  private:
    char c_;
    bool hit_ = false;
    size_t at_ = 0;  // hit_: where `c` was found
    size_t to_ = 0;  // not hit_: no `c` below this, from where the search began
};

// A line as the reader gives it. A line longer than MAX_LINE comes in
// pieces: the first with `to_follow`, the next ones `continued`, the last
// without `to_follow` and with the line's end.
struct line_text {
    span body;    // without its end
    span ending;  // "\n", "\r\n", "\r", or empty (the end of the input; a piece)
    bool continued = false;
    bool to_follow = false;
};

struct line_reader {
    explicit line_reader(int f) : fd(f) {}
    int fd;
    std::vector<char> buf = std::vector<char>(INITIAL_BUFFER);
    size_t begin = 0, end = 0;
    bool eof = false;
    int error = 0;  // errno of a failed read, which ends the input
    uint64_t bytes_read = 0;

    // The next line. False at the end of the input, and after a read error:
    // a line the error cut is not given.
    bool next(line_text& l) {
        for (;;) {
            if (error != 0) return false;
            const char* const b = buf.data();
            const size_t lf = lf_.find(b, begin, end);
            const size_t cr = cr_.find(b, begin, lf);
            if (cr < lf && cr + 1 == end && !eof) {
                // A CR last in the buffer: CRLF or a line end of its own, as
                // the next byte tells.
                if (take_piece(l, cr)) return true;
            } else if (cr < lf || lf < end) {
                const size_t stop = std::min(cr, lf);
                const bool crlf = stop == cr && cr + 1 < end && b[cr + 1] == '\n';
                const size_t next = crlf ? cr + 2 : stop + 1;
                give(l, stop, next);
                return true;
            } else if (eof) {
                if (begin == end && !long_line_) return false;
                give(l, end, end);
                return true;
            } else if (take_piece(l, end)) {
                return true;
            }
            fill();
        }
    }

  private:
    byte_finder lf_{'\n'}, cr_{'\r'};
    bool long_line_ = false;  // a line longer than MAX_LINE is being given

    // The line, or the last piece of a long one: [begin, stop), ended by
    // [stop, next).
    void give(line_text& l, size_t stop, size_t next) {
        const char* const b = buf.data();
        l = {{b + begin, b + stop}, {b + stop, b + next}, long_line_, false};
        long_line_ = false;
        begin = next;
    }

    // A piece of a line too long to hold, [begin, stop): once the buffer is
    // full of the line, then whatever more of it has been read.
    bool take_piece(line_text& l, size_t stop) {
        if (long_line_ ? stop == begin : end - begin < MAX_LINE) return false;
        const char* const b = buf.data();
        l = {{b + begin, b + stop}, {}, long_line_, true};
        long_line_ = true;
        begin = stop;
        return true;
    }

    // Keeps the partial line, makes room and reads more.
    void fill() {
        std::memmove(buf.data(), buf.data() + begin, end - begin);
        lf_.moved(begin);
        cr_.moved(begin);
        end -= begin;
        begin = 0;
        if (end == buf.size()) buf.resize(std::min(buf.size() * 2, MAX_LINE));  // a long line
        const std::ptrdiff_t got = sys::read_some(fd, buf.data() + end, buf.size() - end);
        if (got < 0) {
            error = errno;
            eof = true;
        } else if (got == 0) {
            eof = true;
        } else {
            end += static_cast<size_t>(got);
            bytes_read += static_cast<uint64_t>(got);
        }
    }
};

// A column given by number (counted from 1) or, with a header, by name.
struct column_spec {
    const char* option;
    std::string text;
    bool by_name = false;
    size_t index = 0;  // 0-based, once known
};

// The first SHOWN_TEXT bytes of `t` (not cutting a UTF-8 character), with
// \ escaped and control characters as \xNN, and with " escaped when
// `quoted`; whether it was cut.
bool append_shown(std::string& out, span t, bool quoted) {
    const char* e = t.end;
    if (t.size() > SHOWN_TEXT) {
        e = t.begin + SHOWN_TEXT;
        while (e > t.begin && (static_cast<unsigned char>(*e) & 0xC0) == 0x80) --e;
    }
    for (const char* p = t.begin; p < e; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c == '"' && quoted) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return e != t.end;
}

// A field's text for a message: in double quotes, escaped as above, "..."
// after the quotes when it is cut.
std::string quote_field(span t) {
    std::string out = "\"";
    const bool cut = append_shown(out, t, true);
    out += "\"";
    if (cut) out += "...";
    return out;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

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

// Progress on stderr while a file streams through, when stderr is a terminal
// and the file's size is known.
class progress_meter {
  public:
    progress_meter(int fd, uint64_t points_before) : points_before_(points_before) {
        const int64_t size = sys::is_terminal(sys::STDERR) ? sys::regular_file_size(fd) : -1;
        on_ = size >= 0;
        total_bytes_ = on_ ? static_cast<double>(size) : 0;
        t0_ = on_ ? sys::monotonic_seconds() : 0;
        last_ = t0_;
    }
    ~progress_meter() { finish(); }
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    // Every 16384 points: the first time at once, then at most four times a
    // second.
    void update(const std::string& name, uint64_t points, uint64_t bytes_read) {
        if (!on_ || (points & 0x3fff) != 0) return;
        const double t = sys::monotonic_seconds();
        if (last_ != t0_ && t - last_ < 0.25) return;
        last_ = t;
        const double done = static_cast<double>(points - points_before_);
        const double share =
            total_bytes_ > 0 ? 100.0 * static_cast<double>(bytes_read) / total_bytes_ : 100.0;
        std::fprintf(stderr, "\rquelmarn: %s: %.0f points, %.0f points/s, %.0f%%", name.c_str(),
                     done, done / (t - t0_), share);
    }

    // Clears the line, when one is shown; nothing more is shown after.
    void finish() {
        if (on_ && last_ != t0_) std::fprintf(stderr, "\r\033[K");
        on_ = false;
    }

  private:
    bool on_ = false;
    double total_bytes_ = 0, t0_ = 0, last_ = 0;
    uint64_t points_before_;
};

// What happened to the lines of a run, for the summary.
struct tally {
    uint64_t points = 0;  // lines holding a point, converted or not
    uint64_t converted = 0;
    uint64_t outside = 0;        // the module left the point unchanged
    uint64_t not_projected = 0;  // PROJ could not take the point to or from degrees
    uint64_t marked = 0;         // "*" on input
    uint64_t unreadable = 0;
    std::vector<std::string> first_unreadable;  // "file:line: reason"
};

// One coordinate field of a line, read.
struct coordinate_field {
    span field;       // as found, with blanks and quotes
    field_part part;  // what a new value replaces
    coordinate_value v;
};

enum class line_outcome {
    converted,
    outside,
    not_projected,
    marked,
    unreadable,
    fatal
};

// The line end written after a last line without one, when more follows: the
// end of the line before it in the same file.
const char* ending_like(span ending) {
    if (ending.size() == 2) return "\r\n";
    if (ending.size() == 1 && *ending.begin == '\r') return "\r";
    return "\n";
}

struct converter {
    converter(const convert_options& o) : opt(o) {
        layout.delimited = opt.csv;
        layout.delimiter = opt.delimiter;
    }
    const convert_options& opt;
    ntv2_grid* grid = nullptr;
    ntv2_context shift_context = {};  // what one point's shift leaves for the next
    field_layout layout;
    coordinate_syntax syntax;
    std::unique_ptr<crs_link> from, to;
    int decimals = 9;
    output_buffer out;
    column_spec lon{"--lon-col", opt.lon_col};
    column_spec lat{"--lat-col", opt.lat_col};
    tally count;
    char unquoted[256];

    // The status of a run that stopped (fail), and the progress line that a
    // message must clear first.
    int stop_status = EXIT_FATAL;
    progress_meter* progress = nullptr;

    // Across the files of a run: whether anything was written, and the line
    // end owed by a file's last line, which lacked one.
    bool output_started = false;
    const char* owed_ending = nullptr;

    // The line being read, for messages: "file:line", built only for one.
    const std::string* stream_name = nullptr;
    uint64_t line_number = 0;
    bool first_row = false;  // the file's first line after comments
    std::string where() const { return *stream_name + ":" + std::to_string(line_number); }

    void fail(const std::string& message, int status = EXIT_FATAL) {
        if (progress) progress->finish();
        out.flush();
        report_error(message);
        stop_status = status;
    }

    bool names_wanted() const { return lon.by_name || lat.by_name; }
    bool projected_out() const { return to && !to->facts().degrees; }
    bool any_crs() const { return from || to; }

    // The command line on its own: columns, CRSs, decimals. 0, or the exit
    // status after reporting the problem.
    int check_usage() {
        for (column_spec* c : {&lon, &lat}) {
            if (all_digits(c->text)) {
                const unsigned long long n = std::strtoull(c->text.c_str(), nullptr, 10);
                if (n == 0 || n > 100000) {
                    report_error(std::string(c->option) + " " + c->text +
                                 ": columns are counted from 1");
                    return EXIT_USAGE;
                }
                c->index = static_cast<size_t>(n - 1);
            } else {
                c->by_name = true;
            }
        }
        if (names_wanted()) {
            const column_spec& c = lon.by_name ? lon : lat;
            if (opt.header == header_rule::absent) {
                report_error(std::string(c.option) + " " + quote_text(c.text) +
                             " is a column name, which needs a header line (not --no-header)");
                return EXIT_USAGE;
            }
            if (!opt.csv && opt.header != header_rule::present) {
                report_error(std::string(c.option) + " " + quote_text(c.text) +
                             " is a column name; names need a header line: --csv or --header");
                return EXIT_USAGE;
            }
        }
        const bool same_column = lon.by_name ? lat.by_name && lon.text == lat.text
                                             : !lat.by_name && lon.index == lat.index;
        if (same_column) {
            report_error("--lon-col and --lat-col name the same column");
            return EXIT_USAGE;
        }
        for (auto [option, text, link] :
             {std::tuple{"--from", &opt.from_crs, &from}, std::tuple{"--to", &opt.to_crs, &to}}) {
            if (text->empty()) continue;
            std::string why;
            *link = open_crs(*text, why);
            if (!*link) {
                report_error(std::string(option) + " " + quote_text(*text) + ": " + why);
                return EXIT_USAGE;
            }
        }
        if (opt.dms && projected_out()) {
            report_error("--dms writes degrees, but --to " + quote_text(opt.to_crs) +
                         " is projected");
            return EXIT_USAGE;
        }
        decimals = opt.decimals >= 0 ? opt.decimals : projected_out() ? 4 : opt.dms ? 5 : 9;
        syntax.angles = !from || from->facts().degrees;
        syntax.decimal_comma = opt.csv && opt.delimiter != ',';
        return 0;
    }

    // The ellipsoids of --from and --to against the grid's: a CRS on the
    // other datum's ellipsoid would have every point shifted the wrong way.
    int check_datums() {
        const bool fwd = opt.direction == SHIFT_FORWARD;
        struct side {
            const char* option;
            const std::string* text;
            const crs_link* link;
            const char* datum;   // the grid's name for it
            const char* key;     // MAJOR_F or MAJOR_T
            double major;        // metres
            double other_major;  // the other side's
            const char* role;    // what the command takes or gives there
        };
        const double source = grid->major_f, target = grid->major_t;
        const side sides[] = {
            {"--from", &opt.from_crs, from.get(), fwd ? grid->system_f : grid->system_t,
             fwd ? "MAJOR_F" : "MAJOR_T", fwd ? source : target, fwd ? target : source, "takes"},
            {"--to", &opt.to_crs, to.get(), fwd ? grid->system_t : grid->system_f,
             fwd ? "MAJOR_T" : "MAJOR_F", fwd ? target : source, fwd ? source : target, "gives"},
        };
        // Ellipsoids within half a metre are taken as one.
        const auto same = [](double a, double b) { return std::fabs(a - b) <= 0.5; };
        for (const side& s : sides) {
            if (!s.link || !(s.major > 0) || !(s.link->facts().semi_major > 0)) continue;
            const crs_facts& f = s.link->facts();
            if (same(f.semi_major, s.major)) continue;
            char a[64], b[64];
            std::snprintf(a, sizeof a, "%.3f", f.semi_major);
            std::snprintf(b, sizeof b, "%.3f", s.major);
            const std::string datum = s.datum[0] ? s.datum : std::string("the grid's datum");
            report_error(std::string(s.option) + " " + quote_text(*s.text) + " (" +
                         quote_text(f.name) + ") lies on the ellipsoid " + f.ellipsoid +
                         " (a = " + a + " m), but " + (fwd ? "forward " : "reverse ") + s.role +
                         " points on " + datum + " (" + s.key + " " + b +
                         " m): give a CRS on that datum" +
                         (same(f.semi_major, s.other_major) ? ", or shift the other way" : ""));
            return EXIT_USAGE;
        }
        return 0;
    }

    // Finds the named columns in a header line, in one pass over its fields.
    // False after reporting a name it lacks (bad usage, as on the command
    // line).
    bool resolve_names(span header) {
        bool found_lon = !lon.by_name, found_lat = !lat.by_name;
        std::string list;  // the names, for the message: the first few
        bool list_cut = false;
        field_scanner fields(header, layout);
        span f;
        while (fields.next(f) == field_found::yes) {
            const span t = field_text(f);
            const size_t i = fields.count() - 1;
            for (auto [c, found] : {std::pair{&lon, &found_lon}, std::pair{&lat, &found_lat}}) {
                if (!*found && t.size() == c->text.size() &&
                    std::memcmp(t.begin, c->text.data(), t.size()) == 0) {
                    c->index = i;
                    *found = true;
                }
            }
            if (list_cut) continue;
            if (list.size() >= SHOWN_TEXT) {
                list_cut = true;
                continue;
            }
            if (!list.empty()) list += ", ";
            if (append_shown(list, t, false)) list += "...";
        }
        for (auto [c, found] : {std::pair{&lon, found_lon}, std::pair{&lat, found_lat}}) {
            if (found) continue;
            if (list_cut) list += ", ... (" + std::to_string(fields.count()) + " columns)";
            fail(where() + ": " + c->option + " " + quote_text(c->text) +
                     ": no such column in the header (columns: " + list + ")",
                 EXIT_USAGE);
            return false;
        }
        if (lon.index == lat.index) {
            fail(where() + ": --lon-col and --lat-col name the same column", EXIT_USAGE);
            return false;
        }
        return true;
    }

    // The text of a field for reading: without blanks and quotes, and with
    // a quoted field's "" made ".
    span readable_text(const field_part& p) {
        span t = p.text;
        if (p.quoted && std::memchr(t.begin, '"', t.size()) != nullptr) {
            span u;
            if (unquote(t, unquoted, sizeof unquoted, u)) t = u;
        }
        return t;
    }

    // A header, by the rule: no field that is a number, an angle or "*".
    bool is_header(span body) {
        field_scanner fields(body, layout);
        for (span f;;) {
            const field_found found = fields.next(f);
            if (found == field_found::missing) return true;
            if (found == field_found::open_quote) return false;
            if (looks_like_coordinate(readable_text(replaced_part(f)), syntax)) return false;
        }
    }

    const char* role(const column_spec& c) const {
        const bool projected = from && !from->facts().degrees;
        if (&c == &lon) return projected ? "easting" : "longitude";
        return projected ? "northing" : "latitude";
    }

    std::string column_name(const column_spec& c) const {
        return "column " + std::to_string(c.index + 1) + " (" + role(c) + ")";
    }

    // An unreadable line: counted, named in the summary if among the first,
    // or, with --strict, the end of the run.
    bool unreadable(const std::string& reason) {
        ++count.unreadable;
        if (opt.strict) {
            fail(where() + ": " + reason + " (--strict: stopped)", EXIT_UNREADABLE);
            return false;
        }
        if (count.first_unreadable.size() < UNREADABLE_SHOWN)
            count.first_unreadable.push_back(where() + ": " + reason);
        return true;
    }

    void put_line(span line, span ending) {
        out.put(line);
        out.put(ending);
    }

    // The line with its two coordinates replaced, in column order: by the
    // texts in `a_text`/`b_text` of the fields met first and second.
    void put_replaced(span line, span ending, span first, span a_text, span second, span b_text) {
        out.put(line.begin, static_cast<size_t>(first.begin - line.begin));
        out.put(a_text);
        out.put(first.end, static_cast<size_t>(second.begin - first.end));
        out.put(b_text);
        out.put(second.end, static_cast<size_t>(line.end - second.end));
        out.put(ending);
    }

    // Both coordinates as "*", or, with keep, as they were.
    void put_unconverted(span line, span ending, const coordinate_field& x,
                         const coordinate_field& y, bool keep) {
        span a = x.part.text, b = y.part.text;
        if (b.begin < a.begin) std::swap(a, b);
        const span mark{UNCONVERTED_MARK, UNCONVERTED_MARK + 1};
        put_replaced(line, ending, a, keep ? a : mark, b, keep ? b : mark);
    }

    // A result for field `f`: decimal, with the field's decimal comma, or with
    // --dms as cs2cs writes it. A delimited field cannot hold the seconds
    // mark '"' bare: it is doubled inside quotes, the field's own or added.
    span format(double v, axis a, const coordinate_field& f, char* buf) {
        if (projected_out() || !opt.dms)
            return {buf, write_decimal(buf, v, decimals, f.v.decimal_comma)};
        if (!layout.delimited) return {buf, write_dms(buf, v, decimals, a)};
        char dms[COORDINATE_TEXT_SIZE];
        const char* const e = write_dms(dms, v, decimals, a);
        char* o = buf;
        if (!f.part.quoted) *o++ = '"';
        for (const char* p = dms; p < e; ++p) {
            *o++ = *p;
            if (*p == '"') *o++ = '"';
        }
        if (!f.part.quoted) *o++ = '"';
        return {buf, o};
    }

    void put_converted(span line, span ending, const coordinate_field& x, const coordinate_field& y,
                       double lon_v, double lat_v) {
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
    line_outcome put_unreadable(span line, span ending, const coordinate_field& x,
                                const coordinate_field& y) {
        const auto word = [&](const coordinate_field& f) {
            const span t = readable_text(f.part);
            return !t.empty() && !looks_like_coordinate(t, syntax);
        };
        if (word(x) && word(y)) {
            std::string reason = "no coordinates: " + column_name(lon) + " is " +
                                 quote_field(x.part.text) + ", " + column_name(lat) + " is " +
                                 quote_field(y.part.text);
            if (first_row && opt.header == header_rule::automatic)
                reason += " (a header line? --header keeps it)";
            if (!unreadable(reason)) return line_outcome::fatal;
            out.put(UNREADABLE_PREFIX);
            put_line(line, ending);
            return line_outcome::unreadable;
        }
        for (const coordinate_field* cf : {&x, &y}) {
            if (cf->v.kind == coordinate_value::number) continue;
            std::string reason =
                column_name(cf == &x ? lon : lat) + " is " + problem_text(cf->v.problem);
            if (cf->v.problem != coordinate_problem::empty)
                reason += ": " + quote_field(cf->part.text);
            if (!unreadable(reason)) return line_outcome::fatal;
            break;
        }
        put_unconverted(line, ending, x, y, false);
        return line_outcome::unreadable;
    }

    // A point outside the grid with --keep-unconverted: as the module leaves
    // it. Without a CRS that is the input's text; with one, the unshifted
    // degrees (lon, lat) in the output's CRS, or "*" when PROJ cannot
    // project them.
    void put_kept(span line, span ending, const coordinate_field& x, const coordinate_field& y,
                  double lon_v, double lat_v) {
        if (!any_crs()) {
            put_unconverted(line, ending, x, y, true);
        } else if (to && !to->from_degrees(lon_v, lat_v)) {
            put_unconverted(line, ending, x, y, false);
        } else {
            put_converted(line, ending, x, y, lon_v, lat_v);
        }
    }

    // One line that is no comment and no header.
    line_outcome convert_line(span line, span ending) {
        coordinate_field x, y;
        field_scanner fields(line, layout);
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
            out.put(UNREADABLE_PREFIX);
            put_line(line, ending);
            return line_outcome::unreadable;
        }
        x.part = replaced_part(x.field);
        y.part = replaced_part(y.field);
        x.v = read_coordinate(readable_text(x.part), axis::longitude, syntax);
        y.v = read_coordinate(readable_text(y.part), axis::latitude, syntax);
        if (x.v.kind == coordinate_value::marker || y.v.kind == coordinate_value::marker) {
            put_unconverted(line, ending, x, y, false);
            return line_outcome::marked;
        }
        if (x.v.kind != coordinate_value::number || y.v.kind != coordinate_value::number)
            return put_unreadable(line, ending, x, y);
        double lon_v = x.v.value, lat_v = y.v.value;
        if (from && !from->to_degrees(lon_v, lat_v)) {
            put_unconverted(line, ending, x, y, false);
            return line_outcome::not_projected;
        }
        if (shift_host_point(grid, &shift_context, opt.direction, &lon_v, &lat_v) != 0) {
            if (opt.keep_unconverted)
                put_kept(line, ending, x, y, lon_v, lat_v);
            else
                put_unconverted(line, ending, x, y, false);
            return line_outcome::outside;
        }
        if (to && !to->from_degrees(lon_v, lat_v)) {
            put_unconverted(line, ending, x, y, false);
            return line_outcome::not_projected;
        }
        put_converted(line, ending, x, y, lon_v, lat_v);
        return line_outcome::converted;
    }

    // Before a line is written: the line end a previous file's last line
    // owes.
    void start_line() {
        if (owed_ending) out.put(owed_ending);
        owed_ending = nullptr;
        output_started = true;
    }

    // The first piece of a line longer than MAX_LINE: a comment passes
    // through, anything else is unreadable, written as "# unreadable: " and
    // the line, piece by piece. False when that ends the run.
    bool start_long_line(span piece, bool& header_pending) {
        if (is_comment(piece)) {
            out.put(piece);
            return true;
        }
        if (header_pending && names_wanted()) {
            fail(where() + ": the header line is longer than " + MAX_LINE_TEXT +
                 ": its column names cannot be read");
            return false;
        }
        header_pending = false;
        first_row = false;
        if (!unreadable(std::string("the line is longer than ") + MAX_LINE_TEXT)) return false;
        out.put(UNREADABLE_PREFIX);
        out.put(piece);
        return true;
    }

    // Whether the first line after comments is a header, by the options and
    // the rule; no other line is.
    bool take_as_header(span body, bool& header_pending) {
        if (!header_pending) return false;
        header_pending = false;
        return opt.header == header_rule::present || names_wanted() || is_header(body);
    }

    // Counts a converted, or not converted, line. False when it ended the run.
    bool count_line(line_outcome outcome) {
        switch (outcome) {
        case line_outcome::fatal: return false;
        case line_outcome::unreadable: return true;
        case line_outcome::marked: ++count.marked; return true;
        case line_outcome::converted: ++count.converted; break;
        case line_outcome::outside: ++count.outside; break;
        case line_outcome::not_projected: ++count.not_projected; break;
        }
        ++count.points;
        return true;
    }

    // The lines of one file. False after reporting a fatal error or a
    // --strict stop, or after a failed write.
    bool read_lines(line_reader& in, progress_meter& meter, const std::string& name) {
        bool header_pending =
            opt.header == header_rule::present || (opt.csv && opt.header != header_rule::absent);
        first_row = true;
        const char* last_ending = "\n";
        for (line_text l; in.next(l);) {
            span body = l.body;
            if (!l.continued) {
                ++line_number;
                // A UTF-8 byte-order mark, not read as text: passed on at the
                // start of the output, dropped elsewhere.
                if (line_number == 1 && starts_with(body, BYTE_ORDER_MARK)) {
                    if (!output_started) out.put(body.begin, 3);
                    body.begin += 3;
                }
                start_line();
            }
            if (l.continued) {
                out.put(body);
                if (!l.to_follow) out.put(l.ending);
            } else if (l.to_follow) {
                if (!start_long_line(body, header_pending)) return false;
            } else if (is_passed_through(body)) {
                put_line(body, l.ending);
            } else if (take_as_header(body, header_pending)) {
                first_row = false;
                if (names_wanted() && !resolve_names(body)) return false;
                put_line(body, l.ending);
            } else {
                const uint64_t points = count.points;
                const line_outcome outcome = convert_line(body, l.ending);
                first_row = false;
                if (!count_line(outcome)) return false;
                if (count.points != points) meter.update(name, count.points, in.bytes_read);
            }
            if (!l.to_follow) {
                if (l.ending.empty())
                    owed_ending = last_ending;
                else
                    last_ending = ending_like(l.ending);
            }
            if (out.failed) return false;
        }
        if (in.error != 0) {
            fail("cannot read " + name + ": " + sys::error_text(in.error));
            return false;
        }
        return true;
    }

    // Converts one file (fd); `name` is used in messages. False as above.
    bool run_stream(int fd, const std::string& name) {
        line_reader in{fd};
        progress_meter meter(fd, count.points);
        progress = &meter;
        stream_name = &name;
        line_number = 0;
        const bool ok = read_lines(in, meter, name);
        progress = nullptr;
        return ok;
    }

    // Converts the named files in turn ("-": standard input).
    bool run_files(std::vector<std::string> files) {
        if (files.empty()) files.push_back("-");
        for (const std::string& file : files) {
            if (file == "-") {
                if (!run_stream(sys::STDIN, "<stdin>")) return false;
                continue;
            }
            const sys::unique_fd fd = sys::open_for_reading(file);
            if (!fd) {
                const int e = errno;
                fail("cannot open " + file + ": " + sys::error_text(e));
                return false;
            }
            if (!run_stream(fd.get(), file)) return false;
        }
        return true;
    }

    // One summary on stderr, when some line was not converted.
    void summarize() const {
        const tally& t = count;
        if (t.outside + t.not_projected + t.marked + t.unreadable == 0) return;
        const char* marked = "written as \"*\"";
        const char* left = !opt.keep_unconverted ? marked
                           : any_crs()           ? "written unshifted"
                                                 : "left unchanged";
        std::string s =
            std::to_string(t.converted) + " of " + std::to_string(t.points) + " points converted";
        if (t.outside > 0)
            s += "; " + std::to_string(t.outside) + " outside the grid (" + left + ")";
        if (t.not_projected > 0)
            s += "; " + std::to_string(t.not_projected) + " that PROJ cannot project (" + marked +
                 ")";
        if (t.marked > 0)
            s += "; " + std::to_string(t.marked) + " already unconverted on input (\"*\")";
        if (t.unreadable > 0)
            s += "; " + std::to_string(t.unreadable) + " line" + (t.unreadable == 1 ? "" : "s") +
                 " unreadable (coordinates written as \"*\", or the line as \"" +
                 UNREADABLE_PREFIX + "...\")";
        report_error(s);
        for (const std::string& u : t.first_unreadable) report_error("unreadable: " + u);
        if (t.unreadable > t.first_unreadable.size())
            report_error("unreadable: ... and " +
                         std::to_string(t.unreadable - t.first_unreadable.size()) + " more");
    }
};

}  // namespace

int run_convert(const convert_options& options) {
    converter c(options);
    if (const int s = c.check_usage()) return s;
    const grid_ptr grid = open_grid(options.grid);
    if (!grid) return EXIT_FATAL;
    c.grid = grid.get();
    if (const int s = c.check_datums()) return s;

    // With -o the output replaces the file only once the run is complete.
    sys::replacement_file file;
    if (!options.output.empty()) {
        if (!file.open(options.output)) {
            report_error("cannot write " + options.output + ": " + sys::error_text(errno));
            return EXIT_FATAL;
        }
        c.out.fd = file.fd();
    }
    const bool ok = c.run_files(options.files);
    c.out.flush();
    const std::string output_name = options.output.empty() ? "the output" : options.output;
    if (c.out.failed) {
        report_error("cannot write " + output_name + ": " + sys::error_text(c.out.error));
        return EXIT_FATAL;
    }
    if (!ok) return c.stop_status;
    if (!options.output.empty() && !file.commit()) {
        report_error("cannot write " + output_name + ": " + sys::error_text(errno));
        return EXIT_FATAL;
    }
    c.summarize();
    return c.count.unreadable > 0 ? EXIT_UNREADABLE : EXIT_ALL_READ;
}

}  // namespace tool
