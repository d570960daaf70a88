// The interpolation of a cell's nodes and the node cache: which records a
// point reads on each part of a sub-grid, what the cache serves, and what a
// failed read, a reload, or a header the arithmetic cannot use leave behind.
//
// Most fixtures hold node values that are small multiples of 1/8 and points
// at cell fractions of 0, 1/4, 1/2 and 3/4, so that every interpolated value
// is exact and the corners used show in the result.
#include "ntv2/internal.h"
#include "platform/platform.h"
#include "testkit/byte_patches.h"
#include "testkit/fixture_grids.h"
#include "testkit/loaded_grid.h"
#include "testkit/model.h"
#include "testkit/temp_dir.h"
#include "ntv2/owned.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using fixture::io_delta;
using fixture::loaded_grid;

// The "exact" sub-grid: 5 node rows of 300" from 40 N, 4 node columns of 450"
// from 70 W; its bounds lie on node lines.
constexpr double S0 = 144000, LAT_INC = 300, E0 = 252000, LON_INC = 450;

float lat_value(int r, int c) { return 16.0f * r + c + ((7 * r + 3 * c) % 5) * 0.125f; }
float lon_value(int r, int c) { return -(32.0f * r + 2.0f * c) - ((3 * r + 5 * c) % 7) * 0.25f; }

fixture::subgrid exact_subgrid(double rows_span = 4, double cols_span = 3) {
    fixture::subgrid s = fixture::make_subgrid("EXACT", "NONE", S0, S0 + rows_span * LAT_INC, E0,
                                               E0 + cols_span * LON_INC, LAT_INC, LON_INC);
    fixture::fill_nodes(s, [](int r, int c) -> std::array<float, 2> {
        return {lat_value(r, c), lon_value(r, c)};
    });
    return s;
}

// A sub-grid listed after EXACT, south of it, with values unlike EXACT's: a
// node of it used for EXACT's point would show at once.
constexpr double NEXT_S0 = 100800;
fixture::subgrid next_subgrid() {
    fixture::subgrid s = fixture::make_subgrid("NEXT", "NONE", NEXT_S0, NEXT_S0 + 4 * LAT_INC, E0,
                                               E0 + 3 * LON_INC, LAT_INC, LON_INC);
    fixture::fill_nodes(s, [](int r, int c) -> std::array<float, 2> {
        return {1000.0f + r, -1000.0f - c};
    });
    return s;
}

fixture::grid_file exact_file() {
    fixture::grid_file g;
    g.subgrids = {exact_subgrid(), next_subgrid()};
    return g;
}

double lat_at(double row_and_fraction) { return S0 + row_and_fraction * LAT_INC; }
double lon_at(double col_and_fraction) { return E0 + col_and_fraction * LON_INC; }

