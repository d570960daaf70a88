// A POSIX directory stream held by an owner, closed when it goes out of scope.
#pragma once

#include <dirent.h>

#include <memory>

namespace fixture {

struct dir_closer {
    void operator()(DIR* d) const noexcept { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

}  // namespace fixture
