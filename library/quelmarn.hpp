// C++ owners of libquelmarn's handles (<quelmarn/quelmarn.hpp>): a grid and
// a context that release themselves on every way out, and errors as
// exceptions. Header-only over the C interface of <quelmarn/quelmarn.h>.
//
//     quelmarn::grid grid("NTV2_0.GSB");          // throws quelmarn::error
//     quelmarn::context ctx(grid);                // one per thread
//     ctx.forward(lon.size(), lon.data(), lat.data(), status.data());
#ifndef QUELMARN_QUELMARN_HPP
#define QUELMARN_QUELMARN_HPP

#include <quelmarn/quelmarn.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace quelmarn {

// A refused open: code() is the library's result code, what() its words.
class error : public std::runtime_error {
  public:
    explicit error(int code) : std::runtime_error(quelmarn_error_text(code)), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// Owners of handles the C calls gave (an open with a node budget, say):
// the grid closed, the context freed, when the owner goes.
struct grid_closer {
    void operator()(quelmarn_grid* g) const noexcept { quelmarn_grid_close(g); }
};
struct context_freer {
    void operator()(quelmarn_context* c) const noexcept { quelmarn_context_free(c); }
};
using grid_ptr = std::unique_ptr<quelmarn_grid, grid_closer>;
using context_ptr = std::unique_ptr<quelmarn_context, context_freer>;

// An open grid, shared by the contexts made from it. Null datum names
// accept the file's own.
class grid {
  public:
    explicit grid(const std::string& path, const char* from_datum = QUELMARN_SOURCE_DATUM,
                  const char* to_datum = QUELMARN_TARGET_DATUM) {
        quelmarn_grid* g = nullptr;
        if (const int code = quelmarn_grid_open(path.c_str(), from_datum, to_datum, &g))
            throw error(code);
        handle_.reset(g);
    }
    // The bytes of a whole NTv2 file, read in place: they must outlive the
    // grid and every context made from it.
    grid(const void* bytes, std::size_t size, const char* from_datum = QUELMARN_SOURCE_DATUM,
         const char* to_datum = QUELMARN_TARGET_DATUM) {
        quelmarn_grid* g = nullptr;
        if (const int code = quelmarn_grid_open_memory(bytes, size, from_datum, to_datum, &g))
            throw error(code);
        handle_.reset(g);
    }
    quelmarn_grid* get() const noexcept { return handle_.get(); }

  private:
    grid_ptr handle_;
};

// A context of one grid, for one thread at a time.
class context {
  public:
    explicit context(const grid& g, unsigned options = 0) : handle_(quelmarn_context_new(g.get())) {
        if (!handle_) throw std::bad_alloc();
        quelmarn_context_set_options(handle_.get(), options);
    }
    // In place; the number converted. `status` may be null.
    std::size_t forward(std::size_t n, double* lon, double* lat,
                        unsigned char* status = nullptr) noexcept {
        return quelmarn_forward(handle_.get(), n, lon, lat, status);
    }
    std::size_t reverse(std::size_t n, double* lon, double* lat,
                        unsigned char* status = nullptr) noexcept {
        return quelmarn_reverse(handle_.get(), n, lon, lat, status);
    }
    quelmarn_context* get() const noexcept { return handle_.get(); }

  private:
    context_ptr handle_;
};

}  // namespace quelmarn

#endif  // QUELMARN_QUELMARN_HPP
