// The conversion entry points end to end, through the built module loaded by
// dlopen, each scenario in a fresh process: the host's units and signs, points
// that cannot be converted, calls without a grid, handles that are never
// read, and the whole path against the independent model bit for bit.
//
// Host point: longitude (degrees, positive east) first, latitude (degrees,
// positive north) second. Engine point: latitude then longitude in
// arc-seconds, longitude positive west.
#include "plugin/dyn_nad.h"
#include "testkit/bits.h"
#include "testkit/child_scenario.h"
#include "testkit/fixture_grids.h"
#include "testkit/model.h"
#include "testkit/module_host.h"
#include "testkit/nested_fixture.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace {

using fixture::in_child;
using fixture::module_entries;

using fixture::hex;
using fixture::same_bits;

// Node (1, 1) of the one sub-grid lies at 45 N, 75 W: 162000" north and
// 270000" west. Its shift is 0.50122" north and 2.00049" west; every other
// node has a shift far from it, so a point that reaches the engine anywhere
// else comes back visibly different. The two shifts are chosen so that
// dividing by 3600 on the way back would give another last bit than
// multiplying by 1/3600 or -1/3600 does.
constexpr float NODE_LAT_SHIFT = 0.50122f;
constexpr float NODE_LON_SHIFT = 2.00049f;

fixture::grid_file units_grid() {
    fixture::grid_file g;
    fixture::subgrid s =
        fixture::make_subgrid("UNITS", "NONE", 161700, 162300, 269550, 270450, 300, 450);
    fixture::fill_nodes(s, [](int r, int c) -> std::array<float, 2> {
        if (r == 1 && c == 1) return {NODE_LAT_SHIFT, NODE_LON_SHIFT};
        return {5.0f + 3 * r + c, -7.0f - 3 * r - c};
    });
    g.subgrids = {s};
    return g;
}

// A grid directory for the module: ZERNDATUM points at it.
struct grid_dir {
    fixture::temp_dir dir;
    explicit grid_dir(const fixture::grid_file& g) {
        dir.put("NTV2_0.GSB", fixture::write(g));
        setenv("ZERNDATUM", dir.path.c_str(), 1);
    }
};

// Calls forward (or reverse) and checks the result value 1.
void call(const module_entries& m, bool forward, void* handle, double& lon, double& lat) {
    const int r = forward ? m.forward(handle, &lon, &lat) : m.reverse(handle, &lon, &lat);
    EXPECT_EQ(r, 1);
}

void expect_unchanged(const module_entries& m, void* handle, double lon, double lat) {
    for (bool forward : {true, false}) {
        double x = lon, y = lat;
        call(m, forward, handle, x, y);
        EXPECT_TRUE(same_bits(x, lon) && same_bits(y, lat))
            << (forward ? "forward" : "reverse") << " moved " << lon << ", " << lat << " to " << x
            << ", " << y;
    }
}

TEST(EntryPoints, HostDegreesReachTheEngineAsArcSecondsPositiveWest) {
    in_child([] {
        grid_dir d(units_grid());
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        void* handle = nullptr;
        ASSERT_EQ(m.init(&handle), 1);

        // 162000" + 0.50122" north, 270000" + 2.00049" west, back in degrees.
        const double lat_sec = 162000.0 + NODE_LAT_SHIFT, lon_sec = 270000.0 + NODE_LON_SHIFT;
        const double want_lat = lat_sec * (1.0 / 3600.0);
        const double want_lon = lon_sec * (-1.0 / 3600.0);
        ASSERT_FALSE(same_bits(lat_sec / 3600.0, want_lat));
        ASSERT_FALSE(same_bits(lon_sec / -3600.0, want_lon));

        double lon = -75.0, lat = 45.0;
        call(m, true, handle, lon, lat);
        EXPECT_TRUE(same_bits(lat, want_lat)) << hex(lat) << " want " << hex(want_lat);
        EXPECT_TRUE(same_bits(lon, want_lon)) << hex(lon) << " want " << hex(want_lon);
        EXPECT_LT(lon, -75.0);  // a shift positive west moves the point west
        EXPECT_GT(lat, 45.0);

        // The inverse from the same host point, as the model makes it.
        double rlon = -75.0, rlat = 45.0, mlon = -75.0, mlat = 45.0;
        call(m, false, handle, rlon, rlat);
        ASSERT_TRUE(model::host_reverse(units_grid(), mlon, mlat));
        EXPECT_TRUE(same_bits(rlon, mlon) && same_bits(rlat, mlat));
        EXPECT_GT(rlon, -75.0);
        EXPECT_LT(rlat, 45.0);
        m.close(handle);
    });
}

TEST(EntryPoints, PointsOutsideTheGridAreLeft) {
    in_child([] {
        grid_dir d(units_grid());
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        void* handle = nullptr;
        ASSERT_EQ(m.init(&handle), 1);
        const double points[][2] = {
            {-80.0, 45.0},  // west of the grid
            {75.0, 45.0},   // the grid's point with the sign of longitude turned
            {45.0, -75.0},  // longitude and latitude swapped
            {45.0, 75.0},  {-75.0, 46.0}, {NAN, 45.0}, {-75.0, NAN},
        };
        for (const auto& p : points) expect_unchanged(m, handle, p[0], p[1]);
        m.close(handle);
    });
}

