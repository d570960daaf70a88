// forward and reverse on several threads: the core's batches
// (text_conversion.h) converted by a pool of threads, each with its own
// shifter, and written in input order by the thread that reads the input.
// The output is the one text_converter gives in one thread, byte for byte:
// the same batches, sorted and written by the same code, only converted
// elsewhere.
#pragma once

#include "tools/convert/text_conversion.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tool {

// The shifter of converting thread `index` (from 1), made in that thread;
// null when it cannot be made (the thread then converts nothing).
using shifter_maker = std::function<std::unique_ptr<point_shifter>(unsigned index)>;

// Batches in flight, given to the threads and not yet written: at most
// BATCHES_PER_THREAD for each thread, and no more once they hold
// BYTES_IN_FLIGHT bytes of input (long lines).
constexpr std::size_t BATCHES_PER_THREAD = 2;
constexpr std::size_t BYTES_IN_FLIGHT = std::size_t{64} << 20;

class parallel_conversion : public batched_conversion, private batch_queue {
  public:
    // Up to `threads` threads convert; the first with `first`, the others
    // with what `make` gives them. A thread starts when a batch finds none
    // idle.
    parallel_conversion(const text_settings& settings, unsigned threads, point_shifter& first,
                        shifter_maker make, byte_sink& sink, conversion_events& events);
    ~parallel_conversion() override;

    bool finish() override;
    bool settle() override;

  private:
    struct slot : line_batch {
        bool converted = false;
        std::exception_ptr error;  // what the conversion threw
    };

    batch_queue& queue() override { return *this; }
    line_batch* open() override;
    bool close(line_batch* batch) override;
    bool write_converted() override;
    void drain();
    bool halted() const override { return output_.stopped(); }

    void work(std::unique_ptr<batch_converter> converter, unsigned index);
    void start_thread();
    void write_next();
    void end_threads();

    const text_settings settings_;
    const unsigned threads_;
    point_shifter& first_;
    shifter_maker make_;

    std::vector<std::unique_ptr<slot>> slots_;
    std::vector<slot*> free_;
    std::deque<slot*> order_;  // given, in input order, not yet written
    std::size_t bytes_in_flight_ = 0;

    // Shared with the threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable work_given_, work_done_;
    std::deque<slot*> todo_;  // to convert, in input order
    unsigned idle_ = 0;
    bool cancelled_ = false;  // the run has stopped: what is left is not converted
    bool ending_ = false;

    std::vector<std::thread> threads_started_;
};

}  // namespace tool
