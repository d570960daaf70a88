// The wrapped platform file services (testkit/io_counts.h): each counts its
// call, then calls the real one, which the linker names __real_<name>.
#include "testkit/io_counts.h"

#include "platform/platform.h"

namespace fixture {
io_call_counts io_counts;
}  // namespace fixture

extern "C" {

platform_file* __real_platform_open(const char* path, int32_t* error) noexcept;
size_t __real_platform_read_at(platform_file* file, int64_t offset, void* buffer,
                               size_t size) noexcept;
void __real_platform_close(platform_file* file) noexcept;

platform_file* __wrap_platform_open(const char* path, int32_t* error) noexcept {
    platform_file* file = __real_platform_open(path, error);
    if (file != nullptr) ++fixture::io_counts.opens;
    return file;
}

size_t __wrap_platform_read_at(platform_file* file, int64_t offset, void* buffer,
                               size_t size) noexcept {
    ++fixture::io_counts.reads;
    return __real_platform_read_at(file, offset, buffer, size);
}

void __wrap_platform_close(platform_file* file) noexcept {
    if (file != nullptr) ++fixture::io_counts.closes;
    __real_platform_close(file);
}

}  // extern "C"
