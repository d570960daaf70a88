#include "testkit/nested_fixture.h"

#include "ntv2/ntv2.h"

#include <cmath>

namespace fixture {

namespace {

// Irregular node values: a gentle gradient, as real shifts have, plus a
// pseudo-random part that keeps neighbours distinct. Where the random part
// is as large as the values themselves ("rough"), every term of the bilinear
// sum matters to the last bit, so a change in the order of evaluation shows.
void fill_irregular(subgrid& s, uint64_t seed, double rough) {
    std::mt19937_64 rng(seed);
    fill_nodes(s, [&](int r, int c) -> std::array<float, 2> {
        const double noise_lat = static_cast<double>(rng() >> 11) * 0x1.0p-53 - 0.5;
        const double noise_lon = static_cast<double>(rng() >> 11) * 0x1.0p-53 - 0.5;
        const double smooth = 1.0 - rough;
        return {static_cast<float>(smooth * (0.3 + 0.011 * r - 0.004 * c) +
                                   (0.05 + rough) * noise_lat),
                static_cast<float>(smooth * (-2.1 + 0.002 * r + 0.009 * c) +
                                   (0.07 + rough) * noise_lon)};
    });
}

subgrid grid(const char* name, const char* parent, double s, double n, double e, double w,
             double lat_inc, double long_inc, uint64_t seed, double rough = 0) {
    subgrid g = make_subgrid(name, parent, s, n, e, w, lat_inc, long_inc);
    fill_irregular(g, seed, rough);
    return g;
}

}  // namespace

grid_file nested_fixture_grid() {
    grid_file f;
    // Listed deepest first, so that the file order is not the nesting order.
    f.subgrids.push_back(grid("GRANDA", "CHILDA", 146700, 147600, 254700, 255600, 30, 45, 1, 1.0));
    f.subgrids.push_back(
        grid("CHILDB", "TOPWEST", 147000, 150000, 259200, 262000, 123.4567, 140, 2, 1.0));
    f.subgrids.push_back(grid("TOPEAST", "NONE", 144000, 151200, 252000, 259200, 600, 900, 3));
    f.subgrids.push_back(grid("TOPWEST", "NONE", 144000, 151200, 259200, 266400, 700, 800, 4));
    f.subgrids.push_back(grid("CHILDA", "TOPEAST", 145800, 148500, 253800, 256500, 150, 180, 5));
    f.subgrids.push_back(grid("TOPNORTH", "NONE", 151200, 154800, 252000, 266400, 450, 1100, 6));
    f.subgrids.push_back(
        grid("CHILDN", "TOPNORTH", 153000, 154800, 264000, 266400, 60, 60, 7, 0.5));
    return f;
}

double point_stream::unit() { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

double point_stream::coordinate(double lo, double hi, double inc) {
    const double span = hi - lo;
    const uint64_t lines = static_cast<uint64_t>(ntv2_node_count(lo, hi, inc));
    const double line = lo + static_cast<double>(rng() % lines) * inc;
    switch (rng() % 10) {
    case 0:
    case 1:
    case 2:
    case 3: return lo - 0.02 * span + 1.04 * span * unit();
    case 4:
    case 5: return line;
    case 6: return lo;
    case 7: return hi;
    case 8: {
        // A few units in the last place either side of a node line.
        double v = line;
        const int steps = static_cast<int>(rng() % 4) + 1;
        const double toward = (rng() & 1) ? INFINITY : -INFINITY;
        for (int i = 0; i < steps; ++i) v = std::nextafter(v, toward);
        return v;
    }
    default: return std::nextafter(rng() & 1 ? hi : lo, (rng() & 1) ? INFINITY : -INFINITY);
    }
}

void point_stream::next(double& lat, double& lon) {
    const subgrid& s = g.subgrids[rng() % g.subgrids.size()];
    lat = coordinate(s.s_lat, s.n_lat, s.lat_inc);
    lon = coordinate(s.e_long, s.w_long, s.long_inc);
}

}  // namespace fixture
