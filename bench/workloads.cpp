/*
 * Builds the grid files the benchmarks run on and draws repeatable point sets from them. Files are
 * copied from a source or generated, and prepare loads each one before it is listed. make_points
 * loads such a file, seeds a fresh generator and hands both to one of four samplers; the random
 * and track ones draw from a coverage of top-level boxes. Coordinates exist in two forms here,
 * engine arc-seconds with longitude positive west and host degrees with longitude positive east,
 * so converting a longitude also flips its sign and swaps which bound is the smaller.
 */
#include "bench/workloads.h"

#include "ntv2/host_point.h"
#include "ntv2/ntv2.h"
#include "ntv2/owned.h"
#include "plugin/module_rules.h"
#include "testkit/byte_patches.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"
#include "writer/ntv2_write.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace bench {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double METRES_PER_DEGREE = 111320.0;  // along a meridian, roughly
constexpr double TRACK_STEP_M = 50.0;

// A small generator with a fixed sequence on every platform and library.
struct rng {
    uint64_t s;
    // The multiplication spreads neighbouring seeds far apart in the state, and the + 1 makes seed
    // 0 start from state 1.
    explicit rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {  // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The upper 53 bits fit a double exactly, so the largest result is (2^53 - 1) / 2^53 and 1
    // itself does not occur.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double between(double a, double b) { return a + (b - a) * unit(); }
};

// A sub-grid's area in degrees, longitude positive east; `margin_cells`
// cells inside its bounds.
struct box {
    double s, n, w, e;  // lat south, lat north, lon west (smaller), lon east
    bool holds(double lat, double lon) const {
        return s <= lat && lat <= n && w <= lon && lon <= e;
    }
};

// A positive margin moves all four bounds inwards. In engine values w_long is the larger
// longitude, so subtracting from it moves east. A sub-grid narrower than two margins comes out
// with its bounds crossed, which coverage_of tests for.
box box_of(const ntv2_subgrid& g, double margin_cells) {
    const double ml = margin_cells * g.lat_inc, mo = margin_cells * g.long_inc;
    return {lat_to_host(g.s_lat + ml), lat_to_host(g.n_lat - ml), lon_to_host(g.w_long - mo),
            lon_to_host(g.e_long + mo)};
}

bool same_name(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

// The comparison ends at the first NUL the two names share, so bytes after "NONE" and its NUL in
// the parent field do not count.
bool top_level(const ntv2_subgrid& g) { return same_name(g.parent, "NONE\0\0\0", 8); }

// Counts the steps from sub-grid i up its chain of parent names to a top-level one, which has
// depth 0. A parent name that matches no sub-grid ends the walk with the depth reached so far.
int depth_of(const ntv2_grid* grid, int i) {
    int depth = 0;
    // The guard bounds the walk when parent names form a cycle, which would otherwise go round
    // forever.
    for (int guard = 0; guard <= grid->num_file; ++guard) {
        const ntv2_subgrid& g = grid->subgrids[i];
        if (top_level(g)) return depth;
        int parent = -1;
        for (int k = 0; k < grid->num_file; ++k)
            if (k != i && same_name(grid->subgrids[k].sub_name, g.parent, 6)) parent = k;
        if (parent < 0) return depth;
        i = parent;
        ++depth;
    }
    return depth;
}

// A latitude in degrees whose engine value (lat_to_engine) is exactly `sec`
// when such a double lies within a few steps, else the nearest try.
double lat_degrees_for(double sec) {
    // Converting seconds to degrees and back can miss by a rounding error, which would put a point
    // meant for a node line just beside it. Stepping one double at a time towards the target
    // corrects that; eight steps bound the search when no double maps to it exactly.
    double d = lat_to_host(sec);
    for (int k = 0; k < 8 && lat_to_engine(d) != sec; ++k)
        d = std::nextafter(d, lat_to_engine(d) < sec ? INFINITY : -INFINITY);
    return d;
}

// A longitude in degrees east whose engine value (lon_to_engine, positive
// west) is exactly `sec_west`, as above.
double lon_degrees_for(double sec_west) {
    double d = lon_to_host(sec_west);
    // The directions are the reverse of those for latitude: a larger longitude east gives a
    // smaller value west, so a result that is too small calls for a step down.
    for (int k = 0; k < 8 && lon_to_engine(d) != sec_west; ++k)
        d = std::nextafter(d, lon_to_engine(d) < sec_west ? -INFINITY : INFINITY);
    return d;
}

// The two vectors run in parallel: weight_end[k] is the area of boxes 0 to k together. sample
// needs at least one box, as it reads the last total.
struct coverage {
    std::vector<box> boxes;          // top-level sub-grids, one cell inside
    std::vector<double> weight_end;  // cumulative areas
    bool holds(double lat, double lon) const {
        for (const box& b : boxes)
            if (b.holds(lat, lon)) return true;
        return false;
    }
    point sample(rng& r) const {
        // Picks a box with a chance proportional to its area, then a point within it. With areas 2
        // and 6, weight_end is {2, 8}: a u of 5 passes the first total and takes box 1. Areas are
        // in square degrees, so points are uniform in latitude and longitude, not over the ground.
        const double u = r.unit() * weight_end.back();
        size_t k = 0;
        while (k + 1 < weight_end.size() && u >= weight_end[k]) ++k;
        const box& b = boxes[k];
        // Braced initializers are evaluated left to right, so longitude takes the first draw and
        // latitude the second. Swapping them would change every later point of the same seed.
        return {r.between(b.w, b.e), r.between(b.s, b.n)};
    }
};

coverage coverage_of(const ntv2_grid* grid) {
    coverage c;
    double total = 0;
    for (int i = 0; i < grid->num_file; ++i) {
        const ntv2_subgrid& g = grid->subgrids[i];
        // A file with a single sub-grid uses it whatever its parent name says.
        if (!top_level(g) && grid->num_file > 1) continue;
        box b = box_of(g, 1.0);
        // Written as a negation so that NaN bounds are dropped along with crossed or empty ones.
        if (!(b.s < b.n && b.w < b.e)) continue;
        c.boxes.push_back(b);
        total += (b.n - b.s) * (b.e - b.w);
        c.weight_end.push_back(total);
    }
    return c;
}

std::vector<point> random_points(const coverage& c, size_t count, rng& r) {
    std::vector<point> pts;
    pts.reserve(count);
    while (pts.size() < count) pts.push_back(c.sample(r));
    return pts;
}

// Polylines of 5 to 20 legs of 1 to 5 km; each leg turns by up to 60 degrees
// from the last. A polyline that would leave the coverage ends there.
std::vector<point> track_points(const coverage& c, size_t count, rng& r) {
    std::vector<point> pts;
    pts.reserve(count);
    // Each polyline adds at least its starting point, since a leg has 20 steps or more, so the
    // loop advances even when the first step leaves the coverage.
    while (pts.size() < count) {
        point p = c.sample(r);
        double heading = r.between(0.0, 2 * PI);
        const int legs = 5 + static_cast<int>(r.unit() * 16);
        bool inside = true;
        for (int leg = 0; leg < legs && inside && pts.size() < count; ++leg) {
            heading += r.between(-PI / 3, PI / 3);
            // Truncated to whole steps: a leg drawn as 2,340 m gives 46 steps of 50 m, or 2,300 m.
            const int steps = static_cast<int>(r.between(1000.0, 5000.0) / TRACK_STEP_M);
            for (int k = 0; k < steps && pts.size() < count; ++k) {
                pts.push_back(p);
                const double dlat = TRACK_STEP_M * std::cos(heading) / METRES_PER_DEGREE;
                // Heading 0 is north and grows towards east. Meridians converge, so a step east
                // needs more degrees further north: at latitude 60 the cosine is 0.5 and 50 m
                // takes about 0.0009 degrees, twice the step in latitude.
                const double dlon = TRACK_STEP_M * std::sin(heading) /
                                    (METRES_PER_DEGREE * std::cos(p.lat * PI / 180.0));
                const point q{p.lon + dlon, p.lat + dlat};
                // p is already stored and q is not, so the stored points stay inside the coverage.
                // Clearing `inside` ends the remaining legs too, and the outer loop starts a new
                // polyline.
                if (!c.holds(q.lat, q.lon)) {
                    inside = false;
                    break;
                }
                p = q;
            }
        }
    }
    return pts;
}

int deepest_subgrid(const ntv2_grid* grid) {
    int best = 0, best_depth = -1;
    for (int i = 0; i < grid->num_file; ++i) {
        const int d = depth_of(grid, i);
        // The strict comparison keeps the first of several equally deep sub-grids, so the choice
        // follows the file's order.
        if (d > best_depth) best = i, best_depth = d;
    }
    return best;
}

std::vector<point> cell_points(const ntv2_grid* grid, size_t count, rng& r) {
    const ntv2_subgrid& g = grid->subgrids[deepest_subgrid(grid)];
    const int rows = static_cast<int>(ntv2_node_count(g.s_lat, g.n_lat, g.lat_inc));
    const int cols = static_cast<int>(ntv2_node_count(g.e_long, g.w_long, g.long_inc));
    // n nodes along a side enclose n - 1 cells, and this takes a middle one: 61 nodes give 60
    // cells and index 30. Columns count from the east bound, where engine longitude is smallest.
    const int row = (rows - 1) / 2, col = (cols - 1) / 2;
    std::vector<point> pts;
    pts.reserve(count);
    while (pts.size() < count) {
        // The 2 % kept free on each side stops rounding in the conversion to degrees from moving a
        // point into the neighbouring cell.
        const double lat = g.s_lat + (row + r.between(0.02, 0.98)) * g.lat_inc;
        const double lon_west = g.e_long + (col + r.between(0.02, 0.98)) * g.long_inc;
        pts.push_back({lon_to_host(lon_west), lat_to_host(lat)});
    }
    return pts;
}

// Node lines, bounds and their neighbours to the last bit and within the
// index allowance, crossed with each other, for every sub-grid; then a few
// points outside every bound.
std::vector<point> edge_points(const ntv2_grid* grid, size_t count, rng& r) {
    std::vector<point> pts;
    // Returns 13 positions along one axis, so a sub-grid yields 13 x 13 = 169 points. The last
    // position is random, and longitudes are computed anew for each latitude, so it differs from
    // row to row.
    auto values = [&](double lo, double hi, double inc) {
        const double span = hi - lo;
        const double mid = lo + std::floor(span / inc / 2) * inc;
        std::vector<double> v = {lo,
                                 lo + inc,
                                 mid,
                                 mid + 0.5 * inc,
                                 hi - inc,
                                 hi,
                                 std::nextafter(hi, -INFINITY),
                                 std::nextafter(lo, INFINITY),
                                 hi - 0.4e-12 * inc,
                                 mid - 0.4e-12 * inc,
                                 hi + 1e-9,
                                 lo - 1e-9,
                                 lo + r.unit() * span};
        return v;
    };
    for (int i = 0; i < grid->num_file; ++i) {
        const ntv2_subgrid& g = grid->subgrids[i];
        if (!(g.lat_inc > 0 && g.long_inc > 0)) continue;
        for (double lat : values(g.s_lat, g.n_lat, g.lat_inc))
            for (double lon : values(g.e_long, g.w_long, g.long_inc))
                pts.push_back({lon_degrees_for(lon), lat_degrees_for(lat)});
    }
    pts.push_back({0.0, 0.0});
    pts.push_back({NAN, 45.0});
    pts.push_back({-75.0, NAN});
    // A count of 0 means no limit. A smaller count cuts from the end, losing the outside points
    // first; a larger one is not filled up.
    if (count > 0 && pts.size() > count) pts.resize(count);
    return pts;
}

}  // namespace

const char* workload_name(workload w) {
    switch (w) {
    case workload::random: return "random";
    case workload::track: return "track";
    case workload::cell: return "cell";
    case workload::edges: return "edges";
    }
    return "?";
}

std::vector<point> make_points(const std::string& file, workload w, size_t count, uint64_t seed) {
    const grid_ptr grid(ntv2_load(file.c_str(), SOURCE_DATUM, TARGET_DATUM));
    // A file that does not load yields an empty set, which callers must check for.
    if (grid == nullptr || grid->num_file < 1) return {};
    rng r(seed);
    std::vector<point> pts;
    const coverage c = coverage_of(grid.get());
    switch (w) {
    case workload::random: pts = random_points(c, count, r); break;
    case workload::track: pts = track_points(c, count, r); break;
    case workload::cell: pts = cell_points(grid.get(), count, r); break;
    case workload::edges: pts = edge_points(grid.get(), count, r); break;
    }
    return pts;
}

bool copy_with_datums(const std::string& from, const std::string& to) {
    // The source is read in full before `to` is opened and truncated, so both paths may name the
    // same file. An input that is too short leaves `to` untouched.
    std::vector<unsigned char> bytes = fixture::read_file(from);
    if (bytes.size() < 176) return false;
    bytes = fixture::with_module_datums(std::move(bytes));
    std::ofstream f(to, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Four top-level grids of 5' over a Canada-like area, 36 children of 30" in
// two of them, and 80 grandchildren of 6" (three in each of the first eight
// children, two in the others): 120 sub-grids on three levels, about 28 MB.
void write_national_grid(const std::string& path) {
    ntv2_write::grid_file g;
    auto smooth = [](const ntv2_write::subgrid& s, double detail) {
        // The returned function holds a reference to the sub-grid, which must stay in place until
        // its nodes are filled.
        return [&s, detail](int r, int c) -> std::array<float, 2> {
            const double lat = lat_to_host(s.s_lat + r * s.lat_inc);
            const double lon = -lon_to_host(s.e_long + c * s.long_inc);  // degrees west
            // Adds 0 to 10 times `detail`, varying from node to node, so a nested grid departs
            // from the smooth surface its parent follows.
            const double wobble = detail * ((r * 7 + c * 3) % 11);
            return {static_cast<float>(0.2 + 0.3 * std::sin(lat * 0.1) +
                                       0.05 * std::cos(lon * 0.2) + wobble),
                    static_cast<float>(-2.5 + 0.03 * lon + 0.4 * std::sin(lat * 0.07) - wobble)};
        };
    };
    auto add = [&](const std::string& name, const std::string& parent, double s, double n, double e,
                   double w, double inc_sec, double detail) {
        ntv2_write::subgrid sg;
        sg.name = name;
        sg.parent = parent;
        // Whole arc-seconds, so that every span is an exact number of
        // increments whichever way a reader rounds it.
        sg.s_lat = std::round(s * DEG_TO_SEC);
        sg.n_lat = std::round(n * DEG_TO_SEC);
        sg.e_long = std::round(e * DEG_TO_SEC);
        sg.w_long = std::round(w * DEG_TO_SEC);
        sg.lat_inc = inc_sec;
        sg.long_inc = inc_sec;
        // Must come before the move below, since the node function reads the bounds from sg.
        ntv2_write::fill_nodes(sg, smooth(sg, detail));
        g.subgrids.push_back(std::move(sg));
    };
    add("CAeast", "NONE", 40, 60, 52, 88, 300, 0.0);
    add("CAwest", "NONE", 47, 60, 88, 142, 300, 0.0);
    add("CAnorth", "NONE", 60, 75, 52, 142, 300, 0.0);
    add("CAarctic", "NONE", 75, 84, 55, 142, 300, 0.0);
    // 18 children of 1 x 1.5 degrees in each of the first two, in rows of 6.
    struct family {
        const char* prefix;
        const char* parent;
        double s, e, e_step;
    };
    // Longitudes here are degrees west. Children are 1 degree high in rows 2 degrees apart, with
    // gaps between columns as well, so parts of the parent stay uncovered.
    const family families[] = {{"EA", "CAeast", 43.0, 60.0, 4.0},
                               {"WE", "CAwest", 49.0, 95.0, 7.0}};
    struct child {
        std::string name;
        double s, e;
    };
    std::vector<child> children;
    for (const family& f : families)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 6; ++j) {
                char name[9];
                std::snprintf(name, sizeof name, "%s%02d", f.prefix, i * 6 + j + 1);
                const double s = f.s + 2 * i, e = f.e + f.e_step * j;
                children.push_back({name, s, e});
                add(name, f.parent, s, s + 1.0, e, e + 1.5, 30, 0.001);
            }
    for (size_t k = 0; k < children.size(); ++k) {
        const int grandchildren = k < 8 ? 3 : 2;
        for (int m = 0; m < grandchildren; ++m) {
            const std::string name = children[k].name + static_cast<char>('a' + m);
            // The third grandchild still fits: it spans 0.7 to 0.8 of the child's 1 degree and 1.1
            // to 1.25 of its 1.5 degrees. The offsets are whole multiples of the child's 30"
            // spacing, so its edges lie on the child's node lines.
            const double s = children[k].s + 0.2 + 0.25 * m;
            const double e = children[k].e + 0.3 + 0.4 * m;
            add(name, children[k].name, s, s + 0.1, e, e + 0.15, 6, 0.0005);
        }
    }
    ntv2_write::to_file(g, path);
}

void write_tiled_grid(const std::string& path, int32_t count) {
    ntv2_write::grid_file g;
    constexpr double TILE = 360;  // arc-seconds, and the node spacing
    constexpr int32_t PER_ROW = 1000;
    g.subgrids.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        ntv2_write::subgrid sg;
        char name[16];  // 8 characters for fewer than 10^7 tiles
        std::snprintf(name, sizeof name, "T%07d", static_cast<int>(i));
        sg.name = name;
        sg.parent = "NONE";
        // Integer division gives the row and the remainder the column: tile 2345 is in row 2,
        // column 345, so it starts at 40.2 N, 84.5 W. Neighbours share their edges exactly.
        sg.s_lat = 40 * DEG_TO_SEC + (i / PER_ROW) * TILE;
        sg.n_lat = sg.s_lat + TILE;
        sg.e_long = 50 * DEG_TO_SEC + (i % PER_ROW) * TILE;
        sg.w_long = sg.e_long + TILE;
        sg.lat_inc = sg.long_inc = TILE;
        ntv2_write::fill_nodes(sg, [i](int r, int c) -> std::array<float, 2> {
            return {0.1f * static_cast<float>(r + i % 7), -0.2f * static_cast<float>(c + i % 5)};
        });
        g.subgrids.push_back(std::move(sg));
    }
    ntv2_write::to_file(g, path);
}

namespace {

// `p` for a grid file that exists (written by `write` when it does not), or
// false when it cannot be made or loaded.
template <class Write>
bool prepare(prepared_grid& p, const std::string& work_dir, Write write) {
    p.dir = work_dir + "/" + p.name;
    p.file = p.dir + GRID_PATH_SUFFIX;
    if (::mkdir(p.dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    std::ifstream probe(p.file, std::ios::binary);
    // A file already in place is kept as it is, so a change to a generator takes effect only once
    // the old file is removed from the work directory.
    if (!probe && !write(p.file)) return false;
    // Loading checks both new and kept files and supplies the sub-grid count; a file that fails
    // here is left out of the list.
    const grid_ptr grid(ntv2_load(p.file.c_str(), SOURCE_DATUM, TARGET_DATUM));
    if (grid == nullptr) return false;
    p.num_file = grid->num_file;
    std::ifstream f(p.file, std::ios::binary | std::ios::ate);
    p.bytes = static_cast<int64_t>(f.tellg());
    return true;
}

}  // namespace

std::vector<prepared_grid> prepare_tiled_grids(const std::string& work_dir) {
    std::vector<prepared_grid> out;
    for (int32_t count : TILED_COUNTS) {
        prepared_grid p;
        p.name = "tiles" + std::to_string(count);
        if (prepare(p, work_dir, [count](const std::string& path) {
                write_tiled_grid(path, count);
                return true;
            }))
            out.push_back(p);
    }
    return out;
}

std::vector<prepared_grid> prepare_grids(const std::string& work_dir) {
    struct source {
        const char* name;
        std::string path;
    };
    const std::vector<source> sources = {
        {"BETA2007", "/usr/share/proj/BETA2007.gsb"},
        {"CHENYX06", "/usr/share/proj/CHENYX06.gsb"},
        {"ntv2_0_ds", fixture::shared_test_grid("ntv2_0_downsampled.gsb")},
        {"national120", ""},
    };
    std::vector<prepared_grid> out;
    for (const source& s : sources) {
        prepared_grid p;
        p.name = s.name;
        const bool ok = prepare(p, work_dir, [&s](const std::string& path) {
            // The entry without a source path is generated if it is national120; another entry
            // with an empty path is dropped, unless its copy already exists from an earlier run.
            if (s.path.empty() && std::strcmp(s.name, "national120") == 0) {
                write_national_grid(path);
                return true;
            }
            return !s.path.empty() && copy_with_datums(s.path, path);
        });
        if (ok) out.push_back(p);
    }
    return out;
}

}  // namespace bench
