// The reference-counted life of the module's one shared grid.
//
// States of (ref_count, shared_grid):
//   empty           0        null     (when the module is loaded)
//   held            n >= 1   a grid
//   over-released   n <= -1  null     (more closes than inits)
//   blocked         1        null     (an init after over-release; every init
//                                      fails until one more close)
#include "plugin/lifetime.h"

#include "ntv2/ntv2.h"
#include "platform/platform.h"
#include "plugin/dyn_nad.h"
#include "plugin/module_rules.h"

#include <cstdlib>
#include <limits>

int32_t ref_count = 0;
ntv2_grid* shared_grid = nullptr;
// Zero-filled, a context is as empty as ntv2_context_init makes it: it has
// met no grid.
ntv2_context module_context = {};

namespace {

// Loads the grid for the first reference, from the directory the variable
// names. Returns it, or null.
ntv2_grid* load_shared_grid() {
    char* dir = platform_getenv(GRID_DIR_VARIABLE);
    if (dir == nullptr) return nullptr;
    char* budget = platform_getenv(CACHE_BUDGET_VARIABLE);
    ntv2_grid* grid = load_module_grid(dir, budget);
    std::free(budget);
    std::free(dir);
    return grid;
}

}  // namespace

extern "C" int DYN_NAD_CALL dyn_nad_init(void** handle) noexcept {
    *handle = nullptr;
    // A count that cannot grow takes no further reference (2^31 - 1 held).
    if (ref_count == std::numeric_limits<int32_t>::max()) return 0;
    ref_count += 1;
    if (ref_count != 1) {
        if (shared_grid != nullptr) {
            *handle = shared_grid;
            return 1;
        }
        // Over-released: refuse, and hold the count at 1 (blocked) until a
        // close brings it back to 0.
        ref_count = 1;
        return 0;
    }
    shared_grid = load_shared_grid();
    if (shared_grid == nullptr) {
        ref_count -= 1;
        return 0;
    }
    *handle = shared_grid;
    return 1;
}

extern "C" int DYN_NAD_CALL dyn_nad_close(void* /*handle: never read*/) noexcept {
    // Over-released 2^31 times, the count stays at its lowest value rather
    // than wrapping round to a large positive count.
    if (ref_count > std::numeric_limits<int32_t>::min()) ref_count -= 1;
    if (ref_count > 0) return 1;
    ntv2_free(shared_grid);
    shared_grid = nullptr;
    // Its nodes are keyed by record index alone: a grid loaded next, maybe
    // at the same address, must not be shifted with them.
    ntv2_context_init(&module_context);
    return 1;
}

void module_detach() noexcept {
    ref_count = 1;
    dyn_nad_close(nullptr);
}
