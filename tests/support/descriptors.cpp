#include "tests/support/descriptors.h"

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
