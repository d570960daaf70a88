// Counts of the calls the engine makes into the platform layer's file
// services, for the tests and benchmarks that check what a load or a shift
// reads. The shipped module and library count nothing: a program that wants
// the counts links the target test_io_counts, whose link options wrap the
// platform functions (-Wl,--wrap=platform_open and the like) so that each
// call passes through here first.
#pragma once

#include <atomic>
#include <cstdint>

namespace fixture {

struct io_call_counts {
    std::atomic<uint64_t> opens{0};   // platform_open calls that opened a file
    std::atomic<uint64_t> reads{0};   // platform_read_at calls, each one positioned read
    std::atomic<uint64_t> closes{0};  // platform_close calls with a file
};

// Since the program started.
extern io_call_counts io_counts;

// Reads made since construction.
struct io_delta {
    uint64_t start = io_counts.reads;
    uint64_t reads() const { return io_counts.reads - start; }
};

}  // namespace fixture
