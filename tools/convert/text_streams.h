// The bytes a conversion reads and writes, behind two small interfaces, so
// that the text conversion (text_conversion.h) calls no operating system: the
// command gives it descriptors (tools/convert/convert.cpp), a test or a web
// page gives it memory.
#pragma once

#include "tools/convert/fields.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tool {

// Where the input comes from.
class byte_source {
  public:
    virtual ~byte_source() = default;
    // Up to `size` bytes into `buf`: the count, 0 at the end, or -1 with the
    // errno value of the failure in `error`.
    virtual std::ptrdiff_t read(char* buf, std::size_t size, int& error) = 0;
};

// Where the output goes.
class byte_sink {
  public:
    virtual ~byte_sink() = default;
    // Writes all `size` bytes; false with the errno value in `error`.
    virtual bool write(const char* data, std::size_t size, int& error) = 0;
};

// Input held in memory, given in one read or in reads of at most `step`
// bytes (a test of lines split across reads).
class memory_source : public byte_source {
  public:
    explicit memory_source(span bytes, std::size_t step = 0) : rest_(bytes), step_(step) {}
    std::ptrdiff_t read(char* buf, std::size_t size, int&) override {
        std::size_t n = rest_.size() < size ? rest_.size() : size;
        if (step_ > 0 && n > step_) n = step_;
        std::memcpy(buf, rest_.begin, n);
        rest_.begin += n;
        return static_cast<std::ptrdiff_t>(n);
    }

  private:
    span rest_;
    std::size_t step_;
};

// Output gathered in memory.
class memory_sink : public byte_sink {
  public:
    bool write(const char* data, std::size_t size, int&) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<char> bytes;
};

// Output gathered in a buffer of 1 MiB and written to a sink when full. The
// first failed write is kept, and nothing is written after it.
class output_buffer {
  public:
    explicit output_buffer(byte_sink& sink) : sink_(&sink) {}

    void put(const char* p, std::size_t n) {
        if (held_ && used_ + n > buf_.size()) buf_.resize(std::max(buf_.size() * 2, used_ + n));
        if (used_ + n > buf_.size()) flush();
        if (n > buf_.size()) {
            write(p, n);
            return;
        }
        std::memcpy(buf_.data() + used_, p, n);
        used_ += n;
    }
    void put(span s) { put(s.begin, s.size()); }
    void put(const char* text) { put(text, std::strlen(text)); }

    void flush() {
        if (used_ > 0) write(buf_.data(), used_);
        used_ = 0;
    }

    // While held, nothing is written: the buffer grows instead, and what it
    // holds may still be dropped.
    void hold(bool on) { held_ = on; }
    void drop() { used_ = 0; }

    bool failed() const { return failed_; }
    int error() const { return error_; }  // errno of the failed write

  private:
    void write(const char* p, std::size_t n) {
        if (failed_ || sink_->write(p, n, error_)) return;
        failed_ = true;
    }

    byte_sink* sink_;
    std::vector<char> buf_ = std::vector<char>(std::size_t{1} << 20);
    std::size_t used_ = 0;
    bool held_ = false;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace tool
