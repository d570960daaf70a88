// Hostile and malformed NTv2 files, built from one small valid nested grid,
// each with what the module must make of it: a refused load, with where and
// why the walk over its headers stops, or a load whose points shift or stay
// unconverted as listed. Shared by the hostile-input and resource tests and
// by the fuzzing seed corpus.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive west.
#pragma once

#include "ntv2/ntv2.h"
#include "testkit/fixture_grids.h"

#include <ostream>
#include <string>
#include <vector>

namespace fixture {

// Three nested sub-grids: TOP (40-44 N, 70-74 W, 0.5 degree), its child CHILD
// (41-43 N, 71-73 W, 0.25 degree) and CHILD's child GRAND (41.5-42.5 N,
// 71.5-72.5 W, 0.125 degree), in that file order.
grid_file nested_grid();

// A point in engine units and the sub-grid a search must pick for it in
// nested_grid() (-1: none).
struct probe {
    const char* name;
    double lat;  // arc-seconds, positive north
    double lon;  // arc-seconds, positive west
};

// Points inside GRAND, inside CHILD only, inside TOP only, outside all, and
// one with a NaN latitude; all far from every bound, so a forward and a
// reverse shift of each agree on whether it converts.
const std::vector<probe>& nested_probes();

// Where and why ntv2_walk_headers(path, "NAD27", "NAD83", ...) stops, as in
// ntv2_walk_report.
struct walk_stop {
    ntv2_refusal refusal = NTV2_ACCEPTED;
    int64_t record = -1;          // the record the refusal concerns
    int32_t subgrid = -1;         // the header it concerns, and its first
    int64_t header_record = -1;   //   record (-1: no header)
    std::string key;              // NTV2_NOT_SUB_NAME: the 8 bytes found
    int32_t read_on_headers = 0;  // headers read with read_on 1 (a refused file)
};

struct hostile_case {
    std::string name;
    std::vector<unsigned char> bytes;
    bool loads;                  // ntv2_load("NAD27", "NAD83") gives a grid
    std::vector<bool> converts;  // when it loads: per nested_probes() entry
    walk_stop stop;              // when it is refused
};

// Every variant. Names are unique and usable as file names.
std::vector<hostile_case> hostile_cases();

// Test parameters print as their names, not as bytes.
inline void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

}  // namespace fixture