// The bilinear blend of the four nodes (r, c), (r, c2), (r2, c), (r2, c2),
// exact for the values and fractions used here.
struct cell {
    int r, c, r2, c2;
};
double blend(float (*value)(int, int), cell k, double fx, double fy) {
    const double a = value(k.r, k.c), b = value(k.r, k.c2), c = value(k.r2, k.c),
                 d = value(k.r2, k.c2);
    return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

// Search and interpolation, as the shifts make them.
int shift_at(ntv2_grid* grid, ntv2_context* ctx, double lat, double lon) {
    const int index = ntv2_find_subgrid(grid, ctx, lat, lon);
    if (index < 0) return -1;
    return ntv2_interpolate(grid, ctx, lat, lon, index);
}

// A point on sub-grid 0 of a loaded grid, and what a cache miss there does.
struct cell_case {
    const char* title;
    double lat, lon;
    int edge;        // category the search records
    uint64_t reads;  // records read on a cache miss
    cell corners;    // nodes A, B, C, D as (r, c), (r, c2), (r2, c), (r2, c2)
    double fx, fy;   // fractions the result is blended with
};

// Empties the cache, searches and interpolates at the case's point, and
// checks the category, the records read and the blended shift.
void check_cell_case(ntv2_grid* grid, const cell_case& k) {
    ntv2_context ctx = {};
    SCOPED_TRACE(k.title);
    ntv2_context_init(&ctx);
    ASSERT_EQ(ntv2_find_subgrid(grid, &ctx, k.lat, k.lon), 0);
    EXPECT_EQ(ctx.edge_case, k.edge);
    io_delta io;
    ASSERT_EQ(ntv2_interpolate(grid, &ctx, k.lat, k.lon, 0), 0);
    EXPECT_EQ(io.reads(), k.reads);
    EXPECT_EQ(ctx.lat_shift, blend(lat_value, k.corners, k.fx, k.fy));
    EXPECT_EQ(ctx.lon_shift, blend(lon_value, k.corners, k.fx, k.fy));
}

class Interpolate : public testing::Test {
  protected:
    ntv2_context ctx = {};
    void SetUp() override { ntv2_context_init(&ctx); }
};

TEST_F(Interpolate, NullGridFails) {
    io_delta io;
    EXPECT_EQ(ntv2_interpolate(nullptr, &ctx, S0, E0, 0), 1);
    EXPECT_EQ(io.reads(), 0u);
}

// Records read on each part of a sub-grid, and the corners the result comes
// from. Points within the allowance below the north bound (or east of the
// west bound) are in the sub-grid's last node row (column): they read no
// record beyond it, as points on the bound do.
TEST_F(Interpolate, RecordsReadPerEdgeCategory) {
    const double n_lat = lat_at(4), w_long = lon_at(3);
    const double just_below_n = std::nextafter(n_lat, 0.0);
    const double just_east_of_w = std::nextafter(w_long, 0.0);
    const cell_case cases[] = {
        {"interior", lat_at(1.5), lon_at(1.25), EDGE_INTERIOR, 4, {1, 1, 2, 2}, 0.25, 0.5},
        {"south-east node", lat_at(0), lon_at(0), EDGE_INTERIOR, 4, {0, 0, 1, 1}, 0, 0},
        {"a node inside", lat_at(2), lon_at(1), EDGE_INTERIOR, 4, {2, 1, 3, 2}, 0, 0},
        {"south bound", lat_at(0), lon_at(2.75), EDGE_INTERIOR, 4, {0, 2, 1, 3}, 0.75, 0},
        {"east bound", lat_at(3.25), lon_at(0), EDGE_INTERIOR, 4, {3, 0, 4, 1}, 0, 0.25},
        {"north bound", n_lat, lon_at(1.75), EDGE_NORTH, 2, {4, 1, 4, 2}, 0.75, 0},
        {"north-east corner", n_lat, lon_at(0), EDGE_NORTH, 2, {4, 0, 4, 1}, 0, 0},
        {"west bound", lat_at(2.25), w_long, EDGE_WEST, 2, {2, 3, 3, 3}, 0, 0.25},
        {"south-west corner", lat_at(0), w_long, EDGE_WEST, 2, {0, 3, 1, 3}, 0, 0},
        {"north-west corner", n_lat, w_long, EDGE_CORNER, 1, {4, 3, 4, 3}, 0, 0},
        {"within the allowance below the north bound",
         just_below_n,
         lon_at(1.5),
         EDGE_INTERIOR,
         2,
         {4, 1, 4, 2},
         0.5,
         0},
        {"within the allowance east of the west bound",
         lat_at(1.75),
         just_east_of_w,
         EDGE_INTERIOR,
         2,
         {1, 3, 2, 3},
         0,
         0.75},
        {"within the allowance of the north-west corner",
         just_below_n,
         just_east_of_w,
         EDGE_INTERIOR,
         1,
         {4, 3, 4, 3},
         0,
         0},
    };
    loaded_grid f(exact_file());
    ASSERT_NE(f.grid, nullptr);
    for (const cell_case& k : cases) check_cell_case(f.grid, k);
}

// Bounds that lie between node lines: the last node row (column) lies short
// of the north (west) bound. Points beyond it, up to the bound, have no row
// (column) further on and take the missing corners as on the bound; on the
// bound the shift does not depend on the fraction toward it.
TEST_F(Interpolate, BoundsBetweenNodeLines) {
    fixture::grid_file g;
    g.subgrids = {exact_subgrid(4.5, 3.5)};  // the sub-grid is the last in the file
    ASSERT_EQ(fixture::rows_of(g.subgrids[0]), 5);
    ASSERT_EQ(fixture::cols_of(g.subgrids[0]), 4);
    const cell_case cases[] = {
        // fx and fy: the fractions that matter
        {"north bound, half a row beyond the last",
         lat_at(4.5),
         lon_at(1.25),
         EDGE_NORTH,
         2,
         {4, 1, 4, 2},
         0.25,
         0},
        {"between the last row and the north bound",
         lat_at(4.25),
         lon_at(2.5),
         EDGE_INTERIOR,
         2,
         {4, 2, 4, 3},
         0.5,
         0},
        {"west bound, half a column beyond the last",
         lat_at(1.75),
         lon_at(3.5),
         EDGE_WEST,
         2,
         {1, 3, 2, 3},
         0,
         0.75},
        {"between the last column and the west bound",
         lat_at(2.5),
         lon_at(3.25),
         EDGE_INTERIOR,
         2,
         {2, 3, 3, 3},
         0,
         0.5},
        {"north-west corner", lat_at(4.5), lon_at(3.5), EDGE_CORNER, 1, {4, 3, 4, 3}, 0, 0},
    };
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);
    for (const cell_case& k : cases) check_cell_case(f.grid, k);
}

