// Owners of POSIX handles that tests hold: a file descriptor (the tool's
// system layer's) and a directory stream. Each releases its handle when it
// goes out of scope, so no early return or failed assertion leaks one. (A
// loaded module: plugin/host_module.h's dyn_nad::loaded_module; the engine's
// own handles: owners.h; grids, files and memory: ntv2/owned.h.)
#pragma once

#include "tools/system/system.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace fixture {

// A file descriptor, closed with close; -1 when empty: the tool's.
using unique_fd = tool::sys::unique_fd;

// A directory stream, closed with closedir.
struct dir_closer {
    void operator()(DIR* d) const noexcept { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;


}  // namespace fixture
