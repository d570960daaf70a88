#include "testkit/descriptors.h"

#if defined(_WIN32)

#include <windows.h>
#include <cstdint>

namespace fixture {

// Windows has no descriptor table; the process's open kernel handles serve
// the same purpose: a grid file left open shows as one more. They are counted
// by probing the low handle values (multiples of 4; a test process holds far
// fewer than 256 handles), since Wine does not count them in
// GetProcessHandleCount.
int open_descriptors() {
    int n = 0;
    for (uintptr_t value = 4; value < 1024; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
    }
    return n;
}

// Windows offers no list of a process's handles by path. An open without
// any sharing fails with a sharing violation exactly while someone holds the
// file open, and the tests hold no other handle on a grid file, so that tells
// 1 from 0.
int descriptors_open_on(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

}  // namespace fixture

#else

#include "testkit/posix_owners.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>

namespace fixture {

int open_descriptors() {
    const dir_ptr d{opendir("/proc/self/fd")};
    if (d == nullptr) return 0;
    int n = 0;
    while (dirent* e = readdir(d.get()))
        if (e->d_name[0] != '.') ++n;
    return n - 1;  // the directory stream's own descriptor
}

int descriptors_open_on(const std::string& path) {
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr) return 0;
    const dir_ptr d{opendir("/proc/self/fd")};
    if (d == nullptr) return 0;
    int n = 0;
    while (dirent* e = readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = '\0';
        if (std::string(target) == wanted) ++n;
    }
    return n;
}

}  // namespace fixture

#endif