// Nodes per row: T(span / increment + 1e-12) + 1. A quotient short of 4 by
// 1e-13 still gives 5 nodes per row, one short by 1e-11 gives 4. The node
// (1, 0) is record num_cols after the first: its value shows the count used.
TEST_F(Interpolate, NodesPerRowAllowance) {
    struct count_case {
        double quotient;
        int cols;
    } const cases[] = {{4.0, 5}, {3.9999999999999, 5}, {3.99999999999, 4}, {4.6, 5}};
    for (const count_case& k : cases) {
        SCOPED_TRACE(testing::Message() << "quotient " << k.quotient);
        ntv2_context_init(&ctx);
        fixture::grid_file g;
        g.subgrids = {exact_subgrid(2, k.quotient)};
        ASSERT_EQ(fixture::cols_of(g.subgrids[0]), k.cols);
        loaded_grid f(g);
        ASSERT_NE(f.grid, nullptr);
        ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(1), lon_at(0)), 0);
        EXPECT_EQ(ctx.lat_shift, lat_value(1, 0));
        EXPECT_EQ(ctx.lon_shift, lon_value(1, 0));
        ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(1.5), lon_at(k.cols - 1.5)), 0);
        EXPECT_EQ(ctx.lat_shift, blend(lat_value, {1, k.cols - 2, 2, k.cols - 1}, 0.5, 0.5));
    }
}

// A point whose latitude quotient is short of 2 by less than the allowance
// lies in row 2, with a fraction slightly below 0.
TEST_F(Interpolate, PointWithinTheAllowanceOfANodeLine) {
    const fixture::grid_file g = exact_file();
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);
    const double lat = S0 + 1.9999999999997 * LAT_INC, lon = lon_at(1.5);
    const double quotient = (lat - S0) / LAT_INC;
    ASSERT_LT(quotient, 2.0);
    ASSERT_GT(quotient + 1e-12, 2.0);
    ASSERT_LT(lat - (2 * LAT_INC + S0), 0.0);  // fy < 0 in row 2

    io_delta first;
    ASSERT_EQ(shift_at(f.grid, &ctx, lat, lon), 0);
    EXPECT_EQ(first.reads(), 4u);
    double want_lat, want_lon;
    ASSERT_TRUE(model::shift_at(g, 0, EDGE_INTERIOR, lat, lon, want_lat, want_lon));
    EXPECT_EQ(ctx.lat_shift, want_lat);
    EXPECT_EQ(ctx.lon_shift, want_lon);
    EXPECT_LT(ctx.lat_shift, blend(lat_value, {2, 1, 3, 2}, 0.5, 0));

    // The node line itself is in the same cell: served from the cache.
    io_delta second;
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(2), lon), 0);
    EXPECT_EQ(second.reads(), 0u);
    EXPECT_EQ(ctx.lat_shift, blend(lat_value, {2, 1, 3, 2}, 0.5, 0));
}

