// `quelmarn plot FILE -o MAP.svg`: a map of a grid.
//
// The map is equirectangular, true to scale along the middle latitude of the
// grid, longitude positive east to the right. Drawn from the bottom up:
//   - the shift magnitude in metres, sampled with the engine at the centre of
//     every raster cell (the deepest sub-grid holding the point, as the module
//     shifts it) and shaded in classes; cells that are not converted stay grey;
//   - a degree graticule with labels;
//   - the outline of every sub-grid, coloured by its nesting depth;
//   - a legend for both, and a title with the file's datums and version.
// Raster cells of one class that follow each other in a row are drawn as one
// rectangle, which keeps the file small.
#include "tools/commands.h"

#include "plugin/conversion.h"
#include "plugin/module_rules.h"
#include "tools/geodesy.h"
#include "tools/grid_report.h"
#include "tools/owned.h"
#include "tools/svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tool {

namespace {

constexpr const char* NOT_CONVERTED_FILL = "#e4e4e4";
constexpr const char* UNREACHED_STROKE = "#777";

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

std::string base_name(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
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
    for (int j = 0; j < r.ny; ++j) {
        const double lat = e.north - (j + 0.5) * (e.north - e.south) / r.ny;
        for (int i = 0; i < r.nx; ++i) {
            const double lon0 = e.west + (i + 0.5) * (e.east - e.west) / r.nx;
            double lon = lon0, la = lat;
            if (shift_host_point(grid, SHIFT_FORWARD, &lon, &la) != 0) continue;
            const double m = shift_metres(lat, la - lat, lon - lon0);
            if (!std::isfinite(m)) continue;
            r.mag[static_cast<size_t>(j) * r.nx + i] = m;
            r.lo = std::min(r.lo, m), r.hi = std::max(r.hi, m);
        }
    }
    return r;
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

// ---- Drawing ----------------------------------------------------------------

struct plot_picture {
    const grid_report& rep;
    const std::string& path;
    const frame& f;
    const raster& r;
    const shade_classes& classes;
    svg_builder svg;

    void title() {
        const overview_header& o = rep.overview;
        auto blank = [](const std::string& s) { return s.empty() ? std::string("(blank)") : s; };
        const bool demo = o.version == "DEMODATA";
        svg.text("text", {{"x", f.left}, {"y", "26"}, {"font-size", "18"}, {"font-weight", "bold"}},
                 "NTv2 grid " + base_name(path) + ": " + blank(o.system_f) + " \u2192 " +
                     blank(o.system_t) + (demo ? " (DEMO DATA)" : ""));
        svg.text("text", {{"x", f.left}, {"y", "46"}, {"font-size", "12"}, {"fill", "#444"}},
                 "VERSION " + o.version + ", " + std::to_string(rep.subgrids.size()) +
                     " sub-grids; shift magnitude sampled at " + std::to_string(r.nx) + " x " +
                     std::to_string(r.ny) + " points");
    }

    // The sampled magnitudes over a background of "not converted".
    void shading() {
        svg.open("g", {{"id", "shift"}, {"shape-rendering", "crispEdges"}});
        svg.leaf("rect", {{"x", f.left}, {"y", f.top}, {"width", f.map_w}, {"height", f.map_h},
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
                svg.leaf("rect", {{"x", f.left + i * cw}, {"y", f.top + j * ch},
                                  {"width", (e - i) * cw + 0.3}, {"height", ch + 0.3},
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
        svg.open("g", {{"id", "graticule"}, {"stroke", "#555"}, {"stroke-width", "0.6"},
                       {"stroke-opacity", "0.6"}, {"clip-path", "url(#map)"}});
        for (double lon : lons)
            svg.leaf("line", {{"x1", f.x(lon)}, {"y1", f.top}, {"x2", f.x(lon)},
                              {"y2", f.top + f.map_h}});
        for (double lat : lats)
            svg.leaf("line", {{"x1", f.left}, {"y1", f.y(lat)}, {"x2", f.left + f.map_w},
                              {"y2", f.y(lat)}});
        svg.close("g");
        svg.open("g", {{"id", "graticule-labels"}, {"font-size", "11"}, {"fill", "#222"}});
        for (double lon : lons)
            svg.text("text", {{"x", f.x(lon)}, {"y", f.top + f.map_h + 16}, {"text-anchor", "middle"}},
                     degree_label(lon, 'E', 'W', step));
        for (double lat : lats)
            svg.text("text", {{"x", f.left - 6}, {"y", f.y(lat) + 4}, {"text-anchor", "end"}},
                     degree_label(lat, 'N', 'S', step));
        svg.close("g");
    }

    // Sub-grid outlines, shallow first so that deeper ones lie on top; those
    // the search never reaches (depth -1) dashed, below all.
    void outlines(int deepest) {
        svg.open("g", {{"id", "outlines"}, {"fill", "none"}, {"clip-path", "url(#map)"}});
        for (int d = -1; d <= deepest; ++d)
            for (const subgrid_header& s : rep.subgrids) {
                if (s.depth != d || !(s.s_lat <= s.n_lat && s.e_long <= s.w_long)) continue;
                const double x0 = f.x(lon_to_host(s.w_long)), x1 = f.x(lon_to_host(s.e_long));
                const double y0 = f.y(lat_to_host(s.n_lat)), y1 = f.y(lat_to_host(s.s_lat));
                const double w = std::max(x1 - x0, 0.5), h = std::max(y1 - y0, 0.5);
                // A pale halo under the outline keeps it visible on any shade.
                svg.leaf("rect", {{"x", x0}, {"y", y0}, {"width", w}, {"height", h},
                                  {"stroke", "#ffffff"}, {"stroke-opacity", "0.7"},
                                  {"stroke-width", d <= 0 ? "4" : "3.5"}});
                const std::string tip = s.sub_name + " (parent " + s.parent + ")";
                const char* width = d <= 0 ? "2" : "1.5";
                if (d < 0)
                    svg.titled("rect", {{"x", x0}, {"y", y0}, {"width", w}, {"height", h},
                                        {"stroke", UNREACHED_STROKE}, {"stroke-width", width},
                                        {"stroke-dasharray", "4 3"}},
                               tip);
                else
                    svg.titled("rect", {{"x", x0}, {"y", y0}, {"width", w}, {"height", h},
                                        {"stroke", depth_colour(d)}, {"stroke-width", width}},
                               tip);
            }
        svg.close("g");
        // The map's frame, over everything drawn on the map.
        svg.leaf("rect", {{"x", f.left}, {"y", f.top}, {"width", f.map_w}, {"height", f.map_h},
                          {"fill", "none"}, {"stroke", "#222"}, {"stroke-width", "1"}});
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
        ly += 16;
        svg.text("text", {{"x", lx}, {"y", ly}, {"font-weight", "bold"}}, "Sub-grid outlines");
        ly += 12;
        for (int d = 0; d <= deepest; ++d)
            swatch_entry(lx, ly, "none", depth_colour(d), "2", false,
                         "depth " + std::to_string(d) + (d == 0 ? " (top level)" : ""));
        if (unreached) swatch_entry(lx, ly, "none", UNREACHED_STROKE, "2", true, "never reached");
        if (r.any()) {
            char extremes[96];
            std::snprintf(extremes, sizeof extremes, "sampled %.3f to %.3f m", r.lo, r.hi);
            svg.text("text", {{"x", lx}, {"y", ly + 18}, {"font-size", "11"}, {"fill", "#444"}},
                     extremes);
        }
        svg.close("g");
    }

    // A 22 x 14 swatch and its label, one line of the legend.
    void swatch_entry(double x, double& y, const std::string& fill, const char* stroke,
                      const char* stroke_width, bool dashed, const std::string& label) {
        if (dashed)
            svg.leaf("rect", {{"x", x}, {"y", y}, {"width", "22"}, {"height", "14"},
                              {"fill", fill}, {"stroke", stroke}, {"stroke-width", stroke_width},
                              {"stroke-dasharray", "4 3"}});
        else
            svg.leaf("rect", {{"x", x}, {"y", y}, {"width", "22"}, {"height", "14"},
                              {"fill", fill}, {"stroke", stroke}, {"stroke-width", stroke_width}});
        svg.text("text", {{"x", x + 30}, {"y", y + 11}}, label);
        y += 18;
    }
};

bool write_file(const std::string& path, const std::string& content) {
    file_ptr f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), f.get()) == content.size();
    // Closed here, not by the owner: a failed close loses data.
    return std::fclose(f.release()) == 0 && written;
}

}  // namespace

int run_plot(const std::string& path, const std::string& output, int width) {
    grid_choice file;
    file.grid_file = path;
    const grid_ptr grid = open_grid(file);
    if (!grid) return 1;
    const grid_report rep = read_grid_report(path, nullptr, nullptr);
    extent area;
    if (!rep.loads() || !plot_extent(rep, area)) {
        report_error(path + " has no sub-grid with usable bounds to plot");
        return 1;
    }
    const frame f(area, width);
    const raster r = sample_shifts(grid.get(), f);
    const shade_classes classes(r);
    int deepest = 0;
    bool unreached = false;
    for (const subgrid_header& s : rep.subgrids) {
        deepest = std::max(deepest, s.depth);
        unreached = unreached || s.depth < 0;
    }

    plot_picture p{rep, path, f, r, classes, {}};
    p.svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"}, {"width", double(width)},
                       {"height", f.height},
                       {"viewBox", "0 0 " + svg_number(width) + " " + svg_number(f.height)},
                       {"font-family", "DejaVu Sans, Arial, sans-serif"}});
    p.svg.leaf("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "#ffffff"}});
    p.title();
    p.shading();
    p.graticule();
    p.outlines(deepest);
    p.legend(deepest, unreached);
    p.svg.close("svg");

    if (!write_file(output, p.svg.document())) {
        report_error("cannot write " + output + ": " + std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace tool
