// Agreement with PROJ on real NTv2 grids.
//
// For every grid, one deterministic set of points (fixed seed) is shifted
// forward and backward by our engine (ntv2_forward / ntv2_reverse: arc-seconds,
// latitude positive north, longitude positive WEST) and by PROJ's
// "+proj=hgridshift +grids=FILE" forward and inverse (radians, longitude
// positive EAST). Each point ends in one class: agreement within the grid's
// tolerance, both refusing it, or one of the disagreement classes below, each
// of which is recognised by testing the rule that causes it. A disagreement
// that no rule explains is a fault and fails the run.
//
// The NAD27 -> NAD83 copy of the shared Canadian grid is also shifted through
// the built module's own entry points (dyn_nad_forward / dyn_nad_reverse, in
// degrees, longitude positive east): the module must equal, bit for bit, the
// engine with the same copy loaded here and driven by the module's own
// conversion of the point (shift_host_point), and agree with PROJ as the
// engine does.
//
// Usage: conformance [--report] [--dump N]
//   (always)  the table: tolerances, max and 99th percentile differences,
//             class counts per grid and direction
//   --report  also the figures behind it: by kind of point, the model of
//             PROJ against PROJ, the inverse's residual; checks as usual
//   --dump N  also print up to N points of every disagreement class
// Exit status: 0 pass, 1 fail, 77 skipped (PROJ's grids absent; with CI=true
// an absent grid fails instead).
#include "ntv2/host_point.h"
#include "ntv2/internal.h"
#include "ntv2/owned.h"
#include "plugin/dyn_nad.h"
#include "plugin/module_rules.h"
#include "testkit/bits.h"
#include "testkit/byte_patches.h"
#include "testkit/module_loader.h"
#include "testkit/posix_owners.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include "tools/convert/proj_owned.h"

#include <proj.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Units. PROJ works in radians with longitude positive east; the engine in
// arc-seconds with longitude positive west.

constexpr double PI = 3.14159265358979323846;
constexpr double SEC_TO_RAD = PI / 648000.0;
constexpr double RAD_TO_SEC = 648000.0 / PI;

// PROJ accepts a point outside a grid's extent by up to this many times the
// sum of the grid's two increments (measured: 0.0096" on BETA2007, 360" by
// 600"; 0.0006" on CHENYX06, 30" by 30").
constexpr double PROJ_EXTENT_SLACK = 1e-5;

// Allowance of the engine's cell index, in increments.
constexpr double INDEX_ALLOWANCE = 1e-12;

// ---------------------------------------------------------------------------
// Tolerances, arc-seconds, on the larger of |dlat| and |dlon| between our
// result and PROJ's. Measured with --report on the point sets below, then set
// about 1.35 times the largest difference seen (docs/validation.md). The
// differences come from PROJ holding node shifts as single-precision
// radians: about one float ulp of the grid's largest shifts.

struct tolerance {
    const char* grid;
    double forward;
    double reverse;
};

const tolerance TOLERANCES[] = {
    {"BETA2007", 5e-7, 5e-7}, {"ntf_r93", 2.5e-7, 2.5e-7},        {"nzgd2kgrid0005", 5e-7, 5e-7},
    {"CHENYX06", 4e-9, 4e-9}, {"ntv2_0_downsampled", 2e-6, 2e-6}, {"ntv2_0 module", 2e-6, 2e-6},
};

// How far our four-pass inverse may stop from the fixed point of its own
// iteration (thirty passes), arc-seconds. Measured: at most 1.2e-10" on these
// grids with four passes, 2.8e-9" with three.
constexpr double FOUR_PASS_RESIDUAL = 5e-10;

// ---------------------------------------------------------------------------
// Points.

enum point_kind {
    K_UNIFORM,     // uniform inside a sub-grid
    K_NODE_LINE,   // on a node row or a node column
    K_NODE,        // on a node
    K_BOUND,       // exactly on a bound or a corner of a top-level sub-grid
    K_NEAR_BOUND,  // a small step inside or outside a top-level bound
    K_NEST_EDGE,   // on or a small step across a bound of a nested sub-grid
    K_OUTSIDE,     // uniform in a box around a sub-grid, outside it
    K_ROUND_TRIP,  // the forward image of a uniform point (for the inverse)
    K_KINDS
};
const char* const KIND_NAMES[K_KINDS] = {"uniform",    "node line", "node",    "bound",
                                         "near bound", "nest edge", "outside", "round trip"};

struct point {
    double lat;  // arc-seconds, positive north
    double lon;  // arc-seconds, positive west
    point_kind kind;
};

// Uniform doubles from the 64-bit Mersenne twister, whose output sequence the
// standard fixes: the same points on every platform and library.
struct random_source {
    std::mt19937_64 engine;
    explicit random_source(uint64_t seed) : engine(seed) {}
    double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
    double between(double a, double b) { return a + (b - a) * unit(); }
    int64_t index(int64_t n) { return static_cast<int64_t>(engine() % uint64_t(n)); }
};

bool top_level(const ntv2_grid& g, const ntv2_subgrid& s) {
    return g.num_file == 1 || std::strncmp(s.parent, "NONE", 8) == 0;
}

int64_t last_index(double span, double inc) {
    return static_cast<int64_t>(span / inc + INDEX_ALLOWANCE);
}

