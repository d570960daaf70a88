// The columns of a line of points: blank-separated, or delimited (CSV with
// ',', ';', '|' or tab). Fields are found in place: a field is a span of the
// line, nothing is copied.
#pragma once

#include <cstddef>

namespace tool {

struct span {
    const char* begin = nullptr;
    const char* end = nullptr;
    size_t size() const { return static_cast<size_t>(end - begin); }
    bool empty() const { return begin == end; }
};

struct field_layout {
    bool delimited = false;  // false: runs of blanks and tabs separate fields
    char delimiter = ',';    // when delimited
};

enum class field_found {
    yes,
    missing,           // the line has fewer fields; `count` says how many
    open_quote,        // a quoted field before it (or it) has no closing quote
};

// Field `index` (0-based) of `line`. `count` receives the number of fields
// seen, at least up to `index`. A delimited field in double quotes may hold
// the delimiter; "" inside it is a quote.
field_found find_field(span line, const field_layout& layout, size_t index, span& field,
                       size_t& count);

// The part of a field that a new coordinate replaces, and its text: the field
// without its surrounding blanks, and inside its quotes when it is quoted, so
// that the line's spacing and quoting stay (a quoted field's "" stay
// doubled; see unquote).
struct field_part {
    span text;
    bool quoted = false;
};
field_part replaced_part(span field);

// The text of a field without its surrounding blanks and quotes.
inline span field_text(span field) { return replaced_part(field).text; }

// The text of a quoted field with "" made ", into `buf` (of `size` bytes);
// false when it does not fit.
bool unquote(span text, char* buf, size_t size, span& out);

// A line without the '\r' of a CRLF file.
span without_cr(span line);

// Empty, blank, or a comment ('#' first after blanks): copied as it is.
bool is_passed_through(span body);

}  // namespace tool
