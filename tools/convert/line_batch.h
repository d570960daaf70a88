// Lines of one input on their way through a conversion, in batches: the
// sorter copies them in and says what they are, a converter writes their
// output, and the output takes the batches in input order
// (text_conversion.h). What a batch's lines become depends only on the
// batch itself and on what the sorter knew when it made it (the input's
// columns, which line is its first row), so batches may be converted in any
// order, by as many converters as there are threads.
#pragma once

#include "tools/convert/columns.h"
#include "tools/convert/fields.h"
#include "tools/convert/summary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tool {

// A batch ends before its input is read again, at the end of the input, and
// once it holds BATCH_BYTES bytes of text or BATCH_STEPS steps.
constexpr std::size_t BATCH_BYTES = std::size_t{256} << 10;
constexpr std::size_t BATCH_STEPS = 4096;

// Bytes appended in place; the storage stays for the next use.
class byte_buffer {
  public:
    void put(const char* p, std::size_t n) {
        if (n == 0) return;
        if (size_ + n > bytes_.size()) bytes_.resize(std::max(bytes_.size() * 2, size_ + n));
        std::memcpy(bytes_.data() + size_, p, n);
        size_ += n;
    }
    void put(span s) { put(s.begin, s.size()); }
    void put(const char* text) { put(text, std::strlen(text)); }

    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    // Empties it; storage beyond `keep` bytes (a long line's) is given back.
    void clear(std::size_t keep) {
        size_ = 0;
        if (bytes_.size() > keep) std::vector<char>().swap(bytes_);
    }

  private:
    std::vector<char> bytes_;
    std::size_t size_ = 0;
};

// What the sorter made of the input, step by step.
enum class line_step : uint8_t {
    text,       // a line written as it is: a comment, a blank line, a header
    piece,      // a later piece of a line longer than MAX_LINE, written as it is
    point,      // a line before or at the input's first point, whose point is converted
    lines,      // lines after the input's first point, whole: each converted, or passed
                // through when blank or a comment
    long_line,  // a line longer than MAX_LINE (its first piece): unreadable, written as
                // UNREADABLE_PREFIX and the piece
    lead,       // the bytes owed before a line at which the run stops
    hold,       // the output is held from here, not written (a CSV's first lines, while
                // its columns are not known to be usable)
    release,    // and written again from here
};

// A step's bytes in the batch's text are [begin, end): first what is
// written before its line ([begin, body): the line end owed by the last line
// of the input before, a byte-order mark kept), then the line or lines
// ([body, body_end)) and the line's end ([body_end, end)).
struct batch_step {
    uint32_t begin, body, body_end, end;
    line_step step;
    bool first_row;  // a point on the input's first line after comments and blank lines
};

// A problem that the summary may name: in the batch's line `line` (from 0,
// counting the lines of the input in the batch), of kind "unreadable" or
// "invalid", and why.
struct noted_problem {
    uint64_t line;
    const char* kind;
    std::string reason;
};

// Where the run stops, and why: its message and exit status.
struct run_stop {
    bool set = false;
    std::string message;
    int status = 0;
    bool drop_held = false;  // what is held is dropped, never written
};

// Where the output is held, written again, or reaches a lead step: at
// `at` bytes of the batch's output.
struct output_mark {
    uint32_t at;
    line_step step;  // hold, release or lead
};

struct line_batch {
    // Set by the sorter.
    std::string name;         // the input's, for messages
    uint64_t input = 0;       // which input of the run it belongs to, from 1; 0: none
    uint64_t bytes_read = 0;  // of the input, when its lines were read
    column_choice columns;    // the columns of the input's points
    byte_buffer text;
    std::vector<batch_step> steps;
    run_stop stop;  // after the steps: a fatal error, bad usage found in the input

    // Set by the converter: the output and what it holds (the counts, the
    // first UNREADABLE_SHOWN problems), the lines of the input it covers,
    // and, with --strict, the line it stopped at, why, and where that line's
    // output begins and ends (what is written before it, nothing of its own).
    byte_buffer out;
    line_tally count;  // without first_problems
    std::vector<noted_problem> problems;
    std::vector<output_mark> marks;
    uint64_t lines = 0;
    bool strict_stop = false;
    std::string strict_reason;
    uint32_t strict_begin = 0, strict_end = 0;

    void clear() {
        name.clear();
        input = 0;
        bytes_read = 0;
        text.clear(4 * BATCH_BYTES);
        steps.clear();
        stop = run_stop{};
        out.clear(8 * BATCH_BYTES);
        count = line_tally{};
        problems.clear();
        marks.clear();
        lines = 0;
        strict_stop = false;
        strict_reason.clear();
        strict_begin = strict_end = 0;
    }
};

}  // namespace tool
