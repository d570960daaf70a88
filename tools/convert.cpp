// `quelmarn forward` and `quelmarn reverse`: shifting files of points.
//
// Input: one point per line, longitude (degrees, positive east) and latitude
// (degrees, positive north) in two of its columns, as decimal numbers or in
// degrees, minutes and seconds; with --from, the x and y of that CRS.
// Columns are separated by blanks and tabs, or by a delimiter with --csv.
// Lines that are empty or begin with '#' pass through unchanged, and so does
// every other column. Each input line gives exactly one output line, in
// order: the input with the two coordinates replaced by the result, or by "*"
// when the point is not converted; a line that cannot be read is marked,
// never passed on with its input coordinates.
//
// The stream runs through two fixed buffers: lines are found and edited in
// place, numbers parsed and printed with from_chars/to_chars, and nothing is
// allocated per line (the first few messages about unreadable lines are
// kept for the summary).
#include "tools/commands.h"

#include "plugin/conversion.h"
#include "tools/coordinate_text.h"
#include "tools/fields.h"
#include "tools/grid_report.h"
#include "tools/projection.h"
#include "tools/system.h"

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

// The unreadable lines named in the summary; the others are counted.
constexpr size_t UNREADABLE_SHOWN = 5;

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

struct line_reader {
    int fd;
    std::vector<char> buf = std::vector<char>(INITIAL_BUFFER);
    size_t begin = 0, end = 0;
    bool eof = false;
    int error = 0;
    uint64_t bytes_read = 0;

    // The next line without its '\n'; `newline` tells whether one ended it.
    bool next(span& line, bool& newline) {
        for (;;) {
            const char* b = buf.data() + begin;
            if (const void* nl = std::memchr(b, '\n', end - begin)) {
                line = {b, static_cast<const char*>(nl)};
                newline = true;
                begin += line.size() + 1;
                return true;
            }
            if (eof) {
                if (begin == end) return false;
                line = {b, buf.data() + end};
                newline = false;
                begin = end;
                return true;
            }
            fill();
        }
    }

