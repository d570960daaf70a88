#include "testkit/model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace model {

namespace {

// A name as the file holds it: 8 characters, blank padded; read back cut at
// the first NUL and without trailing blanks.
std::string as_read(const std::string& name) {
    std::string t = name.substr(0, 8);
    const size_t nul = t.find('\0');
    if (nul != std::string::npos) t.resize(nul);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

bool agree(const std::string& a, const std::string& b, size_t n) {
    return a.substr(0, n) == b.substr(0, n);
}

bool holds(const fixture::subgrid& s, double lat, double lon) {
    return lat >= s.s_lat && lat <= s.n_lat && lon >= s.e_long && lon <= s.w_long;
}

// One level of the descent, then the next one by recursion. `level` counts
// from 1; a descent that has not ended after num_file + 1 levels fails.
found descend(const fixture::grid_file& g, double lat, double lon, const std::string& name,
              found chosen, size_t level) {
    const size_t n = g.subgrids.size();
    int slot[4] = {-1, -1, -1, -1};
    for (size_t i = 0; i < n; ++i) {
        const fixture::subgrid& s = g.subgrids[i];
        const bool candidate = n == 1 || agree(as_read(s.parent), name, 6);
        if (!candidate || !holds(s, lat, lon)) continue;
        const int edge = (lat == s.n_lat ? 1 : 0) + (lon == s.w_long ? 2 : 0);
        if (slot[edge] != -1) return {-1, 0};
        slot[edge] = static_cast<int>(i);
    }
    found next = chosen;
    std::string next_name = name;
    for (int edge = 0; edge < 4; ++edge) {
        if (slot[edge] == -1) continue;
        next = {slot[edge], edge};
        next_name = as_read(g.subgrids[slot[edge]].name);
        break;
    }
    if (agree(next_name, name, 8)) return next;
    if (level == n + 1) return {-1, 0};
    return descend(g, lat, lon, next_name, next, level + 1);
}

// T(q) for a quotient that must give a node index of 32 bits.
bool index_of(double q, int64_t& out) {
    if (std::isnan(q) || q < 0 || q >= 2147483647.0) return false;
    out = static_cast<int64_t>(std::trunc(q));
    return true;
}

bool usable_increment(double inc) { return std::isfinite(inc) && inc > 0; }

int64_t node_count(const fixture::subgrid& s) {
    return s.gs_count >= 0 ? s.gs_count : static_cast<int64_t>(s.nodes.size());
}

// Record index of sub-grid i's first node in the written file.
int64_t first_node(const fixture::grid_file& g, size_t i) {
    int64_t r = g.num_orec;
    for (size_t k = 0; k < i; ++k) r += 11 + node_count(g.subgrids[k]);
    return r + 11;
}

// The engine's order of evaluation, written again on purpose: the model is a
// second implementation that the engine is held against bit for bit.
double bilinear(double a, double b, double c, double d, double fx, double fy) {
    double p = ((a - b) - c) + d;
    p = (p * fx) * fy;
    p = p + (c - a) * fy;
    p = p + (b - a) * fx;
    p = p + a;
    return p;
}

}  // namespace

found find(const fixture::grid_file& g, double lat, double lon) {
    return descend(g, lat, lon, "NONE", {-1, 0}, 1);
}

bool shift_at(const fixture::grid_file& g, int index, int edge, double lat, double lon,
              double& dlat, double& dlon) {
    const fixture::subgrid& s = g.subgrids[static_cast<size_t>(index)];
    if (!usable_increment(s.lat_inc) || !usable_increment(s.long_inc)) return false;

    int64_t last_col, row, col;
    if (!index_of((s.w_long - s.e_long) / s.long_inc + 1e-12, last_col)) return false;
    if (!index_of((lat - s.s_lat) / s.lat_inc + 1e-12, row)) return false;
    if (!index_of((lon - s.e_long) / s.long_inc + 1e-12, col)) return false;
    const int64_t num_cols = last_col + 1;

    // The last node row from the bounds; a quotient beyond 32 bits puts it
    // beyond any row a point can have.
    const double north_q = (s.n_lat - s.s_lat) / s.lat_inc + 1e-12;
    int64_t north_row;
    const bool last_row = index_of(north_q, north_row) && row >= north_row;

    // Without a row (column) beyond, the cell's far side is its near side.
    const int64_t row_n = ((edge & 1) != 0 || last_row) ? row : row + 1;
    const int64_t col_w = ((edge & 2) != 0 || col >= last_col) ? col : col + 1;

    const int64_t have = std::min<int64_t>(node_count(s), static_cast<int64_t>(s.nodes.size()));
    auto at = [&](int64_t r, int64_t c, const fixture::node*& out) {
        const int64_t k = r * num_cols + c;
        if (k < 0 || k >= have) return false;
        out = &s.nodes[static_cast<size_t>(k)];
        return true;
    };
    const fixture::node *a, *b, *c, *d;
    if (!at(row, col, a) || !at(row, col_w, b) || !at(row_n, col, c) || !at(row_n, col_w, d))
        return false;
    if (first_node(g, static_cast<size_t>(index)) + row * num_cols + col + 1 > INT32_MAX)
        return false;

    const double fy = (lat - (static_cast<double>(row) * s.lat_inc + s.s_lat)) / s.lat_inc;
    const double fx = (lon - (static_cast<double>(col) * s.long_inc + s.e_long)) / s.long_inc;
    dlat = bilinear((*a)[0], (*b)[0], (*c)[0], (*d)[0], fx, fy);
    dlon = bilinear((*a)[1], (*b)[1], (*c)[1], (*d)[1], fx, fy);
    return true;
}

bool forward(const fixture::grid_file& g, double& lat, double& lon) {
    const found f = find(g, lat, lon);
    if (f.index < 0) return false;
    double dlat, dlon;
    if (!shift_at(g, f.index, f.edge, lat, lon, dlat, dlon)) return false;
    lat = lat + dlat;
    lon = lon + dlon;
    return true;
}

bool reverse(const fixture::grid_file& g, double& lat, double& lon, int passes) {
    found f = find(g, lat, lon);
    if (f.index < 0) return false;
    double dlat = 0.0, dlon = 0.0;
    for (int pass = 0; pass < passes; ++pass) {
        const double tlat = lat - dlat;
        const double tlon = lon - dlon;
        if (pass > 0) f = find(g, tlat, tlon);
        if (f.index < 0) return false;
        if (!shift_at(g, f.index, f.edge, tlat, tlon, dlat, dlon)) return false;
    }
    lat = lat - dlat;
    lon = lon - dlon;
    return true;
}

namespace {

bool host(const fixture::grid_file& g, double& lon_deg, double& lat_deg, bool fwd) {
    double lat = lat_deg * 3600.0;
    double lon = lon_deg * -3600.0;
    if (!(fwd ? forward(g, lat, lon) : reverse(g, lat, lon))) return false;
    lon_deg = lon * (-1.0 / 3600.0);
    lat_deg = lat * (1.0 / 3600.0);
    return true;
}

}  // namespace

bool host_forward(const fixture::grid_file& g, double& lon_deg, double& lat_deg) {
    return host(g, lon_deg, lat_deg, true);
}

bool host_reverse(const fixture::grid_file& g, double& lon_deg, double& lat_deg) {
    return host(g, lon_deg, lat_deg, false);
}

}  // namespace model
