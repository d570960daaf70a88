#include "tests/support/descriptors.h"

#if defined(_WIN32)

#include <windows.h>

namespace fixture {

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

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace fixture {

int descriptors_open_on(const std::string& path) {
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr) return 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = '\0';
        if (std::string(target) == wanted) ++n;
    }
    closedir(d);
    return n;
}

}  // namespace fixture

#endif
