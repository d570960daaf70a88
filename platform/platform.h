// Platform layer: the few operating-system services the engine and the
// module need.
//
// One implementation per platform, chosen by the build (platform_posix.cpp,
// platform_win32.cpp, and platform_none.cpp for a build with no file system,
// such as WebAssembly); the engine and the host interface see only this
// header. Every function is noexcept and reports failure by its result. Each
// keeps its state in the records it hands out, so any number of threads may
// use different records at once, and one file may be read by several
// threads at once: reads name their offset and share no file position.
#pragma once

#include <cstddef>
#include <cstdint>

// The reason platform_open gives on Windows for a handle that opened on a
// device or a pipe.
constexpr int32_t PLATFORM_NOT_A_DISK_FILE = -1;

// C linkage, so that a test program can count the calls by wrapping the
// names at link time (testkit/io_counts.h).
extern "C" {

// An open grid file. The layout differs per platform and is private to the
// implementation.
struct platform_file;

// Opens `path` read-only in binary mode (bytes as stored), without locking it
// against other readers or writers. Returns null when it cannot be opened or
// is not a regular file (on Windows: not a disk file): a FIFO, a directory,
// a device or a pipe is refused at once, never waited on (and on POSIX
// never opened, since opening a device may act on it). When `error` is not
// null it receives why, in the system's own terms: an errno value on POSIX
// (EISDIR for a directory, EINVAL for another file that is not regular), a
// GetLastError value on Windows, where PLATFORM_NOT_A_DISK_FILE stands for a
// handle that opened on a device or a pipe; 0 after an open that succeeded.
platform_file* platform_open(const char* path, int32_t* error) noexcept;

// Reads up to `size` bytes from the absolute byte `offset` into `buffer`.
// Returns the number of bytes delivered: less than `size` at the end of the
// file or on a read error, 0 for a negative offset or one the system cannot
// address. Safe to call from several threads at once on one file.
size_t platform_read_at(platform_file* file, int64_t offset, void* buffer, size_t size) noexcept;

// Size of the file in bytes as it stands now (another process may change it
// at any time), or -1 when it cannot be learnt.
int64_t platform_size(platform_file* file) noexcept;

// Closes the file and releases its record; null is ignored.
void platform_close(platform_file* file) noexcept;

// The value of the environment variable `name` as the process holds it now,
// as a new string released with std::free; null when it is not set or
// memory is short.
char* platform_getenv(const char* name) noexcept;

// A lock for state that threads share: one holder at a time, the others
// wait. Not recursive.
struct platform_lock;

// A new lock, or null when memory is short.
platform_lock* platform_lock_new() noexcept;
// Releases a lock that nobody holds; null is ignored.
void platform_lock_free(platform_lock* lock) noexcept;
void platform_lock_take(platform_lock* lock) noexcept;
void platform_lock_give(platform_lock* lock) noexcept;

}  // extern "C"
