/*
 * Builds an SVG document as text by appending to one string, out_, which the constructor starts
 * with the XML declaration. Elements begin in start_tag, which leaves the tag unfinished so that
 * its caller can end it as a container, an empty element or one with content. Attribute values,
 * text and titles pass through xml_escape, but tag and attribute names are written as given.
 * Nesting is not tracked, so callers must pair open and close themselves, innermost first.
 */
#include "tools/report/svg.h"

#include <cstdio>

namespace tool {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (a character XML allows),
// or 0.
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n;
    unsigned long cp;
    // Lead bytes 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 would exceed
    // 0x10ffff, so both fall through to 0.
    if (c >= 0xc2 && c <= 0xdf)
        n = 2, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef)
        n = 3, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: e2 82 ac gives 0x2, 0x82, then 0x20ac.
        cp = cp << 6 | (byte(i + k) & 0x3f);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
    const bool excluded = cp == 0xfffe || cp == 0xffff || cp > 0x10ffff;
    return overlong || surrogate || excluded ? 0 : n;
}

}  // namespace

std::string svg_number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string xml_escape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(static_cast<char>(c));
            } else if (const size_t n = c >= 0x80 ? utf8_length(text, i) : 0) {
                out.append(text, i, n);
                i += n;
                // Skips the ++i below, since i has already moved past the whole sequence.
                continue;
            } else {
                // Replaces one byte only, so scanning resumes at the next byte; tabs and newlines
                // also end up here.
                out.push_back('?');
            }
        }
        ++i;
    }
    return out;
}

svg_builder::svg_builder() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

void svg_builder::start_tag(const char* tag, svg_attrs attrs) {
    out_ += '<';
    out_ += tag;
    for (const svg_attr& a : attrs) {
        out_ += ' ';
        out_ += a.name;
        out_ += "=\"";
        out_ += xml_escape(a.value);
        out_ += '"';
    }
}

void svg_builder::open(const char* tag, svg_attrs attrs) {
    start_tag(tag, attrs);
    out_ += ">\n";
}

void svg_builder::close(const char* tag) {
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
}

void svg_builder::leaf(const char* tag, svg_attrs attrs) {
    start_tag(tag, attrs);
    out_ += "/>\n";
}

void svg_builder::text(const char* tag, svg_attrs attrs, const std::string& content) {
    start_tag(tag, attrs);
    out_ += '>';
    out_ += xml_escape(content);
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
}

// Viewers commonly show a title child as the element's tooltip.
void svg_builder::titled(const char* tag, svg_attrs attrs, const std::string& title) {
    start_tag(tag, attrs);
    out_ += "><title>";
    out_ += xml_escape(title);
    out_ += "</title></";
    out_ += tag;
    out_ += ">\n";
}

}  // namespace tool
