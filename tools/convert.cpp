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

#include "ntv2/ntv2.h"
#include "plugin/conversion.h"
#include "tools/grid_report.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace tool {

namespace {

constexpr size_t INITIAL_BUFFER = size_t{1} << 20;

struct span {
    const char* begin = nullptr;
    const char* end = nullptr;
    size_t size() const { return static_cast<size_t>(end - begin); }
};

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

struct output_buffer {
    std::vector<char> buf = std::vector<char>(INITIAL_BUFFER);
    size_t used = 0;
    bool failed = false;

    void flush() {
        if (used > 0 && !failed && !write_all(STDOUT_FILENO, buf.data(), used)) failed = true;
        used = 0;
    }
    void put(const char* p, size_t n) {
        if (used + n > buf.size()) flush();
        if (n > buf.size()) {
            if (!failed && !write_all(STDOUT_FILENO, p, n)) failed = true;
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
            // Keep the partial line, make room, read more.
            std::memmove(buf.data(), b, end - begin);
            end -= begin;
            begin = 0;
            if (end == buf.size()) buf.resize(buf.size() * 2);  // a very long line
            const ssize_t got = ::read(fd, buf.data() + end, buf.size() - end);
            if (got < 0 && errno == EINTR) continue;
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
    }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Field `index` (0-based) of a line, for blank-separated or comma-separated
// columns; false when the line has fewer fields. `count` receives the number
// of fields seen, at least up to `index`. A CSV field in double quotes may
// hold commas; "" inside it is a quote.
bool find_field(span line, bool csv, size_t index, span& field, size_t& count) {
    const char* p = line.begin;
    const char* const e = line.end;
    count = 0;
    if (!csv) {
        for (;;) {
            while (p < e && is_blank(*p)) ++p;
            if (p == e) return false;
            const char* b = p;
            while (p < e && !is_blank(*p)) ++p;
            if (count++ == index) {
                field = {b, p};
                return true;
            }
        }
    }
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

// The text of a field without surrounding blanks and quotes.
span field_text(span f) {
    while (f.begin < f.end && is_blank(*f.begin)) ++f.begin;
    while (f.end > f.begin && is_blank(f.end[-1])) --f.end;
    if (f.size() >= 2 && *f.begin == '"' && f.end[-1] == '"') {
        ++f.begin;
        --f.end;
    }
    return f;
}

// The part of a field to replace by the new number: the field without its
// surrounding blanks, so that the line's spacing stays.
span replaced_part(span f) {
    while (f.begin < f.end && is_blank(*f.begin)) ++f.begin;
    while (f.end > f.begin && is_blank(f.end[-1])) --f.end;
    return f;
}

bool parse_number(span f, double& v) {
    span t = field_text(f);
    if (t.begin < t.end && *t.begin == '+') ++t.begin;
    if (t.begin == t.end) return false;
    const auto r = std::from_chars(t.begin, t.end, v);
    return r.ec == std::errc() && r.ptr == t.end;
}

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// A column given by number (counted from 1) or, with a header, by name.
struct column_spec {
    const char* option;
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

struct converter {
    converter(const convert_options& o, ntv2_grid* g) : opt(o), grid(g) {}
    const convert_options& opt;
    ntv2_grid* grid;
    output_buffer out;
    column_spec lon{"--lon-col", opt.lon_col};
    column_spec lat{"--lat-col", opt.lat_col};
    uint64_t points = 0, unconverted = 0;
    char lon_text[400], lat_text[400];  // fixed notation of any double fits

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
    bool resolve_names(span header, const std::string& where) {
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
                report_error(where + ": " + c->option + " " + quote_text(c->text) +
                             ": no such column in the header (columns: " + list + ")");
                return false;
            }
            c->index = k;
        }
        if (lon.index == lat.index) {
            report_error(where + ": --lon-col and --lat-col name the same column");
            return false;
        }
        return true;
    }

    void put_number(double v, char* buf) {
        const auto r = std::to_chars(buf, buf + sizeof lon_text, v, std::chars_format::fixed,
                                     opt.decimals);
        out.put(buf, static_cast<size_t>(r.ptr - buf));
    }

    // Converts one file (fd); `name` is used in messages. Returns false after
    // reporting an error.
    bool run_stream(int fd, const std::string& name) {
        line_reader in{fd};
        bool header_pending = opt.csv;
        bool names_pending = lon.by_name || lat.by_name;

        struct stat st;
        const bool progress = isatty(STDERR_FILENO) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const double total_bytes = progress ? static_cast<double>(st.st_size) : 0;
        const double t0 = progress ? now_seconds() : 0;
        double last_report = t0;
        const uint64_t points_before = points;

        span line;
        bool newline;
        uint64_t line_number = 0;
        while (in.next(line, newline)) {
            ++line_number;
            span body = line;  // without a trailing '\r' of a CRLF file
            if (body.size() > 0 && body.end[-1] == '\r') --body.end;
            const char* first = body.begin;
            while (first < body.end && is_blank(*first)) ++first;
            const bool pass = first == body.end || *first == '#';

            span f_lon, f_lat;
            size_t count = 0;
            double x = 0, y = 0;
            bool data = !pass;
            if (data && header_pending) {
                header_pending = false;
                if (names_pending) {
                    if (!resolve_names(body, name + ":" + std::to_string(line_number)))
                        return false;
                    names_pending = false;
                    data = false;
                } else if (!find_field(body, opt.csv, lon.index, f_lon, count) ||
                           !find_field(body, opt.csv, lat.index, f_lat, count) ||
                           !parse_number(f_lon, x) || !parse_number(f_lat, y)) {
                    data = false;  // a header line: kept as it is
                }
            }
            if (!data) {
                out.put(line);
                if (newline) out.put("\n", 1);
                continue;
            }
            for (column_spec* c : {&lon, &lat}) {
                span& f = c == &lon ? f_lon : f_lat;
                double& v = c == &lon ? x : y;
                if (!find_field(body, opt.csv, c->index, f, count)) {
                    out.flush();
                    report_error(name + ":" + std::to_string(line_number) + ": " + c->option +
                                 " " + c->text + ": the line has only " +
                                 std::to_string(count) + " column" + (count == 1 ? "" : "s"));
                    return false;
                }
                if (!parse_number(f, v)) {
                    const span t = field_text(f);
                    out.flush();
                    report_error(name + ":" + std::to_string(line_number) + ": column " +
                                 std::to_string(c->index + 1) + " (" +
                                 (c == &lon ? "longitude" : "latitude") + ") is not a number: " +
                                 quote_text(std::string(t.begin, t.size())));
                    return false;
                }
            }

            ++points;
            const bool converted = shift_host_point(grid, opt.direction, &x, &y) == 0;
            if (!converted) ++unconverted;

            // The line with the two coordinates replaced, in column order.
            const span r_lon = replaced_part(f_lon), r_lat = replaced_part(f_lat);
            const bool lon_first = r_lon.begin < r_lat.begin;
            const span& a = lon_first ? r_lon : r_lat;
            const span& b = lon_first ? r_lat : r_lon;
            const double va = lon_first ? x : y, vb = lon_first ? y : x;
            out.put(line.begin, static_cast<size_t>(a.begin - line.begin));
            if (converted) {
                put_number(va, lon_text);
            } else {
                opt.keep_unconverted ? out.put(a) : out.put(UNCONVERTED_MARK, 1);
            }
            out.put(a.end, static_cast<size_t>(b.begin - a.end));
            if (converted) {
                put_number(vb, lat_text);
            } else {
                opt.keep_unconverted ? out.put(b) : out.put(UNCONVERTED_MARK, 1);
            }
            out.put(b.end, static_cast<size_t>(line.end - b.end));
            if (newline) out.put("\n", 1);

            // Every 16384 points: the first time at once, then at most four
            // times a second.
            if (progress && (points & 0x3fff) == 0) {
                const double t = now_seconds();
                if (last_report == t0 || t - last_report >= 0.25) {
                    last_report = t;
                    const double done = static_cast<double>(points - points_before);
                    std::fprintf(stderr, "\rquelmarn: %s: %.0f points, %.0f points/s, %.0f%%",
                                 name.c_str(), done, done / (t - t0),
                                 total_bytes > 0 ? 100.0 * static_cast<double>(in.bytes_read) /
                                                       total_bytes
                                                 : 100.0);
                }
            }
        }
        if (progress && last_report != t0) std::fprintf(stderr, "\r\033[K");
        if (in.error != 0) {
            out.flush();
            report_error("cannot read " + name + ": " + std::strerror(in.error));
            return false;
        }
        return true;
    }
};

}  // namespace

void report_error(const std::string& message) {
    std::fprintf(stderr, "quelmarn: %s\n", message.c_str());
}

ntv2_grid* open_grid(const grid_choice& choice) {
    if (!choice.grid_file.empty()) {
        // Any NTv2 file: the datum names are the ones its header holds.
        const grid_report r = read_grid_report(choice.grid_file, nullptr, nullptr);
        if (r.step != load_step::loaded) {
            report_error("cannot load " + choice.grid_file + ": " + r.failure);
            return nullptr;
        }
        ntv2_grid* g = ntv2_load(choice.grid_file.c_str(), r.overview.system_f.c_str(),
                                 r.overview.system_t.c_str());
        if (g == nullptr) report_error("the engine cannot load " + choice.grid_file);
        return g;
    }
    std::string dir;
    if (choice.grid_dir_given) {
        dir = choice.grid_dir;
    } else {
        const char* z = std::getenv("ZERNDATUM");
        if (z == nullptr) {
            report_error("ZERNDATUM is not set; give --grid-dir DIR or --grid FILE");
            return nullptr;
        }
        dir = z;
    }
    // The module's own rule: the directory exactly as given, then the name.
    const std::string path = dir + "/NTV2_0.GSB";
    if (ntv2_grid* g = ntv2_load(path.c_str(), "NAD27", "NAD83")) return g;
    const grid_report r = read_grid_report(path, "NAD27", "NAD83");
    report_error("cannot load " + path + ": " +
                 (r.failure.empty() ? std::string("the engine refuses it") : r.failure));
    return nullptr;
}

int run_convert(const convert_options& options) {
    ntv2_grid* grid = open_grid(options.grid);
    if (grid == nullptr) return 1;
    converter c(options, grid);
    bool ok = c.resolve_numbers();
    std::vector<std::string> files = options.files;
    if (files.empty()) files.push_back("-");
    for (size_t i = 0; ok && i < files.size(); ++i) {
        if (files[i] == "-") {
            ok = c.run_stream(STDIN_FILENO, "<stdin>");
            continue;
        }
        const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            c.out.flush();
            report_error("cannot open " + files[i] + ": " + std::strerror(errno));
            ok = false;
            break;
        }
        ok = c.run_stream(fd, files[i]);
        ::close(fd);
    }
    c.out.flush();
    ntv2_free(grid);
    if (c.out.failed) {
        report_error(std::string("cannot write the output: ") + std::strerror(errno));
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
