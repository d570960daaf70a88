/*
 * Splits a line into fields in place and prepares a field for reading or replacement. The scanner
 * yields spans from left to right, a delimited one still with its blanks and quotes; replaced_part
 * narrows such a span to its text, and readable_text undoubles quotes into the caller's buffer.
 * Spans point into the line or that buffer, so both must outlive them.
 */
#include "tools/convert/fields.h"

namespace tool {

namespace {

// Blanks around a delimited field: spaces, and tabs unless tab delimits.
bool is_pad(char c, char delimiter) { return c == ' ' || (c == '\t' && delimiter != '\t'); }

span trimmed(span f) {
    while (f.begin < f.end && is_blank(*f.begin)) ++f.begin;
    while (f.end > f.begin && is_blank(f.end[-1])) --f.end;
    return f;
}

}  // namespace

field_found field_scanner::next(span& field) {
    const char* p = p_;
    const char* const e = end_;
    if (!layout_.delimited) {
        while (p < e && is_blank(*p)) ++p;
        if (p == e) {
            p_ = p;
            return field_found::missing;
        }
        const char* b = p;
        while (p < e && !is_blank(*p)) ++p;
        p_ = p;
        field = {b, p};
        ++count_;
        return field_found::yes;
    }
    // Delimited: an empty line is one empty field, and so is the end after a
    // last delimiter.
    if (done_) return field_found::missing;
    const char delimiter = layout_.delimiter;
    const char* q = p;
    while (q < e && is_pad(*q, delimiter)) ++q;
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
        // Without its closing quote the field runs to the end of the line.
        if (!closed) {
            // Later calls then return missing; `field` and the count stay as they were.
            done_ = true;
            return field_found::open_quote;
        }
    }
    while (q < e && *q != delimiter) ++q;
    field = {p, q};
    ++count_;
    // For "a," the first call leaves p_ at the end with done_ still false, so the next yields an
    // empty second field.
    if (q == e)
        done_ = true;
    else
        p_ = q + 1;
    return field_found::yes;
}

field_part replaced_part(span field) {
    field_part p{trimmed(field)};
    span& t = p.text;
    // The size test keeps a lone quote from serving as both ends, which would put begin past end.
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
        // Tested only while a byte remains, so an exact fit succeeds; on failure `out` is
        // untouched.
        if (n == size) return false;
        buf[n++] = *p;
        if (*p == '"' && p + 1 < text.end && p[1] == '"') ++p;
    }
    out = {buf, buf + n};
    return true;
}

span readable_text(const field_part& p, char* buf, size_t size) {
    span t = p.text;
    if (p.quoted) {
        for (const char* q = t.begin; q < t.end; ++q) {
            if (*q != '"') continue;
            span u;
            // When `buf` is too small, t keeps its doubled quotes.
            if (unquote(t, buf, size, u)) t = u;
            break;
        }
    }
    return t;
}

bool is_passed_through(span body) {
    const char* first = body.begin;
    while (first < body.end && is_blank(*first)) ++first;
    return first == body.end || *first == '#';
}

}  // namespace tool
