// Writing an NTv2 grid-shift file of the published layout: an 11-record
// overview header, then each sub-grid's 11-record header followed by its
// nodes, then the closing "END" record.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive WEST (so e_long < w_long). Nodes run in rows from south to north,
// and within a row from east to west.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tool {

struct ntv2_out_subgrid {
    std::string sub_name, parent = "NONE", created, updated;
    double s_lat = 0, n_lat = 0, e_long = 0, w_long = 0, lat_inc = 0, long_inc = 0;
    // Latitude shift, longitude shift (positive west), latitude accuracy,
    // longitude accuracy, per node.
    std::vector<std::array<float, 4>> nodes;
};

struct ntv2_out_file {
    std::string gs_type = "SECONDS", version, system_f, system_t;
    double major_f = 0, minor_f = 0, major_t = 0, minor_t = 0;
    std::vector<ntv2_out_subgrid> subgrids;
};

// Rows and columns of nodes the bounds and increments of `s` imply.
int ntv2_out_rows(const ntv2_out_subgrid& s);
int ntv2_out_cols(const ntv2_out_subgrid& s);

// The file's bytes, little-endian as the format stores them.
std::vector<unsigned char> ntv2_out_bytes(const ntv2_out_file& f);

// Writes the file to `path`; false on failure, with errno set.
bool ntv2_out_write(const ntv2_out_file& f, const std::string& path);

}  // namespace tool
