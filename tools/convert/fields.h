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

// The blanks between blank-separated fields and around a coordinate.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct field_layout {
    bool delimited = false;  // false: runs of blanks and tabs separate fields
    char delimiter = ',';    // when delimited
};

enum class field_found {
    yes,
    missing,     // the line has no more fields
    open_quote,  // this field is quoted and has no closing quote
};

// The fields of a line from the first on, each byte looked at once. A
// delimited field in double quotes may hold the delimiter; "" inside it is a
// quote. After an open quote the columns that follow cannot be told apart.
class field_scanner {
  public:
    field_scanner(span line, const field_layout& layout)
        : p_(line.begin), end_(line.end), layout_(layout) {}

    field_found next(span& field);

    // The fields given so far.
    size_t count() const { return count_; }

  private:
    const char* p_;
    const char* end_;
    field_layout layout_;
    bool done_ = false;
    size_t count_ = 0;
};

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

// The text of a field's part for reading: a quoted field's "" made ", in
// `buf` (of `size` bytes) when it has any and they fit; else the part's text.
span readable_text(const field_part& p, char* buf, size_t size);

// Empty, blank, or a comment ('#' first after blanks): copied as it is.
bool is_passed_through(span body);

}  // namespace tool
