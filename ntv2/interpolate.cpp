// The node cache and the bilinear interpolation of a cell's four nodes.
//
// Node (row, col) of a sub-grid lies at latitude s_lat + row * lat_inc and
// longitude e_long + col * long_inc: row 0 is the southern-most node row,
// column 0 the eastern-most column (longitudes are positive west). Its record
// index is first_node + row * num_cols + col. A node record holds four
// little-endian floats: latitude shift, longitude shift (arc-seconds, positive
// west), then two accuracies that are not used.
//
// The cell that holds a point has its corners
//   D (row+1, col+1)   C (row+1, col)        north
//   B (row,   col+1)   A (row,   col)        south
//      west                 east
// A point on the sub-grid's north bound has no row C-D above it, and one on
// the west bound no column B-D beyond it: those corners are copied from the
// nodes the point lies between, so the terms towards them vanish.
//
// Every floating-point step below is written in its fixed order of
// evaluation; the compiler must not reassociate or fuse them (the build uses
// -ffp-contract=off, and SSE2 arithmetic on 32-bit x86).
#include "ntv2/internal.h"

#include "platform/platform.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

float ntv2_node_value(const unsigned char value[4]) noexcept {
    uint32_t u = uint32_t(value[0]) | uint32_t(value[1]) << 8 |
                 uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

namespace {

// Allowance, in increments, added to a quotient before it is truncated to a
// node index: a point short of a node line by no more than 1e-12 of an
// increment belongs to the cell that begins on that line.
constexpr double INDEX_ALLOWANCE = 1e-12;

// The cache: latitude shifts of corners A, B, C, D, then longitude shifts of
// A, B, C, D, in arc-seconds as widened from the file's floats.
enum { LAT_A, LAT_B, LAT_C, LAT_D, LON_A, LON_B, LON_C, LON_D };
double node_cache[8];

// 0 when the cache is empty; otherwise 1 + the record index of corner A of
// the cell held. The key is corner A's record alone.
int32_t cached_node = 0;

// A quotient counted in increments, truncated toward zero, or -1 when it is
// not a number or does not fit a 32-bit index.
int64_t node_index(double quotient) {
    if (!(quotient >= 0.0 && quotient < 2147483647.0)) return -1;
    return static_cast<int64_t>(quotient);
}

bool positive_finite(double v) {
    return v > 0.0 && v <= std::numeric_limits<double>::max();
}

// The records of one cell's reads: the last of them, and the node records
// of its sub-grid, first .. end - 1.
struct cell_records {
    int64_t last, first, end;
};

// Reads node record `index` of cell `cell` into corner slots `lat_slot` and
// lat_slot + 4.
int read_corner(ntv2_grid* grid, int64_t index, const cell_records& cell, int lat_slot) {
    unsigned char rec[16];
    if (ntv2_read_node(grid, index, cell.last, cell.first, cell.end, rec) != 0) return 1;
    node_cache[lat_slot] = static_cast<double>(ntv2_node_value(rec));
    node_cache[lat_slot + 4] = static_cast<double>(ntv2_node_value(rec + 4));
    return 0;
}

void copy_corner(int to_lat_slot, int from_lat_slot) {
    node_cache[to_lat_slot] = node_cache[from_lat_slot];
    node_cache[to_lat_slot + 4] = node_cache[from_lat_slot + 4];
}

// a + (b - a) fx + (c - a) fy + (a - b - c + d) fx fy, in its fixed order.
double bilinear(double a, double b, double c, double d, double fx, double fy) {
    double p = ((a - b) - c) + d;
    p = (p * fx) * fy;
    p = p + (c - a) * fy;
    p = p + (b - a) * fx;
    p = p + a;
    return p;
}

}  // namespace

// The node layout of one sub-grid, from its header alone.
struct ntv2_node_layout {
    bool usable;            // positive, finite increments and a column count
    int64_t last_col;       // the last node column (nodes per row - 1)
    double north_quotient;  // the north bound in increments, with allowance
};

namespace {

ntv2_node_layout layout_of(const ntv2_subgrid& s) {
    ntv2_node_layout l = {false, -1, 0.0};
    // The index arithmetic needs positive, finite increments.
    if (!positive_finite(s.lat_inc) || !positive_finite(s.long_inc)) return l;
    // Nodes per row: difference, quotient, allowance, truncation.
    l.last_col = node_index((s.w_long - s.e_long) / s.long_inc + INDEX_ALLOWANCE);
    // The last row comes from the bounds as the last column does, kept in
    // doubles, so no north bound, however far, can overflow an index.
    l.north_quotient = (s.n_lat - s.s_lat) / s.lat_inc + INDEX_ALLOWANCE;
    l.usable = l.last_col >= 0;
    return l;
}

}  // namespace

ntv2_node_layout* ntv2_node_layouts_build(const ntv2_grid* grid) noexcept {
    if (grid->num_file <= 0 || grid->subgrids == nullptr) return nullptr;
    auto* layouts = static_cast<ntv2_node_layout*>(
        std::malloc(static_cast<size_t>(grid->num_file) * sizeof(ntv2_node_layout)));
    if (layouts == nullptr) return nullptr;
    for (int32_t i = 0; i < grid->num_file; ++i) layouts[i] = layout_of(grid->subgrids[i]);
    return layouts;
}

void ntv2_node_layouts_release(ntv2_node_layout* layouts) noexcept { std::free(layouts); }

void ntv2_clear_node_cache() noexcept { cached_node = 0; }

int ntv2_interpolate(ntv2_grid* grid, double lat, double lon, int index) noexcept {
    if (grid == nullptr || index < 0 || index >= grid->num_file) return 1;
    const ntv2_subgrid& s = grid->subgrids[index];

    // The sub-grid's layout, as computed at load (or here, for a grid put
    // together without the table).
    const ntv2_node_layout layout = grid->speedups && grid->speedups->layouts ? grid->speedups->layouts[index] : layout_of(s);
    if (!layout.usable) return 1;

    // The point's row and column, each as: difference, quotient, allowance,
    // truncation.
    const int64_t last_col = layout.last_col;
    const int64_t row = node_index((lat - s.s_lat) / s.lat_inc + INDEX_ALLOWANCE);
    const int64_t col = node_index((lon - s.e_long) / s.long_inc + INDEX_ALLOWANCE);
    if (row < 0 || col < 0) return 1;
    const int64_t num_cols = last_col + 1;

    // A point in the sub-grid's last node row or column (on the bound, or
    // within the allowance below it) has no nodes beyond: it takes the
    // missing corners as a point on that bound does.
    int category = grid->edge_case & EDGE_CORNER;
    if (!(layout.north_quotient >= static_cast<double>(row) + 1.0)) category |= EDGE_NORTH;
    if (col >= last_col) category |= EDGE_WEST;

    // Corner A's record, and the records of the corners to be read. Each must
    // lie among the sub-grid's own node records, and the key must fit 32 bits.
    const int64_t r_a = int64_t{s.first_node} + row * num_cols + col;
    const int64_t first = s.first_node;
    const int64_t end = first + int64_t{s.gs_count};  // one past the last node
    const int64_t r_last = r_a + ((category & EDGE_NORTH) ? 0 : num_cols) +
                           ((category & EDGE_WEST) ? 0 : 1);
    if (r_a < first || r_last >= end) return 1;
    if (r_a >= std::numeric_limits<int32_t>::max()) return 1;
    const int32_t key = static_cast<int32_t>(r_a + 1);

    if (key != cached_node) {
        cached_node = 0;  // empty from the first read on
        // Corners in record order, A first.
        const cell_records cell = {r_last, first, end};
        if (read_corner(grid, r_a, cell, LAT_A) != 0) return 1;
        switch (category) {
        case EDGE_INTERIOR:
            if (read_corner(grid, r_a + 1, cell, LAT_B) != 0) return 1;
            if (read_corner(grid, r_a + num_cols, cell, LAT_C) != 0) return 1;
            if (read_corner(grid, r_a + num_cols + 1, cell, LAT_D) != 0) return 1;
            break;
        case EDGE_NORTH:
            if (read_corner(grid, r_a + 1, cell, LAT_B) != 0) return 1;
            copy_corner(LAT_C, LAT_A);
            copy_corner(LAT_D, LAT_B);
            break;
        case EDGE_WEST:
            if (read_corner(grid, r_a + num_cols, cell, LAT_C) != 0) return 1;
            copy_corner(LAT_B, LAT_A);
            copy_corner(LAT_D, LAT_C);
            break;
        default:  // EDGE_CORNER
            copy_corner(LAT_B, LAT_A);
            copy_corner(LAT_C, LAT_A);
            copy_corner(LAT_D, LAT_A);
            break;
        }
        cached_node = key;
    }

    // Fractions within the cell: fy towards the next row north, fx towards
    // the next column west; each as product, sum, difference, quotient.
    const double fy = (lat - (static_cast<double>(row) * s.lat_inc + s.s_lat)) / s.lat_inc;
    const double fx = (lon - (static_cast<double>(col) * s.long_inc + s.e_long)) / s.long_inc;

    grid->lat_shift = bilinear(node_cache[LAT_A], node_cache[LAT_B], node_cache[LAT_C],
                               node_cache[LAT_D], fx, fy);
    grid->lon_shift = bilinear(node_cache[LON_A], node_cache[LON_B], node_cache[LON_C],
                               node_cache[LON_D], fx, fy);
    return 0;
}
