// Platform layer: the few operating-system services the module needs.
//
// One implementation per platform, chosen by the build (platform_posix.cpp,
// platform_win32.cpp); the engine and the host interface see only this header.
// Every function is noexcept and reports failure by its result.
#pragma once

#include <cstddef>
#include <cstdint>

// An open grid file. The layout differs per platform and is private to the
// implementation.
struct platform_file;

// Opens `path` read-only in binary mode (bytes as stored), without locking it
// against other readers or writers. Returns null when it cannot be opened or
// is not a regular file (on Windows: not a disk file): a FIFO, a directory,
// a device or a pipe is refused at once, never waited on (and on POSIX
// never opened, since opening a device may act on it). Why it failed is
// kept for platform_open_error.
platform_file* platform_open(const char* path) noexcept;

// Why the last platform_open failed, in the system's own terms: an errno
// value on POSIX (EISDIR for a directory, EINVAL for another file that is not
// regular), a GetLastError value on Windows, where PLATFORM_NOT_A_DISK_FILE
// stands for a handle that opened on a device or a pipe; 0 after an open
// that succeeded. Kept here because the caller's own clean-up may change
// errno and the last error before it asks.
int32_t platform_open_error() noexcept;
constexpr int32_t PLATFORM_NOT_A_DISK_FILE = -1;

// Moves the file position to the absolute byte `offset` from the start.
// Returns 0 on success, 1 on failure (a negative offset included).
int platform_seek(platform_file* file, int64_t offset) noexcept;

// Reads up to `size` bytes at the file position into `buffer` and advances the
// position by what was read. Returns the number of bytes delivered: less than
// `size` at the end of the file or on a read error.
size_t platform_read(platform_file* file, void* buffer, size_t size) noexcept;

// Size of the file in bytes as it stands now (another process may change it
// at any time), or -1 when it cannot be learnt.
int64_t platform_size(platform_file* file) noexcept;

// Closes the file and releases its record; null is ignored.
void platform_close(platform_file* file) noexcept;

// Reads the environment variable `name` as the process holds it now. Returns
// null when it is not set; otherwise a text that stays valid until the next
// call of this function.
const char* platform_getenv(const char* name) noexcept;

// Counts of the calls made into the file services since the process started.
// Tests and benchmarks read them to see how many seeks and reads a shift costs.
struct platform_io_counts {
    uint64_t opens;
    uint64_t seeks;
    uint64_t reads;
    uint64_t closes;
};
extern platform_io_counts platform_counts;
