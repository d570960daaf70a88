// `quelmarn forward` and `quelmarn reverse`: shifting files of points.
//
// Input: one point per line, longitude (degrees, positive east) and latitude
// (degrees, positive north) in two of its columns; columns are separated by
// blanks and tabs, or by commas with --csv. Lines that are empty or begin with
// '#' pass through unchanged, and so does every other column. Output is the
// input with the two coordinates replaced, or with both replaced by "*" when
// the point is not converted.
//
// The stream runs through two fixed buffers: lines are found and edited in
// place, numbers parsed and printed with from_chars/to_chars, and nothing is
// allocated per line.
#include "tools/commands.h"

#include "plugin/conversion.h"
#include "tools/grid_report.h"
#include "tools/system.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tool {

namespace {

constexpr size_t INITIAL_BUFFER = size_t{1} << 20;

struct span {
    const char* begin = nullptr;
    const char* end = nullptr;
    size_t size() const { return static_cast<size_t>(end - begin); }
};

struct output_buffer {
    std::vector<char> buf = std::vector<char>(INITIAL_BUFFER);
    size_t used = 0;
    bool failed = false;
    int error = 0;  // errno of the failed write

    void write(const char* p, size_t n) {
        if (failed || sys::write_all(sys::STDOUT, p, n)) return;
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Field `index` (0-based) of blank-separated columns.
bool find_blank_field(span line, size_t index, span& field, size_t& count) {
    const char* p = line.begin;
    for (;;) {
        while (p < line.end && is_blank(*p)) ++p;
        if (p == line.end) return false;
        const char* b = p;
        while (p < line.end && !is_blank(*p)) ++p;
        if (count++ == index) {
            field = {b, p};
            return true;
        }
    }
}

// Field `index` (0-based) of comma-separated columns. A field in double
// quotes may hold commas; "" inside it is a quote.
bool find_csv_field(span line, size_t index, span& field, size_t& count) {
    const char* p = line.begin;
    const char* const e = line.end;
    for (;;) {
        const char* b = p;
        const char* q = p;
        while (q < e && is_blank(*q)) ++q;
        if (q < e && *q == '"') {
            for (++q; q < e; ++q) {
                if (*q != '"') continue;
                if (q + 1 < e && q[1] == '"') {
                    ++q;
                    continue;
                }
                ++q;
                break;
            }
        }
        while (q < e && *q != ',') ++q;
        if (count++ == index) {
            field = {b, q};
            return true;
        }
        if (q == e) return false;
        p = q + 1;
    }
}

// Field `index` (0-based) of a line; false when the line has fewer fields.
// `count` receives the number of fields seen, at least up to `index`.
bool find_field(span line, bool csv, size_t index, span& field, size_t& count) {
    count = 0;
    return csv ? find_csv_field(line, index, field, count)
               : find_blank_field(line, index, field, count);
}

// The part of a field to replace by the new number: the field without its
// surrounding blanks, so that the line's spacing stays.
span replaced_part(span f) {
    while (f.begin < f.end && is_blank(*f.begin)) ++f.begin;
    while (f.end > f.begin && is_blank(f.end[-1])) --f.end;
    return f;
}

// The text of a field without surrounding blanks and quotes.
span field_text(span f) {
    f = replaced_part(f);
    if (f.size() >= 2 && *f.begin == '"' && f.end[-1] == '"') {
        ++f.begin;
        --f.end;
    }
    return f;
}

bool parse_number(span f, double& v) {
    span t = field_text(f);
    if (t.begin < t.end && *t.begin == '+') ++t.begin;
    if (t.begin == t.end) return false;
    const auto r = std::from_chars(t.begin, t.end, v);
    return r.ec == std::errc() && r.ptr == t.end;
}

// A line without the '\r' of a CRLF file.
span without_cr(span line) {
    if (line.size() > 0 && line.end[-1] == '\r') --line.end;
    return line;
}

// Empty, blank, or a comment: copied as it is.
bool is_passed_through(span body) {
    const char* first = body.begin;
    while (first < body.end && is_blank(*first)) ++first;
    return first == body.end || *first == '#';
}

// A column given by number (counted from 1) or, with a header, by name.
struct column_spec {
    const char* option;
    const char* role;  // "longitude", "latitude"
    std::string text;
    bool by_name = false;
    size_t index = 0;  // 0-based, once known
};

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

// A line that holds a point: the two fields and their values.
struct point_line {
    span lon_field, lat_field;
    double lon = 0, lat = 0;
};

struct converter {
    converter(const convert_options& o, ntv2_grid* g) : opt(o), grid(g) {}
    const convert_options& opt;
    ntv2_grid* grid;
    output_buffer out;
    column_spec lon{"--lon-col", "longitude", opt.lon_col};
    column_spec lat{"--lat-col", "latitude", opt.lat_col};
    uint64_t points = 0, unconverted = 0;
    char number_text[400];  // fixed notation of any double fits

    // The line being read, for messages: "file:line", built only for one.
    const std::string* stream_name = nullptr;
    uint64_t line_number = 0;
    std::string where() const { return *stream_name + ":" + std::to_string(line_number); }

    void fail(const std::string& message) {
        out.flush();
        report_error(message);
    }

    bool resolve_numbers() {
        for (column_spec* c : {&lon, &lat}) {
            if (all_digits(c->text)) {
                const unsigned long long n = std::strtoull(c->text.c_str(), nullptr, 10);
                if (n == 0 || n > 100000) {
                    report_error(std::string(c->option) + " " + c->text +
                                 ": columns are counted from 1");
                    return false;
                }
                c->index = static_cast<size_t>(n - 1);
            } else {
                if (!opt.csv) {
                    report_error(std::string(c->option) + " " + quote_text(c->text) +
                                 " is a column name; names need --csv and a header line");
                    return false;
                }
                c->by_name = true;
            }
        }
        if (!lon.by_name && !lat.by_name && lon.index == lat.index) {
            report_error("--lon-col and --lat-col name the same column");
            return false;
        }
        return true;
    }

    // Finds the named columns in a CSV header line.
    bool resolve_names(span header) {
        std::vector<std::string> names;
        span f;
        size_t count = 0;
        for (size_t i = 0; find_field(header, true, i, f, count); ++i) {
            const span t = field_text(f);
            names.emplace_back(t.begin, t.size());
        }
        for (column_spec* c : {&lon, &lat}) {
            if (!c->by_name) continue;
            size_t k = 0;
            while (k < names.size() && names[k] != c->text) ++k;
            if (k == names.size()) {
                std::string list;
                for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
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

    // Both coordinates of a line, quietly: false when it holds no point.
    bool holds_point(span body, point_line& p) const {
        size_t count = 0;
        return find_field(body, opt.csv, lon.index, p.lon_field, count) &&
               find_field(body, opt.csv, lat.index, p.lat_field, count) &&
               parse_number(p.lon_field, p.lon) && parse_number(p.lat_field, p.lat);
    }

    // Both coordinates of a data line; false after reporting what is wrong.
    bool read_point(span body, point_line& p) {
        for (column_spec* c : {&lon, &lat}) {
            span& f = c == &lon ? p.lon_field : p.lat_field;
            double& v = c == &lon ? p.lon : p.lat;
            size_t count = 0;
            if (!find_field(body, opt.csv, c->index, f, count)) {
                fail(where() + ": " + c->option + " " + c->text + ": the line has only " +
                     std::to_string(count) + " column" + (count == 1 ? "" : "s"));
                return false;
            }
            if (!parse_number(f, v)) {
                const span t = field_text(f);
                fail(where() + ": column " + std::to_string(c->index + 1) + " (" + c->role +
                     ") is not a number: " + quote_text(std::string(t.begin, t.size())));
                return false;
            }
        }
        return true;
    }

    void put_number(double v) {
        const auto r = std::to_chars(number_text, number_text + sizeof number_text, v,
                                     std::chars_format::fixed, opt.decimals);
        out.put(number_text, static_cast<size_t>(r.ptr - number_text));
    }

    // One coordinate: the new number, or the mark, or the text unchanged.
    void put_coordinate(span text, double v, bool converted) {
        if (converted)
            put_number(v);
        else if (opt.keep_unconverted)
            out.put(text);
        else
            out.put(UNCONVERTED_MARK, 1);
    }

    // The line with its two coordinates replaced, in column order.
    void put_point_line(span line, bool newline, const point_line& p, bool converted) {
        const span r_lon = replaced_part(p.lon_field), r_lat = replaced_part(p.lat_field);
        const bool lon_first = r_lon.begin < r_lat.begin;
        const span& a = lon_first ? r_lon : r_lat;
        const span& b = lon_first ? r_lat : r_lon;
        out.put(line.begin, static_cast<size_t>(a.begin - line.begin));
        put_coordinate(a, lon_first ? p.lon : p.lat, converted);
        out.put(a.end, static_cast<size_t>(b.begin - a.end));
        put_coordinate(b, lon_first ? p.lat : p.lon, converted);
        out.put(b.end, static_cast<size_t>(line.end - b.end));
        if (newline) out.put("\n", 1);
    }

    void put_line(span line, bool newline) {
        out.put(line);
        if (newline) out.put("\n", 1);
    }

    // Converts one file (fd); `name` is used in messages. Returns false after
    // reporting an error.
    bool run_stream(int fd, const std::string& name) {
        line_reader in{fd};
        progress_meter progress(fd, points);
        // With --csv the first line that is not passed through may be a
        // header; with column names it always is.
        bool header_pending = opt.csv;
        stream_name = &name;
        line_number = 0;
        span line;
        bool newline;
        while (in.next(line, newline)) {
            ++line_number;
            const span body = without_cr(line);
            if (is_passed_through(body)) {
                put_line(line, newline);
                continue;
            }
            point_line p;
            if (header_pending) {
                header_pending = false;
                if (lon.by_name || lat.by_name) {
                    if (!resolve_names(body)) return false;
                    put_line(line, newline);
                    continue;
                }
                if (!holds_point(body, p)) {
                    put_line(line, newline);
                    continue;
                }
            }
            if (!read_point(body, p)) return false;
            ++points;
            const bool converted =
                shift_host_point(grid, opt.direction, &p.lon, &p.lat) == 0;
            if (!converted) ++unconverted;
            put_point_line(line, newline, p, converted);
            progress.update(name, points, in.bytes_read);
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
};

}  // namespace

int run_convert(const convert_options& options) {
    const grid_ptr grid = open_grid(options.grid);
    if (!grid) return 1;
    converter c(options, grid.get());
    const bool ok = c.resolve_numbers() && c.run_files(options.files);
    c.out.flush();
    if (c.out.failed) {
        report_error("cannot write the output: " + sys::error_text(c.out.error));
        return 1;
    }
    if (c.unconverted > 0)
        std::fprintf(stderr, "quelmarn: %llu of %llu points not converted (%s)\n",
                     static_cast<unsigned long long>(c.unconverted),
                     static_cast<unsigned long long>(c.points),
                     options.keep_unconverted ? "left unchanged" : "written as \"*\"");
    return ok ? 0 : 1;
}

}  // namespace tool
