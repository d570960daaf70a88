// A small SVG writer: elements and attributes, with all text escaped in one
// place.
#pragma once

#include <initializer_list>
#include <string>

namespace tool {

// A coordinate or length in the picture, with two decimals.
std::string svg_number(double v);

// Text for XML: markup characters as entities; control characters and bytes
// that are not UTF-8 (names in a grid file need not be) as '?'.
std::string xml_escape(const std::string& text);

// One attribute; numbers are written with svg_number.
struct svg_attr {
    svg_attr(const char* name, std::string value) : name(name), value(std::move(value)) {}
    svg_attr(const char* name, const char* value) : name(name), value(value) {}
    svg_attr(const char* name, double value) : name(name), value(svg_number(value)) {}
    const char* name;
    std::string value;
};

using svg_attrs = std::initializer_list<svg_attr>;

// Each call writes one line of the document.
class svg_builder {
  public:
    svg_builder();  // begins with the XML declaration

    void open(const char* tag, svg_attrs attrs);  // <tag a="v">
    void close(const char* tag);                  // </tag>
    void leaf(const char* tag, svg_attrs attrs);  // <tag a="v"/>
    // <tag a="v">text</tag>
    void text(const char* tag, svg_attrs attrs, const std::string& content);
    // <tag a="v"><title>text</title></tag>: a shape with a tooltip.
    void titled(const char* tag, svg_attrs attrs, const std::string& title);

    const std::string& document() const { return out_; }

  private:
    void start_tag(const char* tag, svg_attrs attrs);
    std::string out_;
};

}  // namespace tool
