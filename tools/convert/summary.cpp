/*
 * Turns a run's tally into the text of its summary, and makes input text fit to show in a message.
 * The summary is one sentence with a clause for each count that is not zero, then the problems
 * recorded by name, then how many more there were. Quoting a field rests on the same bounded,
 * escaping copy that can be used without quotes.
 */
#include "tools/convert/summary.h"

#include "tools/convert/text_conversion.h"

#include <cstdio>

namespace tool {

std::vector<std::string> summary_lines(const line_tally& t, outside_written outside) {
    std::vector<std::string> lines;
    if (t.outside + t.not_projected + t.marked + t.beyond_180 + t.invalid + t.unreadable == 0)
        return lines;
    const char* marked = "written as \"*\"";
    const char* left = outside == outside_written::marked      ? marked
                       : outside == outside_written::unshifted ? "written unshifted"
                                                               : "left unchanged";
    // Marked and unreadable lines are not among the points, so their clauses come on top of this
    // total.
    std::string s =
        std::to_string(t.converted) + " of " + std::to_string(t.points) + " points converted";
    if (t.outside > 0) s += "; " + std::to_string(t.outside) + " outside the grid (" + left + ")";
    if (t.beyond_180 > 0)
        s += "; " + std::to_string(t.beyond_180) +
             " with a longitude beyond -180..180 (written as \"*\"; --wrap-longitude converts "
             "them as their equivalent in -180..180)";
    if (t.not_projected > 0)
        s += "; " + std::to_string(t.not_projected) + " that PROJ cannot project (" + marked + ")";
    if (t.invalid > 0)
        s += "; " + std::to_string(t.invalid) + " with invalid coordinates (" + marked + ")";
    if (t.marked > 0)
        s += "; " + std::to_string(t.marked) + " already unconverted on input (\"*\")";
    if (t.unreadable > 0)
        s += "; " + std::to_string(t.unreadable) + " line" + (t.unreadable == 1 ? "" : "s") +
             " unreadable (coordinates written as \"*\", or the line as \"" + UNREADABLE_PREFIX +
             "...\")";
    lines.push_back(s);
    for (const std::string& u : t.first_problems) lines.push_back(u);
    // Both kinds share first_problems: with 6 unreadable, 2 invalid and 5 named, the last line is
    // "unreadable or invalid: ... and 3 more".
    const uint64_t problems = t.unreadable + t.invalid;
    if (problems > t.first_problems.size())
        lines.push_back((t.invalid == 0      ? "unreadable"
                         : t.unreadable == 0 ? "invalid"
                                             : "unreadable or invalid") +
                        std::string(": ... and ") +
                        std::to_string(problems - t.first_problems.size()) + " more");
    return lines;
}

bool append_shown(std::string& out, const char* begin, const char* end, bool quoted) {
    const char* e = end;
    if (static_cast<std::size_t>(end - begin) > SHOWN_TEXT) {
        // e is the first byte left out. If it continues a UTF-8 character, e moves back to that
        // character's lead byte: a two-byte character at offsets 59 and 60 is dropped whole,
        // leaving 59 bytes.
        e = begin + SHOWN_TEXT;
        while (e > begin && (static_cast<unsigned char>(*e) & 0xC0) == 0x80) --e;
    }
    for (const char* p = begin; p < e; ++p) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative, taken for control
        // characters and escaped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c == '"' && quoted) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return e != end;
}

std::string quote_field(const char* begin, const char* end) {
    std::string out = "\"";
    const bool cut = append_shown(out, begin, end, true);
    out += "\"";
    if (cut) out += "...";
    return out;
}

}  // namespace tool