std::vector<point> make_points(const ntv2_grid& g, uint64_t seed) {
    random_source rnd(seed);
    std::vector<point> pts;
    const int per_subgrid_uniform = g.num_file == 1 ? 6000 : 1500;
    for (int i = 0; i < g.num_file; ++i) {
        const ntv2_subgrid& s = g.subgrids[i];
        const bool top = top_level(g, s);
        const int64_t rows = last_index(s.n_lat - s.s_lat, s.lat_inc);
        const int64_t cols = last_index(s.w_long - s.e_long, s.long_inc);
        auto node_lat = [&](int64_t r) { return r * s.lat_inc + s.s_lat; };
        auto node_lon = [&](int64_t c) { return c * s.long_inc + s.e_long; };

        for (int k = 0; k < per_subgrid_uniform; ++k)
            pts.push_back(
                {rnd.between(s.s_lat, s.n_lat), rnd.between(s.e_long, s.w_long), K_UNIFORM});
        for (int k = 0; k < 400; ++k) {
            pts.push_back(
                {node_lat(rnd.index(rows + 1)), rnd.between(s.e_long, s.w_long), K_NODE_LINE});
            pts.push_back(
                {rnd.between(s.s_lat, s.n_lat), node_lon(rnd.index(cols + 1)), K_NODE_LINE});
            pts.push_back({node_lat(rnd.index(rows + 1)), node_lon(rnd.index(cols + 1)), K_NODE});
        }

        // Points on the bounds, and small steps across them, inward and outward.
        const point_kind on = top ? K_BOUND : K_NEST_EDGE;
        const point_kind near = top ? K_NEAR_BOUND : K_NEST_EDGE;
        const double proj_slack = PROJ_EXTENT_SLACK * (s.lat_inc + s.long_inc);
        const double corners[4][2] = {{s.s_lat, s.e_long},
                                      {s.s_lat, s.w_long},
                                      {s.n_lat, s.e_long},
                                      {s.n_lat, s.w_long}};
        for (const auto& c : corners) pts.push_back({c[0], c[1], on});
        for (int k = 0; k < 150; ++k) {
            const double la = rnd.between(s.s_lat, s.n_lat);
            const double lo = rnd.between(s.e_long, s.w_long);
            pts.push_back({s.n_lat, lo, on});
            pts.push_back({s.s_lat, lo, on});
            pts.push_back({la, s.w_long, on});
            pts.push_back({la, s.e_long, on});
        }
        // Steps in arc-seconds; positive is outward. 1 ulp and the allowance
        // band (below 1e-12 of an increment) inward matter at the north and
        // west bounds; half and twice PROJ's extent slack outward show who
        // converts what.
        for (int k = 0; k < 30; ++k) {
            const double la = rnd.between(s.s_lat, s.n_lat);
            const double lo = rnd.between(s.e_long, s.w_long);
            const double steps[] =
                {-1e-3, -1e-6, -1e-9, 1e-9, 1e-6, 1e-3, 0.5 * proj_slack, 2.0 * proj_slack};
            for (double d : steps) {
                pts.push_back({s.n_lat + d, lo, near});
                pts.push_back({s.s_lat - d, lo, near});
                pts.push_back({la, s.w_long + d, near});
                pts.push_back({la, s.e_long - d, near});
            }
            const double inf = std::numeric_limits<double>::infinity();
            pts.push_back({std::nextafter(s.n_lat, inf), lo, near});
            pts.push_back({std::nextafter(s.n_lat, -inf), lo, near});
            pts.push_back({la, std::nextafter(s.w_long, inf), near});
            pts.push_back({la, std::nextafter(s.w_long, -inf), near});
            pts.push_back({s.n_lat - 0.5 * INDEX_ALLOWANCE * s.lat_inc, lo, near});
            pts.push_back({la, s.w_long - 0.5 * INDEX_ALLOWANCE * s.long_inc, near});
        }

        // Around the sub-grid: a box 10% wider on every side.
        const double dl = 0.1 * (s.n_lat - s.s_lat), dw = 0.1 * (s.w_long - s.e_long);
        for (int k = 0, made = 0; made < 300 && k < 100000; ++k) {
            const double la = rnd.between(s.s_lat - dl, s.n_lat + dl);
            const double lo = rnd.between(s.e_long - dw, s.w_long + dw);
            if (la >= s.s_lat && la <= s.n_lat && lo >= s.e_long && lo <= s.w_long) continue;
            pts.push_back({la, lo, K_OUTSIDE});
            ++made;
        }
    }
    return pts;
}

// ---------------------------------------------------------------------------
// PROJ.

