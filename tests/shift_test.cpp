// The forward shift and the four-pass inverse, in engine coordinates
// (arc-seconds, latitude north, longitude west).
//
// The "steep" sub-grid has a latitude shift of 1 - x/2 arc-seconds at x
// arc-seconds north of its south bound, node spacing 1": absurd for a datum,
// but every trial point of an inverse then lands in a cell of its own, and
// every value is exact, so the passes show in the result and in the reads.
#include "ntv2/internal.h"
#include "testkit/bits.h"
#include "testkit/fixture_grids.h"
#include "testkit/loaded_grid.h"
#include "testkit/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using fixture::io_delta;
using fixture::loaded_grid;

constexpr double S0 = 144000, E0 = 252000;

fixture::subgrid steep_subgrid() {
    fixture::subgrid s = fixture::make_subgrid("STEEP", "NONE", S0, S0 + 40, E0, E0 + 2, 1, 1);
    fixture::fill_nodes(s, [](int r, int) -> std::array<float, 2> {
        return {1.0f - 0.5f * r, 0.0f};
    });
    return s;
}

fixture::grid_file steep_file() {
    fixture::grid_file g;
    g.subgrids = {steep_subgrid()};
    return g;
}

using fixture::same_bits;

class Shift : public testing::Test {
  protected:
    ntv2_context ctx = {};
    void SetUp() override { ntv2_context_init(&ctx); }
};

TEST_F(Shift, NoGridLeavesThePoint) {
    double lat = S0 + 10, lon = E0 + 0.5;
    EXPECT_EQ(ntv2_forward(nullptr, &ctx, &lat, &lon), 1);
    EXPECT_EQ(ntv2_reverse(nullptr, &ctx, &lat, &lon), 1);
    EXPECT_EQ(lat, S0 + 10);
    EXPECT_EQ(lon, E0 + 0.5);
}

TEST_F(Shift, PointOutsideEverySubgridIsLeft) {
    loaded_grid f(steep_file());
    ASSERT_NE(f.grid, nullptr);
    const double points[][2] = {{S0 - 1, E0 + 1}, {S0 + 41, E0 + 1}, {S0 + 5, E0 - 0.5},
                                {S0 + 5, E0 + 3}, {NAN, E0 + 1},     {S0 + 5, NAN}};
    for (const auto& p : points) {
        double lat = p[0], lon = p[1];
        EXPECT_EQ(ntv2_forward(f.grid, &ctx, &lat, &lon), 1);
        EXPECT_TRUE(same_bits(lat, p[0]) && same_bits(lon, p[1]));
        EXPECT_EQ(ntv2_reverse(f.grid, &ctx, &lat, &lon), 1);
        EXPECT_TRUE(same_bits(lat, p[0]) && same_bits(lon, p[1]));
    }
}

TEST_F(Shift, ForwardAddsTheShiftAtThePoint) {
    loaded_grid f(steep_file());
    ASSERT_NE(f.grid, nullptr);
    double lat = S0 + 10.5, lon = E0 + 0.5;
    ASSERT_EQ(ntv2_forward(f.grid, &ctx, &lat, &lon), 0);
    EXPECT_EQ(lat, S0 + 10.5 + (1 - 0.5 * 10.5));
    EXPECT_EQ(lon, E0 + 0.5);
}

// Trial points T0 = P, T(k+1) = P - S(T(k)); the result is P - S(T3). Here
// they are 10, 14, 16 and 17 arc-seconds north of the south bound, each in
// a cell of its own, and the result is at 17.5. Three passes would give 17,
// five 17.75; and every pass reads its own cell.
TEST_F(Shift, InverseMakesExactlyFourPasses) {
    loaded_grid f(steep_file());
    ASSERT_NE(f.grid, nullptr);
    double lat = S0 + 10, lon = E0 + 0.5;
    io_delta io;
    ASSERT_EQ(ntv2_reverse(f.grid, &ctx, &lat, &lon), 0);
    EXPECT_EQ(lat, S0 + 17.5);
    EXPECT_EQ(lon, E0 + 0.5);
    EXPECT_EQ(io.reads(), 16u);  // four cells of four nodes

    const fixture::grid_file g = steep_file();
    for (int passes : {3, 5}) {
        double mlat = S0 + 10, mlon = E0 + 0.5;
        ASSERT_TRUE(model::reverse(g, mlat, mlon, passes));
        EXPECT_NE(mlat, S0 + 17.5) << passes << " passes";
    }
}

// With the node cache, an inverse whose trial points stay in one cell reads
// that cell once.
TEST_F(Shift, InverseWithinOneCellReadsItOnce) {
    fixture::grid_file g;
    g.subgrids = {fixture::make_subgrid_deg("GENTLE", "NONE", 40, 42, 70, 72, 0.25)};
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);
    double lat = 40.6 * 3600, lon = 70.6 * 3600;
    io_delta io;
    ASSERT_EQ(ntv2_reverse(f.grid, &ctx, &lat, &lon), 0);
    EXPECT_EQ(io.reads(), 4u);
}

