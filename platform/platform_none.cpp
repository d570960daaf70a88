// Platform layer for a build with no file system and one thread, such as the
// WebAssembly build: every open fails, no variable is set, and a lock has
// nobody to wait for. Grids are opened from memory there.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>

struct platform_file {
    int unused;
};

struct platform_lock {
    int unused;
};

platform_file* platform_open(const char* /*path*/, int32_t* error) noexcept {
    if (error != nullptr) *error = ENOENT;
    return nullptr;
}

size_t platform_read_at(platform_file*, int64_t, void*, size_t) noexcept { return 0; }

int64_t platform_size(platform_file*) noexcept { return -1; }

void platform_close(platform_file* file) noexcept { std::free(file); }

char* platform_getenv(const char* /*name*/) noexcept { return nullptr; }

platform_lock* platform_lock_new() noexcept {
    return static_cast<platform_lock*>(std::calloc(1, sizeof(platform_lock)));
}

void platform_lock_free(platform_lock* lock) noexcept { std::free(lock); }

void platform_lock_take(platform_lock*) noexcept {}

void platform_lock_give(platform_lock*) noexcept {}
