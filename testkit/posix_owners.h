// Owners of POSIX handles that tests hold: a file descriptor, a directory
// stream and a module loaded with dlopen. Each releases its handle when it
// goes out of scope, so no early return or failed assertion leaks one. (The
// engine's own handles: owners.h; grids, files and memory: tools/owned.h.)
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <memory>

namespace fixture {

// A file descriptor, closed with close; -1 when empty.
class unique_fd {
  public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// A directory stream, closed with closedir.
struct dir_closer {
    void operator()(DIR* d) const noexcept { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

// A module from dlopen, closed with dlclose.
struct module_closer {
    void operator()(void* library) const noexcept { dlclose(library); }
};
using module_ptr = std::unique_ptr<void, module_closer>;

}  // namespace fixture
