// POSIX platform layer: a file descriptor, read by positioned reads (pread),
// so that no read relies on where the kernel's offset stands and threads
// read one file at once. The file is never mapped: a mapping faults when
// another process truncates the file, where a read merely comes back short.
#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

struct platform_file {
    int fd;
};

struct platform_lock {
    pthread_mutex_t mutex;
};

namespace {

// Why `st` is not a regular file, as an errno value: EISDIR for a directory,
// EINVAL for a FIFO, a device or a socket; 0 for a regular file.
int not_regular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// Opens `path` read-only for the module, or gives -1 with errno set. Opening
// some files acts at once, whatever the flags: a tape device rewinds, a FIFO
// opened for reading waits for a writer (the host with it) or, with
// O_NONBLOCK, wakes one. So the path is looked at with stat() first and
// anything but a regular file is refused unopened. The open itself uses
// O_NONBLOCK and O_NOCTTY (a terminal never becomes the process's
// controlling terminal), for the path may have been replaced in between:
// what was opened must still be a regular file, the same one (st_dev and
// st_ino; EINVAL otherwise). O_NONBLOCK is then cleared for the reads.
int open_regular_file(const char* path) {
    struct stat named;
    if (::stat(path, &named) != 0) return -1;
    if (const int why = not_regular(named)) {
        errno = why;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat opened;
    int flags = -1;
    if (::fstat(fd, &opened) != 0) {
        // errno from fstat
    } else if (const int why = not_regular(opened)) {
        errno = why;
    } else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        errno = EINVAL;
    } else {
        flags = ::fcntl(fd, F_GETFL);
    }
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

}  // namespace

platform_file* platform_open(const char* path, int32_t* error) noexcept {
    int32_t ignored;
    int32_t& why = error != nullptr ? *error : ignored;
    auto* file = static_cast<platform_file*>(std::calloc(1, sizeof(platform_file)));
    if (file == nullptr) {
        why = ENOMEM;
        return nullptr;
    }
    const int fd = open_regular_file(path);
    if (fd < 0) {
        why = errno;
        std::free(file);
        return nullptr;
    }
    why = 0;
    file->fd = fd;
    return file;
}

size_t platform_read_at(platform_file* file, int64_t offset, void* buffer, size_t size) noexcept {
    // off_t is 64 bits on every platform we build for (_FILE_OFFSET_BITS=64).
    if (file == nullptr || offset < 0 || offset > std::numeric_limits<off_t>::max()) return 0;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < size) {
        const int64_t at = offset + static_cast<int64_t>(done);
        if (at < offset) break;  // past the largest offset
        const ssize_t got = ::pread(file->fd, out + done, size - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file or a read error
        done += static_cast<size_t>(got);
    }
    return done;
}

int64_t platform_size(platform_file* file) noexcept {
    if (file == nullptr) return -1;
    struct stat st;
    if (::fstat(file->fd, &st) != 0 || st.st_size < 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void platform_close(platform_file* file) noexcept {
    if (file == nullptr) return;
    ::close(file->fd);
    std::free(file);
}

char* platform_getenv(const char* name) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr) return nullptr;
    const size_t size = std::strlen(value) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, value, size);
    return copy;
}

platform_lock* platform_lock_new() noexcept {
    auto* lock = static_cast<platform_lock*>(std::malloc(sizeof(platform_lock)));
    if (lock == nullptr) return nullptr;
    if (::pthread_mutex_init(&lock->mutex, nullptr) != 0) {
        std::free(lock);
        return nullptr;
    }
    return lock;
}

void platform_lock_free(platform_lock* lock) noexcept {
    if (lock == nullptr) return;
    ::pthread_mutex_destroy(&lock->mutex);
    std::free(lock);
}

void platform_lock_take(platform_lock* lock) noexcept { ::pthread_mutex_lock(&lock->mutex); }

void platform_lock_give(platform_lock* lock) noexcept { ::pthread_mutex_unlock(&lock->mutex); }
