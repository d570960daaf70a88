// The module's fixed rules, written once: where the grid file is, how much of
// it the open grid may keep in memory, which datums it must shift between,
// and how the host's degrees become the engine's arc-seconds. The module's
// entry points, the tool, the tests and the benchmarks all take them from
// here (the two functions: module_rules.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// The environment variable that names the directory of the grid file.
constexpr char GRID_DIR_VARIABLE[] = "ZERNDATUM";

// The environment variable that sets the grid's node budget: the most memory,
// in MiB, that the open grid keeps of the node records it has read (in
// whole blocks of 64 KiB, the least recently used making room). Read with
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

// The one datum pair: the file's SYSTEM_F and SYSTEM_T.
constexpr char SOURCE_DATUM[] = "NAD27";
constexpr char TARGET_DATUM[] = "NAD83";

// The path of the grid file in directory `dir`: the text exactly as given,
// then GRID_PATH_SUFFIX. No separator is added, removed or converted, so ""
// gives "/NTV2_0.GSB" and "d/" gives "d//NTV2_0.GSB". Returns a new string,
// released with std::free, or null when memory is short.
char* grid_file_path(const char* dir) noexcept;

// Host points are degrees, longitude positive EAST first, latitude positive
// north second; engine points are arc-seconds, latitude positive north
// first, longitude positive WEST second. The sign of longitude turns here.
//
// Multiplications only, both ways: the reciprocals are the doubles nearest to
// 1/3600 and -1/3600, and multiplying by them can differ from dividing by
// 3600 in the last bit.
constexpr double DEG_TO_SEC = 3600.0;
constexpr double DEG_EAST_TO_SEC_WEST = -3600.0;
constexpr double SEC_TO_DEG = 1.0 / 3600.0;
constexpr double SEC_WEST_TO_DEG_EAST = -1.0 / 3600.0;

// Latitude: degrees north <-> arc-seconds north.
constexpr double lat_to_engine(double lat_deg) { return lat_deg * DEG_TO_SEC; }
constexpr double lat_to_host(double lat_sec) { return lat_sec * SEC_TO_DEG; }

// Longitude: degrees EAST <-> arc-seconds WEST.
constexpr double lon_to_engine(double lon_deg_east) { return lon_deg_east * DEG_EAST_TO_SEC_WEST; }
constexpr double lon_to_host(double lon_sec_west) { return lon_sec_west * SEC_WEST_TO_DEG_EAST; }
