// Owning types for the engine's internal handles that tests hold, beside
// those of tools/owned.h (grid_ptr and the rest): an open platform file, a
// grid's speed-ups built by hand for a table made in memory, and a block
// cache of node records. Each releases its handle when it goes out of scope,
// so no failed assertion leaks one. (A descriptor, a directory stream or a
// module loaded by dlopen: posix_owners.h.)
#pragma once

#include "ntv2/internal.h"
#include "platform/platform.h"
#include "ntv2/owned.h"

#include <memory>

namespace fixture {

struct platform_file_closer {
    void operator()(platform_file* file) const noexcept { platform_close(file); }
};
using platform_file_ptr = std::unique_ptr<platform_file, platform_file_closer>;

struct speedups_releaser {
    void operator()(ntv2_speedups* s) const noexcept { ntv2_speedups_release(s); }
};
using speedups_ptr = std::unique_ptr<ntv2_speedups, speedups_releaser>;

struct block_cache_releaser {
    void operator()(ntv2_block_cache* c) const noexcept { ntv2_block_cache_release(c); }
};
using block_cache_ptr = std::unique_ptr<ntv2_block_cache, block_cache_releaser>;

}  // namespace fixture
