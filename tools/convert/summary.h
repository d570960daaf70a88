// What happened to the lines of a run, and the summary that says it, one
// line of text each, for stderr (without the "quelmarn: " every message
// begins with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// The bytes of input text shown in a message.
constexpr std::size_t SHOWN_TEXT = 60;

// The unreadable lines named in the summary; the others are counted.
constexpr std::size_t UNREADABLE_SHOWN = 5;

// What happened to the lines of a run.
struct line_tally {
    uint64_t points = 0;  // lines holding a point, converted or not
    uint64_t converted = 0;
    uint64_t outside = 0;        // the module left the point unchanged
    uint64_t not_projected = 0;  // PROJ could not take the point to or from degrees
    uint64_t marked = 0;         // "*" on input
    uint64_t beyond_180 = 0;     // a longitude beyond -180..180 degrees, not wrapped
    uint64_t invalid = 0;        // values no point has (nan, a latitude of 95)
    uint64_t unreadable = 0;
    // The first lines unreadable or invalid: "unreadable: file:line: reason",
    // "invalid: file:line: reason".
    std::vector<std::string> first_problems;
};

// How points outside the grid were written, for the summary's words.
enum class outside_written {
    marked,     // "*"
    unchanged,  // --keep-unconverted: the input's text
    unshifted,  // --keep-unconverted with a CRS: unshifted, in the output's CRS
};

// The summary's lines; none when every point converted and every line was
// read.
std::vector<std::string> summary_lines(const line_tally& t, outside_written outside);

// The first SHOWN_TEXT bytes of `text` (not cutting a UTF-8 character)
// appended to `out`, with \ escaped and control characters as \xNN, and with
// " escaped when `quoted`; whether it was cut.
bool append_shown(std::string& out, const char* begin, const char* end, bool quoted);

// A field's text for a message: in double quotes, escaped as above, "..."
// after the quotes when it is cut.
std::string quote_field(const char* begin, const char* end);

}  // namespace tool
