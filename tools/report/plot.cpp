// `quelmarn plot FILE -o MAP.svg`: a map of a grid (`-o -`: to standard
// output).
//
// The map is equirectangular, true to scale along the middle latitude of the
// grid, longitude positive east to the right. Drawn from the bottom up:
//   - the shift magnitude in metres, sampled with the engine at the centre of
//     every raster cell (the deepest sub-grid holding the point, as the module
//     shifts it) and shaded in classes; cells that are not converted stay grey;
//   - the boundaries of --boundaries FILE (GeoJSON lines and polygons), so
//     that the grid is seen where it lies;
//   - a degree graticule with labels;
//   - the direction of the shift: arrows on a coarse lattice, scaled, with a
//     key, and a scale bar in kilometres along the middle latitude;
//   - the outline of every sub-grid, coloured by its nesting depth, with its
//     name inside where the name fits, else a number that a key names;
//   - a legend for both, and a title with the file's datums and version
//     (its name when the datum names are blank).
// Raster cells of one class that follow each other in a row are drawn as one
// rectangle, which keeps the file small.
#include "tools/cli/commands.h"

#include "ntv2/host_point.h"
#include "plugin/module_rules.h"
#include "tools/report/geodesy.h"
#include "tools/report/grid_report.h"
#include "tools/report/svg.h"
#include "ntv2/owned.h"
#include "tools/system/system.h"
#include "tools/system/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tool {