// The south-east node reads the whole cell it begins: a point inside that
// cell afterwards reads nothing and shows the four corners that were read.
TEST_F(Interpolate, SouthEastNodeReadsItsWholeCell) {
    loaded_grid f(exact_file());
    ASSERT_NE(f.grid, nullptr);
    io_delta node;
    ASSERT_EQ(shift_at(f.grid, &ctx, S0, E0), 0);
    EXPECT_EQ(node.reads(), 4u);
    EXPECT_EQ(ctx.lat_shift, lat_value(0, 0));
    EXPECT_EQ(ctx.lon_shift, lon_value(0, 0));
    io_delta inside;
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(0.75), lon_at(0.5)), 0);
    EXPECT_EQ(inside.reads(), 0u);
    EXPECT_EQ(ctx.lat_shift, blend(lat_value, {0, 0, 1, 1}, 0.5, 0.75));
    EXPECT_EQ(ctx.lon_shift, blend(lon_value, {0, 0, 1, 1}, 0.5, 0.75));
}

TEST_F(Interpolate, SecondPointInTheCellReadsNothingAndUsesItsOwnFractions) {
    loaded_grid f(exact_file());
    ASSERT_NE(f.grid, nullptr);
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(1.25), lon_at(2.5)), 0);
    io_delta io;
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(1.75), lon_at(2.25)), 0);
    EXPECT_EQ(io.reads(), 0u);
    EXPECT_EQ(ctx.lat_shift, blend(lat_value, {1, 2, 2, 3}, 0.25, 0.75));
    EXPECT_EQ(ctx.lon_shift, blend(lon_value, {1, 2, 2, 3}, 0.25, 0.75));
    // Another cell is a miss again.
    io_delta other;
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(2.25), lon_at(2.5)), 0);
    EXPECT_GE(other.reads(), 1u) << "the new file's cell is read";
}

// The cache is keyed by corner A's record alone: a call in the cached cell
// uses the corners as the call that filled them left them, whatever edge
// category it comes with.
TEST_F(Interpolate, CachedCellIsUsedAsFilled) {
    loaded_grid f(exact_file());
    ASSERT_NE(f.grid, nullptr);
    ntv2_grid* grid = f.grid;

    // Filled as a north-west corner (A alone), then used for interior points.
    ctx.edge_case = EDGE_CORNER;
    ASSERT_EQ(ntv2_interpolate(grid, &ctx, lat_at(1), lon_at(1), 0), 0);
    io_delta io;
    ctx.edge_case = EDGE_INTERIOR;
    ASSERT_EQ(ntv2_interpolate(grid, &ctx, lat_at(1.5), lon_at(1.5), 0), 0);
    EXPECT_EQ(io.reads(), 0u);
    EXPECT_EQ(ctx.lat_shift, lat_value(1, 1));
    EXPECT_EQ(ctx.lon_shift, lon_value(1, 1));

    // Filled with all four corners, then used as a north-bound point.
    ntv2_context_init(&ctx);
    ctx.edge_case = EDGE_INTERIOR;
    ASSERT_EQ(ntv2_interpolate(grid, &ctx, lat_at(2.5), lon_at(0.5), 0), 0);
    io_delta io2;
    ctx.edge_case = EDGE_NORTH;
    ASSERT_EQ(ntv2_interpolate(grid, &ctx, lat_at(2.75), lon_at(0.25), 0), 0);
    EXPECT_EQ(io2.reads(), 0u);
    EXPECT_EQ(ctx.lat_shift, blend(lat_value, {2, 0, 3, 1}, 0.25, 0.75));
}