// A forward shift and the inverse of its result give back the point closely
// but not exactly: four passes leave the iteration short of its limit.
TEST_F(Shift, RoundTripIsCloseButNotExact) {
    fixture::grid_file g;
    // Shifts of up to a few arc-seconds that change by up to 0.3" from node
    // to node 60" apart: far steeper than a real grid, so that the error of
    // four passes stays above the last bit.
    fixture::subgrid s =
        fixture::make_subgrid("WAVY", "NONE", S0, S0 + 1200, E0, E0 + 1200, 60, 60);
    fixture::fill_nodes(s, [](int r, int c) -> std::array<float, 2> {
        return {static_cast<float>(1.0 + 0.3 * std::sin(0.9 * r + 0.4 * c)),
                static_cast<float>(-2.0 + 0.3 * std::cos(0.7 * r - 1.1 * c))};
    });
    g.subgrids = {s};
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);
    const double points[][2] = {{S0 + 300.25, E0 + 400.5},
                                {S0 + 611, E0 + 123.75},
                                {S0 + 1000.125, E0 + 999},
                                {S0 + 90, E0 + 1100.5}};
    for (const auto& p : points) {
        double lat = p[0], lon = p[1];
        ASSERT_EQ(ntv2_forward(f.grid, &ctx, &lat, &lon), 0);
        ASSERT_EQ(ntv2_reverse(f.grid, &ctx, &lat, &lon), 0);
        EXPECT_NEAR(lat, p[0], 1e-6);
        EXPECT_NEAR(lon, p[1], 1e-6);
        EXPECT_FALSE(lat == p[0] && lon == p[1]) << "round trip exact at " << p[0] << ", " << p[1];
    }
}

// The given point lies in the sub-grid, the trial point of pass 1 south of
// it: the inverse fails and the point stays as given.
TEST_F(Shift, TrialPointLeavingTheCoverageFails) {
    loaded_grid f(steep_file());
    ASSERT_NE(f.grid, nullptr);
    double lat = S0 + 0.5, lon = E0 + 0.5;  // T1 = 0.5 - 0.75 = -0.25
    io_delta io;
    EXPECT_EQ(ntv2_reverse(f.grid, &ctx, &lat, &lon), 1);
    EXPECT_EQ(lat, S0 + 0.5);
    EXPECT_EQ(lon, E0 + 0.5);
    EXPECT_EQ(io.reads(), 4u);  // pass 0 only
}

// A file cut short after node row 15: passes 0 and 1 (rows 10 and 14)
// succeed, pass 2 (row 16) cannot read its nodes. The inverse fails and
// leaves no trace of the passes made.
TEST_F(Shift, FailureInPassTwoLeavesThePoint) {
    const fixture::grid_file g = steep_file();
    std::vector<unsigned char> bytes = fixture::write(g);
    const int64_t first = fixture::header_record(g, 0) + 11;
    bytes.resize(static_cast<size_t>((first + 16 * 3) * 16));
    loaded_grid f(bytes);
    ASSERT_NE(f.grid, nullptr);

    double lat = S0 + 10, lon = E0 + 0.5;
    io_delta io;
    EXPECT_EQ(ntv2_reverse(f.grid, &ctx, &lat, &lon), 1);
    EXPECT_EQ(lat, S0 + 10);
    EXPECT_EQ(lon, E0 + 0.5);
    EXPECT_EQ(io.reads(), 4u + 4u + 1u);

    // The point itself is readable: the forward shift works.
    ASSERT_EQ(ntv2_forward(f.grid, &ctx, &lat, &lon), 0);
    EXPECT_EQ(lat, S0 + 6);
}

// Trial points that move from the parent into a denser child take the shift
// of each pass from the sub-grid that holds that pass's own trial point: the
// given point is in the parent only, T1 = 14 and T2 = T3 = 13 in the child,
// whose shift is a constant (-3, 0.25).
TEST_F(Shift, TrialPointsMovingIntoAChildTakeTheChildsShift) {
    fixture::grid_file g = steep_file();
    fixture::subgrid child =
        fixture::make_subgrid("FLAT", "STEEP", S0 + 13, S0 + 20, E0, E0 + 2, 0.5, 0.5);
    fixture::fill_nodes(child, [](int, int) -> std::array<float, 2> { return {-3.0f, 0.25f}; });
    g.subgrids.push_back(child);
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);

    double lat = S0 + 10, lon = E0 + 0.5;
    ASSERT_EQ(ntv2_reverse(f.grid, &ctx, &lat, &lon), 0);
    EXPECT_EQ(lat, S0 + 13);
    EXPECT_EQ(lon, E0 + 0.25);
}

// The result of a forward shift is not tested against any sub-grid: near the
// edge of the coverage it may lie outside it, and the shift still succeeds.
TEST_F(Shift, ForwardResultMayLeaveTheCoverage) {
    fixture::grid_file g;
    fixture::subgrid s = fixture::make_subgrid("PUSH", "NONE", S0, S0 + 60, E0, E0 + 60, 30, 30);
    fixture::fill_nodes(s, [](int, int) -> std::array<float, 2> { return {2.0f, -3.0f}; });
    g.subgrids = {s};
    loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);

    double lat = S0 + 59, lon = E0 + 1;
    ASSERT_EQ(ntv2_forward(f.grid, &ctx, &lat, &lon), 0);
    EXPECT_EQ(lat, S0 + 61);
    EXPECT_EQ(lon, E0 - 2);
    EXPECT_EQ(ntv2_find_subgrid(f.grid, &ctx, lat, lon), -1);
}

}  // namespace
