// Test grids from the project's one NTv2 writer (writer/ntv2_write.h): its
// records under the fixture names the tests use, and sub-grids filled with a
// default pattern of node values.
#pragma once

#include "writer/ntv2_write.h"

#include <string>
#include <vector>

namespace fixture {

using ntv2_write::cols_of;
using ntv2_write::fill_nodes;
using ntv2_write::grid_file;
using ntv2_write::header_record;
using ntv2_write::node;
using ntv2_write::rows_of;
using ntv2_write::subgrid;

// The bytes of the file written from `g`.
inline std::vector<unsigned char> write(const grid_file& g) { return ntv2_write::bytes(g); }

// A sub-grid over [s, n] x [e, w] arc-seconds with the given increments, and
// distinct, irregular node values (set apart by a hash of the name), so that
// every corner of a cell matters to a result.
subgrid make_subgrid(const std::string& name, const std::string& parent, double s_lat, double n_lat,
                     double e_long, double w_long, double lat_inc, double long_inc);

// The same with bounds in degrees (latitude north, longitude WEST positive).
subgrid make_subgrid_deg(const std::string& name, const std::string& parent, double s_lat_deg,
                         double n_lat_deg, double e_long_deg, double w_long_deg, double inc_deg);

}  // namespace fixture
