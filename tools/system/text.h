// Small text helpers for the tool's messages: quoting, numbers, case.
#pragma once

#include "library/text_quoting.h"

#include <cstdio>
#include <string>

namespace tool {

// The one quoting of texts in sentences, the grid report's (library/text_quoting.h).
using report::escape_text;
using report::quote_text;
using report::quoting;

inline std::string quote_path(const std::string& path) { return quote_text(path, quoting::path); }

// `v` as printf writes it with `format`, which converts one double, however
// long ("%.3f" of 1e300 has 305 characters).
inline std::string number_text(const char* format, double v) {
    const int n = std::snprintf(nullptr, 0, format, v);
    if (n <= 0) return "";
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&s[0], s.size(), format, v);
    s.resize(static_cast<size_t>(n));
    return s;
}

// `s` with its ASCII capitals made small; other bytes stay.
inline std::string lower_case(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace tool
