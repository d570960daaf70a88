// The module's rules that take code: the grid file's path, the node budget
// from its environment variable, and the grid loaded by both
// (plugin/module_rules.h).
#include "plugin/module_rules.h"

#include "ntv2/ntv2.h"

#include <cstdlib>
#include <cstring>

static_assert(CACHE_BUDGET_DEFAULT_MIB << 20 == NTV2_NODE_BUDGET_DEFAULT,
              "the module's default node budget is the engine's");

char* grid_file_path(const char* dir) noexcept {
    const size_t dir_length = std::strlen(dir);
    auto* path = static_cast<char*>(std::malloc(dir_length + sizeof GRID_PATH_SUFFIX));
    if (path == nullptr) return nullptr;
    std::memcpy(path, dir, dir_length);
    std::memcpy(path + dir_length, GRID_PATH_SUFFIX, sizeof GRID_PATH_SUFFIX);
    return path;
}

int64_t cache_budget_bytes(const char* value) noexcept {
    if (value == nullptr || *value == '\0') return CACHE_BUDGET_DEFAULT_MIB << 20;
    int64_t mib = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return CACHE_BUDGET_DEFAULT_MIB << 20;
        // Past the maximum, the digits that follow change nothing.
        if (mib <= CACHE_BUDGET_MAX_MIB) mib = mib * 10 + (*c - '0');
    }
    return (mib < CACHE_BUDGET_MAX_MIB ? mib : CACHE_BUDGET_MAX_MIB) << 20;
}

ntv2_grid* load_module_grid(const char* dir, const char* budget_text) noexcept {
    char* path = grid_file_path(dir);  // the value exactly as set
    if (path == nullptr) return nullptr;
    ntv2_grid* grid = ntv2_load_with_budget(path, SOURCE_DATUM, TARGET_DATUM,
                                            cache_budget_bytes(budget_text));
    std::free(path);
    return grid;
}