namespace {

constexpr const char* NOT_CONVERTED_FILL = "#e4e4e4";
constexpr const char* UNREACHED_STROKE = "#777";
constexpr const char* ARROW_STROKE = "#111";
constexpr const char* BOUNDARY_STROKE = "#3b2a14";

// A sequential colour ramp (viridis, 9 stops), t in [0, 1].
std::string ramp(double t) {
    static const int stops[9][3] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                    {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                    {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
    t = std::clamp(t, 0.0, 1.0) * 8.0;
    const int i = std::min(static_cast<int>(t), 7);
    const double f = t - i;
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x",
                  static_cast<int>(std::lround(stops[i][0] + f * (stops[i + 1][0] - stops[i][0]))),
                  static_cast<int>(std::lround(stops[i][1] + f * (stops[i + 1][1] - stops[i][1]))),
                  static_cast<int>(std::lround(stops[i][2] + f * (stops[i + 1][2] - stops[i][2]))));
    return buf;
}

// Outline colours by nesting depth; deeper levels repeat the last.
const char* const DEPTH_COLOURS[] = {"#d62728", "#1f77b4", "#ff7f0e", "#2ca02c",
                                     "#9467bd", "#8c564b", "#e377c2"};
const char* depth_colour(int depth) {
    const int n = sizeof DEPTH_COLOURS / sizeof DEPTH_COLOURS[0];
    return DEPTH_COLOURS[std::min(std::max(depth, 0), n - 1)];
}

// A round step for `span` split into about `parts`: 1, 2, 2.5 or 5 times a
// power of ten.
double nice_step(double span, double parts) {
    const double raw = span / parts;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

// A graticule step in degrees: a few lines across `span` degrees.
double graticule_step(double span) {
    for (double s : {0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 20.0, 30.0})
        if (span / s <= 10) return s;
    return 45.0;
}

std::string degree_label(double v, char positive, char negative, double step) {
    char buf[32];
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? (std::fmod(step, 0.5) == 0 ? 1 : 2) : 2;
    const double a = std::fabs(v) < 1e-9 ? 0.0 : std::fabs(v);
    std::snprintf(buf, sizeof buf, "%.*f\u00b0%c", decimals, a,
                  a == 0 ? ' ' : (v < 0 ? negative : positive));
    std::string s = buf;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The region drawn, in degrees, longitude positive east.
struct extent {
    double south = 1e300, north = -1e300, west = 1e300, east = -1e300;
};

bool sound_bounds(const subgrid_header& s) {
    return s.s_lat <= s.n_lat && s.e_long <= s.w_long && std::isfinite(s.s_lat) &&
           std::isfinite(s.n_lat) && std::isfinite(s.e_long) && std::isfinite(s.w_long);
}

// Every sub-grid with sound bounds, with a margin. False when they give no
// region that can be drawn.
bool plot_extent(const grid_report& rep, extent& e) {
    for (const subgrid_header& s : rep.subgrids) {
        if (!sound_bounds(s)) continue;
        e.south = std::min(e.south, lat_to_host(s.s_lat));
        e.north = std::max(e.north, lat_to_host(s.n_lat));
        e.west = std::min(e.west, lon_to_host(s.w_long));
        e.east = std::max(e.east, lon_to_host(s.e_long));
    }
    if (!(e.south <= e.north) || e.north - e.south > 360 || e.east - e.west > 720) return false;
    const double mlat = std::max((e.north - e.south) * 0.04, 0.01);
    const double mlon = std::max((e.east - e.west) * 0.04, 0.01);
    e.south = std::max(e.south - mlat, -90.0), e.north = std::min(e.north + mlat, 90.0);
    e.west -= mlon, e.east += mlon;
    return true;
}

// The picture: the map at (left, top) in pixels, the legend to its right.
struct frame {
    extent area;
    double width = 0, height = 0;
    double left = 70, top = 64, legend_w = 230, bottom = 46;
    double map_w = 0, map_h = 0;
    double kx = 0, ky = 0;  // pixels per degree of longitude and of latitude

    frame(const extent& e, int picture_width) : area(e), width(picture_width) {
        map_w = width - left - legend_w - 20;
        const double mid = std::clamp((e.south + e.north) / 2, -80.0, 80.0);
        kx = map_w / (e.east - e.west);
        // True to scale along the middle latitude, within limits.
        const double true_ky = kx / std::cos(mid * std::acos(-1.0) / 180);
        map_h = std::clamp((e.north - e.south) * true_ky, 120.0, 3.0 * map_w);
        ky = map_h / (e.north - e.south);
        height = std::max(top + map_h + bottom, top + 420.0);
    }
    double x(double lon) const { return left + (lon - area.west) * kx; }
    double y(double lat) const { return top + (area.north - lat) * ky; }
};

// The shift magnitude in metres on a raster of about 2-pixel cells, row 0 at
// the north; NaN where a point is not converted.
struct raster {
    int nx = 0, ny = 0;
    std::vector<double> mag;
    double lo = 1e300, hi = -1e300;

    bool any() const { return lo <= hi; }
    double at(int i, int j) const { return mag[static_cast<size_t>(j) * nx + i]; }
};

raster sample_shifts(ntv2_grid* grid, const frame& f) {
    const extent& e = f.area;
    raster r;
    r.nx = std::max(20, std::min(600, static_cast<int>(f.map_w / 2)));
    r.ny = std::max(10, std::min(1800, static_cast<int>(f.map_h / (f.map_w / r.nx))));
    r.mag.assign(static_cast<size_t>(r.nx) * r.ny, std::nan(""));
    ntv2_context ctx = {};
    for (int j = 0; j < r.ny; ++j) {
        const double lat = e.north - (j + 0.5) * (e.north - e.south) / r.ny;
        for (int i = 0; i < r.nx; ++i) {
            const double lon0 = e.west + (i + 0.5) * (e.east - e.west) / r.nx;
            double lon = lon0, la = lat;
            if (shift_host_point(grid, &ctx, SHIFT_FORWARD, &lon, &la) != 0) continue;
            const double m = shift_metres(lat, la - lat, lon - lon0);
            if (!std::isfinite(m)) continue;
            r.mag[static_cast<size_t>(j) * r.nx + i] = m;
            r.lo = std::min(r.lo, m), r.hi = std::max(r.hi, m);
        }
    }
    return r;
}

// The forward shift at the points of a coarse lattice over the map, in
// metres east and north, for arrows; points not converted are left out.
struct arrow {
    double x = 0, y = 0;         // the lattice point, pixels
    double east = 0, north = 0;  // metres
};

struct arrow_field {
    std::vector<arrow> arrows;
    double spacing = 0;           // pixels between lattice points
    double largest = 0;           // metres
    double pixels_per_metre = 0;  // the longest arrow is 0.8 spacing
};

arrow_field sample_arrows(ntv2_grid* grid, const frame& f) {
    arrow_field a;
    a.spacing = std::clamp(std::min(f.map_w, f.map_h) / 12, 24.0, 60.0);
    const int nx = std::max(1, static_cast<int>(f.map_w / a.spacing));
    const int ny = std::max(1, static_cast<int>(f.map_h / a.spacing));
    ntv2_context ctx = {};
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            arrow w;
            w.x = f.left + (i + 0.5) * f.map_w / nx;
            w.y = f.top + (j + 0.5) * f.map_h / ny;
            const double lon0 = f.area.west + (w.x - f.left) / f.kx;
            const double lat0 = f.area.north - (w.y - f.top) / f.ky;
            double lon = lon0, lat = lat0;
            if (shift_host_point(grid, &ctx, SHIFT_FORWARD, &lon, &lat) != 0) continue;
            shift_east_north(lat0, lat - lat0, lon - lon0, w.east, w.north);
            const double m = std::hypot(w.east, w.north);
            if (!std::isfinite(m)) continue;
            a.largest = std::max(a.largest, m);
            a.arrows.push_back(w);
        }
    }
    if (a.largest > 0) a.pixels_per_metre = 0.8 * a.spacing / a.largest;
    return a;
}

// Lines of a GeoJSON file in degrees (longitude, latitude), each a polyline;
// a polygon's rings are closed lines.
using polyline = std::vector<std::pair<double, double>>;

// The lines of GeoJSON value `g` (a geometry, Feature, FeatureCollection or
// GeometryCollection), appended to `out`; points are left out. False for
// what is no GeoJSON, with the reason.
bool geojson_lines(const nlohmann::json& g, std::vector<polyline>& out, std::string& why) {
    if (!g.is_object() || !g.contains("type") || !g["type"].is_string()) {
        why = "an object without a \"type\"";
        return false;
    }
    const std::string type = g["type"];
    const auto line = [&](const nlohmann::json& coords) {
        polyline l;
        if (!coords.is_array()) return false;
        for (const nlohmann::json& c : coords) {
            if (!c.is_array() || c.size() < 2 || !c[0].is_number() || !c[1].is_number())
                return false;
            l.emplace_back(c[0].get<double>(), c[1].get<double>());
        }
        out.push_back(std::move(l));
        return true;
    };
    const auto lines = [&](const nlohmann::json& coords) {
        if (!coords.is_array()) return false;
        for (const nlohmann::json& c : coords)
            if (!line(c)) return false;
        return true;
    };
    bool ok = true;
    // A collection: the lines of each member, under `key`.
    const char* const key = type == "FeatureCollection"    ? "features"
                            : type == "GeometryCollection" ? "geometries"
                                                           : nullptr;
    if (key) {
        if (!g.contains(key) || !g[key].is_array()) {
            why = "a " + type + " without \"" + key + "\"";
            return false;
        }
        for (const nlohmann::json& member : g[key])
            if (!geojson_lines(member, out, why)) return false;
        return true;
    }
    if (type == "Feature") {
        if (!g.contains("geometry") || g["geometry"].is_null()) return true;
        return geojson_lines(g["geometry"], out, why);
    }
    if (type == "Point" || type == "MultiPoint") return true;
    if (type != "LineString" && type != "MultiLineString" && type != "Polygon" &&
        type != "MultiPolygon") {
        why = "an unknown type \"" + type + "\"";
        return false;
    }
    if (!g.contains("coordinates")) {
        why = "a " + type + " without \"coordinates\"";
        return false;
    }
    const nlohmann::json& c = g["coordinates"];
    if (type == "LineString") {
        ok = line(c);
    } else if (type == "MultiLineString" || type == "Polygon") {
        ok = lines(c);
    } else {  // MultiPolygon
        ok = c.is_array();
        for (size_t k = 0; ok && k < c.size(); ++k) ok = lines(c[k]);
    }
    if (!ok) why = "a " + type + " whose coordinates are not [longitude, latitude] pairs";
    return ok;
}

// The lines of the GeoJSON file at `path`. False with the reason (after
// "cannot read PATH: ", or as a whole sentence when it is no GeoJSON).
bool read_boundaries(const std::string& path, std::vector<polyline>& out, std::string& why) {
    std::string text;
    {
        const sys::unique_fd fd = sys::open_for_reading(path);
        if (!fd) {
            why = "cannot read " + shown_path(path) + ": " + sys::error_text(errno);
            return false;
        }
        char buf[65536];
        for (std::ptrdiff_t n; (n = sys::read_some(fd.get(), buf, sizeof buf)) != 0;) {
            if (n < 0) {
                why = "cannot read " + shown_path(path) + ": " + sys::error_text(errno);
                return false;
            }
            text.append(buf, static_cast<size_t>(n));
        }
    }
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        why = shown_path(path) + " is not JSON, so no GeoJSON of boundaries";
        return false;
    }
    std::string what;
    if (!geojson_lines(doc, out, what)) {
        why = shown_path(path) + " is no GeoJSON of lines or polygons: it holds " + what;
        return false;
    }
    return true;
}

// Shading classes of round width over the sampled magnitudes.
struct shade_classes {
    double step = 1, first = 0;
    int count = 1;

