#include "tools/convert/parallel_conversion.h"

#include <utility>

namespace tool {

parallel_conversion::parallel_conversion(const text_settings& settings, unsigned threads,
                                         point_shifter& first, shifter_maker make, byte_sink& sink,
                                         conversion_events& events)
    : batched_conversion(settings, sink, events),
      settings_(settings),
      threads_(threads),
      first_(first),
      make_(std::move(make)) {}

parallel_conversion::~parallel_conversion() { end_threads(); }

line_batch* parallel_conversion::open() {
    if (free_.empty()) {
        slots_.push_back(std::make_unique<slot>());
        return slots_.back().get();
    }
    slot* s = free_.back();
    free_.pop_back();
    return s;
}

bool parallel_conversion::close(line_batch* batch) {
    slot* s = static_cast<slot*>(batch);
    if (output_.stopped()) {
        s->clear();
        free_.push_back(s);
        return false;
    }
    order_.push_back(s);
    bytes_in_flight_ += s->text.size();
    if (s->steps.empty()) {
        s->converted = true;  // nothing to convert: a stop, or an input's empty end
    } else {
        bool start = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            todo_.push_back(s);
            start = todo_.size() > idle_ && threads_started_.size() < threads_;
        }
        work_given_.notify_one();
        if (start) start_thread();
    }
    // What is converted at the front is written; while too much is in
    // flight, the oldest is waited for.
    write_converted();
    while (!order_.empty() &&
           (order_.size() > BATCHES_PER_THREAD * threads_ || bytes_in_flight_ > BYTES_IN_FLIGHT))
        write_next();
    return !output_.stopped();
}

bool parallel_conversion::write_converted() {
    for (;;) {
        if (order_.empty()) return false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!order_.front()->converted) return true;
        }
        write_next();
    }
}

void parallel_conversion::drain() {
    while (!order_.empty()) write_next();
}

bool parallel_conversion::settle() {
    drain();
    return !output_.stopped();
}

bool parallel_conversion::finish() {
    drain();
    end_threads();
    return batched_conversion::finish();
}

// Waits for the oldest batch in flight to be converted, and writes it.
void parallel_conversion::write_next() {
    slot* s = order_.front();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        work_done_.wait(lock, [s] { return s->converted; });
    }
    order_.pop_front();
    bytes_in_flight_ -= s->text.size();
    if (s->error) {
        const std::exception_ptr error = s->error;
        s->error = nullptr;
        std::rethrow_exception(error);
    }
    if (!output_.write(*s)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    s->converted = false;
    s->clear();
    free_.push_back(s);
}

void parallel_conversion::start_thread() {
    const unsigned index = static_cast<unsigned>(threads_started_.size());
    // The first thread's converter is made here, from the shifter at hand;
    // the others make theirs in their own thread (PROJ's objects are opened
    // anew for each, in parallel).
    std::unique_ptr<batch_converter> converter;
    if (index == 0) converter = std::make_unique<batch_converter>(settings_, first_);
    threads_started_.emplace_back(&parallel_conversion::work, this, std::move(converter), index);
}

void parallel_conversion::work(std::unique_ptr<batch_converter> converter, unsigned index) {
    std::unique_ptr<point_shifter> shifter;
    if (!converter) {
        try {
            shifter = make_(index);
            if (shifter) converter = std::make_unique<batch_converter>(settings_, *shifter);
        } catch (...) {
            converter.reset();
        }
        // Without its shifter a thread takes no batch; the first always has one.
        if (!converter) return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        work_given_.wait(lock, [this] { return ending_ || !todo_.empty(); });
        --idle_;
        if (todo_.empty()) return;
        slot* s = todo_.front();
        todo_.pop_front();
        const bool wanted = !cancelled_;
        lock.unlock();
        if (wanted) {
            try {
                converter->convert(*s);
            } catch (...) {
                s->error = std::current_exception();
            }
        }
        lock.lock();
        s->converted = true;
        work_done_.notify_one();
    }
}

void parallel_conversion::end_threads() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        // Batches not yet taken are not converted: none is waited for now.
        for (slot* s : todo_) s->converted = true;
        todo_.clear();
    }
    work_given_.notify_all();
    for (std::thread& t : threads_started_)
        if (t.joinable()) t.join();
    threads_started_.clear();
}

}  // namespace tool