    // Keeps the partial line, makes room and reads more.
    void fill() {
        std::memmove(buf.data(), buf.data() + begin, end - begin);
        end -= begin;
        begin = 0;
        if (end == buf.size()) buf.resize(buf.size() * 2);  // a very long line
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

// A field's text for a message: in double quotes, with " and \ escaped and
// control characters as \xNN; other bytes (UTF-8 degree signs) as they are.
std::string quote_field(span t) {
    std::string out = "\"";
    for (const char* p = t.begin; p < t.end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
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
    return out + "\"";
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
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

    // Clears the line, when one was shown.
    void finish() {
        if (on_ && last_ != t0_) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool on_ = false;
    double total_bytes_ = 0, t0_ = 0, last_ = 0;
    uint64_t points_before_;
};

// What happened to the lines of a run, for the summary.
struct tally {
    uint64_t points = 0;        // lines holding a point, converted or not
    uint64_t converted = 0;
    uint64_t outside = 0;       // the module left the point unchanged
    uint64_t not_projected = 0; // PROJ could not take the point to or from degrees
    uint64_t marked = 0;        // "*" on input
    uint64_t unreadable = 0;
    std::vector<std::string> first_unreadable;  // "file:line: reason"
};

// One coordinate field of a line, read.
struct coordinate_field {
    span field;          // as found, with blanks and quotes
    field_part part;     // what a new value replaces
    coordinate_value v;
};

enum class line_outcome { converted, outside, not_projected, marked, unreadable, fatal };

struct converter {
    converter(const convert_options& o) : opt(o) {
        layout.delimited = opt.csv;
        layout.delimiter = opt.delimiter;
    }
    const convert_options& opt;
    ntv2_grid* grid = nullptr;
    field_layout layout;
    coordinate_syntax syntax;
    std::unique_ptr<crs_link> from, to;
    int decimals = 9;
    output_buffer out;
    column_spec lon{"--lon-col", opt.lon_col};
    column_spec lat{"--lat-col", opt.lat_col};
    tally count;
    char number_text[COORDINATE_TEXT_SIZE];
    char unquoted[256];

    // The line being read, for messages: "file:line", built only for one.
    const std::string* stream_name = nullptr;
    uint64_t line_number = 0;
    std::string where() const { return *stream_name + ":" + std::to_string(line_number); }

    void fail(const std::string& message) {
        out.flush();
        report_error(message);
    }

    bool names_wanted() const { return lon.by_name || lat.by_name; }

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
        if (!names_wanted() && lon.index == lat.index) {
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
        const bool projected_out = to && !to->facts().degrees;
        if (opt.dms && projected_out) {
            report_error("--dms writes degrees, but --to " + quote_text(opt.to_crs) +
                         " is projected");
            return EXIT_USAGE;
        }
        decimals = opt.decimals >= 0 ? opt.decimals : projected_out ? 4 : opt.dms ? 5 : 9;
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

    // Finds the named columns in a header line. False after reporting.
    bool resolve_names(span header) {
        std::vector<std::string> names;
        span f;
        size_t n = 0;
        for (size_t i = 0; find_field(header, layout, i, f, n) == field_found::yes; ++i) {
            const span t = field_text(f);
            names.emplace_back(t.begin, t.size());
        }
        for (column_spec* c : {&lon, &lat}) {
            if (!c->by_name) continue;
            size_t k = 0;
            while (k < names.size() && names[k] != c->text) ++k;
            if (k == names.size()) {
                std::string list;
                for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
                fail(where() + ": " + c->option + " " + quote_text(c->text) +
                     ": no such column in the header (columns: " + list + ")");
                return false;
            }
            c->index = k;
        }
        if (lon.index == lat.index) {
            fail(where() + ": --lon-col and --lat-col name the same column");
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
        span f;
        size_t n = 0;
        for (size_t i = 0;; ++i) {
            const field_found found = find_field(body, layout, i, f, n);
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

    // An unreadable line: counted, named in the summary if among the first,
    // or, with --strict, the end of the run.
    bool unreadable(const std::string& reason) {
        ++count.unreadable;
        if (opt.strict) {
            fail(where() + ": " + reason + " (--strict: stopped)");
            return false;
        }
        if (count.first_unreadable.size() < UNREADABLE_SHOWN)
            count.first_unreadable.push_back(where() + ": " + reason);
        return true;
    }

    void put_line(span line, bool newline) {
        out.put(line);
        if (newline) out.put("\n", 1);
    }

    // The line with its two coordinates replaced, in column order: by the
    // texts in `a_text`/`b_text` of the fields met first and second.
    void put_replaced(span line, bool newline, span first, span a_text, span second,
                      span b_text) {
        out.put(line.begin, static_cast<size_t>(first.begin - line.begin));
        out.put(a_text);
        out.put(first.end, static_cast<size_t>(second.begin - first.end));
        out.put(b_text);
        out.put(second.end, static_cast<size_t>(line.end - second.end));
        if (newline) out.put("\n", 1);
    }

    // Both coordinates as "*", or, with keep, as they were.
    void put_unconverted(span line, bool newline, const coordinate_field& x,
                         const coordinate_field& y, bool keep) {
        span a = x.part.text, b = y.part.text;
        if (b.begin < a.begin) std::swap(a, b);
        const span mark{UNCONVERTED_MARK, UNCONVERTED_MARK + 1};
        put_replaced(line, newline, a, keep ? a : mark, b, keep ? b : mark);
    }

    span format(double v, axis a, bool comma, char* buf) {
        const bool projected_out = to && !to->facts().degrees;
        char* end = !projected_out && opt.dms ? write_dms(buf, v, decimals, a)
                                              : write_decimal(buf, v, decimals, comma);
        return {buf, end};
    }

    void put_converted(span line, bool newline, const coordinate_field& x,
                       const coordinate_field& y, double lon_v, double lat_v) {
        const span rx = x.part.text, ry = y.part.text;
        char* const xb = number_text;
        char ybuf[COORDINATE_TEXT_SIZE];
        const span tx = format(lon_v, axis::longitude, x.v.decimal_comma, xb);
        const span ty = format(lat_v, axis::latitude, y.v.decimal_comma, ybuf);
        if (rx.begin < ry.begin)
            put_replaced(line, newline, rx, tx, ry, ty);
        else
            put_replaced(line, newline, ry, ty, rx, tx);
    }

    // One line that is no comment and no header.
    line_outcome convert_line(span line, span body, bool newline) {
        coordinate_field x, y;
        size_t n = 0;
        for (column_spec* c : {&lon, &lat}) {
            coordinate_field& cf = c == &lon ? x : y;
            const field_found found = find_field(body, layout, c->index, cf.field, n);
            if (found == field_found::yes) continue;
            const std::string reason =
                found == field_found::open_quote
                    ? std::string("a quoted field has no closing quote")
                    : std::string(c->option) + " " + c->text + ": the line has only " +
                          std::to_string(n) + " column" + (n == 1 ? "" : "s");
            if (!unreadable(reason)) return line_outcome::fatal;
            out.put(UNREADABLE_PREFIX);
            put_line(line, newline);
            return line_outcome::unreadable;
        }
        x.part = replaced_part(x.field);
        y.part = replaced_part(y.field);
        x.v = read_coordinate(readable_text(x.part), axis::longitude, syntax);
        y.v = read_coordinate(readable_text(y.part), axis::latitude, syntax);
        if (x.v.kind == coordinate_value::marker || y.v.kind == coordinate_value::marker) {
            put_unconverted(line, newline, x, y, false);
            return line_outcome::marked;
        }
        for (const coordinate_field* cf : {&x, &y}) {
            if (cf->v.kind == coordinate_value::number) continue;
            const column_spec& c = cf == &x ? lon : lat;
            std::string reason = "column " + std::to_string(c.index + 1) + " (" + role(c) +
                                 ") is " + cf->v.reason;
            if (std::strcmp(cf->v.reason, "empty") != 0) {
                reason += ": " + quote_field(cf->part.text);
            }
            if (!unreadable(reason)) return line_outcome::fatal;
            put_unconverted(line, newline, x, y, false);
            return line_outcome::unreadable;
        }
        double lon_v = x.v.value, lat_v = y.v.value;
        if (from && !from->to_degrees(lon_v, lat_v)) {
            put_unconverted(line, newline, x, y, opt.keep_unconverted);
            return line_outcome::not_projected;
        }
        if (shift_host_point(grid, opt.direction, &lon_v, &lat_v) != 0) {
            put_unconverted(line, newline, x, y, opt.keep_unconverted);
            return line_outcome::outside;
        }
        if (to && !to->from_degrees(lon_v, lat_v)) {
            put_unconverted(line, newline, x, y, opt.keep_unconverted);
            return line_outcome::not_projected;
        }
        put_converted(line, newline, x, y, lon_v, lat_v);
        return line_outcome::converted;
    }

    // Converts one file (fd); `name` is used in messages. Returns false after
    // reporting a fatal error or a --strict stop.
    bool run_stream(int fd, const std::string& name) {
        line_reader in{fd};
        progress_meter progress(fd, count.points);
        bool header_pending =
            opt.header == header_rule::present || (opt.csv && opt.header != header_rule::absent);
        stream_name = &name;
        line_number = 0;
        span line;
        bool newline;
        while (in.next(line, newline)) {
            ++line_number;
            // A UTF-8 byte-order mark: passed on, not read as text.
            if (line_number == 1 && line.size() >= 3 && std::memcmp(line.begin, "\xEF\xBB\xBF", 3) == 0) {
                out.put(line.begin, 3);
                line.begin += 3;
            }
            const span body = without_cr(line);
            if (is_passed_through(body)) {
                put_line(line, newline);
                continue;
            }
            if (header_pending) {
                header_pending = false;
                if (opt.header == header_rule::present || names_wanted() || is_header(body)) {
                    if (names_wanted() && !resolve_names(body)) return false;
                    put_line(line, newline);
                    continue;
                }
            }
            switch (convert_line(line, body, newline)) {
            case line_outcome::fatal: return false;
            case line_outcome::unreadable: continue;
            case line_outcome::marked: ++count.marked; continue;
            case line_outcome::converted: ++count.converted; break;
            case line_outcome::outside: ++count.outside; break;
            case line_outcome::not_projected: ++count.not_projected; break;
            }
            ++count.points;
            progress.update(name, count.points, in.bytes_read);
        }
        progress.finish();
        if (in.error != 0) {
            fail("cannot read " + name + ": " + sys::error_text(in.error));
            return false;
        }
        return true;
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
                fail("cannot open " + file + ": " + sys::error_text(errno));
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
        const char* left = opt.keep_unconverted ? "left unchanged" : "written as \"*\"";
        std::string s = std::to_string(t.converted) + " of " + std::to_string(t.points) +
                        " points converted";
        if (t.outside > 0)
            s += "; " + std::to_string(t.outside) + " outside the grid (" + left + ")";
        if (t.not_projected > 0)
            s += "; " + std::to_string(t.not_projected) + " that PROJ cannot project (" + left + ")";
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
    if (!ok) return options.strict && c.count.unreadable > 0 ? EXIT_UNREADABLE : EXIT_FATAL;
    if (!options.output.empty() && !file.commit()) {
        report_error("cannot write " + output_name + ": " + sys::error_text(errno));
        return EXIT_FATAL;
    }
    c.summarize();
    return c.count.unreadable > 0 ? EXIT_UNREADABLE : EXIT_ALL_READ;
}

}  // namespace tool
