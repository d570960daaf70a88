// The module on a real NTv2 file: the shared, downsampled national grid of
// Canada (7 sub-grids, 4 at the top level and 3 children), copied with its
// blank SYSTEM_F and SYSTEM_T set to "NAD27" and "NAD83". A point inside each
// sub-grid moves by a plausible NAD27 to NAD83 amount, and the inverse brings
// it back within 1e-9 degrees; and the module agrees bit for bit with the
// model at points over the whole file.
#include "plugin/dyn_nad.h"
#include "testkit/bits.h"
#include "testkit/child_scenario.h"
#include "testkit/fixture_grids.h"
#include "testkit/model.h"
#include "testkit/module_host.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const double DEGREE = std::acos(-1.0) / 180.0;  // radians

// One sub-grid header of the file, as stored: arc-seconds, longitude west.
struct header {
    std::string name, parent;
    double s_lat, n_lat, e_long, w_long;
};

double real_at(const std::vector<unsigned char>& b, int64_t record) {
    double v;
    std::memcpy(&v, &b[static_cast<size_t>(record * 16 + 8)], 8);  // little-endian host
    return v;
}

int32_t int_at(const std::vector<unsigned char>& b, int64_t record) {
    int32_t v;
    std::memcpy(&v, &b[static_cast<size_t>(record * 16 + 8)], 4);
    return v;
}

std::string text_at(const std::vector<unsigned char>& b, int64_t record) {
    std::string t(reinterpret_cast<const char*>(&b[static_cast<size_t>(record * 16 + 8)]), 8);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
}

std::vector<header> headers_of(const std::vector<unsigned char>& b) {
    std::vector<header> out;
    int64_t r = int_at(b, 0);
    for (int32_t i = 0, n = int_at(b, 2); i < n; ++i) {
        out.push_back({text_at(b, r), text_at(b, r + 1), real_at(b, r + 4), real_at(b, r + 5),
                       real_at(b, r + 6), real_at(b, r + 7)});
        r += 11 + int_at(b, r + 10);
    }
    return out;
}

// The whole file as a fixture description, nodes included, for the model.
fixture::grid_file description_of(const std::vector<unsigned char>& b) {
    fixture::grid_file g;
    g.num_orec = int_at(b, 0);
    int64_t r = g.num_orec;
    for (int32_t i = 0, n = int_at(b, 2); i < n; ++i) {
        fixture::subgrid s;
        s.name = text_at(b, r);
        s.parent = text_at(b, r + 1);
        s.s_lat = real_at(b, r + 4);
        s.n_lat = real_at(b, r + 5);
        s.e_long = real_at(b, r + 6);
        s.w_long = real_at(b, r + 7);
        s.lat_inc = real_at(b, r + 8);
        s.long_inc = real_at(b, r + 9);
        const int32_t count = int_at(b, r + 10);
        for (int32_t k = 0; k < count; ++k) {
            fixture::node v;
            std::memcpy(v.data(), &b[static_cast<size_t>((r + 11 + k) * 16)], 16);
            s.nodes.push_back(v);
        }
        g.subgrids.push_back(s);
        r += 11 + count;
    }
    return g;
}

using fixture::hex;

