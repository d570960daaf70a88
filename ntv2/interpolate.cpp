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
#include "ntv2/interpolate_internal.h"
#include "ntv2/record_reader.h"
#include "ntv2/search_index.h"
#include "ntv2/speedups.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Allowance, in increments, added to a quotient before it is truncated to a
// node index: a point short of a node line by no more than 1e-12 of an
// increment belongs to the cell that begins on that line.
constexpr double INDEX_ALLOWANCE = 1e-12;

// The context's node cache (ntv2_context::node_cache): latitude shifts of
// corners A, B, C, D, then longitude shifts of A, B, C, D, in arc-seconds as
// widened from the file's floats. Its key, cached_node, is 0 when the cache
// is empty, otherwise 1 + the record index of corner A of the cell held:
// corner A's record alone.
enum {
    LAT_A,
    LAT_B,
    LAT_C,
    LAT_D,
    LON_A,
    LON_B,
    LON_C,
    LON_D
};

// A quotient counted in increments, truncated toward zero, or -1 when it is
// not a number or does not fit a 32-bit index.
int64_t node_index(double quotient) {
    if (!(quotient >= 0.0 && quotient < 2147483647.0)) return -1;
    return static_cast<int64_t>(quotient);
}

bool positive_finite(double v) { return v > 0.0 && v <= std::numeric_limits<double>::max(); }

}  // namespace

// The node layout of one sub-grid, from its header alone.
struct ntv2_node_layout {
    bool usable;            // positive, finite increments and a column count
    int64_t last_col;       // the last node column (nodes per row - 1)
    double north_quotient;  // the north bound in increments, with allowance
};

