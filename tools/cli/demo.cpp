// `quelmarn demo [DIR]`: writes a small demo NTv2 grid into DIR under the
// module's file name, loads the built module by its file name as a host does,
// points the module's environment variable at DIR and shifts a handful of
// places forward and back.
//
// The demo grid is synthetic: smooth shifts of the size and direction of the
// NAD27 -> NAD83 shifts over eastern and central Canada (0.0 to 0.4" north,
// 2.5" east to 1" west), in four sub-grids nested three levels deep. Its
// header says so: VERSION "DEMODATA", and every sub-grid's name ends in
// "_DEMO" and its CREATED and UPDATED read "DEMODATA".
#include "tools/cli/commands.h"

#include "ntv2/host_point.h"
#include "ntv2/ntv2.h"
#include "ntv2/owned.h"
#include "plugin/host_module.h"
#include "plugin/module_rules.h"
#include "tools/report/geodesy.h"
#include "tools/report/grid_report.h"
#include "tools/system/system.h"
#include "writer/ntv2_write.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tool {

namespace {

constexpr const char* DEMO_VERSION = "DEMODATA";

// The smooth part of the demo shifts at (lat north, lon west) in degrees:
// latitude shift (arc-seconds north) and longitude shift (arc-seconds west).
void base_shift(double lat, double lon_w, float& dlat, float& dlon) {
    const double rad = std::acos(-1.0) / 180.0;
    dlat = static_cast<float>(0.19 + 0.012 * (lat - 45) - 0.008 * (lon_w - 76) +
                              0.03 * std::sin(lat * 7 * rad) * std::cos(lon_w * 5 * rad));
    dlon = static_cast<float>(-1.2 + 0.09 * (lon_w - 76) + 0.02 * (lat - 45) +
                              0.05 * std::cos(lat * 9 * rad));
}

// The shifts of sub-grid `g` at (lat, lon_w) arc-seconds, bilinear between
// its four nearest nodes; the point lies within the sub-grid.
void interpolate(const ntv2_write::subgrid& g, double lat, double lon_w, float& dlat, float& dlon) {
    const int cols = ntv2_write::cols_of(g), rows = ntv2_write::rows_of(g);
    const double y = (lat - g.s_lat) / g.lat_inc, x = (lon_w - g.e_long) / g.long_inc;
    const int r = std::min(static_cast<int>(y), rows - 2),
              c = std::min(static_cast<int>(x), cols - 2);
    const double fy = y - r, fx = x - c;
    auto at = [&](int rr, int cc, int k) { return double(g.nodes[size_t(rr) * cols + cc][k]); };
    for (int k = 0; k < 2; ++k) {
        const double v = at(r, c, k) * (1 - fx) * (1 - fy) + at(r, c + 1, k) * fx * (1 - fy) +
                         at(r + 1, c, k) * (1 - fx) * fy + at(r + 1, c + 1, k) * fx * fy;
        (k == 0 ? dlat : dlon) = static_cast<float>(v);
    }
}

// A sub-grid over [s, n] x [e, w] degrees (west positive), `inc` arc-seconds
// apart. A top-level sub-grid takes the smooth shifts; a child takes its
// parent's interpolated shifts plus local detail of amplitude `detail`
// arc-seconds that vanishes on its edges, so that the shifts run on without a
// step from parent to child (its bounds lie on the parent's node lines).
ntv2_write::subgrid demo_subgrid(const char* name, const ntv2_write::subgrid* parent, double s,
                                 double n, double e, double w, double inc, double detail) {
    ntv2_write::subgrid g;
    g.name = name;
    g.parent = parent ? parent->name : "NONE";
    g.created = g.updated = DEMO_VERSION;
    g.s_lat = lat_to_engine(s), g.n_lat = lat_to_engine(n);
    g.e_long = e * DEG_TO_SEC, g.w_long = w * DEG_TO_SEC;  // already positive west
    g.lat_inc = g.long_inc = inc;
    const int rows = ntv2_write::rows_of(g), cols = ntv2_write::cols_of(g);
    const double pi = std::acos(-1.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double lat = g.s_lat + r * inc, lon_w = g.e_long + c * inc;  // arc-seconds
            float dlat, dlon;
            if (parent)
                interpolate(*parent, lat, lon_w, dlat, dlon);
            else
                base_shift(lat_to_host(lat), lon_w * SEC_TO_DEG, dlat, dlon);
            const double u = double(r) / (rows - 1), v = double(c) / (cols - 1);
            const double bump = detail * std::sin(pi * u) * std::sin(pi * v) *
                                std::sin(3 * pi * u + 1) * std::cos(2 * pi * v);
            g.nodes.push_back({static_cast<float>(dlat + 0.6 * bump),
                               static_cast<float>(dlon + bump), 0.05f, 0.05f});
        }
    return g;
}

ntv2_write::grid_file demo_grid() {
    ntv2_write::grid_file f;
    f.version = DEMO_VERSION;
    f.system_f = SOURCE_DATUM;
    f.system_t = TARGET_DATUM;
    f.major_f = 6378206.4, f.minor_f = 6356583.8;    // Clarke 1866
    f.major_t = 6378137.0, f.minor_t = 6356752.314;  // GRS80
    // Built in order, each child from its finished parent; written in this
    // order too.
    f.subgrids.reserve(4);
    f.subgrids.push_back(demo_subgrid("NA_DEMO", nullptr, 40, 60, 55, 100, 1800, 0));
    f.subgrids.push_back(demo_subgrid("ON_DEMO", &f.subgrids[0], 42, 48, 72, 82, 600, 0.08));
    f.subgrids.push_back(demo_subgrid("OT_DEMO", &f.subgrids[1], 45, 46, 75, 76.5, 150, 0.05));
    f.subgrids.push_back(demo_subgrid("MB_DEMO", &f.subgrids[0], 48, 52, 95, 99, 600, 0.06));
    return f;
}

struct place {
    const char* name;
    double lon, lat;  // degrees, longitude positive east
};

const place PLACES[] = {
    {"Ottawa", -75.6972, 45.4215},  {"Montreal", -73.5673, 45.5017},
    {"Toronto", -79.3832, 43.6532}, {"Quebec City", -71.2080, 46.8139},
    {"Halifax", -63.5752, 44.6488}, {"Winnipeg", -97.1384, 49.8951},
    {"45N 75W", -75.0, 45.0},       {"Vancouver", -123.1207, 49.2827},
};

bool is_file(const std::string& p) { return sys::status_of(p).kind == sys::file_kind::regular; }

// The module to load: --module, else $QUELMARN_MODULE, else the build tree's
// module when this tool runs from the build tree, else the installed module
// where the install puts it beside the installed tool (on Windows, in the
// tool's own directory). Empty, with `tried` listing the places, when no
// module is there.
std::string locate_module(const std::string& given, std::vector<std::string>& tried) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("QUELMARN_MODULE"); env != nullptr && *env != '\0')
        return env;
    const std::string exe = sys::executable_dir();
    std::vector<std::string> candidates;
    if (!exe.empty() && *QUELMARN_BUILD_TOOL_DIR != '\0' &&
        sys::real_path(exe) == sys::real_path(QUELMARN_BUILD_TOOL_DIR))
        candidates.push_back(QUELMARN_BUILD_MODULE);
    if (!exe.empty() && QUELMARN_MODULE_BESIDE_TOOL) {
        candidates.push_back(exe + "/" + QUELMARN_MODULE_FILE);
    } else if (!exe.empty()) {
        const std::string file = std::string("/quelmarn/") + QUELMARN_MODULE_FILE;
        candidates.push_back(exe + "/../" + QUELMARN_INSTALL_LIBDIR + file);
        candidates.push_back(exe + "/../lib" + file);
        if (*QUELMARN_LIBRARY_ARCHITECTURE != '\0')
            candidates.push_back(exe + "/../lib/" + QUELMARN_LIBRARY_ARCHITECTURE + file);
    }
    for (const std::string& c : candidates) {
        if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
        if (is_file(c)) return c;
        tried.push_back(c);
    }
    return "";
}