TEST(RealGrid, EverySubgridShiftsPlausiblyAndTheInverseReturns) {
    const std::vector<unsigned char> bytes = fixture::shared_test_grid_for_module();
    if (bytes.empty()) GTEST_SKIP() << fixture::shared_test_grid_missing();
    const std::vector<header> headers = headers_of(bytes);
    ASSERT_EQ(headers.size(), 7u);

    fixture::in_child([&] {
        fixture::temp_dir dir;
        dir.put("NTV2_0.GSB", bytes);
        setenv("ZERNDATUM", dir.path.c_str(), 1);
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        void* handle = nullptr;
        ASSERT_EQ(m.init(&handle), 1);

        for (const header& h : headers) {
            // A point a little off the sub-grid's centre, away from node
            // lines; inside the child for the child grids, and outside every
            // child for the top-level ones (the children are small).
            const double lat_sec = h.s_lat + 0.53 * (h.n_lat - h.s_lat);
            const double lon_sec = h.e_long + 0.47 * (h.w_long - h.e_long);
            const double lon0 = -lon_sec / 3600.0, lat0 = lat_sec / 3600.0;
            SCOPED_TRACE(h.name + " (parent " + h.parent + ") at " + std::to_string(lon0) + ", " +
                         std::to_string(lat0));

            double lon = lon0, lat = lat0;
            EXPECT_EQ(m.forward(handle, &lon, &lat), 1);
            const double dlat_sec = (lat - lat0) * 3600.0;
            const double dlon_sec = (lon - lon0) * 3600.0;  // positive east
            // NAD27 to NAD83 in Canada: up to a few arc-seconds in latitude,
            // some more in longitude where the meridians converge; in metres
            // from about a metre to some tens of metres, never hundreds.
            const double north_m = dlat_sec * 30.87;
            const double east_m = dlon_sec * 30.87 * std::cos(lat0 * DEGREE);
            const double metres = std::hypot(north_m, east_m);
            EXPECT_GT(metres, 1.0);
            EXPECT_LT(metres, 150.0);
            EXPECT_LT(std::fabs(dlat_sec), 5.0);
            EXPECT_LT(std::fabs(dlon_sec), 15.0);

            double rlon = lon, rlat = lat;
            EXPECT_EQ(m.reverse(handle, &rlon, &rlat), 1);
            EXPECT_NEAR(rlon, lon0, 1e-9);
            EXPECT_NEAR(rlat, lat0, 1e-9);
            EXPECT_FALSE(rlon == lon && rlat == lat) << "reverse left the point";
            std::printf("%-8s %-8s lon %.6f lat %.6f: north %+.4f\" east %+.4f\" (%.1f m)\n",
                        h.name.c_str(), h.parent.c_str(), lon0, lat0, dlat_sec, dlon_sec, metres);
        }
        m.close(handle);
    });
}

// The module against the model on the real file, bit for bit, at points
// spread over every sub-grid, its node lines and its bounds.
TEST(RealGrid, ModuleAgreesWithTheModelBitForBit) {
    const std::vector<unsigned char> bytes = fixture::shared_test_grid_for_module();
    if (bytes.empty()) GTEST_SKIP() << fixture::shared_test_grid_missing();
    const fixture::grid_file g = description_of(bytes);
    ASSERT_EQ(g.subgrids.size(), 7u);

    fixture::in_child([&] {
        fixture::temp_dir dir;
        dir.put("NTV2_0.GSB", bytes);
        setenv("ZERNDATUM", dir.path.c_str(), 1);
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        void* handle = nullptr;
        ASSERT_EQ(m.init(&handle), 1);

        std::mt19937_64 rng(0x4ea1);
        auto unit = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
        int converted = 0, mismatches = 0;
        constexpr int POINTS = 20000;
        for (int i = 0; i < POINTS && mismatches < 10; ++i) {
            const fixture::subgrid& s = g.subgrids[rng() % g.subgrids.size()];
            double lat_sec = s.s_lat + unit() * (s.n_lat - s.s_lat);
            double lon_sec = s.e_long + unit() * (s.w_long - s.e_long);
            if (rng() % 4 == 0) lat_sec = s.s_lat + std::floor(unit() * 8) * s.lat_inc;
            if (rng() % 4 == 0) lon_sec = s.e_long + std::floor(unit() * 8) * s.long_inc;
            if (rng() % 8 == 0) lat_sec = s.n_lat;
            if (rng() % 8 == 0) lon_sec = s.w_long;
            const double lon0 = lon_sec * (-1.0 / 3600.0), lat0 = lat_sec * (1.0 / 3600.0);

            double f_lon = lon0, f_lat = lat0, mf_lon = lon0, mf_lat = lat0;
            m.forward(handle, &f_lon, &f_lat);
            const bool ok = model::host_forward(g, mf_lon, mf_lat);
            double r_lon = f_lon, r_lat = f_lat, mr_lon = mf_lon, mr_lat = mf_lat;
            m.reverse(handle, &r_lon, &r_lat);
            if (ok) model::host_reverse(g, mr_lon, mr_lat);
            const bool agree =
                std::memcmp(&f_lon, &mf_lon, 8) == 0 && std::memcmp(&f_lat, &mf_lat, 8) == 0 &&
                std::memcmp(&r_lon, &mr_lon, 8) == 0 && std::memcmp(&r_lat, &mr_lat, 8) == 0;
            if (!agree) {
                ADD_FAILURE() << s.name << " point (" << hex(lon0) << ", " << hex(lat0)
                              << "): forward " << hex(f_lon) << " " << hex(f_lat) << " model "
                              << hex(mf_lon) << " " << hex(mf_lat) << "; reverse " << hex(r_lon)
                              << " " << hex(r_lat) << " model " << hex(mr_lon) << " "
                              << hex(mr_lat);
                ++mismatches;
            }
            converted += ok;
        }
        EXPECT_GT(converted, POINTS * 9 / 10);
        m.close(handle);
    });
}

}  // namespace