struct proj_peer {
    proj_context_ptr context;
    pj_ptr operation;
    PJ* op = nullptr;  // operation's
    bool open(const std::string& path) {
        context.reset(proj_context_create());
        proj_context_set_enable_network(context.get(), 0);
        operation.reset(proj_create(context.get(), ("+proj=hgridshift +grids=" + path).c_str()));
        op = operation.get();
        return op != nullptr;
    }
    // Shifts an engine point (arc-seconds, lon positive west); false when PROJ
    // refuses it.
    bool shift(PJ_DIRECTION dir, double lat, double lon, double* out_lat, double* out_lon) {
        proj_errno_reset(op);
        PJ_COORD c = proj_coord(-lon * SEC_TO_RAD, lat * SEC_TO_RAD, 0, 0);
        PJ_COORD r = proj_trans(op, dir, c);
        if (proj_errno(op) != 0 || !std::isfinite(r.lp.lam) || !std::isfinite(r.lp.phi)) {
            proj_errno_reset(op);
            return false;
        }
        *out_lat = r.lp.phi * RAD_TO_SEC;
        *out_lon = -r.lp.lam * RAD_TO_SEC;
        return true;
    }
    // The same for a host point in degrees (lon positive east).
    bool shift_deg(PJ_DIRECTION dir, double lon_deg, double lat_deg, double* out_lat_sec,
                   double* out_lon_sec) {
        proj_errno_reset(op);
        PJ_COORD c = proj_coord(proj_torad(lon_deg), proj_torad(lat_deg), 0, 0);
        PJ_COORD r = proj_trans(op, dir, c);
        if (proj_errno(op) != 0 || !std::isfinite(r.lp.lam) || !std::isfinite(r.lp.phi)) {
            proj_errno_reset(op);
            return false;
        }
        *out_lat_sec = r.lp.phi * RAD_TO_SEC;
        *out_lon_sec = -r.lp.lam * RAD_TO_SEC;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Diagnosis helpers: the rules that explain a disagreement, tested directly.

// Is the point inside sub-grid s with every bound widened by `slack`?
bool inside(const ntv2_subgrid& s, double lat, double lon, double slack) {
    return s.s_lat - slack <= lat && lat <= s.n_lat + slack && s.e_long - slack <= lon &&
           lon <= s.w_long + slack;
}

double slack_of(const ntv2_subgrid& s) { return PROJ_EXTENT_SLACK * (s.lat_inc + s.long_inc); }

// The sub-grid PROJ would take: the first top-level one (file order) whose
// extent, widened by PROJ's slack, holds the point, then the first child of
// it that does, and so on.
int proj_choice(const ntv2_grid& g, double lat, double lon) {
    int chosen = -1;
    for (int i = 0; i < g.num_file; ++i) {
        const ntv2_subgrid& s = g.subgrids[i];
        if (top_level(g, s) && inside(s, lat, lon, slack_of(s))) {
            chosen = i;
            break;
        }
    }
    if (g.num_file == 1) return chosen;
    for (bool deeper = chosen >= 0; deeper;) {
        deeper = false;
        for (int i = 0; i < g.num_file; ++i) {
            const ntv2_subgrid& s = g.subgrids[i];
            if (std::strncmp(s.parent, g.subgrids[chosen].sub_name, 8) == 0 &&
                inside(s, lat, lon, slack_of(s))) {
                chosen = i;
                deeper = true;
                break;
            }
        }
    }
    return chosen;
}

// PROJ's rules, as measured against it (docs/validation.md), written out as a
// model so that every disagreement can be shown to follow from one of them:
// - sub-grid: the first top-level sub-grid whose extent, widened by its
//   slack, holds the point, then its first child that does, and so on
//   (proj_choice above);
// - node values are held as single-precision radians;
// - a point beyond the bounds (within the slack) takes the value at the
//   nearest point of the bounds: the cell fractions are clamped to 0..1;
// - the inverse iterates on the sub-grid chosen at the given point while the
//   iterate stays on it (bounds widened by 1e-4 of an increment), chooses
//   again when it leaves, and returns the iterate itself when no sub-grid
//   holds it (model_inverse below).
// Only disagreements whose PROJ result the model reproduces, within the
// grid's tolerance, are explained; --report shows how closely it does overall.

// Node value as PROJ holds it: arc-seconds to radians, rounded to float.
double as_proj_holds(float arcsec) {
    return static_cast<double>(static_cast<float>(static_cast<double>(arcsec) * SEC_TO_RAD)) *
           RAD_TO_SEC;
}

// The model's shift at (lat, lon) on sub-grid `index`; false when a node
// cannot be read.
bool model_shift(const ntv2_grid& g, int index, double lat, double lon, double* dlat,
                 double* dlon) {
    const ntv2_subgrid& s = g.subgrids[index];
    const int64_t last_row = last_index(s.n_lat - s.s_lat, s.lat_inc);
    const int64_t last_col = last_index(s.w_long - s.e_long, s.long_inc);
    const double qy = (lat - s.s_lat) / s.lat_inc;
    const double qx = (lon - s.e_long) / s.long_inc;
    const int64_t row = std::min<int64_t>(std::max<int64_t>(int64_t(std::floor(qy)), 0),
                                          std::max<int64_t>(last_row - 1, 0));
    const int64_t col = std::min<int64_t>(std::max<int64_t>(int64_t(std::floor(qx)), 0),
                                          std::max<int64_t>(last_col - 1, 0));
    const double fy = last_row > 0 ? std::min(std::max(qy - double(row), 0.0), 1.0) : 0.0;
    const double fx = last_col > 0 ? std::min(std::max(qx - double(col), 0.0), 1.0) : 0.0;
    const int64_t ncols = last_col + 1;
    const int64_t ra = s.first_node + row * ncols + col;
    const int64_t rec[4] = {ra, ra + (last_col > 0), ra + (last_row > 0) * ncols,
                            ra + (last_row > 0) * ncols + (last_col > 0)};
    double vla[4], vlo[4];
    for (int i = 0; i < 4; ++i) {
        unsigned char r[16];
        if (ntv2_read_record(g.source, rec[i], r) != 0) return false;
        vla[i] = as_proj_holds(ntv2_node_value(r));
        vlo[i] = as_proj_holds(ntv2_node_value(r + 4));
    }
    auto bilinear = [&](const double* v) {
        return v[0] + (v[1] - v[0]) * fx + (v[2] - v[0]) * fy +
               (v[0] - v[1] - v[2] + v[3]) * fx * fy;
    };
    *dlat = bilinear(vla);
    *dlon = bilinear(vlo);
    return true;
}

bool model_forward(const ntv2_grid& g, double lat, double lon, double* out_lat, double* out_lon) {
    const int idx = proj_choice(g, lat, lon);
    double sl, so;
    if (idx < 0 || !model_shift(g, idx, lat, lon, &sl, &so)) return false;
    *out_lat = lat + sl;
    *out_lon = lon + so;
    return true;
}

// Whether an iterate of the inverse still counts as on sub-grid s: its bounds
// widened by 1e-4 of an increment (measured, as PROJ_EXTENT_SLACK was).
constexpr double PROJ_ITERATE_SLACK = 1e-4;

bool iterate_on(const ntv2_subgrid& s, double lat, double lon) {
    const double a = PROJ_ITERATE_SLACK * s.lat_inc, b = PROJ_ITERATE_SLACK * s.long_inc;
    return s.s_lat - a <= lat && lat <= s.n_lat + a && s.e_long - b <= lon && lon <= s.w_long + b;
}

// PROJ's inverse as measured: iterate on the sub-grid chosen at the given
// point; when an iterate leaves it, choose again at the iterate, and when no
// sub-grid holds the iterate, stop and return it.
bool model_inverse(const ntv2_grid& g, double lat, double lon, double* out_lat, double* out_lon) {
    int idx = proj_choice(g, lat, lon);
    if (idx < 0) return false;
    double tl = lat, to = lon;
    for (int pass = 0; pass < 10; ++pass) {
        if (pass > 0 && !iterate_on(g.subgrids[idx], tl, to)) {
            idx = proj_choice(g, tl, to);
            if (idx < 0) break;
        }
        double sl, so;
        if (!model_shift(g, idx, tl, to, &sl, &so)) return false;
        const double nl = lat - sl, no = lon - so;
        const bool done = std::fabs(nl - tl) < 1e-9 && std::fabs(no - to) < 1e-9;
        tl = nl;
        to = no;
        if (done) break;
    }
    *out_lat = tl;
    *out_lon = to;
    return true;
}

// The larger of the latitude and the longitude difference, arc-seconds. PROJ
// gives longitudes in -180..180 degrees, so a point shifted across the
// antimeridian comes back 360 degrees away: longitudes compare modulo 360.
double gap(double a_lat, double a_lon, double b_lat, double b_lon) {
    double dlon = std::fabs(a_lon - b_lon);
    if (dlon > 648000.0) dlon = std::fabs(dlon - 1296000.0);
    return std::max(std::fabs(a_lat - b_lat), dlon);
}

// ---------------------------------------------------------------------------
// Classes.

enum point_class {
    C_AGREE,          // both convert, within the tolerance
    C_BOTH_REFUSE,    // neither converts
    C_BOUND_SLACK,    // outside every sub-grid by less than PROJ's slack:
                      // PROJ converts, we refuse (our bounds are exact)
    C_NEST_SLACK,     // forward, just outside a nested sub-grid within PROJ's
                      // slack: PROJ takes the child, we the parent
    C_TRIAL_OUTSIDE,  // inverse: a trial point of our four passes lies in no
                      // sub-grid (we refuse); PROJ goes on with clamped values
                      // or returns its iterate outside the coverage
    C_INV_SUBGRID,    // inverse: our passes take each trial point's own
                      // sub-grid, PROJ keeps the one chosen at the given point
    C_UNEXPLAINED,    // a fault
    C_CLASSES
};
const char* const CLASS_NAMES[C_CLASSES] =
    {"agree within tolerance",
     "both refuse",
     "bound slack: PROJ converts a point just outside, we refuse",
     "nesting bound: PROJ takes the child within its slack, we the parent",
     "inverse, coverage: our trial point leaves every sub-grid, PROJ goes on",
     "inverse, sub-grid: our passes follow the trial point, PROJ keeps its first sub-grid",
     "UNEXPLAINED (a fault)"};

struct outcome {
    bool ours_ok, proj_ok;
    double d;  // arc-seconds, when both converted
};

// Does the model reproduce PROJ's outcome for this point?
bool model_matches(const ntv2_grid& g, bool forward, const point& p, const outcome& o, double tol,
                   double proj_lat, double proj_lon) {
    double ml, mo;
    const bool ok = forward ? model_forward(g, p.lat, p.lon, &ml, &mo)
                            : model_inverse(g, p.lat, p.lon, &ml, &mo);
    if (ok != o.proj_ok) return false;
    return !ok || gap(ml, mo, proj_lat, proj_lon) <= tol;
}

// The sub-grids our four passes use, or false when a trial point lies in none.
bool our_passes(ntv2_grid* g, const point& p, int used[4]) {
    ntv2_context ctx = {};
    double sl = 0, so = 0;
    for (int pass = 0; pass < 4; ++pass) {
        const double tl = p.lat - sl, to = p.lon - so;
        used[pass] = ntv2_find_subgrid(g, &ctx, tl, to);
        if (used[pass] < 0) return false;
        if (ntv2_interpolate(g, &ctx, tl, to, used[pass]) != 0) return false;
        sl = ctx.lat_shift;
        so = ctx.lon_shift;
    }
    return true;
}

// Our inverse iteration continued to `passes` passes; false when a trial
// point lies in no sub-grid or the passes do not all use one sub-grid.
bool more_passes(ntv2_grid* g, const point& p, int passes, double* out_lat, double* out_lon) {
    ntv2_context ctx = {};
    double sl = 0, so = 0;
    int first = -1;
    for (int pass = 0; pass < passes; ++pass) {
        const double tl = p.lat - sl, to = p.lon - so;
        const int idx = ntv2_find_subgrid(g, &ctx, tl, to);
        if (idx < 0 || (first >= 0 && idx != first)) return false;
        first = idx;
        if (ntv2_interpolate(g, &ctx, tl, to, idx) != 0) return false;
        sl = ctx.lat_shift;
        so = ctx.lon_shift;
    }
    *out_lat = p.lat - sl;
    *out_lon = p.lon - so;
    return true;
}

// Classifies one point and direction, given both results.
point_class classify(ntv2_grid* g, bool forward, const point& p, const outcome& o, double tol,
                     double proj_lat, double proj_lon) {
    if (o.ours_ok && o.proj_ok && o.d <= tol) return C_AGREE;
    if (!o.ours_ok && !o.proj_ok) return C_BOTH_REFUSE;
    // Every class below rests on PROJ's rules: the model must reproduce
    // PROJ's result, or the disagreement is not understood.
    if (!model_matches(*g, forward, p, o, tol, proj_lat, proj_lon)) return C_UNEXPLAINED;

    ntv2_context ctx = {};
    const int ours_at_p = ntv2_find_subgrid(g, &ctx, p.lat, p.lon);
    const int proj_at_p = proj_choice(*g, p.lat, p.lon);
    if (!o.ours_ok && ours_at_p < 0 && proj_at_p >= 0) return C_BOUND_SLACK;
    if (forward) {
        if (o.ours_ok && proj_at_p >= 0 && ours_at_p != proj_at_p &&
            !inside(g->subgrids[proj_at_p], p.lat, p.lon, 0.0))
            return C_NEST_SLACK;
        return C_UNEXPLAINED;
    }
    int used[4];
    const bool passes_ok = our_passes(g, p, used);
    if (!o.ours_ok && ours_at_p >= 0 && !passes_ok) return C_TRIAL_OUTSIDE;
    if (o.ours_ok && passes_ok) {
        for (int pass = 0; pass < 4; ++pass)
            if (used[pass] != proj_at_p) return C_INV_SUBGRID;
    }
    return C_UNEXPLAINED;
}

// ---------------------------------------------------------------------------
// Figures.

struct direction_figures {
    std::vector<double> diffs;  // of agreeing points
    long long count[C_CLASSES] = {};
    double class_max[C_CLASSES] = {};
    std::vector<std::string> samples[C_CLASSES];
    long long module_mismatch = 0;  // module vs engine, not bit-equal
    double model_max = 0;           // the model of PROJ against PROJ
    // Inverse: how far our four passes stop from the fixed point that more
    // passes of the same iteration reach (points whose passes stay on one
    // sub-grid).
    double four_pass_residual = 0;
    // Inverse results that cross a nesting bound (c5): how far each side's
    // inverse, shifted forward again by the same side, lands from the given
    // point.
    long long round_trip_ours_closer = 0, round_trip_proj_closer = 0;
    double round_trip_ours = 0, round_trip_proj = 0;
    long long kind_agree[K_KINDS] = {};
    long long kind_total[K_KINDS] = {};
    double kind_max[K_KINDS] = {};
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
    return v[k];
}

struct grid_figures {
    std::string name;
    size_t points = 0;
    double tol[2] = {0, 0};
    direction_figures dir[2];  // 0 forward, 1 reverse
};

int dump_limit = 0;

void record(const ntv2_grid& g, bool forward, direction_figures& f, point_class c, const point& p,
            const outcome& o, double proj_lat, double proj_lon, double our_lat, double our_lon) {
    ++f.count[c];
    ++f.kind_total[p.kind];
    if (c == C_AGREE) {
        f.diffs.push_back(o.d);
        ++f.kind_agree[p.kind];
        f.kind_max[p.kind] = std::max(f.kind_max[p.kind], o.d);
    }
    if (o.ours_ok && o.proj_ok) f.class_max[c] = std::max(f.class_max[c], o.d);
    if (static_cast<int>(f.samples[c].size()) < dump_limit && c != C_AGREE && c != C_BOTH_REFUSE) {
        double ml = 0, mo = 0;
        const bool mok = forward ? model_forward(g, p.lat, p.lon, &ml, &mo)
                                 : model_inverse(g, p.lat, p.lon, &ml, &mo);
        char buf[500];
        std::snprintf(buf, sizeof buf,
                      "%-10s lat %.17g lon %.17g\n    ours  %s %.12f %.12f\n    proj  %s "
                      "%.12f %.12f  d %.3g\n    model %s %.12f %.12f",
                      KIND_NAMES[p.kind], p.lat, p.lon, o.ours_ok ? "ok" : "--", our_lat, our_lon,
                      o.proj_ok ? "ok" : "--", proj_lat, proj_lon, o.d, mok ? "ok" : "--", ml, mo);
        f.samples[c].push_back(buf);
    }
}

const tolerance& tolerance_of(const std::string& name) {
    for (const tolerance& t : TOLERANCES)
        if (name == t.grid) return t;
    std::fprintf(stderr, "no tolerance for %s\n", name.c_str());
    std::exit(1);
}

// Runs one grid through the engine and PROJ.
grid_figures run_engine(const std::string& name, ntv2_grid* g, proj_peer& peer, uint64_t seed) {
    ntv2_context ctx = {};
    grid_figures fig;
    fig.name = name;
    const tolerance& t = tolerance_of(name);
    fig.tol[0] = t.forward;
    fig.tol[1] = t.reverse;
    std::vector<point> pts = make_points(*g, seed);
    // Forward images of the uniform points, for the inverse.
    const size_t n0 = pts.size();
    for (size_t i = 0; i < n0; ++i) {
        if (pts[i].kind != K_UNIFORM || i % 3 != 0) continue;
        double la = pts[i].lat, lo = pts[i].lon;
        if (ntv2_forward(g, &ctx, &la, &lo) == 0) pts.push_back({la, lo, K_ROUND_TRIP});
    }
    fig.points = pts.size();
    for (const point& p : pts) {
        for (int d = 0; d < 2; ++d) {
            const bool forward = d == 0;
            double la = p.lat, lo = p.lon;
            const int st =
                forward ? ntv2_forward(g, &ctx, &la, &lo) : ntv2_reverse(g, &ctx, &la, &lo);
            double pl = 0, po = 0;
            const bool pok = peer.shift(forward ? PJ_FWD : PJ_INV, p.lat, p.lon, &pl, &po);
            outcome o{st == 0, pok, 0.0};
            if (o.ours_ok && o.proj_ok) o.d = gap(la, lo, pl, po);
            const point_class c = classify(g, forward, p, o, fig.tol[d], pl, po);
            record(*g, forward, fig.dir[d], c, p, o, pl, po, la, lo);
            double fixed_lat, fixed_lon;
            if (!forward && st == 0 && more_passes(g, p, 30, &fixed_lat, &fixed_lon))
                fig.dir[d].four_pass_residual =
                    std::max(fig.dir[d].four_pass_residual, gap(la, lo, fixed_lat, fixed_lon));
            if (c == C_INV_SUBGRID) {
                double fl = la, fo = lo, ql, qo;
                if (ntv2_forward(g, &ctx, &fl, &fo) == 0 && peer.shift(PJ_FWD, pl, po, &ql, &qo)) {
                    direction_figures& x = fig.dir[d];
                    const double ro = gap(fl, fo, p.lat, p.lon), rp = gap(ql, qo, p.lat, p.lon);
                    x.round_trip_ours = std::max(x.round_trip_ours, ro);
                    x.round_trip_proj = std::max(x.round_trip_proj, rp);
                    if (ro + 1e-6 < rp) ++x.round_trip_ours_closer;
                    if (rp + 1e-6 < ro) ++x.round_trip_proj_closer;
                }
            }
            double ml, mo;
            if (pok && (forward ? model_forward(*g, p.lat, p.lon, &ml, &mo)
                                : model_inverse(*g, p.lat, p.lon, &ml, &mo)))
                fig.dir[d].model_max = std::max(fig.dir[d].model_max, gap(ml, mo, pl, po));
        }
    }
    return fig;
}

// ---------------------------------------------------------------------------
// The module, loaded as a host loads it.

using module_api = fixture::module_entries;

using fixture::same_bits;

// Shifts the points through the module, which holds the NAD27 -> NAD83 copy
// (`handle` from its dyn_nad_init); `g` is the same copy loaded into the
// engine.
grid_figures run_module(const module_api& m, void* handle, ntv2_grid* g, proj_peer& peer,
                        uint64_t seed) {
    grid_figures fig;
    fig.name = "ntv2_0 module";
    const tolerance& t = tolerance_of(fig.name);
    fig.tol[0] = t.forward;
    fig.tol[1] = t.reverse;
    const std::vector<point> pts = make_points(*g, seed);
    fig.points = pts.size();
    ntv2_context ctx = {};
    for (const point& p0 : pts) {
        const double lon_deg = lon_to_host(p0.lon);
        const double lat_deg = lat_to_host(p0.lat);
        // The engine point the module forms, for classification.
        const point p{lat_to_engine(lat_deg), lon_to_engine(lon_deg), p0.kind};
        for (int d = 0; d < 2; ++d) {
            const bool forward = d == 0;
            double mlo = lon_deg, mla = lat_deg;
            (forward ? m.forward : m.reverse)(handle, &mlo, &mla);
            // The engine as the module drives it (the module's own
            // conversion of the point); the point untouched on failure.
            double elo = lon_deg, ela = lat_deg;
            const int st =
                shift_host_point(g, &ctx, forward ? SHIFT_FORWARD : SHIFT_REVERSE, &elo, &ela);
            if (!same_bits(mlo, elo) || !same_bits(mla, ela)) ++fig.dir[d].module_mismatch;

            // The module tells no status; once it equals the engine bit for
            // bit, the engine's status is the module's.
            const bool ours_ok = st == 0;
            double pl = 0, po = 0;
            const bool pok = peer.shift_deg(forward ? PJ_FWD : PJ_INV, lon_deg, lat_deg, &pl, &po);
            outcome o{ours_ok, pok, 0.0};
            const double our_lat = lat_to_engine(mla), our_lon = lon_to_engine(mlo);
            if (o.ours_ok && o.proj_ok) o.d = gap(our_lat, our_lon, pl, po);
            const point_class c = classify(g, forward, p, o, fig.tol[d], pl, po);
            record(*g, forward, fig.dir[d], c, p, o, pl, po, our_lat, our_lon);
        }
    }
    return fig;
}

// ---------------------------------------------------------------------------
// Run settings.

bool ci() {
    const char* v = std::getenv("CI");
    return v != nullptr && std::strcmp(v, "true") == 0;
}

uint64_t seed_of(const std::string& name) {
    uint64_t h = 0x9e3779b97f4a7c15ull;  // fixed: the same points on every run
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

// ---------------------------------------------------------------------------
// Report and checks.

void print_table(const std::vector<grid_figures>& all) {
    std::printf("\n%-20s %-3s %7s %9s %11s %11s %11s", "grid", "dir", "points", "tol\"", "max\"",
                "p99\"", "p99.9\"");
    for (int c = 0; c < C_CLASSES; ++c) std::printf("  c%d", c);
    std::printf("\n");
    for (const grid_figures& f : all) {
        for (int d = 0; d < 2; ++d) {
            const direction_figures& x = f.dir[d];
            const double mx =
                x.diffs.empty() ? 0 : *std::max_element(x.diffs.begin(), x.diffs.end());
            std::printf("%-20s %-3s %7zu %9.1e %11.3e %11.3e %11.3e", f.name.c_str(),
                        d == 0 ? "fwd" : "inv", f.points, f.tol[d], mx, percentile(x.diffs, 0.99),
                        percentile(x.diffs, 0.999));
            for (int c = 0; c < C_CLASSES; ++c) std::printf(" %lld", x.count[c]);
            std::printf("\n");
        }
    }
    std::printf("\nclasses:\n");
    for (int c = 0; c < C_CLASSES; ++c) std::printf("  c%d %s\n", c, CLASS_NAMES[c]);
}

// The figures behind the table: differences by kind of point, the model of
// PROJ, the inverse's residual, the disagreement classes.
void print_details(const std::vector<grid_figures>& all) {
    std::printf("\nby kind of point: agreeing / all, largest difference among the agreeing\n");
    for (const grid_figures& f : all) {
        if (f.name == "ntv2_0 module") continue;
        for (int d = 0; d < 2; ++d) {
            std::printf("  %-20s %s", f.name.c_str(), d == 0 ? "fwd" : "inv");
            for (int k = 0; k < K_KINDS; ++k)
                if (f.dir[d].kind_total[k] > 0)
                    std::printf("  %s %lld/%lld %.1e", KIND_NAMES[k], f.dir[d].kind_agree[k],
                                f.dir[d].kind_total[k], f.dir[d].kind_max[k]);
            std::printf("\n");
        }
    }
    std::printf("\nthe model of PROJ's rules against PROJ, largest difference:\n");
    for (const grid_figures& f : all)
        if (f.name != "ntv2_0 module")
            std::printf("  %-20s fwd %.3e\"  inv %.3e\"\n", f.name.c_str(), f.dir[0].model_max,
                        f.dir[1].model_max);
    std::printf("\nour inverse: four passes against thirty, largest difference:\n");
    for (const grid_figures& f : all)
        if (f.name != "ntv2_0 module")
            std::printf("  %-20s %.3e\"\n", f.name.c_str(), f.dir[1].four_pass_residual);
    std::printf("\nlargest difference within each disagreement class (both converted):\n");
    for (const grid_figures& f : all)
        for (int d = 0; d < 2; ++d)
            for (int c = C_BOUND_SLACK; c < C_CLASSES; ++c)
                if (f.dir[d].class_max[c] > 0)
                    std::printf("  %-20s %s c%d %.3e\"\n", f.name.c_str(), d == 0 ? "fwd" : "inv",
                                c, f.dir[d].class_max[c]);
    std::printf(
        "\nc5, each side's inverse shifted forward again by the same side: points "
        "where it lands closer (by 1e-6\") to the given point, and the largest "
        "distance:\n");
    for (const grid_figures& f : all)
        if (f.dir[1].count[C_INV_SUBGRID] > 0 && f.name != "ntv2_0 module")
            std::printf(
                "  %-20s ours closer %lld, PROJ closer %lld; largest: ours %.3e\"  "
                "PROJ %.3e\"\n",
                f.name.c_str(), f.dir[1].round_trip_ours_closer, f.dir[1].round_trip_proj_closer,
                f.dir[1].round_trip_ours, f.dir[1].round_trip_proj);
}

void print_samples(const std::vector<grid_figures>& all) {
    for (const grid_figures& f : all)
        for (int d = 0; d < 2; ++d)
            for (int c = 0; c < C_CLASSES; ++c)
                for (const std::string& s : f.dir[d].samples[c])
                    std::printf("%s %s c%d: %s\n", f.name.c_str(), d == 0 ? "fwd" : "inv", c,
                                s.c_str());
}

int check(const std::vector<grid_figures>& all) {
    int failures = 0;
    for (const grid_figures& f : all) {
        for (int d = 0; d < 2; ++d) {
            const direction_figures& x = f.dir[d];
            const char* dn = d == 0 ? "forward" : "reverse";
            if (x.count[C_UNEXPLAINED] != 0) {
                std::printf(
                    "FAIL %s %s: %lld points disagree with PROJ beyond %.1e\" for no "
                    "known reason (run with --dump 20)\n",
                    f.name.c_str(), dn, x.count[C_UNEXPLAINED], f.tol[d]);
                ++failures;
            }
            if (x.four_pass_residual > FOUR_PASS_RESIDUAL) {
                std::printf(
                    "FAIL %s reverse: our inverse stops %.3e\" from the fixed point of "
                    "its iteration (four passes stop within %.1e\")\n",
                    f.name.c_str(), x.four_pass_residual, FOUR_PASS_RESIDUAL);
                ++failures;
            }
            if (x.module_mismatch != 0) {
                std::printf(
                    "FAIL %s %s: %lld points differ between the module and the "
                    "engine\n",
                    f.name.c_str(), dn, x.module_mismatch);
                ++failures;
            }
            // Most points lie inside the coverage: a run where few agree
            // would check nothing.
            if (x.count[C_AGREE] * 2 < static_cast<long long>(f.points)) {
                std::printf("FAIL %s %s: only %lld of %zu points agree with PROJ\n", f.name.c_str(),
                            dn, x.count[C_AGREE], f.points);
                ++failures;
            }
        }
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--report") == 0) {
            report = true;
        } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump_limit = std::atoi(argv[++i]);
            report = true;
        } else {
            std::fprintf(stderr, "usage: %s [--report] [--dump N]\n", argv[0]);
            return 2;
        }
    }

    struct source {
        const char* name;
        std::string path;
    };
    const std::string proj_dir = QUELMARN_PROJ_GRIDS_DIR;
    const source sources[] = {
        {"BETA2007", proj_dir + "/BETA2007.gsb"},
        {"ntf_r93", proj_dir + "/ntf_r93.gsb"},
        {"nzgd2kgrid0005", proj_dir + "/nzgd2kgrid0005.gsb"},
        {"CHENYX06", proj_dir + "/CHENYX06.gsb"},
        {"ntv2_0_downsampled", fixture::shared_test_grid()},
    };

    std::vector<grid_figures> all;
    int missing = 0;
    for (const source& src : sources) {
        if (src.path.empty() || access(src.path.c_str(), R_OK) != 0) {
            std::printf("%s %s: grid file absent (%s)\n", ci() ? "FAIL" : "SKIP", src.name,
                        src.path.empty() ? fixture::shared_test_grid_missing().c_str()
                                         : src.path.c_str());
            ++missing;
            continue;
        }
        // Between the datums the file names, whatever they are.
        const grid_ptr g(ntv2_load(src.path.c_str(), nullptr, nullptr));
        proj_peer peer;
        if (g == nullptr || !peer.open(src.path)) {
            std::printf("FAIL %s: %s cannot open %s\n", src.name, g ? "PROJ" : "the engine",
                        src.path.c_str());
            return 1;
        }
        all.push_back(run_engine(src.name, g.get(), peer, seed_of(src.name)));

        if (std::strcmp(src.name, "ntv2_0_downsampled") == 0) {
            // The NAD27 -> NAD83 copy, through the module's entry points.
            fixture::temp_dir dir;
            const std::string copy =
                dir.put(GRID_FILE_NAME, fixture::with_module_datums(fixture::read_file(src.path)));
            setenv(GRID_DIR_VARIABLE, dir.path.c_str(), 1);
            const grid_ptr nad(ntv2_load(copy.c_str(), SOURCE_DATUM, TARGET_DATUM));
            std::string why;
            const auto m = fixture::load_module(QUELMARN_MODULE_PATH, why);
            if (nad == nullptr || m == nullptr) {
                std::printf("FAIL module: %s\n", nad ? why.c_str() : "patched copy not loaded");
                return 1;
            }
            void* handle = nullptr;
            if (m->init(&handle) != 1) {
                std::printf("FAIL module: dyn_nad_init refused %s\n", copy.c_str());
                return 1;
            }
            all.push_back(run_module(*m, handle, nad.get(), peer, seed_of(src.name)));
            m->close(handle);
        }
    }

    if (!all.empty()) print_table(all);
    if (report) print_details(all);
    if (dump_limit > 0) print_samples(all);
    const int failures = check(all);
    if (missing > 0 && ci()) return 1;
    if (failures > 0) return 1;
    if (all.empty()) return 77;
    if (missing > 0) {
        std::printf("SKIP: %d grid file(s) absent; the others pass\n", missing);
    }
    std::printf("PASS\n");
    return 0;
}