    explicit shade_classes(const raster& r) {
        if (!r.any()) return;
        step = nice_step(std::max(r.hi - r.lo, 1e-6), 8);
        first = std::floor(r.lo / step) * step;
        count = std::clamp(static_cast<int>(std::ceil((r.hi - first) / step - 1e-9)), 1, 14);
    }
    int of(double m) const {
        return std::clamp(static_cast<int>(std::floor((m - first) / step)), 0, count - 1);
    }
    std::string colour(int k) const { return ramp(count == 1 ? 0.5 : double(k) / (count - 1)); }
};

// ---- Names on the map -------------------------------------------------------

// Sizes of a name written on the map, in pixels. Widths are estimates for
// the sans-serif face at this size, a little generous: capitals, digits and
// marks are wider than small letters.
constexpr double LABEL_FONT = 11, LABEL_HEIGHT = 13, LABEL_PAD = 3;
constexpr double WIDE_CHAR = 7.8, NARROW_CHAR = 6.2;

// At most this many lines in the key of numbered sub-grids.
constexpr size_t MAX_KEY_LINES = 40;

struct box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool overlaps(const box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool inside(const box& o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
};

// A sub-grid's name, or its number in the key, where it is written.
struct label {
    int subgrid = -1;
    std::string text;
    double x = 0, y = 0;  // baseline start
    int number = 0;       // its line in the key, from 1; 0 for a name
};

struct map_labels {
    std::vector<label> placed;
    std::vector<int> keyed;  // sub-grids named in the key, by number - 1
};

box outline_box(const frame& f, const subgrid_header& s) {
    return {f.x(lon_to_host(s.w_long)), f.y(lat_to_host(s.n_lat)), f.x(lon_to_host(s.e_long)),
            f.y(lat_to_host(s.s_lat))};
}

double text_width(const std::string& text) {
    double w = 0;
    for (unsigned char c : text) w += c >= 'a' && c <= 'z' ? NARROW_CHAR : WIDE_CHAR;
    return w;
}

// The sub-grids by nesting depth, each in file order: first those the search
// never reaches (depth -1), then depth 0, 1, ...
using depth_lists = std::vector<std::vector<int>>;

depth_lists by_depth(const grid_report& rep) {
    depth_lists levels(1);
    for (size_t i = 0; i < rep.subgrids.size(); ++i) {
        const size_t k = static_cast<size_t>(std::max(rep.subgrids[i].depth, -1) + 1);
        if (levels.size() <= k) levels.resize(k + 1);
        levels[k].push_back(static_cast<int>(i));
    }
    return levels;
}

using box_iterator = std::vector<box>::const_iterator;

// The first corner inside `outline` where `text` fits, clear of the labels
// placed and of the outlines drawn over this one (`above` to `above_end`);
// false when no corner is.
bool find_place(const std::string& text, const box& outline, const box& map,
                const std::vector<box>& taken, box_iterator above, box_iterator above_end,
                label& out) {
    const double w = text_width(text) + 2, h = LABEL_HEIGHT;
    if (outline.x1 - outline.x0 < w + 2 * LABEL_PAD || outline.y1 - outline.y0 < h + 2 * LABEL_PAD)
        return false;
    const double left = outline.x0 + LABEL_PAD, right = outline.x1 - LABEL_PAD - w;
    const double top = outline.y0 + LABEL_PAD, bottom = outline.y1 - LABEL_PAD - h;
    for (const auto& [x, y] : {std::pair{left, top}, std::pair{left, bottom}, std::pair{right, top},
                               std::pair{right, bottom}}) {
        const box b{x, y, x + w, y + h};
        if (!b.inside(map)) continue;
        auto hit = [&](const box& o) { return b.overlaps(o); };
        if (std::any_of(taken.begin(), taken.end(), hit) || std::any_of(above, above_end, hit))
            continue;
        out.text = text;
        out.x = x + 1;
        out.y = y + h - 3;
        return true;
    }
    return false;
}

// Names where they fit, shallow sub-grids first; numbers for the others,
// inside their outline where one fits, else just outside its top-right
// corner.
map_labels place_labels(const grid_report& rep, const frame& f, const depth_lists& levels) {
    map_labels m;
    const box map{f.left, f.top, f.left + f.map_w, f.top + f.map_h};
    // The sub-grids with sound bounds, shallow first, and their outlines; the
    // outlines drawn over one are those of every deeper sub-grid, which
    // follow all of its own depth.
    std::vector<int> order;
    std::vector<size_t> deeper_from;  // of each in order: where the deeper ones begin
    for (const std::vector<int>& level : levels) {
        for (int i : level)
            if (sound_bounds(rep.subgrids[i])) order.push_back(i);
        deeper_from.resize(order.size(), order.size());
    }
    std::vector<box> outlines;
    for (int i : order) outlines.push_back(outline_box(f, rep.subgrids[i]));
    std::vector<box> taken;
    for (size_t k = 0; k < order.size(); ++k) {
        const int i = order[k];
        const subgrid_header& s = rep.subgrids[i];
        const box& outline = outlines[k];
        const box_iterator above = outlines.cbegin() + static_cast<std::ptrdiff_t>(deeper_from[k]);
        label l;
        l.subgrid = i;
        if (!s.sub_name.empty() &&
            find_place(s.sub_name, outline, map, taken, above, outlines.cend(), l)) {
            taken.push_back(
                {l.x - 1, l.y - LABEL_HEIGHT + 3, l.x - 1 + text_width(l.text) + 2, l.y + 3});
            m.placed.push_back(l);
            continue;
        }
        m.keyed.push_back(i);
        l.number = static_cast<int>(m.keyed.size());
        const std::string number = std::to_string(l.number);
        if (!find_place(number, outline, map, taken, above, outlines.cend(), l)) {
            l.text = number;
            l.x = std::min(outline.x1 + 2, map.x1 - text_width(number));
            l.y = std::max(outline.y0 + LABEL_HEIGHT - 3, map.y0 + LABEL_HEIGHT - 3);
        }
        taken.push_back(
            {l.x - 1, l.y - LABEL_HEIGHT + 3, l.x - 1 + text_width(l.text) + 2, l.y + 3});
        m.placed.push_back(l);
    }
    return m;
}

// ---- Drawing ----------------------------------------------------------------

struct plot_picture {
    const grid_report& rep;
    const std::string& path;
    const frame& f;
    const raster& r;
    const shade_classes& classes;
    const map_labels& labels;
    const arrow_field& arrows;
    const std::vector<polyline>& boundaries;
    svg_builder svg;

    // The boundaries, as polylines clipped to the map, under the outlines:
    // a dark line on a pale halo, seen on every shade.
    void boundary_lines() {
        if (boundaries.empty()) return;
        std::vector<std::string> paths;
        for (const polyline& l : boundaries) {
            if (l.size() < 2) continue;
            std::string d;
            for (size_t k = 0; k < l.size(); ++k)
                d += (k == 0 ? "M" : " L") + svg_number(f.x(l[k].first)) + " " +
                     svg_number(f.y(l[k].second));
            paths.push_back(std::move(d));
        }
        svg.open("g", {{"id", "boundaries"},
                       {"fill", "none"},
                       {"stroke-linejoin", "round"},
                       {"clip-path", "url(#map)"}});
        svg.open("g", {{"stroke", "#ffffff"}, {"stroke-width", "3"}, {"stroke-opacity", "0.7"}});
        for (const std::string& d : paths) svg.leaf("path", {{"d", d}});
        svg.close("g");
        svg.open("g", {{"stroke", BOUNDARY_STROKE}, {"stroke-width", "1.2"}});
        for (const std::string& d : paths) svg.leaf("path", {{"d", d}});
        svg.close("g");
        svg.close("g");
    }

    // An arrow from (x, y) by (dx, dy) pixels, its head drawn as a marker.
    void arrow_path(double x, double y, double dx, double dy) {
        svg.leaf("path", {{"d", "M" + svg_number(x) + " " + svg_number(y) + " l" + svg_number(dx) +
                                    " " + svg_number(dy)},
                          {"marker-end", "url(#arrowhead)"}});
    }

    // The shift's direction at the lattice points: east to the right, north
    // up, the longest 0.8 of the lattice spacing.
    void direction_arrows() {
        if (arrows.arrows.empty()) return;
        svg.open("defs", {});
        svg.open("marker", {{"id", "arrowhead"},
                            {"viewBox", "0 0 10 10"},
                            {"refX", "9"},
                            {"refY", "5"},
                            {"markerWidth", "5"},
                            {"markerHeight", "5"},
                            {"orient", "auto"}});
        svg.leaf("path", {{"d", "M0 0 L10 5 L0 10 z"}, {"fill", ARROW_STROKE}});
        svg.close("marker");
        svg.close("defs");
        svg.open("g", {{"id", "arrows"},
                       {"stroke", ARROW_STROKE},
                       {"stroke-width", "1.3"},
                       {"fill", "none"},
                       {"clip-path", "url(#map)"}});
        for (const arrow& a : arrows.arrows) {
            const double dx = a.east * arrows.pixels_per_metre;
            const double dy = -a.north * arrows.pixels_per_metre;
            if (std::hypot(dx, dy) < 1.5) continue;
            arrow_path(a.x - dx / 2, a.y - dy / 2, dx, dy);
        }
        svg.close("g");
    }

    // A scale bar below the map, in kilometres along the middle latitude.
    void scale_bar() {
        const double mid = (f.area.south + f.area.north) / 2;
        const double km_per_pixel = shift_metres(mid, 0, 1 / f.kx) / 1000;
        if (!(km_per_pixel > 0)) return;
        const double km = nice_step(f.map_w / 4 * km_per_pixel, 1);
        const double w = km / km_per_pixel;
        const double x = f.left, y = f.top + f.map_h + 34;
        svg.open("g", {{"id", "scale"}, {"font-size", "11"}, {"fill", "#222"}});
        svg.leaf("path", {{"d", "M" + svg_number(x) + " " + svg_number(y - 4) + " v4 h" +
                                    svg_number(w) + " v-4"},
                          {"fill", "none"},
                          {"stroke", "#222"},
                          {"stroke-width", "1.2"}});
        char text[96];
        std::snprintf(text, sizeof text, "%g km (along %s)", km,
                      degree_label(std::round(mid), 'N', 'S', 1).c_str());
        svg.text("text", {{"x", x + w + 6}, {"y", y + 1}}, text);
        svg.close("g");
    }

    // The datums and the file's name; the name alone when both datums are
    // blank, which says nothing.
    void title() {
        const overview_header& o = rep.overview;
        auto blank = [](const std::string& s) { return s.empty() ? std::string("(blank)") : s; };
        const bool demo = o.version == "DEMODATA";
        const std::string name = sys::file_name_of(path);
        const bool named = !o.system_f.empty() || !o.system_t.empty();
        svg.text("text", {{"x", f.left}, {"y", "26"}, {"font-size", "18"}, {"font-weight", "bold"}},
                 (named ? blank(o.system_f) + " \u2192 " + blank(o.system_t) + ": NTv2 grid " + name
                        : "NTv2 grid " + name) +
                     (demo ? " (DEMO DATA)" : ""));
        const size_t n = rep.subgrids.size();
        svg.text("text", {{"x", f.left}, {"y", "46"}, {"font-size", "12"}, {"fill", "#444"}},
                 "VERSION " + blank(o.version) + (named ? "" : ", datum names blank") + ", " +
                     std::to_string(n) + (n == 1 ? " sub-grid" : " sub-grids") +
                     "; shift magnitude sampled at " + std::to_string(r.nx) + " x " +
                     std::to_string(r.ny) + " points");
    }

    // Names and numbers over the outlines, on a pale halo.
    void names() {
        svg.open("g", {{"id", "names"},
                       {"font-size", LABEL_FONT},
                       {"fill", "#111"},
                       {"stroke", "#ffffff"},
                       {"stroke-width", "3"},
                       {"stroke-opacity", "0.8"},
                       {"paint-order", "stroke"}});
        for (const label& l : labels.placed)
            svg.text("text",
                     {{"x", l.x}, {"y", l.y}, {"font-weight", l.number ? "bold" : "normal"}},
                     l.text);
        svg.close("g");
    }

    // The sampled magnitudes over a background of "not converted".
    void shading() {
        svg.open("g", {{"id", "shift"}, {"shape-rendering", "crispEdges"}});
        svg.leaf("rect", {{"x", f.left},
                          {"y", f.top},
                          {"width", f.map_w},
                          {"height", f.map_h},
                          {"fill", NOT_CONVERTED_FILL}});
        const double cw = f.map_w / r.nx, ch = f.map_h / r.ny;
        for (int j = 0; j < r.ny; ++j) {
            int i = 0;
            while (i < r.nx) {
                if (std::isnan(r.at(i, j))) {
                    ++i;
                    continue;
                }
                const int k = classes.of(r.at(i, j));
                int e = i + 1;
                while (e < r.nx && !std::isnan(r.at(e, j)) && classes.of(r.at(e, j)) == k) ++e;
                svg.leaf("rect", {{"x", f.left + i * cw},
                                  {"y", f.top + j * ch},
                                  {"width", (e - i) * cw + 0.3},
                                  {"height", ch + 0.3},
                                  {"fill", classes.colour(k)}});
                i = e;
            }
        }
        svg.close("g");
    }

    // Graticule lines, clipped to the map, and their labels outside it.
    void graticule() {
        const extent& e = f.area;
        const double step = graticule_step(std::max(e.east - e.west, e.north - e.south));
        std::vector<double> lons, lats;
        for (double lon = std::ceil(e.west / step) * step; lon <= e.east + 1e-9; lon += step)
            lons.push_back(lon);
        for (double lat = std::ceil(e.south / step) * step; lat <= e.north + 1e-9; lat += step)
            lats.push_back(lat);

        svg.open("defs", {});
        svg.open("clipPath", {{"id", "map"}});
        svg.leaf("rect", {{"x", f.left}, {"y", f.top}, {"width", f.map_w}, {"height", f.map_h}});
        svg.close("clipPath");
        svg.close("defs");
        svg.open("g", {{"id", "graticule"},
                       {"stroke", "#555"},
                       {"stroke-width", "0.6"},
                       {"stroke-opacity", "0.6"},
                       {"clip-path", "url(#map)"}});
        for (double lon : lons)
            svg.leaf("line",
                     {{"x1", f.x(lon)}, {"y1", f.top}, {"x2", f.x(lon)}, {"y2", f.top + f.map_h}});
        for (double lat : lats)
            svg.leaf("line", {{"x1", f.left},
                              {"y1", f.y(lat)},
                              {"x2", f.left + f.map_w},
                              {"y2", f.y(lat)}});
        svg.close("g");
        svg.open("g", {{"id", "graticule-labels"}, {"font-size", "11"}, {"fill", "#222"}});
        for (double lon : lons)
            svg.text("text",
                     {{"x", f.x(lon)}, {"y", f.top + f.map_h + 16}, {"text-anchor", "middle"}},
                     degree_label(lon, 'E', 'W', step));
        for (double lat : lats)
            svg.text("text", {{"x", f.left - 6}, {"y", f.y(lat) + 4}, {"text-anchor", "end"}},
                     degree_label(lat, 'N', 'S', step));
        svg.close("g");
    }

    // Sub-grid outlines, shallow first so that deeper ones lie on top; those
    // the search never reaches (depth -1) dashed, below all.
    void outlines(const depth_lists& levels) {
        svg.open("g", {{"id", "outlines"}, {"fill", "none"}, {"clip-path", "url(#map)"}});
        for (size_t k = 0; k < levels.size(); ++k)
            for (int i : levels[k]) {
                const subgrid_header& s = rep.subgrids[i];
                const int d = static_cast<int>(k) - 1;
                if (!(s.s_lat <= s.n_lat && s.e_long <= s.w_long)) continue;
                const double x0 = f.x(lon_to_host(s.w_long)), x1 = f.x(lon_to_host(s.e_long));
                const double y0 = f.y(lat_to_host(s.n_lat)), y1 = f.y(lat_to_host(s.s_lat));
                const double w = std::max(x1 - x0, 0.5), h = std::max(y1 - y0, 0.5);
                // A pale halo under the outline keeps it visible on any shade.
                svg.leaf("rect", {{"x", x0},
                                  {"y", y0},
                                  {"width", w},
                                  {"height", h},
                                  {"stroke", "#ffffff"},
                                  {"stroke-opacity", "0.7"},
                                  {"stroke-width", d <= 0 ? "4" : "3.5"}});
                const std::string tip = s.sub_name + " (parent " + s.parent + ")";
                const char* width = d <= 0 ? "2" : "1.5";
                if (d < 0)
                    svg.titled("rect",
                               {{"x", x0},
                                {"y", y0},
                                {"width", w},
                                {"height", h},
                                {"stroke", UNREACHED_STROKE},
                                {"stroke-width", width},
                                {"stroke-dasharray", "4 3"}},
                               tip);
                else
                    svg.titled("rect",
                               {{"x", x0},
                                {"y", y0},
                                {"width", w},
                                {"height", h},
                                {"stroke", depth_colour(d)},
                                {"stroke-width", width}},
                               tip);
            }
        svg.close("g");
        // The map's frame, over everything drawn on the map.
        svg.leaf("rect", {{"x", f.left},
                          {"y", f.top},
                          {"width", f.map_w},
                          {"height", f.map_h},
                          {"fill", "none"},
                          {"stroke", "#222"},
                          {"stroke-width", "1"}});
    }

    void legend(int deepest, bool unreached) {
        const double lx = f.left + f.map_w + 24;
        double ly = f.top + 4;
        svg.open("g", {{"id", "legend"}, {"font-size", "12"}, {"fill", "#222"}});
        svg.text("text", {{"x", lx}, {"y", ly + 10}, {"font-weight", "bold"}},
                 "Shift magnitude (m)");
        ly += 22;
        char range[64];
        for (int k = classes.count - 1; r.any() && k >= 0; --k) {
            std::snprintf(range, sizeof range, "%g \u2013 %g", classes.first + k * classes.step,
                          classes.first + (k + 1) * classes.step);
            swatch_entry(lx, ly, classes.colour(k), "#333", "0.5", false, range);
        }
        swatch_entry(lx, ly, NOT_CONVERTED_FILL, "#333", "0.5", false, "not converted");
        if (r.any()) {
            char extremes[96];
            std::snprintf(extremes, sizeof extremes, "sampled %.3f to %.3f m", r.lo, r.hi);
            svg.text("text", {{"x", lx}, {"y", ly + 6}, {"font-size", "11"}, {"fill", "#444"}},
                     extremes);
            ly += 18;
        }
        if (arrows.pixels_per_metre > 0) {
            ly += 16;
            svg.text("text", {{"x", lx}, {"y", ly}, {"font-weight", "bold"}}, "Shift direction");
            ly += 16;
            // A round length no longer than the longest arrow.
            double m = nice_step(arrows.largest, 1);
            if (m > arrows.largest) m /= 2;
            const double w = m * arrows.pixels_per_metre;
            svg.open("g", {{"stroke", ARROW_STROKE}, {"stroke-width", "1.3"}, {"fill", "none"}});
            arrow_path(lx, ly - 4, w, 0);
            svg.close("g");
            char text[64];
            std::snprintf(text, sizeof text, "%g m (NAD27 to NAD83)", m);
            svg.text("text", {{"x", lx + std::max(w, 22.0) + 8}, {"y", ly}}, text);
            ly += 10;
        }
        if (!boundaries.empty()) {
            ly += 8;
            swatch_entry(lx, ly, "none", BOUNDARY_STROKE, "1", false, "boundaries");
        }
        ly += 16;
        svg.text("text", {{"x", lx}, {"y", ly}, {"font-weight", "bold"}}, "Sub-grid outlines");
        ly += 12;
        for (int d = 0; d <= deepest; ++d)
            swatch_entry(lx, ly, "none", depth_colour(d), "2", false,
                         "depth " + std::to_string(d) + (d == 0 ? " (top level)" : ""));
        if (unreached) swatch_entry(lx, ly, "none", UNREACHED_STROKE, "2", true, "never reached");
        key(lx, ly);
        svg.close("g");
    }

    // The sub-grids whose names do not fit on the map, by number.
    void key(double lx, double& ly) {
        if (labels.keyed.empty()) return;
        ly += 16;
        svg.text("text", {{"x", lx}, {"y", ly}, {"font-weight", "bold"}}, "Sub-grids by number");
        ly += 6;
        const size_t shown = std::min(labels.keyed.size(), MAX_KEY_LINES);
        for (size_t k = 0; k < shown; ++k) {
            const subgrid_header& s = rep.subgrids[labels.keyed[k]];
            ly += 16;
            svg.text("text", {{"x", lx}, {"y", ly}},
                     std::to_string(k + 1) + "  " + s.sub_name +
                         (s.depth > 0 ? " (in " + s.parent + ")" : ""));
        }
        if (shown < labels.keyed.size()) {
            ly += 16;
            svg.text("text", {{"x", lx}, {"y", ly}, {"fill", "#444"}},
                     "and " + std::to_string(labels.keyed.size() - shown) +
                         " more: quelmarn info lists them");
        }
    }

    // The height the legend needs below the top of the map.
    static double legend_height(const shade_classes& classes, const raster& r, int deepest,
                                bool unreached, const map_labels& labels, const arrow_field& a,
                                bool boundaries) {
        double h = 4 + 22 + 18.0 * ((r.any() ? classes.count : 0) + 1) + 16 + 12 +
                   18.0 * (deepest + 1 + (unreached ? 1 : 0)) + (r.any() ? 18 : 0) +
                   (a.pixels_per_metre > 0 ? 42 : 0) + (boundaries ? 26 : 0);
        if (!labels.keyed.empty())
            h += 22 + 16.0 * (std::min(labels.keyed.size(), MAX_KEY_LINES) +
                              (labels.keyed.size() > MAX_KEY_LINES ? 1 : 0));
        return h + 20;
    }

    // A 22 x 14 swatch and its label, one line of the legend.
    void swatch_entry(double x, double& y, const std::string& fill, const char* stroke,
                      const char* stroke_width, bool dashed, const std::string& label) {
        if (dashed)
            svg.leaf("rect", {{"x", x},
                              {"y", y},
                              {"width", "22"},
                              {"height", "14"},
                              {"fill", fill},
                              {"stroke", stroke},
                              {"stroke-width", stroke_width},
                              {"stroke-dasharray", "4 3"}});
        else
            svg.leaf("rect", {{"x", x},
                              {"y", y},
                              {"width", "22"},
                              {"height", "14"},
                              {"fill", fill},
                              {"stroke", stroke},
                              {"stroke-width", stroke_width}});
        svg.text("text", {{"x", x + 30}, {"y", y + 11}}, label);
        y += 18;
    }
};

// "-" is standard output; a file is replaced whole or not at all.
// False with the reason in `problem`.
bool write_file(const std::string& path, const std::string& content, std::string& problem) {
    if (path == "-") {
        if (sys::write_all(sys::STDOUT, content.data(), content.size())) return true;
        problem = sys::error_text(errno);
        return false;
    }
    return sys::replace_file(path, content.data(), content.size(), problem);
}

}  // namespace

int run_plot(const std::string& path, const std::string& output, int width,
             const std::string& boundaries_file) {
    std::vector<polyline> boundaries;
    if (!boundaries_file.empty()) {
        std::string why;
        if (!read_boundaries(boundaries_file, boundaries, why)) {
            report_error(why);
            return 1;
        }
    }
    grid_choice file;
    file.grid_file = path;
    const grid_ptr grid = open_grid(file);
    if (!grid) return 1;
    const grid_report rep = read_grid_report(path, nullptr, nullptr);
    extent area;
    if (!rep.loads() || !plot_extent(rep, area)) {
        report_error(shown_path(path) + " has no sub-grid with usable bounds to plot");
        return 1;
    }
    frame f(area, width);
    const raster r = sample_shifts(grid.get(), f);
    const shade_classes classes(r);
    const depth_lists levels = by_depth(rep);
    const int deepest = std::max(static_cast<int>(levels.size()) - 2, 0);
    const bool unreached = !levels[0].empty();
    const map_labels labels = place_labels(rep, f, levels);
    const arrow_field arrows = sample_arrows(grid.get(), f);
    f.height = std::max(f.height,
                        f.top + plot_picture::legend_height(classes, r, deepest, unreached, labels,
                                                            arrows, !boundaries.empty()));

    plot_picture p{rep, path, f, r, classes, labels, arrows, boundaries, {}};
    p.svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                       {"width", double(width)},
                       {"height", f.height},
                       {"viewBox", "0 0 " + svg_number(width) + " " + svg_number(f.height)},
                       {"font-family", "DejaVu Sans, Arial, sans-serif"}});
    p.svg.leaf("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "#ffffff"}});
    p.title();
    p.shading();
    p.graticule();
    p.boundary_lines();
    p.outlines(levels);
    p.direction_arrows();
    p.scale_bar();
    p.names();
    p.legend(deepest, unreached);
    p.svg.close("svg");

    std::string problem;
    if (!write_file(output, p.svg.document(), problem)) {
        report_error("cannot write " +
                     (output == "-" ? std::string("standard output") : shown_path(output)) + ": " +
                     problem);
        return 1;
    }
    return 0;
}

}  // namespace tool