// The built module, loaded as a host loads it, with its entry points.
struct host_module : dyn_nad_module {
    std::string path;
    sys::loaded_library file;  // owns `library`
};

// Finds and loads the module; false after reporting why it cannot.
bool load_module(const std::string& given, host_module& m) {
    std::vector<std::string> tried;
    m.path = locate_module(given, tried);
    if (m.path.empty()) {
        std::string list;
        for (const std::string& t : tried) list += (list.empty() ? "" : ", ") + t;
        report_error(std::string("cannot find the module ") + QUELMARN_MODULE_FILE +
                     "; give --module PATH or set QUELMARN_MODULE (looked in: " + list + ")");
        return false;
    }
    // The system's library path is searched for a bare name; a host that
    // means a file names it by path.
    m.path = sys::as_file_path(m.path);
    std::string why;
    if (!m.file.open(m.path, why)) {
        report_error("cannot load the module: " + why);
        return false;
    }
    if (!dyn_nad_module_find(&m, m.file.native_handle())) {
        report_error(shown_path(m.path) +
                     " lacks the dyn_nad_init/forward/reverse/close entry points (" + m.missing +
                     ")");
        return false;
    }
    return true;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The demo's directory: DIR, made with its parents, or a new temporary one.
// "" after reporting why it cannot be had.
std::string demo_directory(const std::string& given) {
    const std::string dir = given.empty() ? sys::make_temp_directory("quelmarn-demo-")
                                          : (sys::make_directories(given) ? given : std::string());
    if (dir.empty())
        report_error("cannot create the directory " +
                     (given.empty() ? std::string("for the demo") : shown_path(given)) + ": " +
                     sys::error_text(errno));
    return dir;
}

// Writes the demo grid as `path`, but never over a real grid.
bool write_demo_grid(const ntv2_write::grid_file& grid, const std::string& path) {
    if (is_file(path)) {
        const grid_report old = read_grid_report(path, nullptr, nullptr);
        if (!old.overview_complete || old.overview.version != DEMO_VERSION) {
            report_error(shown_path(path) + " exists and is no demo grid; give another directory");
            return false;
        }
    }
    // Replaced whole or not at all: a failed write leaves no grid cut short.
    const std::vector<unsigned char> bytes = ntv2_write::bytes(grid);
    std::string problem;
    if (!sys::replace_file(path, bytes.data(), bytes.size(), problem)) {
        report_error("cannot write " + shown_path(path) + ": " + problem);
        return false;
    }
    return true;
}

// Whether two doubles are the same to the last bit.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the places came to.
struct tally {
    int converted = 0, total = 0;
    bool agree = true;  // the tool's own engine gave the module's results
};

// One place through the module and back, checked against the tool's own
// engine `own`, and its line of the table.
void show_place(const host_module& m, void* handle, ntv2_grid* own, const place& p, tally& t) {
    ++t.total;
    double lon = p.lon, lat = p.lat;
    m.forward(handle, &lon, &lat);
    const bool moved = lon != p.lon || lat != p.lat;
    std::string sub = "-";
    ntv2_context ctx = {};
    if (own != nullptr) {
        const int k = ntv2_find_subgrid(own, &ctx, lat_to_engine(p.lat), lon_to_engine(p.lon));
        if (k >= 0) {
            const char* nm = own->subgrids[k].sub_name;
            sub.assign(nm, strnlen(nm, 8));
        }
        double olon = p.lon, olat = p.lat;
        shift_host_point(own, &ctx, SHIFT_FORWARD, &olon, &olat);
        t.agree = t.agree && same_bits(olon, lon) && same_bits(olat, lat);
    }
    if (!moved) {
        std::printf("%-13s %12.6f %11.6f    %-38s  %s\n", p.name, p.lon, p.lat,
                    "not converted: outside the grid", sub.c_str());
        return;
    }
    ++t.converted;
    double back_lon = lon, back_lat = lat;
    m.reverse(handle, &back_lon, &back_lat);
    if (own != nullptr) {
        double olon = lon, olat = lat;
        shift_host_point(own, &ctx, SHIFT_REVERSE, &olon, &olat);
        t.agree = t.agree && same_bits(olon, back_lon) && same_bits(olat, back_lat);
    }
    const double shift = shift_metres(p.lat, lat - p.lat, lon - p.lon);
    const double trip = shift_metres(p.lat, back_lat - p.lat, back_lon - p.lon);
    char trip_text[32];
    std::snprintf(trip_text, sizeof trip_text, trip == 0 ? "0 (exact)" : "%.1e", trip);
    std::printf("%-13s %12.6f %11.6f -> %12.6f %11.6f  %10.3f  %14s  %s\n", p.name, p.lon, p.lat,
                lon, lat, shift, trip_text, sub.c_str());
}

void print_intro(const ntv2_write::grid_file& grid, const std::string& grid_path,
                 const std::string& module, const std::string& dir) {
    int levels = 0;
    const grid_report rep = read_grid_report(grid_path, SOURCE_DATUM, TARGET_DATUM);
    for (const subgrid_header& s : rep.subgrids) levels = std::max(levels, s.depth + 1);
    std::printf(
        "quelmarn demo: DEMO DATA, a synthetic grid shaped like %s -> %s shifts; "
        "not for real use.\n",
        SOURCE_DATUM, TARGET_DATUM);
    std::printf("Wrote %s: VERSION \"%s\", %zu sub-grids nested %d levels deep, %lld bytes.\n",
                grid_path.c_str(), DEMO_VERSION, grid.subgrids.size(), levels,
                static_cast<long long>(rep.file_size));
    std::printf("Loaded the module %s with %s; %s=%s; dyn_nad_init returned 1.\n\n", module.c_str(),
                sys::loaded_library::loader_name(), GRID_DIR_VARIABLE, dir.c_str());
    const std::string from_lon = std::string(SOURCE_DATUM) + " lon";
    const std::string to_lon = std::string(TARGET_DATUM) + " lon";
    std::printf("%-13s %12s %11s    %12s %11s  %10s  %14s  %s\n", "place", from_lon.c_str(), "lat",
                to_lon.c_str(), "lat", "shift (m)", "round trip (m)", "sub-grid");
}

void print_next_steps(const std::string& grid_path, const std::string& dir) {
    std::string self = sys::executable_path();
    self = is_file(self) ? sys::shell_word(self) : "quelmarn";
    const std::string grid = sys::shell_word(grid_path);
    std::printf(
        "Next: %s info -- %s\n      %s plot -o demo.svg -- %s\n"
        "      %s check --grid-dir=%s\n"
        "      echo %s %s | %s forward --grid-dir=%s\n",
        self.c_str(), grid.c_str(), self.c_str(), grid.c_str(), self.c_str(),
        sys::shell_word(dir).c_str(), fixed(PLACES[0].lon, 4).c_str(),
        fixed(PLACES[0].lat, 4).c_str(), self.c_str(), sys::shell_word(dir).c_str());
}

}  // namespace

