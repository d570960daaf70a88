// The module's fixed rules, written once: where the grid file is and how much
// of it the open grid may keep in memory. Which datums it shifts between and
// how the host's degrees become the engine's arc-seconds are the engine's
// host-point rules (ntv2/host_point.h), which every front end shares. The
// module's entry points, the tool, the tests and the benchmarks all take
// them from here (the functions: module_rules.cpp).
#pragma once

#include "ntv2/host_point.h"

#include <cstddef>
#include <cstdint>

// The environment variable that names the directory of the grid file.
constexpr char GRID_DIR_VARIABLE[] = "ZERNDATUM";

// The environment variable that sets the grid's node budget: the most memory,
// in MiB, that the open grid keeps of the node records it has read (in
// whole blocks of 64 KiB, one not used lately making room). Read with
// GRID_DIR_VARIABLE at the first reference. A whole number of decimal
// digits: 0 keeps no node record (each is read from the file when needed);
// above CACHE_BUDGET_MAX_MIB it is held at that; unset, empty, or anything
// else (a sign, a unit, a fraction, blanks) gives CACHE_BUDGET_DEFAULT_MIB.
constexpr char CACHE_BUDGET_VARIABLE[] = "QUELMARN_CACHE_MIB";
constexpr int64_t CACHE_BUDGET_DEFAULT_MIB = 16;
constexpr int64_t CACHE_BUDGET_MAX_MIB = 1024;

// The node budget in bytes for the text `value` of CACHE_BUDGET_VARIABLE
// (null when it is not set), by the rules above.
int64_t cache_budget_bytes(const char* value) noexcept;

// The grid file's name, and what follows the directory in its path.
constexpr char GRID_FILE_NAME[] = "NTV2_0.GSB";
constexpr char GRID_PATH_SUFFIX[] = "/NTV2_0.GSB";  // 11 characters

// The path of the grid file in directory `dir`: the text exactly as given,
// then GRID_PATH_SUFFIX. No separator is added, removed or converted, so ""
// gives "/NTV2_0.GSB" and "d/" gives "d//NTV2_0.GSB". Returns a new string,
// released with std::free, or null when memory is short.
char* grid_file_path(const char* dir) noexcept;

// The grid as the module loads it for its first reference: the file
// grid_file_path(dir), from SOURCE_DATUM to TARGET_DATUM, with the node
// budget of `budget_text` (the value of CACHE_BUDGET_VARIABLE; null when it
// is not set). Returns a new grid, released with ntv2_free, or null when
// memory is short or the file cannot be loaded.
ntv2_grid* load_module_grid(const char* dir, const char* budget_text) noexcept;