// Without a grid held, both entry points return 1 and leave the point: before
// any init, after a failed one, and after the last close.
TEST(EntryPoints, NoGridHeldLeavesThePoint) {
    in_child([] {
        fixture::temp_dir empty;
        grid_dir d(units_grid());
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        expect_unchanged(m, nullptr, -75.0, 45.0);  // before any init

        void* handle = &handle;
        setenv("ZERNDATUM", empty.path.c_str(), 1);  // no grid file there
        ASSERT_EQ(m.init(&handle), 0);
        expect_unchanged(m, handle, -75.0, 45.0);
        unsetenv("ZERNDATUM");
        ASSERT_EQ(m.init(&handle), 0);
        expect_unchanged(m, handle, -75.0, 45.0);

        setenv("ZERNDATUM", d.dir.path.c_str(), 1);
        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(m.init(&first), 1);
        ASSERT_EQ(m.init(&second), 1);
        double lon = -75.0, lat = 45.0;
        call(m, true, first, lon, lat);
        const double moved_lon = lon, moved_lat = lat;
        EXPECT_NE(moved_lon, -75.0);
        m.close(second);  // one reference is still held
        lon = -75.0, lat = 45.0;
        call(m, true, first, lon, lat);
        EXPECT_TRUE(same_bits(lon, moved_lon) && same_bits(lat, moved_lat));
        m.close(first);  // the last one
        expect_unchanged(m, first, -75.0, 45.0);
    });
}

// The handle passed to the conversions is never read: null, stale, odd, or
// the address of a page that faults when touched give the same result.
TEST(EntryPoints, HandleIsNeverRead) {
    in_child([] {
        grid_dir d(units_grid());
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        void* stale = nullptr;
        ASSERT_EQ(m.init(&stale), 1);
        m.close(stale);
        void* handle = nullptr;
        ASSERT_EQ(m.init(&handle), 1);

        const long page = sysconf(_SC_PAGESIZE);
        void* guard =
            mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(guard, MAP_FAILED);
        void* const handles[] = {nullptr, stale, reinterpret_cast<void*>(1), guard,
                                 static_cast<char*>(guard) + 8};
        for (bool forward : {true, false}) {
            double want_lon = -75.0, want_lat = 45.0;
            call(m, forward, handle, want_lon, want_lat);
            for (void* h : handles) {
                double lon = -75.0, lat = 45.0;
                call(m, forward, h, lon, lat);
                EXPECT_TRUE(same_bits(lon, want_lon) && same_bits(lat, want_lat));
            }
        }
        munmap(guard, static_cast<size_t>(page));
        m.close(handle);
    });
}

// The module against the model, in the host's degrees, bit for bit: points
// of the nested fixture, from node lines, nodes and bounds to arbitrary
// values, forward, reverse and reverse of the forward result.
TEST(EntryPoints, ModuleAgreesWithTheModelBitForBit) {
    in_child([] {
        const fixture::grid_file g = fixture::nested_fixture_grid();
        grid_dir d(g);
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        void* handle = nullptr;
        ASSERT_EQ(m.init(&handle), 1);

        fixture::point_stream points(g, 0xde62026);
        std::mt19937_64 nudge(17);
        int mismatches = 0, converted = 0;
        constexpr int POINTS = 30000;
        for (int i = 0; i < POINTS && mismatches < 10; ++i) {
            double lat_sec, lon_sec;
            points.next(lat_sec, lon_sec);
            // Whole-degree bounds and node lines stay exact in degrees; the
            // rest are whatever the division gives. Every fourth point is
            // moved by up to a few thousand units in the last place, since
            // quotients by 3600 come back alike from x * 3600 and from
            // x / (1 / 3600), and other degree values do not always.
            double lon0 = -lon_sec / 3600.0, lat0 = lat_sec / 3600.0;
            if (i % 4 == 3) {
                lon0 =
                    std::nextafter(lon0, -INFINITY) - static_cast<double>(nudge() % 4096) * 0x1p-46;
                lat0 =
                    std::nextafter(lat0, INFINITY) + static_cast<double>(nudge() % 4096) * 0x1p-47;
            }

            double f_lon = lon0, f_lat = lat0, mf_lon = lon0, mf_lat = lat0;
            call(m, true, handle, f_lon, f_lat);
            const bool mf_ok = model::host_forward(g, mf_lon, mf_lat);
            double r_lon = f_lon, r_lat = f_lat, mr_lon = mf_lon, mr_lat = mf_lat;
            call(m, false, handle, r_lon, r_lat);
            if (mf_ok) model::host_reverse(g, mr_lon, mr_lat);
            double i_lon = lon0, i_lat = lat0, mi_lon = lon0, mi_lat = lat0;
            call(m, false, handle, i_lon, i_lat);
            model::host_reverse(g, mi_lon, mi_lat);

            if (!(same_bits(f_lon, mf_lon) && same_bits(f_lat, mf_lat) &&
                  same_bits(r_lon, mr_lon) && same_bits(r_lat, mr_lat) &&
                  same_bits(i_lon, mi_lon) && same_bits(i_lat, mi_lat))) {
                ADD_FAILURE() << "point " << i << " (" << hex(lon0) << ", " << hex(lat0)
                              << "): forward " << hex(f_lon) << " " << hex(f_lat) << " model "
                              << hex(mf_lon) << " " << hex(mf_lat) << "; reverse of it "
                              << hex(r_lon) << " " << hex(r_lat) << " model " << hex(mr_lon) << " "
                              << hex(mr_lat) << "; reverse " << hex(i_lon) << " " << hex(i_lat)
                              << " model " << hex(mi_lon) << " " << hex(mi_lat);
                ++mismatches;
            }
            converted += mf_ok;
        }
        EXPECT_GT(converted, POINTS / 2);
        m.close(handle);
    });
}

}  // namespace
