#include "tools/convert/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tool {

std::size_t byte_finder::find(const char* buf, std::size_t from, std::size_t end) {
    if (hit_ && at_ >= from) return std::min(at_, end);
    const std::size_t start = hit_ ? from : std::max(from, to_);
    if (start >= end) return end;
    const void* p = std::memchr(buf + start, c_, end - start);
    hit_ = p != nullptr;
    if (hit_) {
        at_ = static_cast<std::size_t>(static_cast<const char*>(p) - buf);
        return at_;
    }
    to_ = end;
    return end;
}

void byte_finder::moved(std::size_t by) {
    if (hit_ && at_ < by) hit_ = false, to_ = 0;
    at_ = at_ >= by ? at_ - by : 0;
    to_ = to_ >= by ? to_ - by : 0;
}

bool line_reader::next(line_text& l) {
    for (;;) {
        if (error_ != 0) return false;
        const char* const b = buf_.data();
        const std::size_t lf = lf_.find(b, begin_, end_);
        const std::size_t cr = cr_.find(b, begin_, lf);
        if (cr < lf && cr + 1 == end_ && !eof_) {
            // A CR last in the buffer: CRLF or a line end of its own, as
            // the next byte tells.
            if (take_piece(l, cr)) return true;
        } else if (cr < lf || lf < end_) {
            const std::size_t stop = std::min(cr, lf);
            // cr equals lf when the line holds no CR: only a CR found makes
            // a CRLF with the LF after it.
            const bool crlf = cr < lf && cr + 1 < end_ && b[cr + 1] == '\n';
            const std::size_t next = crlf ? cr + 2 : stop + 1;
            give(l, stop, next);
            return true;
        } else if (eof_) {
            if (begin_ == end_ && !long_line_) return false;
            give(l, end_, end_);
            return true;
        } else if (take_piece(l, end_)) {
            return true;
        }
        fill();
    }
}

// The line, or the last piece of a long one: [begin, stop), ended by
// [stop, next).
void line_reader::give(line_text& l, std::size_t stop, std::size_t next) {
    const char* const b = buf_.data();
    l = {{b + begin_, b + stop}, {b + stop, b + next}, long_line_, false};
    long_line_ = false;
    begin_ = next;
}

// A piece of a line too long to hold, [begin, stop): once the buffer is
// full of the line, then whatever more of it has been read.
bool line_reader::take_piece(line_text& l, std::size_t stop) {
    if (long_line_ ? stop == begin_ : end_ - begin_ < MAX_LINE) return false;
    const char* const b = buf_.data();
    l = {{b + begin_, b + stop}, {}, long_line_, true};
    long_line_ = true;
    begin_ = stop;
    return true;
}

// Keeps the partial line, makes room and reads more.
void line_reader::fill() {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    lf_.moved(begin_);
    cr_.moved(begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, MAX_LINE));  // a long line
    int error = 0;
    const std::ptrdiff_t got = source_->read(buf_.data() + end_, buf_.size() - end_, error);
    if (got < 0) {
        error_ = error != 0 ? error : EIO;
        eof_ = true;
    } else if (got == 0) {
        eof_ = true;
    } else {
        end_ += static_cast<std::size_t>(got);
        bytes_read_ += static_cast<uint64_t>(got);
    }
}

const char* ending_like(span ending) {
    if (ending.size() == 2) return "\r\n";
    if (ending.size() == 1 && *ending.begin == '\r') return "\r";
    return "\n";
}

}  // namespace tool
