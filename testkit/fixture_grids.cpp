/*
 * Builds sub-grids whose node values follow from the name, row and column alone, so repeated calls
 * with the same arguments give the same grid.
 */
#include "testkit/fixture_grids.h"

namespace fixture {

subgrid make_subgrid(const std::string& name, const std::string& parent, double s_lat, double n_lat,
                     double e_long, double w_long, double lat_inc, double long_inc) {
    subgrid s;
    s.name = name;
    s.parent = parent;
    s.s_lat = s_lat;
    s.n_lat = n_lat;
    s.e_long = e_long;
    s.w_long = w_long;
    s.lat_inc = lat_inc;
    s.long_inc = long_inc;
    unsigned h = 0;
    for (char ch : name) h = h * 31 + static_cast<unsigned char>(ch);
    // The remainder keeps the base between 0 and 0.96: "TOP" hashes to 83253, which leaves 27 and
    // gives 0.27, so its first node is about 0.52 and -1.23.
    const float base = static_cast<float>(h % 97) * 0.01f;
    fill_nodes(s, [&](int r, int c) -> std::array<float, 2> {
        // The remainder terms keep the values off a plane, so a wrong corner or weight changes an
        // interpolated result.
        return {base + 0.25f + 0.0137f * r + 0.0021f * c + 0.0003f * ((r * 7 + c * 3) % 11),
                base - 1.5f + 0.0042f * r - 0.0119f * c + 0.0005f * ((r * 5 + c * 13) % 7)};
    });
    return s;
}

subgrid make_subgrid_deg(const std::string& name, const std::string& parent, double s_lat_deg,
                         double n_lat_deg, double e_long_deg, double w_long_deg, double inc_deg) {
    return make_subgrid(name, parent, s_lat_deg * 3600, n_lat_deg * 3600, e_long_deg * 3600,
                        w_long_deg * 3600, inc_deg * 3600, inc_deg * 3600);
}

}  // namespace fixture
