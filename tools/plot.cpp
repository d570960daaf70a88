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

#include "ntv2/ntv2.h"
#include "plugin/conversion.h"
#include "tools/geodesy.h"
#include "tools/grid_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tool {

namespace {

std::string xml(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c >= 0x20 && c < 0x7f)
                out.push_back(static_cast<char>(c));
            else
                out += '?';  // names in a file need not be valid UTF-8
        }
    }
    return out;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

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

}  // namespace

int run_plot(const std::string& path, const std::string& output, int width) {
    const grid_report rep = read_grid_report(path, nullptr, nullptr);
    if (rep.step != load_step::loaded) {
        report_error("cannot load " + path + ": " + rep.failure);
        return 1;
    }
    ntv2_grid* grid = ntv2_load(path.c_str(), rep.overview.system_f.c_str(),
                                rep.overview.system_t.c_str());
    if (grid == nullptr) {
        report_error("the engine cannot load " + path);
        return 1;
    }

    // Extent in degrees, longitude positive east: every sub-grid with sound
    // bounds, with a margin.
    double south = 1e300, north = -1e300, west = 1e300, east = -1e300;
    for (const subgrid_header& s : rep.subgrids) {
        if (!(s.s_lat <= s.n_lat && s.e_long <= s.w_long) || !std::isfinite(s.s_lat) ||
            !std::isfinite(s.n_lat) || !std::isfinite(s.e_long) || !std::isfinite(s.w_long))
            continue;
        south = std::min(south, s.s_lat / 3600), north = std::max(north, s.n_lat / 3600);
        west = std::min(west, -s.w_long / 3600), east = std::max(east, -s.e_long / 3600);
    }
    if (!(south <= north) || north - south > 360 || east - west > 720) {
        ntv2_free(grid);
        report_error(path + " has no sub-grid with usable bounds to plot");
        return 1;
    }
    {
        const double mlat = std::max((north - south) * 0.04, 0.01);
        const double mlon = std::max((east - west) * 0.04, 0.01);
        south = std::max(south - mlat, -90.0), north = std::min(north + mlat, 90.0);
        west -= mlon, east += mlon;
    }

    // Frame: map at (left, top), legend to its right.
    const double left = 70, top = 64, legend_w = 230, bottom = 46;
    const double map_w = width - left - legend_w - 20;
    const double mid = std::clamp((south + north) / 2, -80.0, 80.0);
    const double kx = map_w / (east - west);                     // px per degree of longitude
    const double ky = kx / std::cos(mid * std::acos(-1.0) / 180);  // px per degree of latitude
    double map_h = (north - south) * ky;
    map_h = std::clamp(map_h, 120.0, 3.0 * map_w);
    const double ky_used = map_h / (north - south);
    const double height = std::max(top + map_h + bottom, top + 420.0);
    auto X = [&](double lon) { return left + (lon - west) * kx; };
    auto Y = [&](double lat) { return top + (north - lat) * ky_used; };

    // Shift magnitude on a raster of about 2-pixel cells.
    const int nx = std::max(20, std::min(600, static_cast<int>(map_w / 2)));
    const int ny = std::max(10, std::min(1800, static_cast<int>(map_h / (map_w / nx))));
    std::vector<double> mag(static_cast<size_t>(nx) * ny, std::nan(""));
    double lo = 1e300, hi = -1e300;
    for (int j = 0; j < ny; ++j) {
        const double lat = north - (j + 0.5) * (north - south) / ny;
        for (int i = 0; i < nx; ++i) {
            const double lon0 = west + (i + 0.5) * (east - west) / nx;
            double lon = lon0, la = lat;
            if (shift_host_point(grid, SHIFT_FORWARD, &lon, &la) != 0) continue;
            const double m = shift_metres(lat, la - lat, lon - lon0);
            if (!std::isfinite(m)) continue;
            mag[static_cast<size_t>(j) * nx + i] = m;
            lo = std::min(lo, m), hi = std::max(hi, m);
        }
    }
    ntv2_free(grid);

    const bool any = lo <= hi;
    double step = 1, c0 = 0;
    int classes = 1;
    if (any) {
        step = nice_step(std::max(hi - lo, 1e-6), 8);
        c0 = std::floor(lo / step) * step;
        classes = std::max(1, static_cast<int>(std::ceil((hi - c0) / step - 1e-9)));
        if (classes > 14) classes = 14;
    }
    auto class_of = [&](double m) {
        return std::clamp(static_cast<int>(std::floor((m - c0) / step)), 0, classes - 1);
    };
    auto class_colour = [&](int k) { return ramp(classes == 1 ? 0.5 : double(k) / (classes - 1)); };

    std::string svg;
    svg.reserve(1 << 20);
    auto add = [&](const std::string& s) { svg += s; };
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
        num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
        "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n");
    add("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
    const bool demo = rep.overview.version == "DEMODATA";
    add("<text x=\"" + num(left) + "\" y=\"26\" font-size=\"18\" font-weight=\"bold\">" +
        xml("NTv2 grid " + base_name(path) + ": " +
            (rep.overview.system_f.empty() ? std::string("(blank)") : rep.overview.system_f)) +
        " \u2192 " +
        xml(rep.overview.system_t.empty() ? std::string("(blank)") : rep.overview.system_t) +
        (demo ? " (DEMO DATA)" : "") + "</text>\n");
    add("<text x=\"" + num(left) + "\" y=\"46\" font-size=\"12\" fill=\"#444\">" +
        xml("VERSION " + rep.overview.version + ", " + std::to_string(rep.subgrids.size()) +
            " sub-grids; shift magnitude sampled at " + std::to_string(nx) + " x " +
            std::to_string(ny) + " points") +
        "</text>\n");

    // Map background: not converted.
    add("<g id=\"shift\" shape-rendering=\"crispEdges\">\n");
    add("<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(map_w) +
        "\" height=\"" + num(map_h) + "\" fill=\"#e4e4e4\"/>\n");
    const double cw = map_w / nx, ch = map_h / ny;
    for (int j = 0; j < ny; ++j) {
        int i = 0;
        while (i < nx) {
            const double m = mag[static_cast<size_t>(j) * nx + i];
            if (std::isnan(m)) {
                ++i;
                continue;
            }
            const int k = class_of(m);
            int e = i + 1;
            while (e < nx) {
                const double m2 = mag[static_cast<size_t>(j) * nx + e];
                if (std::isnan(m2) || class_of(m2) != k) break;
                ++e;
            }
            add("<rect x=\"" + num(left + i * cw) + "\" y=\"" + num(top + j * ch) +
                "\" width=\"" + num((e - i) * cw + 0.3) + "\" height=\"" + num(ch + 0.3) +
                "\" fill=\"" + class_colour(k) + "\"/>\n");
            i = e;
        }
    }
    add("</g>\n");

    // Graticule, clipped to the map, and its labels outside it.
    add("<defs><clipPath id=\"map\"><rect x=\"" + num(left) + "\" y=\"" + num(top) +
        "\" width=\"" + num(map_w) + "\" height=\"" + num(map_h) + "\"/></clipPath></defs>\n");
    const double gstep = graticule_step(std::max(east - west, north - south));
    add("<g id=\"graticule\" stroke=\"#555\" stroke-width=\"0.6\" stroke-opacity=\"0.6\" "
        "clip-path=\"url(#map)\">\n");
    std::string labels;
    for (double lon = std::ceil(west / gstep) * gstep; lon <= east + 1e-9; lon += gstep) {
        const double x = X(lon);
        add("<line x1=\"" + num(x) + "\" y1=\"" + num(top) + "\" x2=\"" + num(x) + "\" y2=\"" +
            num(top + map_h) + "\"/>\n");
        labels += "<text x=\"" + num(x) + "\" y=\"" + num(top + map_h + 16) +
                  "\" text-anchor=\"middle\">" + degree_label(lon, 'E', 'W', gstep) + "</text>\n";
    }
    for (double lat = std::ceil(south / gstep) * gstep; lat <= north + 1e-9; lat += gstep) {
        const double y = Y(lat);
        add("<line x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + map_w) +
            "\" y2=\"" + num(y) + "\"/>\n");
        labels += "<text x=\"" + num(left - 6) + "\" y=\"" + num(y + 4) +
                  "\" text-anchor=\"end\">" + degree_label(lat, 'N', 'S', gstep) + "</text>\n";
    }
    add("</g>\n<g id=\"graticule-labels\" font-size=\"11\" fill=\"#222\">\n" + labels + "</g>\n");

    // Sub-grid outlines, shallow first so that deeper ones lie on top.
    int deepest = 0;
    bool unreached = false;
    for (const subgrid_header& s : rep.subgrids) {
        deepest = std::max(deepest, s.depth);
        unreached = unreached || s.depth < 0;
    }
    add("<g id=\"outlines\" fill=\"none\" clip-path=\"url(#map)\">\n");
    for (int d = -1; d <= deepest; ++d)
        for (const subgrid_header& s : rep.subgrids) {
            if (s.depth != d || !(s.s_lat <= s.n_lat && s.e_long <= s.w_long)) continue;
            const double x0 = X(-s.w_long / 3600), x1 = X(-s.e_long / 3600);
            const double y0 = Y(s.n_lat / 3600), y1 = Y(s.s_lat / 3600);
            // A pale halo under the outline keeps it visible on any shade.
            add("<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" +
                num(std::max(x1 - x0, 0.5)) + "\" height=\"" + num(std::max(y1 - y0, 0.5)) +
                "\" stroke=\"#ffffff\" stroke-opacity=\"0.7\" stroke-width=\"" +
                (d <= 0 ? "4" : "3.5") + "\"/>\n");
            add("<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" +
                num(std::max(x1 - x0, 0.5)) + "\" height=\"" + num(std::max(y1 - y0, 0.5)) +
                "\" stroke=\"" + (d < 0 ? "#777" : depth_colour(d)) + "\" stroke-width=\"" +
                (d <= 0 ? "2" : "1.5") + "\"" + (d < 0 ? " stroke-dasharray=\"4 3\"" : "") +
                "><title>" + xml(s.sub_name + " (parent " + s.parent + ")") + "</title></rect>\n");
        }
    add("</g>\n");
    add("<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(map_w) +
        "\" height=\"" + num(map_h) + "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1\"/>\n");

    // Legend.
    const double lx = left + map_w + 24;
    double ly = top + 4;
    add("<g id=\"legend\" font-size=\"12\" fill=\"#222\">\n");
    add("<text x=\"" + num(lx) + "\" y=\"" + num(ly + 10) +
        "\" font-weight=\"bold\">Shift magnitude (m)</text>\n");
    ly += 22;
    char range[64];
    for (int k = classes - 1; any && k >= 0; --k) {
        std::snprintf(range, sizeof range, "%g \u2013 %g", c0 + k * step, c0 + (k + 1) * step);
        add("<rect x=\"" + num(lx) + "\" y=\"" + num(ly) + "\" width=\"22\" height=\"14\" fill=\"" +
            class_colour(k) + "\" stroke=\"#333\" stroke-width=\"0.5\"/>\n");
        add("<text x=\"" + num(lx + 30) + "\" y=\"" + num(ly + 11) + "\">" + range + "</text>\n");
        ly += 18;
    }
    add("<rect x=\"" + num(lx) + "\" y=\"" + num(ly) +
        "\" width=\"22\" height=\"14\" fill=\"#e4e4e4\" stroke=\"#333\" stroke-width=\"0.5\"/>\n");
    add("<text x=\"" + num(lx + 30) + "\" y=\"" + num(ly + 11) + "\">not converted</text>\n");
    ly += 34;
    add("<text x=\"" + num(lx) + "\" y=\"" + num(ly) +
        "\" font-weight=\"bold\">Sub-grid outlines</text>\n");
    ly += 12;
    for (int d = 0; d <= deepest; ++d) {
        add("<rect x=\"" + num(lx) + "\" y=\"" + num(ly) +
            "\" width=\"22\" height=\"14\" fill=\"none\" stroke=\"" + depth_colour(d) +
            "\" stroke-width=\"2\"/>\n");
        add("<text x=\"" + num(lx + 30) + "\" y=\"" + num(ly + 11) + "\">depth " +
            std::to_string(d) + (d == 0 ? " (top level)" : "") + "</text>\n");
        ly += 18;
    }
    if (unreached) {
        add("<rect x=\"" + num(lx) + "\" y=\"" + num(ly) +
            "\" width=\"22\" height=\"14\" fill=\"none\" stroke=\"#777\" stroke-width=\"2\" "
            "stroke-dasharray=\"4 3\"/>\n");
        add("<text x=\"" + num(lx + 30) + "\" y=\"" + num(ly + 11) +
            "\">never reached</text>\n");
        ly += 18;
    }
    if (any) {
        char extremes[96];
        std::snprintf(extremes, sizeof extremes, "sampled %.3f to %.3f m", lo, hi);
        add("<text x=\"" + num(lx) + "\" y=\"" + num(ly + 18) + "\" font-size=\"11\" fill=\"#444\">" +
            extremes + "</text>\n");
    }
    add("</g>\n</svg>\n");

    std::FILE* f = std::fopen(output.c_str(), "wb");
    if (f == nullptr) {
        report_error("cannot write " + output + ": " + std::strerror(errno));
        return 1;
    }
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    if (std::fclose(f) != 0 || !ok) {
        report_error("cannot write " + output + ": " + std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace tool