// A file cut short inside the node records: a call that needs a record the
// file does not hold in full fails, keeps the previous shift, and leaves the
// cache empty, so the next call reads again even in a cell it held.
TEST_F(Interpolate, FileCutShortEmptiesTheCache) {
    fixture::grid_file g;
    g.subgrids = {exact_subgrid()};
    std::vector<unsigned char> bytes = fixture::write(g);
    // Keep EXACT's rows 0 to 2, node (3, 0) and half of node (3, 1).
    const int64_t first = fixture::header_record(g, 0) + 11;
    bytes.resize(static_cast<size_t>((first + 3 * 4 + 1) * 16 + 8));
    loaded_grid f(bytes);
    ASSERT_NE(f.grid, nullptr);

    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(0.5), lon_at(0.5)), 0);
    const double lat_before = ctx.lat_shift, lon_before = ctx.lon_shift;

    // Cell (2, 1): A (2, 1) and B (2, 2) are there, C (3, 1) is cut in half.
    io_delta cut;
    EXPECT_EQ(shift_at(f.grid, &ctx, lat_at(2.5), lon_at(1.5)), 1);
    EXPECT_EQ(cut.reads(), 3u);
    EXPECT_EQ(ctx.lat_shift, lat_before);
    EXPECT_EQ(ctx.lon_shift, lon_before);

    // The same failing cell is read again, not taken from what was read.
    io_delta again;
    EXPECT_EQ(shift_at(f.grid, &ctx, lat_at(2.25), lon_at(1.25)), 1);
    EXPECT_EQ(again.reads(), 3u);

    // The cell held before the failure is read again, with the same result.
    io_delta reread;
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(0.5), lon_at(0.5)), 0);
    EXPECT_EQ(reread.reads(), 4u);
    EXPECT_EQ(ctx.lat_shift, lat_before);
    EXPECT_EQ(ctx.lon_shift, lon_before);

    // Records wholly beyond the end of the file fail the same way.
    EXPECT_EQ(shift_at(f.grid, &ctx, lat_at(3.5), lon_at(2.5)), 1);
    EXPECT_EQ(shift_at(f.grid, &ctx, lat_at(4), lon_at(3)), 1);  // north-west corner
}

// A context emptied when its grid is released, as the module empties its
// own: a different file loaded next at the same path (maybe at the same
// address) is shifted with its own nodes, and the same file again gives the
// same result for the cost of one read of the cell.
TEST_F(Interpolate, ReloadReadsTheNewFilesNodes) {
    fixture::grid_file g = exact_file();
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", fixture::write(g));
    const double lat = lat_at(1.5), lon = lon_at(1.5);

    grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(shift_at(grid.get(), &ctx, lat, lon), 0);
    const double first_lat = ctx.lat_shift, first_lon = ctx.lon_shift;
    grid.reset();
    ntv2_context_init(&ctx);

    // The same file again.
    grid.reset(ntv2_load(path.c_str(), "NAD27", "NAD83"));
    ASSERT_NE(grid, nullptr);
    io_delta same;
    ASSERT_EQ(shift_at(grid.get(), &ctx, lat, lon), 0);
    EXPECT_GE(same.reads(), 1u) << "the cell is read again after a release";
    EXPECT_EQ(ctx.lat_shift, first_lat);
    EXPECT_EQ(ctx.lon_shift, first_lon);
    grid.reset();
    ntv2_context_init(&ctx);

    // A file with the same layout and other values, put in its place.
    fixture::fill_nodes(g.subgrids[0], [](int r, int c) -> std::array<float, 2> {
        return {lat_value(r, c) + 0.5f, lon_value(r, c) - 0.5f};
    });
    dir.put("NTV2_0.GSB", fixture::write(g));
    grid.reset(ntv2_load(path.c_str(), "NAD27", "NAD83"));
    ASSERT_NE(grid, nullptr);
    io_delta other;
    ASSERT_EQ(shift_at(grid.get(), &ctx, lat, lon), 0);
    EXPECT_GE(other.reads(), 1u) << "the new file's cell is read";
    EXPECT_EQ(ctx.lat_shift, first_lat + 0.5);
    EXPECT_EQ(ctx.lon_shift, first_lon - 0.5);
}

// A sub-grid whose GS_COUNT is smaller than its bounds imply: corners beyond
// its own records would come from the next header and its nodes. Such a call
// fails before it reads anything and leaves the cache as it was.
TEST_F(Interpolate, CornersBeyondTheSubgridsRecordsFail) {
    fixture::grid_file g = exact_file();
    g.subgrids[0].nodes.resize(g.subgrids[0].nodes.size() - 4);  // no row 4
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);

    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(1.5), lon_at(1.5)), 0);
    const double lat_before = ctx.lat_shift;
    struct beyond {
        const char* title;
        double lat, lon;
    } const cases[] = {
        {"cell whose north corners are missing", lat_at(3.5), lon_at(1.5)},
        {"north bound", lat_at(4), lon_at(1.5)},
        {"north-west corner", lat_at(4), lon_at(3)},
    };
    for (const beyond& k : cases) {
        SCOPED_TRACE(k.title);
        io_delta io;
        EXPECT_EQ(shift_at(f.grid, &ctx, k.lat, k.lon), 1);
        EXPECT_EQ(io.reads(), 0u);
        EXPECT_EQ(ctx.lat_shift, lat_before);
    }
    // The cache still holds the cell read first.
    io_delta io;
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(1.25), lon_at(1.75)), 0);
    EXPECT_EQ(io.reads(), 0u);
    // Cells wholly within the records that are there still work.
    ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(2.5), lon_at(2.5)), 0);
    EXPECT_EQ(ctx.lat_shift, blend(lat_value, {2, 2, 3, 3}, 0.5, 0.5));
}

