// The project's one NTv2 writer, for the tool's demo grid, the benchmark's
// generated grid and the test fixtures: an overview header, then each
// sub-grid's header followed by its nodes, then the closing "END" record, in
// 16-byte little-endian records.
//
// Units as in the file: arc-seconds, latitude positive north, longitude
// positive WEST (so e_long < w_long). Nodes run in rows from south to north,
// and within a row from east to west.
//
// The defaults make a valid NAD27 -> NAD83 file; the counts can be set apart
// from what is written (num_orec, num_file, gs_count, no END record), for the
// tests of files whose headers do not match their contents.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ntv2_write {

// One node: latitude shift, longitude shift (arc-seconds, positive west),
// latitude accuracy, longitude accuracy.
using node = std::array<float, 4>;

struct subgrid {
    std::string name = "SUB";  // SUB_NAME
    std::string parent = "NONE";
    std::string created = "01012026", updated = "01012026";
    double s_lat = 0, n_lat = 0, e_long = 0, w_long = 0;
    double lat_inc = 1, long_inc = 1;
    std::vector<node> nodes;  // row by row from the south-east node
    int64_t gs_count = -1;    // written as GS_COUNT; -1: nodes.size()
};

struct grid_file {
    int32_t num_orec = 11;
    int32_t num_srec = 11;
    int64_t num_file = -1;  // written as NUM_FILE; -1: subgrids.size()
    std::string gs_type = "SECONDS";
    std::string version = "NTv2.0";
    std::string system_f = "NAD27";
    std::string system_t = "NAD83";
    double major_f = 6378206.4, minor_f = 6356583.8;    // Clarke 1866
    double major_t = 6378137.0, minor_t = 6356752.314;  // GRS80
    std::vector<subgrid> subgrids;
    bool end_record = true;  // the closing "END" record
};

// Rows and columns of nodes that the bounds imply, as the engine counts
// them (ntv2_node_count); -1 when the increment or the span cannot be
// counted.
int32_t rows_of(const subgrid& s);
int32_t cols_of(const subgrid& s);

// Fills s.nodes from f(row, col), which gives the node's latitude and
// longitude shift; the accuracies are 0.01" and 0.02".
void fill_nodes(subgrid& s, const std::function<std::array<float, 2>(int row, int col)>& f);

// Record index of sub-grid i's header in the file written from g (record k
// begins at byte 16 k).
int64_t header_record(const grid_file& g, size_t i);

// The file's bytes. Texts are cut or blank-padded to 8 characters.
std::vector<unsigned char> bytes(const grid_file& g);

// Writes the file to `path`, in place; false on failure, with errno set and
// no file left at `path`. (The tool writes the bytes through
// tool::sys::replace_file instead, which keeps a file it cannot replace.)
bool to_file(const grid_file& g, const std::string& path);

}  // namespace ntv2_write
