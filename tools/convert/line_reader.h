// Lines from a byte source: each ends at LF, at CRLF, or at a CR alone, and
// keeps its end; the last may have none. A line longer than MAX_LINE is given
// in pieces, so that memory does not grow with a line's length.
#pragma once

#include "tools/convert/fields.h"
#include "tools/convert/text_streams.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tool {

// The longest line held whole; a longer one comes in pieces.
constexpr std::size_t MAX_LINE = std::size_t{16} << 20;
constexpr const char* MAX_LINE_TEXT = "16 MiB";

// The next byte `c` at or after a place in the reader's buffer. A search
// starts where the last one stopped, so that no byte is searched twice while
// a line is read in many pieces.
class byte_finder {
  public:
    explicit byte_finder(char c) : c_(c) {}

    // The index of the first `c` in [from, end) of `buf`, or `end`. `from`
    // never goes back between calls (until `moved`).
    std::size_t find(const char* buf, std::size_t from, std::size_t end);

    // The buffer's bytes from `by` on moved to its start.
    void moved(std::size_t by);

  private:
    char c_;
    bool hit_ = false;
    std::size_t at_ = 0;  // hit_: where `c` was found
    std::size_t to_ = 0;  // not hit_: no `c` below this, from where the search began
};

// A line as the reader gives it. A line longer than MAX_LINE comes in
// pieces: the first with `to_follow`, the next ones `continued`, the last
// without `to_follow` and with the line's end.
struct line_text {
    span body;    // without its end
    span ending;  // "\n", "\r\n", "\r", or empty (the end of the input; a piece)
    bool continued = false;
    bool to_follow = false;
};

class line_reader {
  public:
    explicit line_reader(byte_source& source, std::size_t initial_buffer = std::size_t{1} << 20)
        : source_(&source), buf_(initial_buffer) {}

    // The next line. False at the end of the input, and after a read error:
    // a line the error cut is not given.
    bool next(line_text& l);

    int error() const { return error_; }  // errno of a failed read, which ends the input
    uint64_t bytes_read() const { return bytes_read_; }

  private:
    void give(line_text& l, std::size_t stop, std::size_t next);
    bool take_piece(line_text& l, std::size_t stop);
    void fill();

    byte_source* source_;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    int error_ = 0;
    uint64_t bytes_read_ = 0;
    byte_finder lf_{'\n'}, cr_{'\r'};
    bool long_line_ = false;  // a line longer than MAX_LINE is being given
};

// The line end written after a last line without one, when more follows: the
// end of the line before it in the same file.
const char* ending_like(span ending);

}  // namespace tool
