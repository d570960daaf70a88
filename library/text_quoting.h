// How a text is shown inside a sentence: the one quoting of the grid report
// (library/grid_report.h) and of the tool's messages. Bytes that a reader
// could not see, or could take for the quotes themselves, are written as
// \xNN (two lower-case hexadecimal digits).
#pragma once

#include <string>

namespace report {

// Which bytes escape_text() shows as \xNN.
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
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        const bool control = c < 0x20 || c == 0x7f;
        const bool plain =
            how == quoting::path ? !control : !control && c < 0x80 && c != '"' && c != '\\';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            const char code[] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            out.append(code, sizeof code);
        }
    }
    return out;
}

// `text` in double quotes, its bytes shown as `how` says.
inline std::string quote_text(const std::string& text, quoting how = quoting::text) {
    return "\"" + escape_text(text, how) + "\"";
}

}  // namespace report
