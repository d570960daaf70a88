// The grid report as JSON: the document `quelmarn info --json` prints and
// quelmarn_describe_file gives. The layout is that of a JSON library's
// pretty printer with an indent of 2 (members one a line, "[]" and "{}" when
// empty); numbers are written without the locale, doubles as the shortest
// digits that read back to the same value.
#include "library/grid_report.h"

#include "library/decimal_text.h"

#include "ntv2/host_point.h"

#include <charconv>
#include <cmath>

namespace report {

namespace {

void put_integer(std::string& out, int64_t v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// A double with a decimal point or an exponent (144000.0, 0.3, 1e+300), the
// shortest digits that read back as `v`; null for NaN and infinity, which
// JSON cannot hold.
void put_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    const decimal_digits d = shortest_digits(v);
    if (d.negative) out += '-';
    const std::string& digits = d.digits;
    // Written plainly from 1e-5 up to below 1e15, in exponent form beyond.
    const size_t k = digits.size();
    const int n = d.exponent + 1;  // digits before the decimal point
    if (n > 0 && n <= 15 && k <= static_cast<size_t>(n)) {
        out += digits;
        out.append(static_cast<size_t>(n) - k, '0');
        out += ".0";
    } else if (n > 0 && n <= 15) {
        out.append(digits, 0, static_cast<size_t>(n));
        out += '.';
        out.append(digits, static_cast<size_t>(n), std::string::npos);
    } else if (n > -4 && n <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        const int e = d.exponent < 0 ? -d.exponent : d.exponent;
        out += d.exponent < 0 ? "e-" : "e+";
        if (e < 10) out += '0';
        put_integer(out, e);
    }
}

// The length of the well-formed UTF-8 sequence at `s` (n bytes left), or 0
// when its first byte begins none; `*valid` the bytes of it that are
// well-formed, when it is cut short or broken.
size_t utf8_sequence(const unsigned char* s, size_t n, size_t* valid) {
    const unsigned char c = s[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf)
        length = 2;
    else if (c >= 0xe0 && c <= 0xef)
        length = 3;
    else if (c >= 0xf0 && c <= 0xf4)
        length = 4;
    if (c == 0xe0)
        low = 0xa0;  // no overlong form
    else if (c == 0xed)
        high = 0x9f;  // no surrogate
    else if (c == 0xf0)
        low = 0x90;  // no overlong form
    else if (c == 0xf4)
        high = 0x8f;  // nothing beyond U+10FFFF
    *valid = 1;
    if (length == 0) return 0;
    for (size_t i = 1; i < length; ++i) {
        if (i >= n || s[i] < (i == 1 ? low : 0x80) || s[i] > (i == 1 ? high : 0xbf)) return 0;
        *valid = i + 1;
    }
    return length;
}

// `text` as a JSON string: '"', '\' and control characters escaped, the
// rest as it is, and U+FFFD in place of each byte sequence that is no UTF-8
// (the longest start of a sequence that could still have been one, or a
// single byte).
void put_string(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out += '"';
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c >= 0x80) {
            size_t valid = 0;
            const size_t length = utf8_sequence(s + i, n - i, &valid);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                i += valid;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\f': out += "\\f"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (c < 0x20) {
            const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(code, sizeof code);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Writes a document through a sink, a few kilobytes at a time, laid out as
// it goes: each member or element on a line of its own, indented by two
// spaces a level.
class json_writer {
  public:
    explicit json_writer(text_sink sink) : sink_(sink) {}

    void open(char bracket) {
        text_ += bracket;
        empty_ += '1';
    }
    void close(char bracket) {
        if (empty_.back() == '0') new_line(empty_.size() - 1);
        empty_.pop_back();
        text_ += bracket;
        if (text_.size() >= 4096) flush();
    }
    // Begins a member of an object: its name; its value follows.
    json_writer& key(const char* name) {
        element();
        put_string(text_, name);
        text_ += ": ";
        return *this;
    }
    // Begins an element of an array.
    json_writer& element() {
        if (empty_.back() == '0') text_ += ',';
        empty_.back() = '0';
        new_line(empty_.size());
        return *this;
    }

    void text(const std::string& s) { put_string(text_, s); }
    void integer(int64_t v) { put_integer(text_, v); }
    void real(double v) { put_double(text_, v); }
    void boolean(bool v) { text_ += v ? "true" : "false"; }
    void null() { text_ += "null"; }
    // An integer, or null when it is not known.
    void integer_or_null(bool known, int64_t v) { known ? integer(v) : null(); }

    // Ends the document with a newline and writes what is left.
    void end() {
        text_ += '\n';
        flush();
    }

  private:
    void new_line(size_t level) {
        text_ += '\n';
        text_.append(2 * level, ' ');
    }
    void flush() {
        sink_.write(sink_.to, text_.data(), text_.size());
        text_.clear();
    }

    text_sink sink_;
    std::string text_;
    std::string empty_;  // per open object or array: '1' while nothing is in it
};

// Degrees, longitude positive east, as hosts use them.
void put_degrees(json_writer& j, double s_lat, double n_lat, double e_long, double w_long) {
    j.open('{');
    j.key("south").real(lat_to_host(s_lat));
    j.key("north").real(lat_to_host(n_lat));
    j.key("west").real(lon_to_host(w_long));
    j.key("east").real(lon_to_host(e_long));
    j.close('}');
}

void put_overview(json_writer& j, const overview_header& o) {
    j.open('{');
    j.key("NUM_OREC").integer(o.num_orec);
    j.key("NUM_SREC").integer(o.num_srec);
    j.key("NUM_FILE").integer(o.num_file);
    j.key("GS_TYPE").text(o.gs_type);
    j.key("VERSION").text(o.version);
    j.key("SYSTEM_F").text(o.system_f);
    j.key("SYSTEM_T").text(o.system_t);
    j.key("MAJOR_F").real(o.major_f);
    j.key("MINOR_F").real(o.minor_f);
    j.key("MAJOR_T").real(o.major_t);
    j.key("MINOR_T").real(o.minor_t);
    j.close('}');
}

void put_subgrid(json_writer& j, const subgrid_header& s, size_t index) {
    const bool counted = s.rows >= 0 && s.cols >= 0;
    j.open('{');
    j.key("index").integer(static_cast<int64_t>(index));
    j.key("SUB_NAME").text(s.sub_name);
    j.key("PARENT").text(s.parent);
    j.key("CREATED").text(s.created);
    j.key("UPDATED").text(s.updated);
    j.key("S_LAT").real(s.s_lat);
    j.key("N_LAT").real(s.n_lat);
    j.key("E_LONG").real(s.e_long);
    j.key("W_LONG").real(s.w_long);
    j.key("LAT_INC").real(s.lat_inc);
    j.key("LONG_INC").real(s.long_inc);
    j.key("GS_COUNT").integer(s.gs_count);
    j.key("bounds_deg");
    put_degrees(j, s.s_lat, s.n_lat, s.e_long, s.w_long);
    j.key("rows").integer_or_null(s.rows >= 0, s.rows);
    j.key("columns").integer_or_null(s.cols >= 0, s.cols);
    j.key("nodes_implied").integer_or_null(counted, s.rows * s.cols);
    j.key("header_record").integer(s.header_record);
    j.key("first_node").integer(s.first_node);
    j.key("depth").integer_or_null(s.depth >= 0, s.depth);
    j.key("parent_index").integer_or_null(s.parent_index >= 0, s.parent_index);
    j.key("children").open('[');
    for (int c : s.children) j.element().integer(c);
    j.close(']');
    j.close('}');
}

}  // namespace

void write_json(const grid_report& r, text_sink out) {
    json_writer j(out);
    j.open('{');
    j.key("file").text(r.path);
    j.key("size").integer_or_null(r.file_size >= 0, r.file_size);
    if (r.overview_complete) {
        j.key("overview");
        put_overview(j, r.overview);
    }
    coverage_box c;
    if (coverage(r, c)) {
        j.key("coverage_deg");
        put_degrees(j, c.south, c.north, c.east, c.west);
    }
    j.key("subgrids").open('[');
    for (size_t i = 0; i < r.subgrids.size(); ++i) {
        j.element();
        put_subgrid(j, r.subgrids[i], i);
    }
    j.close(']');
    j.key("module").open('{');
    j.key("loads").boolean(r.loads());
    j.key("reason");
    r.loads() ? j.null() : j.text(r.failure);
    j.close('}');
    j.key("warnings").open('[');
    for (const grid_warning& w : r.warnings) {
        j.element().open('{');
        j.key("code").text(w.code);
        j.key("subgrid").integer_or_null(w.subgrid >= 0, w.subgrid);
        j.key("message").text(w.message);
        j.close('}');
    }
    j.close(']');
    j.close('}');
    j.end();
}

}  // namespace report
