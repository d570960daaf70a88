// The engine against the independent model, bit for bit, over many thousands
// of deterministic points on a nested generated fixture: the sub-grid and edge
// category chosen, the interpolated shift, the forward shift and the inverse,
// and the status. A point
// that either cannot convert must be left exactly as given.
#include "testkit/model.h"
#include "ntv2/internal.h"
#include "testkit/bits.h"
#include "testkit/loaded_grid.h"
#include "testkit/nested_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace {

using fixture::hex;
using fixture::same_bits;

constexpr int POINTS = 40000;
constexpr uint64_t SEED = 0x5eed2026;

TEST(EngineAgainstModel, SearchForwardAndInverseAgreeBitForBit) {
    ntv2_context ctx = {};
    ntv2_context_init(&ctx);
    const fixture::grid_file g = fixture::nested_fixture_grid();
    fixture::loaded_grid f(g);
    ASSERT_NE(f.grid, nullptr);

    fixture::point_stream points(g, SEED);
    int converted = 0, mismatches = 0;
    int edges[4] = {};
    for (int i = 0; i < POINTS && mismatches < 10; ++i) {
        double lat, lon;
        points.next(lat, lon);
        const std::string where =
            "point " + std::to_string(i) + " (" + hex(lat) + ", " + hex(lon) + ")";

        const model::found want = model::find(g, lat, lon);
        const int got = ntv2_find_subgrid(f.grid, &ctx, lat, lon);
        if (got != want.index || (got >= 0 && ctx.edge_case != want.edge)) {
            ADD_FAILURE() << where << ": search " << got << "/" << ctx.edge_case << ", model "
                          << want.index << "/" << want.edge;
            ++mismatches;
            continue;
        }
        if (got >= 0) {
            ++edges[want.edge];
            // The shift itself, before it is added to a coordinate whose last
            // place (about 3e-11") would hide a difference in its low bits.
            double want_lat = 0, want_lon = 0;
            const bool want_ok =
                model::shift_at(g, want.index, want.edge, lat, lon, want_lat, want_lon);
            const bool got_ok = ntv2_interpolate(f.grid, &ctx, lat, lon, got) == 0;
            if (got_ok != want_ok || (got_ok && (!same_bits(ctx.lat_shift, want_lat) ||
                                                 !same_bits(ctx.lon_shift, want_lon)))) {
                ADD_FAILURE() << where << ": shift " << got_ok << " " << hex(ctx.lat_shift)
                              << " " << hex(ctx.lon_shift) << ", model " << want_ok << " "
                              << hex(want_lat) << " " << hex(want_lon);
                ++mismatches;
                continue;
            }
        }

        // Forward, then the inverse of the forward result, then the inverse
        // of the point itself.
        double e_lat = lat, e_lon = lon, m_lat = lat, m_lon = lon;
        const bool e_ok = ntv2_forward(f.grid, &ctx, &e_lat, &e_lon) == 0;
        const bool m_ok = model::forward(g, m_lat, m_lon);
        double r_lat = e_lat, r_lon = e_lon, mr_lat = m_lat, mr_lon = m_lon;
        const bool er_ok = e_ok && ntv2_reverse(f.grid, &ctx, &r_lat, &r_lon) == 0;
        const bool mr_ok = m_ok && model::reverse(g, mr_lat, mr_lon);
        double i_lat = lat, i_lon = lon, mi_lat = lat, mi_lon = lon;
        const bool ei_ok = ntv2_reverse(f.grid, &ctx, &i_lat, &i_lon) == 0;
        const bool mi_ok = model::reverse(g, mi_lat, mi_lon);

        const bool agree = e_ok == m_ok && er_ok == mr_ok && ei_ok == mi_ok &&
                           same_bits(e_lat, m_lat) && same_bits(e_lon, m_lon) &&
                           same_bits(r_lat, mr_lat) && same_bits(r_lon, mr_lon) &&
                           same_bits(i_lat, mi_lat) && same_bits(i_lon, mi_lon);
        if (!agree) {
            ADD_FAILURE() << where << ": forward " << e_ok << " " << hex(e_lat) << " " << hex(e_lon)
                          << " model " << m_ok << " " << hex(m_lat) << " " << hex(m_lon)
                          << "; reverse of it " << er_ok << " " << hex(r_lat) << " " << hex(r_lon)
                          << " model " << mr_ok << " " << hex(mr_lat) << " " << hex(mr_lon)
                          << "; reverse " << ei_ok << " " << hex(i_lat) << " " << hex(i_lon)
                          << " model " << mi_ok << " " << hex(mi_lat) << " " << hex(mi_lon);
            ++mismatches;
            continue;
        }
        // Failures leave the point as given (the model never writes then).
        if (!e_ok) {
            EXPECT_TRUE(same_bits(e_lat, lat) && same_bits(e_lon, lon)) << where;
        }
        if (!ei_ok) {
            EXPECT_TRUE(same_bits(i_lat, lat) && same_bits(i_lon, lon)) << where;
        }
        converted += e_ok;
    }
    // The stream must reach every category and mostly convert, or it tests
    // less than it claims.
    EXPECT_GT(converted, POINTS / 2);
    for (int e = 0; e < 4; ++e) EXPECT_GT(edges[e], 100) << "edge category " << e;
}