// Real files exist whose GS_COUNT is larger than the bounds imply: the extra
// records are never used, and the sub-grids after them are placed by it.
TEST_F(Interpolate, LargerNodeCountThanTheBoundsImplyKeepsWorking) {
    fixture::grid_file g = exact_file();
    for (int i = 0; i < 3; ++i) g.subgrids[0].nodes.push_back({-77.0f, 77.0f, 0, 0});
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);
    struct probe {
        double lat, lon;
        cell corners;
        double fx, fy;
    } const probes[] = {
        {lat_at(3.5), lon_at(2.5), {3, 2, 4, 3}, 0.5, 0.5},
        {lat_at(4), lon_at(2.5), {4, 2, 4, 3}, 0.5, 0},
        {lat_at(4), lon_at(3), {4, 3, 4, 3}, 0, 0},
        {lat_at(3.25), lon_at(3), {3, 3, 4, 3}, 0, 0.25},
    };
    for (const probe& p : probes) {
        ntv2_context_init(&ctx);
        ASSERT_EQ(shift_at(f.grid, &ctx, p.lat, p.lon), 0);
        EXPECT_EQ(ctx.lat_shift, blend(lat_value, p.corners, p.fx, p.fy));
        EXPECT_EQ(ctx.lon_shift, blend(lon_value, p.corners, p.fx, p.fy));
    }
    ASSERT_EQ(shift_at(f.grid, &ctx, NEXT_S0 + 1.5 * LAT_INC, 252000 + 0.5 * LON_INC), 0);
    EXPECT_EQ(ctx.lat_shift, 1001.5);
    EXPECT_EQ(ctx.lon_shift, -1000.5);
}

