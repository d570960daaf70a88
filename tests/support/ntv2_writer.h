// A small NTv2 writer for building test fixtures: nested sub-grids with any
// names, node values from a function, and byte-level patches for malformed
// variants.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive west (so e_long < w_long). Node rows run south to north, and
// within a row the nodes run east to west.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

// One node: latitude shift, longitude shift (arc-seconds, positive west), and
// the two accuracies.
using node = std::array<float, 4>;

struct subgrid {
    std::string name = "SUB";
    std::string parent = "NONE";
    double s_lat = 0, n_lat = 0, e_long = 0, w_long = 0;
    double lat_inc = 1, long_inc = 1;
    std::vector<node> nodes;  // row-major from the south-east node
    int64_t gs_count = -1;    // written as GS_COUNT; -1: nodes.size()
};

struct grid_file {
    int32_t num_orec = 11;
    int32_t num_srec = 11;
    int64_t num_file = -1;  // -1: subgrids.size()
    std::string gs_type = "SECONDS";
    std::string version = "NTv2.0";
    std::string system_f = "NAD27";
    std::string system_t = "NAD83";
    double major_f = 6378206.4, minor_f = 6356583.8;
    double major_t = 6378137.0, minor_t = 6356752.314;
    std::vector<subgrid> subgrids;
    bool end_record = true;  // the closing "END" record of the format
};

// Rows and columns of nodes that the bounds imply: T(span / inc + 1e-12) + 1.
int32_t rows_of(const subgrid& s);
int32_t cols_of(const subgrid& s);

// Fills s.nodes from f(row, col), which gives the node's lat and lon shift.
void fill_nodes(subgrid& s, const std::function<std::array<float, 2>(int row, int col)>& f);

// A sub-grid over [s, n] x [e, w] arc-seconds with the given increments, and
// nodes from a smooth, distinct-valued default pattern.
subgrid make_subgrid(const std::string& name, const std::string& parent, double s_lat,
                     double n_lat, double e_long, double w_long, double lat_inc,
                     double long_inc);

// The same with bounds in degrees (latitude north, longitude WEST positive).
subgrid make_subgrid_deg(const std::string& name, const std::string& parent,
                         double s_lat_deg, double n_lat_deg, double e_long_deg,
                         double w_long_deg, double inc_deg);

std::vector<unsigned char> write(const grid_file& g);

// Byte patches of a written file. Record k begins at byte 16 k.
void patch_key(std::vector<unsigned char>& b, int64_t record, const std::string& key);
void patch_text(std::vector<unsigned char>& b, int64_t record, const std::string& text);
void patch_raw(std::vector<unsigned char>& b, int64_t record, const unsigned char (&value)[8]);
void patch_int(std::vector<unsigned char>& b, int64_t record, int32_t v);
void patch_real(std::vector<unsigned char>& b, int64_t record, double v);

// Record index of sub-grid i's header in a file written from g.
int64_t header_record(const grid_file& g, size_t i);

// Files and directories for tests; removed by the destructor.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    // Writes bytes to path/name and returns the full path.
    std::string put(const std::string& name, const std::vector<unsigned char>& bytes) const;
};

std::vector<unsigned char> read_file(const std::string& path);

// Number of open file descriptors of this process.
int open_descriptors();

// The shared test data directory, or "" when it is absent.
std::string shared_grid(const std::string& name);

}  // namespace fixture