// Headers of every kind the loader takes: increments that are zero,
// negative, tiny, huge or not finite; bounds swapped, equal, infinite, or
// far apart; spans on and off node lines; a node count unrelated to the
// bounds. Engine and model must agree on every point, success or failure,
// and neither may do anything undefined (this test also runs under the
// sanitizers).
TEST(EngineAgainstModel, UnusualHeadersAgreeWithTheModel) {
    ntv2_context ctx = {};
    std::mt19937_64 rng(0x0dd5eed);
    auto unit = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
    const double inf = std::numeric_limits<double>::infinity();
    auto increment = [&]() -> double {
        switch (rng() % 12) {
        case 0: return 0.0;
        case 1: return -30.0;
        case 2: return std::numeric_limits<double>::quiet_NaN();
        case 3: return inf;
        case 4: return 1e-300;
        case 5: return 1e300;
        case 6: return 1e-9;
        default: return 5.0 + std::floor(unit() * 60.0);
        }
    };
    auto span = [&](double inc) -> double {
        switch (rng() % 8) {
        case 0: return 0.0;
        case 1: return -inc;
        case 2: return 1e12;
        case 3: return inf;
        case 4: return inc * (1.0 + std::floor(unit() * 6.0)) + unit() * inc;
        default: return inc * (1.0 + std::floor(unit() * 6.0));
        }
    };
    auto coordinate = [&](double lo, double hi, double inc) -> double {
        switch (rng() % 6) {
        case 0: return lo;
        case 1: return hi;
        case 2: return lo + std::floor(unit() * 8.0) * inc;
        case 3: return std::nextafter(hi, -inf);
        default: return lo + unit() * (std::isfinite(hi - lo) ? hi - lo : 1e6);
        }
    };

    for (int file = 0; file < 300; ++file) {
        fixture::grid_file g;
        for (int k = 0; k < 2; ++k) {
            fixture::subgrid s;
            s.name = k == 0 ? "ODD0" : "ODD1";
            s.parent = "NONE";
            s.lat_inc = increment();
            s.long_inc = increment();
            s.s_lat = 144000.0 + 50000.0 * k;
            s.n_lat = s.s_lat + span(s.lat_inc);
            s.e_long = 252000.0;
            s.w_long = s.e_long + span(s.long_inc);
            if (rng() % 10 == 0) s.s_lat = -inf;
            const int count = static_cast<int>(rng() % 64);
            for (int i = 0; i < count; ++i)
                s.nodes.push_back({static_cast<float>(unit() - 0.5),
                                   static_cast<float>(unit() * 4 - 2), 0.0f, 0.0f});
            g.subgrids.push_back(s);
        }
        ntv2_context_init(&ctx);
        fixture::loaded_grid f(g);
        ASSERT_NE(f.grid, nullptr);
        for (int i = 0; i < 60; ++i) {
            const fixture::subgrid& s = g.subgrids[rng() % 2];
            const double lat =
                coordinate(std::isfinite(s.s_lat) ? s.s_lat : 144000.0, s.n_lat, s.lat_inc);
            const double lon = coordinate(s.e_long, s.w_long, s.long_inc);
            double e_lat = lat, e_lon = lon, m_lat = lat, m_lon = lon;
            const bool e_ok = ntv2_forward(f.grid, &ctx, &e_lat, &e_lon) == 0;
            const bool m_ok = model::forward(g, m_lat, m_lon);
            double r_lat = lat, r_lon = lon, mr_lat = lat, mr_lon = lon;
            const bool er_ok = ntv2_reverse(f.grid, &ctx, &r_lat, &r_lon) == 0;
            const bool mr_ok = model::reverse(g, mr_lat, mr_lon);
            ASSERT_TRUE(e_ok == m_ok && same_bits(e_lat, m_lat) && same_bits(e_lon, m_lon) &&
                        er_ok == mr_ok && same_bits(r_lat, mr_lat) && same_bits(r_lon, mr_lon))
                << "file " << file << " point (" << hex(lat) << ", " << hex(lon) << "): forward "
                << e_ok << " " << hex(e_lat) << " " << hex(e_lon) << " model " << m_ok << " "
                << hex(m_lat) << " " << hex(m_lon) << "; reverse " << er_ok << " " << hex(r_lat)
                << " " << hex(r_lon) << " model " << mr_ok << " " << hex(mr_lat) << " "
                << hex(mr_lon);
        }
    }
}

}  // namespace
