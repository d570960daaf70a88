// Win32 platform layer: a file handle with its own 64-bit position.
//
// Reads are positioned (ReadFile with the offset in an OVERLAPPED record) at
// the position this layer keeps, so a seek costs no system call and offsets
// past 4 GiB need no high-word bookkeeping on 32-bit Windows. The file is
// never mapped: a view faults when another process truncates the file, where
// a read merely comes back short.
//
// The file is shared for reading and writing, so other programs may read,
// replace the contents of or append to it while the module holds it. Delete
// sharing is not granted: while the grid is held, Windows refuses to delete or
// rename it, and the host learns the file is in use rather than having it
// vanish under the module.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

platform_io_counts platform_counts = {};

struct platform_file {
    HANDLE handle;
    int64_t position;  // byte offset from the start of the file, >= 0
};

namespace {
int32_t last_open_error = 0;  // see platform_open_error
}  // namespace

int32_t platform_open_error() noexcept { return last_open_error; }

platform_file* platform_open(const char* path) noexcept {
    auto* file = static_cast<platform_file*>(std::calloc(1, sizeof(platform_file)));
    if (file == nullptr) {
        last_open_error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // No security attributes: the handle is not inherited by child processes.
    // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        last_open_error = static_cast<int32_t>(::GetLastError());
        std::free(file);
        return nullptr;
    }
    // Only a disk file: reads from a device (NUL, CON, COM1) or a pipe may
    // block for ever or never end, and the host with them.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        last_open_error = PLATFORM_NOT_A_DISK_FILE;
        ::CloseHandle(handle);
        std::free(file);
        return nullptr;
    }
    last_open_error = 0;
    file->handle = handle;
    file->position = 0;
    ++platform_counts.opens;
    return file;
}

int platform_seek(platform_file* file, int64_t offset) noexcept {
    ++platform_counts.seeks;
    if (file == nullptr || offset < 0) return 1;
    file->position = offset;
    return 0;
}

size_t platform_read(platform_file* file, void* buffer, size_t size) noexcept {
    ++platform_counts.reads;
    if (file == nullptr) return 0;
    // One ReadFile moves at most a DWORD's worth; larger requests loop.
    constexpr size_t MAX_CHUNK = 0x40000000;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < size) {
        const size_t want = size - done < MAX_CHUNK ? size - done : MAX_CHUNK;
        OVERLAPPED at = {};
        const auto offset = static_cast<uint64_t>(file->position);
        at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        // The handle is synchronous: the call returns when the read is done.
        // At the end of the file it fails with ERROR_HANDLE_EOF, or succeeds
        // with 0 bytes; both end the loop, as does any other error.
        if (!::ReadFile(file->handle, out + done, static_cast<DWORD>(want), &got, &at)) break;
        if (got == 0) break;
        done += got;
        file->position += got;
    }
    return done;
}

int64_t platform_size(platform_file* file) noexcept {
    if (file == nullptr) return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle, &size) || size.QuadPart < 0) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

void platform_close(platform_file* file) noexcept {
    if (file == nullptr) return;
    ++platform_counts.closes;
    ::CloseHandle(file->handle);
    std::free(file);
}

namespace {
// The longest value Windows allows in an environment variable is 32767
// characters; the buffer holds that and the terminator.
constexpr DWORD ENV_BUFFER_SIZE = 32768;
char env_buffer[ENV_BUFFER_SIZE];
}  // namespace

const char* platform_getenv(const char* name) noexcept {
    // Read from the process's own environment block as it stands now, so a
    // value the host set with SetEnvironmentVariable counts (the C runtime's
    // getenv sees only its copy made at start-up).
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableA(name, env_buffer, ENV_BUFFER_SIZE);
    if (length == 0) {
        // 0 is also the length of a variable that is set to the empty text.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
        env_buffer[0] = '\0';
        return env_buffer;
    }
    if (length >= ENV_BUFFER_SIZE) return nullptr;  // cannot happen: too long for Windows
    return env_buffer;
}