// Headers the index arithmetic cannot use: increments that are zero,
// negative or not finite, and bounds so far apart that a node index or a
// record number leaves 32 bits. The loader takes them; every interpolation in
// such a sub-grid fails with nothing read and nothing changed.
TEST_F(Interpolate, UnusableHeadersFailWithNothingRead) {
    constexpr int64_t N_LAT = 5, W_LONG = 7, LAT_INC_REC = 8, LONG_INC_REC = 9;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct patch {
        int64_t record;  // within EXACT's header
        double value;
    };
    struct header_case {
        const char* title;
        std::vector<patch> patches;
        double lat, lon;  // a point the search puts in EXACT
    } const cases[] = {
        {"zero latitude increment", {{LAT_INC_REC, 0.0}}, lat_at(1.5), lon_at(1.5)},
        {"negative latitude increment", {{LAT_INC_REC, -300.0}}, lat_at(1.5), lon_at(1.5)},
        {"latitude increment not a number", {{LAT_INC_REC, nan}}, lat_at(1.5), lon_at(1.5)},
        {"infinite latitude increment", {{LAT_INC_REC, inf}}, lat_at(1.5), lon_at(1.5)},
        {"zero longitude increment", {{LONG_INC_REC, 0.0}}, lat_at(1.5), lon_at(1.5)},
        {"negative longitude increment", {{LONG_INC_REC, -450.0}}, lat_at(1.5), lon_at(1.5)},
        {"longitude increment not a number", {{LONG_INC_REC, nan}}, lat_at(1.5), lon_at(1.5)},
        {"infinite longitude increment", {{LONG_INC_REC, inf}}, lat_at(1.5), lon_at(1.5)},
        {"tiny longitude increment", {{LONG_INC_REC, 1e-300}}, lat_at(1.5), lon_at(1.5)},
        {"more columns than 32 bits count",
         {{W_LONG, E0 + 3e10 * LON_INC}},
         lat_at(1.5),
         lon_at(1.5)},
        {"a row beyond 32 bits", {{N_LAT, S0 + 1e12 * LAT_INC}}, S0 + 3e9 * LAT_INC, lon_at(1.5)},
        {"a record number beyond 32 bits",
         {{N_LAT, S0 + 1e9 * LAT_INC}, {W_LONG, E0 + 1e5 * LON_INC}},
         S0 + 5e4 * LAT_INC,
         lon_at(1.5)},
        {"an infinite north bound", {{N_LAT, inf}}, S0 + 1e300, lon_at(1.5)},
    };
    for (const header_case& k : cases) {
        SCOPED_TRACE(k.title);
        const fixture::grid_file g = exact_file();
        std::vector<unsigned char> bytes = fixture::write(g);
        for (const patch& p : k.patches)
            fixture::patch_real(bytes, fixture::header_record(g, 0) + p.record, p.value);
        loaded_grid f(bytes);
        ASSERT_NE(f.grid, nullptr);

        // Fill the cache from the sound sub-grid NEXT, then try EXACT.
        ASSERT_EQ(shift_at(f.grid, &ctx, NEXT_S0 + 0.5 * LAT_INC, 252000 + 0.5 * LON_INC), 0);
        const double lat_before = ctx.lat_shift, lon_before = ctx.lon_shift;
        ASSERT_EQ(ntv2_find_subgrid(f.grid, &ctx, k.lat, k.lon), 0);
        io_delta io;
        EXPECT_EQ(ntv2_interpolate(f.grid, &ctx, k.lat, k.lon, 0), 1);
        EXPECT_EQ(io.reads(), 0u);
        EXPECT_EQ(ctx.lat_shift, lat_before);
        EXPECT_EQ(ctx.lon_shift, lon_before);
        // The cell of NEXT is still cached.
        io_delta still;
        ASSERT_EQ(shift_at(f.grid, &ctx, NEXT_S0 + 0.25 * LAT_INC, 252000 + 0.75 * LON_INC), 0);
        EXPECT_EQ(still.reads(), 0u);
    }
}

// Nodes that hold NaN or infinity: a point whose cell blends one of them has
// no shift (both directions fail, the shift and the point stay as they
// were), while the cells around them shift as before.
TEST_F(Interpolate, NodesThatAreNotNumbersGiveNoShift) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    fixture::grid_file g = exact_file();
    const int cols = 4;
    g.subgrids[0].nodes[1 * cols + 1][0] = nan;  // latitude shift of node (1, 1)
    g.subgrids[0].nodes[3 * cols + 2][1] = inf;  // longitude shift of node (3, 2)
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);
    const struct {
        const char* title;
        double row, col;
        bool shifts;
    } points[] = {
        {"a cell with the NaN node", 0.5, 0.5, false},
        {"on the NaN node itself", 1, 1, false},
        {"a cell with the infinite node", 2.5, 1.5, false},
        {"a cell beside them", 0.5, 2.5, true},
        {"the next cell north of the NaN node's", 2.5, 0.25, true},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.title);
        ASSERT_EQ(shift_at(f.grid, &ctx, lat_at(3.5), lon_at(0.5)), 0);  // a sound cell
        const double lat_before = ctx.lat_shift, lon_before = ctx.lon_shift;
        EXPECT_EQ(shift_at(f.grid, &ctx, lat_at(p.row), lon_at(p.col)), p.shifts ? 0 : 1);
        if (!p.shifts) {
            EXPECT_EQ(ctx.lat_shift, lat_before);
            EXPECT_EQ(ctx.lon_shift, lon_before);
        }
        for (bool forward : {true, false}) {
            double lat = lat_at(p.row), lon = lon_at(p.col);
            const int status = forward ? ntv2_forward(f.grid, &ctx, &lat, &lon)
                                       : ntv2_reverse(f.grid, &ctx, &lat, &lon);
            EXPECT_EQ(status, p.shifts ? 0 : 1) << (forward ? "forward" : "reverse");
            if (!p.shifts) {
                EXPECT_EQ(lat, lat_at(p.row));
                EXPECT_EQ(lon, lon_at(p.col));
            }
        }
    }
}

}  // namespace
