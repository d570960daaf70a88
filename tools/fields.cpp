/*
 * Looks up one column of a line and narrows it to its text. find_field picks a scanner by layout,
 * and either one starts again from the beginning of the line on each call. The span it yields can
 * still hold padding and quotes, which replaced_part strips by moving the two pointers. These
 * spans point into the caller's line, so it must outlive them; only unquote writes bytes, into the
 * caller's buffer.
 */
#include "tools/fields.h"

namespace tool {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Blanks around a delimited field: spaces, and tabs unless tab delimits.
bool is_pad(char c, char delimiter) { return c == ' ' || (c == '\t' && delimiter != '\t'); }

field_found find_blank_field(span line, size_t index, span& field, size_t& count) {
    const char* p = line.begin;
    for (;;) {
        while (p < line.end && is_blank(*p)) ++p;
        if (p == line.end) return field_found::missing;
        const char* b = p;
        while (p < line.end && !is_blank(*p)) ++p;
        // On a hit count ends as index + 1; on missing it is the line's total.
        if (count++ == index) {
            field = {b, p};
            return field_found::yes;
        }
    }
}

field_found find_delimited_field(span line, char delimiter, size_t index, span& field,
                                 size_t& count) {
    const char* p = line.begin;
    const char* const e = line.end;
    for (;;) {
        const char* b = p;
        const char* q = p;
        while (q < e && is_pad(*q, delimiter)) ++q;
        // A quote opens a quoted field only as the first character after padding; in ab"c it is
        // plain text.
        if (q < e && *q == '"') {
            bool closed = false;
            for (++q; q < e; ++q) {
                if (*q != '"') continue;
                if (q + 1 < e && q[1] == '"') {
                    ++q;
                    continue;
                }
                ++q;
                closed = true;
                break;
            }
            // Without its closing quote the field runs to the end of the
            // line, and where the columns after it begin cannot be told.
            if (!closed) return field_found::open_quote;
        }
        while (q < e && *q != delimiter) ++q;
        if (count++ == index) {
            field = {b, q};
            return field_found::yes;
        }
        // Tested after counting, so "a," has two fields, the second empty, and an empty line has
        // one.
        if (q == e) return field_found::missing;
        p = q + 1;
    }
}

span trimmed(span f) {
    while (f.begin < f.end && is_blank(*f.begin)) ++f.begin;
    while (f.end > f.begin && is_blank(f.end[-1])) --f.end;
    return f;
}

}  // namespace

field_found find_field(span line, const field_layout& layout, size_t index, span& field,
                       size_t& count) {
    count = 0;
    return layout.delimited ? find_delimited_field(line, layout.delimiter, index, field, count)
                            : find_blank_field(line, index, field, count);
}

field_part replaced_part(span field) {
    field_part p{trimmed(field)};
    span& t = p.text;
    // The size test keeps a lone quote from serving as both opening and closing one.
    p.quoted = t.size() >= 2 && *t.begin == '"' && t.end[-1] == '"';
    if (p.quoted) {
        ++t.begin;
        --t.end;
    }
    return p;
}

bool unquote(span text, char* buf, size_t size, span& out) {
    size_t n = 0;
    for (const char* p = text.begin; p < text.end; ++p) {
        // Exactly size bytes still fit, as no terminator is written; on false, out is left unset.
        if (n == size) return false;
        buf[n++] = *p;
        // Skips the second quote of a pair: a""b gives the three bytes a"b.
        if (*p == '"' && p + 1 < text.end && p[1] == '"') ++p;
    }
    out = {buf, buf + n};
    return true;
}

span without_cr(span line) {
    if (line.size() > 0 && line.end[-1] == '\r') --line.end;
    return line;
}

bool is_passed_through(span body) {
    const char* first = body.begin;
    while (first < body.end && is_blank(*first)) ++first;
    // The end test comes first, so a blank line is never read past its end.
    return first == body.end || *first == '#';
}

}  // namespace tool
