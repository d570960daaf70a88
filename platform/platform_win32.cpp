// Win32 platform layer: a file handle read by positioned reads (ReadFile with
// the offset in an OVERLAPPED record), so that no read relies on the handle's
// file pointer and threads read one file at once; offsets past 4 GiB need no
// high-word bookkeeping on 32-bit Windows. The file is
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

struct platform_file {
    HANDLE handle;
};

struct platform_lock {
    SRWLOCK srw;
};

platform_file* platform_open(const char* path, int32_t* error) noexcept {
    int32_t ignored;
    int32_t& why = error != nullptr ? *error : ignored;
    auto* file = static_cast<platform_file*>(std::calloc(1, sizeof(platform_file)));
    if (file == nullptr) {
        why = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // No security attributes: the handle is not inherited by child processes.
    // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = static_cast<int32_t>(::GetLastError());
        std::free(file);
        return nullptr;
    }
    // Only a disk file: reads from a device (NUL, CON, COM1) or a pipe may
    // block for ever or never end, and the host with them.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        why = PLATFORM_NOT_A_DISK_FILE;
        ::CloseHandle(handle);
        std::free(file);
        return nullptr;
    }
    why = 0;
    file->handle = handle;
    return file;
}

size_t platform_read_at(platform_file* file, int64_t offset, void* buffer, size_t size) noexcept {
    if (file == nullptr || offset < 0) return 0;
    // One ReadFile moves at most a DWORD's worth; larger requests loop.
    constexpr size_t MAX_CHUNK = 0x40000000;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < size) {
        const size_t want = size - done < MAX_CHUNK ? size - done : MAX_CHUNK;
        OVERLAPPED at = {};
        const auto position = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        // The handle is synchronous: the call returns when the read is done.
        // At the end of the file it fails with ERROR_HANDLE_EOF, or succeeds
        // with 0 bytes; both end the loop, as does any other error.
        if (!::ReadFile(file->handle, out + done, static_cast<DWORD>(want), &got, &at)) break;
        if (got == 0) break;
        done += got;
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
    ::CloseHandle(file->handle);
    std::free(file);
}

char* platform_getenv(const char* name) noexcept {
    // Read from the process's own environment block as it stands now, so a
    // value the host set with SetEnvironmentVariable counts (the C runtime's
    // getenv sees only its copy made at start-up). The first call learns
    // the size; the value may change in between, so it is asked again
    // until it fits.
    DWORD size = 1;
    for (;;) {
        auto* value = static_cast<char*>(std::malloc(size));
        if (value == nullptr) return nullptr;
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableA(name, value, size);
        if (length == 0) {
            // 0 is also the length of a variable that is set to the empty text.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                std::free(value);
                return nullptr;
            }
            value[0] = '\0';
            return value;
        }
        if (length < size) return value;
        std::free(value);
        size = length;  // the size needed, the terminator included
    }
}

platform_lock* platform_lock_new() noexcept {
    auto* lock = static_cast<platform_lock*>(std::malloc(sizeof(platform_lock)));
    if (lock != nullptr) ::InitializeSRWLock(&lock->srw);
    return lock;
}

void platform_lock_free(platform_lock* lock) noexcept { std::free(lock); }

void platform_lock_take(platform_lock* lock) noexcept { ::AcquireSRWLockExclusive(&lock->srw); }

void platform_lock_give(platform_lock* lock) noexcept { ::ReleaseSRWLockExclusive(&lock->srw); }