namespace {

// Nodes along an axis less one (the last node's index): difference,
// quotient, allowance, truncation; -1 when the increment does not allow it.
int64_t last_node(double low, double high, double increment) {
    if (!positive_finite(increment)) return -1;
    return node_index((high - low) / increment + INDEX_ALLOWANCE);
}

ntv2_node_layout layout_of(const ntv2_subgrid& s) {
    ntv2_node_layout l = {false, -1, 0.0};
    // The index arithmetic needs positive, finite increments.
    if (!positive_finite(s.lat_inc) || !positive_finite(s.long_inc)) return l;
    l.last_col = last_node(s.e_long, s.w_long, s.long_inc);
    // The last row comes from the bounds as the last column does, kept in
    // doubles, so no north bound, however far, can overflow an index.
    l.north_quotient = (s.n_lat - s.s_lat) / s.lat_inc + INDEX_ALLOWANCE;
    l.usable = l.last_col >= 0;
    return l;
}

// The cell of a point: its south-east node (row, col), which of its corners
// exist (EDGE_* bits: no row north of it, no column west of it), and the
// record of corner A.
struct cell {
    int64_t row, col;
    int64_t num_cols;  // nodes per row
    int category;
    int64_t r_a;  // record of corner A
};

// The cell of (lat, lon) on sub-grid `s`, whose layout is `layout`, for a
// point the search put in category `edge_case`. False when the header does
// not allow it, the point's row or column has no 32-bit index, a corner
// lies outside the sub-grid's own node records, or corner A's record does
// not fit the cache's 32-bit key.
bool locate(const ntv2_subgrid& s, const ntv2_node_layout& layout, int edge_case, double lat,
            double lon, cell* c) {
    if (!layout.usable) return false;
    // The point's row and column, each as: difference, quotient, allowance,
    // truncation.
    c->row = node_index((lat - s.s_lat) / s.lat_inc + INDEX_ALLOWANCE);
    c->col = node_index((lon - s.e_long) / s.long_inc + INDEX_ALLOWANCE);
    if (c->row < 0 || c->col < 0) return false;
    c->num_cols = layout.last_col + 1;

    // A point in the sub-grid's last node row or column (on the bound, or
    // within the allowance below it) has no nodes beyond: it takes the
    // missing corners as a point on that bound does.
    c->category = edge_case & EDGE_CORNER;
    if (!(layout.north_quotient >= static_cast<double>(c->row) + 1.0)) c->category |= EDGE_NORTH;
    if (c->col >= layout.last_col) c->category |= EDGE_WEST;

    c->r_a = int64_t{s.first_node} + c->row * c->num_cols + c->col;
    // The sub-grid's node records are first .. end - 1; the cell reads
    // records r_a .. r_last.
    const int64_t first = s.first_node;
    const int64_t end = first + int64_t{s.gs_count};
    const int64_t r_last = c->r_a + ((c->category & EDGE_NORTH) ? 0 : c->num_cols) +
                           ((c->category & EDGE_WEST) ? 0 : 1);
    if (c->r_a < first || r_last >= end) return false;
    return c->r_a < std::numeric_limits<int32_t>::max();
}

// Fills the context's cache with cell `c`'s corners, read in record order,
// A first; those that do not exist are copied from the ones the point lies
// between, so the terms towards them vanish. Returns 1, with the cache
// empty, when a read fails.
int fill_cache(const ntv2_grid* grid, ntv2_context* ctx, const cell& c) {
    // The records to read, and the corner each fills.
    int64_t records[4] = {c.r_a, 0, 0, 0};
    int corners[4] = {LAT_A, 0, 0, 0};
    int count = 1;
    if (!(c.category & EDGE_WEST)) records[count] = c.r_a + 1, corners[count++] = LAT_B;
    if (!(c.category & EDGE_NORTH)) records[count] = c.r_a + c.num_cols, corners[count++] = LAT_C;
    if (c.category == EDGE_INTERIOR)
        records[count] = c.r_a + c.num_cols + 1, corners[count++] = LAT_D;

    ctx->cached_node = 0;  // empty from the first read on
    unsigned char shifts[4][8];
    if (ntv2_read_nodes(grid->source, grid->speedups ? grid->speedups->blocks : nullptr,
                        &ctx->cursor, records, count, shifts) != count)
        return 1;
    double* cache = ctx->node_cache;
    bool finite = true;
    auto take = [&](int k) {
        const double lat_shift = static_cast<double>(ntv2_node_value(shifts[k]));
        const double lon_shift = static_cast<double>(ntv2_node_value(shifts[k] + 4));
        finite = finite && std::isfinite(lat_shift) && std::isfinite(lon_shift);
        cache[corners[k]] = lat_shift;
        cache[corners[k] + 4] = lon_shift;
    };
    switch (count) {  // unrolled: this is the cost of every cell not cached
    case 4: take(3); [[fallthrough]];
    case 3: take(2); [[fallthrough]];
    case 2: take(1); [[fallthrough]];
    default: take(0);
    }
    // A cell with a NaN or infinite node gives no shift, rather than a point
    // that is no place. Every corner read enters both bilinear blends, and a
    // value that is not finite stays so through them (inf * 0 is NaN), while
    // finite corners (floats, below 3.5e38) with fractions within a cell give
    // a finite blend: refusing the cell here is refusing every point of it.
    if (!finite) return 1;
    // The corners that do not exist, from those the point lies between.
    auto copy_corner = [cache](int to_lat_slot, int from_lat_slot) {
        cache[to_lat_slot] = cache[from_lat_slot];
        cache[to_lat_slot + 4] = cache[from_lat_slot + 4];
    };
    switch (c.category) {
    case EDGE_NORTH:
        copy_corner(LAT_C, LAT_A);
        copy_corner(LAT_D, LAT_B);
        break;
    case EDGE_WEST:
        copy_corner(LAT_B, LAT_A);
        copy_corner(LAT_D, LAT_C);
        break;
    case EDGE_CORNER:
        copy_corner(LAT_B, LAT_A);
        copy_corner(LAT_C, LAT_A);
        copy_corner(LAT_D, LAT_A);
        break;
    default: break;  // EDGE_INTERIOR: all four read
    }
    ctx->cached_node = static_cast<int32_t>(c.r_a + 1);
    return 0;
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

ntv2_node_layout* ntv2_node_layouts_build(const ntv2_grid* grid) noexcept {
    if (grid->num_file <= 0 || grid->subgrids == nullptr) return nullptr;
    auto* layouts = static_cast<ntv2_node_layout*>(
        std::malloc(static_cast<size_t>(grid->num_file) * sizeof(ntv2_node_layout)));
    if (layouts == nullptr) return nullptr;
    for (int32_t i = 0; i < grid->num_file; ++i) layouts[i] = layout_of(grid->subgrids[i]);
    return layouts;
}

void ntv2_node_layouts_release(ntv2_node_layout* layouts) noexcept { std::free(layouts); }

int64_t ntv2_node_count(double low, double high, double increment) noexcept {
    const int64_t last = last_node(low, high, increment);
    return last < 0 ? -1 : last + 1;
}

void ntv2_context_forget_caches(ntv2_context* ctx) noexcept {
    ctx->cached_node = 0;
    ntv2_search_memo_clear(&ctx->memo);
    ctx->cursor = {0, 0, -1, 0};
}

void ntv2_context_init(ntv2_context* ctx) noexcept {
    ctx->grid = nullptr;
    ctx->edge_case = EDGE_INTERIOR;
    ctx->lat_shift = 0.0;
    ctx->lon_shift = 0.0;
    for (double& v : ctx->node_cache) v = 0.0;
    ntv2_context_forget_caches(ctx);
}

int ntv2_interpolate(const ntv2_grid* grid, ntv2_context* ctx, double lat, double lon,
                     int index) noexcept {
    if (grid == nullptr || ctx == nullptr || index < 0 || index >= grid->num_file) return 1;
    ntv2_context_meet(ctx, grid);
    return ntv2_interpolate_met(grid, ctx, lat, lon, index);
}

int ntv2_interpolate_met(const ntv2_grid* grid, ntv2_context* ctx, double lat, double lon,
                         int index) noexcept {
    const ntv2_subgrid& s = grid->subgrids[index];

    // The sub-grid's layout, as worked out at load (or here, for a grid
    // without the table).
    const ntv2_node_layout* layouts = grid->speedups ? grid->speedups->layouts : nullptr;
    const ntv2_node_layout layout = layouts ? layouts[index] : layout_of(s);
    cell c;
    if (!locate(s, layout, ctx->edge_case, lat, lon, &c)) return 1;
    if (static_cast<int32_t>(c.r_a + 1) != ctx->cached_node && fill_cache(grid, ctx, c) != 0)
        return 1;

    // Fractions within the cell: fy towards the next row north, fx towards
    // the next column west; each as product, sum, difference, quotient.
    const double fy = (lat - (static_cast<double>(c.row) * s.lat_inc + s.s_lat)) / s.lat_inc;
    const double fx = (lon - (static_cast<double>(c.col) * s.long_inc + s.e_long)) / s.long_inc;

    const double* n = ctx->node_cache;
    const double lat_shift = bilinear(n[LAT_A], n[LAT_B], n[LAT_C], n[LAT_D], fx, fy);
    const double lon_shift = bilinear(n[LON_A], n[LON_B], n[LON_C], n[LON_D], fx, fy);
    ctx->lat_shift = lat_shift;
    ctx->lon_shift = lon_shift;
    return 0;
}