int run_demo(const std::string& dir_arg, const std::string& module_arg) {
    const std::string dir = demo_directory(dir_arg);
    if (dir.empty()) return 1;
    const std::string grid_path = module_grid_path(dir);
    const ntv2_write::grid_file grid = demo_grid();
    if (!write_demo_grid(grid, grid_path)) return 1;

    host_module m;
    if (!load_module(module_arg, m)) return 1;
    sys::set_environment(GRID_DIR_VARIABLE, dir);
    tally t;
    {
        const dyn_nad::reference ref(m);
        if (!ref.ok()) {
            // The variable is set in this process only: check is told the
            // directory.
            report_error("dyn_nad_init returned 0 with " + std::string(GRID_DIR_VARIABLE) + "=" +
                         shown_path(dir) +
                         "; run: quelmarn check --grid-dir=" + sys::shell_word(dir));
            return 1;
        }
        // The same shifts through the tool's own linked-in engine, to show
        // that the two agree to the last bit.
        const grid_ptr own(ntv2_load(grid_path.c_str(), SOURCE_DATUM, TARGET_DATUM));
        print_intro(grid, grid_path, m.path, dir);
        for (const place& p : PLACES) show_place(m, ref.handle(), own.get(), p, t);
        t.agree = t.agree && own != nullptr;
    }

    std::printf(
        "\n%d of %d places converted; a place outside the grid is left unchanged by "
        "the module (the tool's forward writes it as \"*\").\n",
        t.converted, t.total);
    if (!t.agree) {
        report_error("the tool's own engine and the module disagree on the demo points");
        return 1;
    }
    std::printf("The tool's linked-in engine gives the same coordinates, bit for bit.\n");
    print_next_steps(grid_path, dir);
    return 0;
}

}  // namespace tool
