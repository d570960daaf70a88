// Small text helpers for the tool's messages: quoting, numbers, case.
#pragma once

#include <cstdio>
#include <string>

namespace tool {

namespace sys {
// A path's text in UTF-8, the encoding of all the tool's output: as it is on
// POSIX, converted from the ANSI code page the path is in on Windows
// (tools/system/system_posix.cpp, system_win32.cpp).
std::string display_path(const std::string& path);
}  // namespace sys

// Which bytes quote_text() shows as \xNN.
enum class quoting {
    // A text of a grid file or of the command line: all but printable ASCII,
    // and '"' and '\' too, so that the text cannot be mistaken for its quotes.
    text,
    // A path as the user typed it: control characters only; backslashes and
    // the bytes of the system's code page stay.
    path,
};

// `text` with its bytes shown as `how` says, without quotes.
inline std::string escape_text(const std::string& text, quoting how = quoting::text) {
    std::string out;
    for (const unsigned char c : text) {
        const bool control = c < 0x20 || c == 0x7f;
        const bool plain =
            how == quoting::path ? !control : !control && c < 0x80 && c != '"' && c != '\\';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// `text` in double quotes, its bytes shown as `how` says.
inline std::string quote_text(const std::string& text, quoting how = quoting::text) {
    return "\"" + escape_text(text, how) + "\"";
}

// A path where a message names it bare ("cannot open PATH: ..."): as typed,
// only its control characters shown as \xNN, so that no escape sequence of a
// file's name reaches the terminal.
inline std::string shown_path(const std::string& path) {
    return escape_text(sys::display_path(path), quoting::path);
}

inline std::string quote_path(const std::string& path) {
    return quote_text(sys::display_path(path), quoting::path);
}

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
