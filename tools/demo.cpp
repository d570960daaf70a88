// `quelmarn demo [DIR]`: writes a small demo NTv2 grid as DIR/NTV2_0.GSB,
// loads the built module with dlopen by its file name as a host does, points
// ZERNDATUM at DIR and shifts a handful of places forward and back.
//
// The demo grid is synthetic: smooth shifts of the size and direction of the
// NAD27 -> NAD83 shifts over eastern and central Canada (0.0 to 0.4" north,
// 2.5" east to 1" west), in four sub-grids nested three levels deep. Its
// header says so: VERSION "DEMODATA", and every sub-grid's name ends in
// "_DEMO" and its CREATED and UPDATED read "DEMODATA".
#include "tools/commands.h"

#include "ntv2/ntv2.h"
#include "plugin/conversion.h"
#include "plugin/dyn_nad.h"
#include "tools/geodesy.h"
#include "tools/grid_report.h"
#include "tools/ntv2_write.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
    const int r = std::min(static_cast<int>(y), rows - 2), c = std::min(static_cast<int>(x), cols - 2);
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
    g.s_lat = s * 3600, g.n_lat = n * 3600, g.e_long = e * 3600, g.w_long = w * 3600;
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
                base_shift(lat / 3600, lon_w / 3600, dlat, dlon);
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
    f.system_f = "NAD27";
    f.system_t = "NAD83";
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
    {"Ottawa", -75.6972, 45.4215},   {"Montreal", -73.5673, 45.5017},
    {"Toronto", -79.3832, 43.6532},  {"Quebec City", -71.2080, 46.8139},
    {"Halifax", -63.5752, 44.6488},  {"Winnipeg", -97.1384, 49.8951},
    {"45N 75W", -75.0, 45.0},   {"Vancouver", -123.1207, 49.2827},
};

std::string executable_dir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

bool is_file(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// The module to load: --module, else $QUELMARN_MODULE, else the build tree's
// module when this tool runs from the build tree, else the installed module
// beside the installed tool. Empty, with `tried` listing the places, when
// none is there.
std::string locate_module(const std::string& given, std::vector<std::string>& tried) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("QUELMARN_MODULE"); env != nullptr && *env != '\0')
        return env;
    const std::string exe = executable_dir();
    std::vector<std::string> candidates;
    if (!exe.empty() && real_path(exe) == real_path(QUELMARN_BUILD_TOOL_DIR))
        candidates.push_back(QUELMARN_BUILD_MODULE);
    if (!exe.empty()) {
        const std::string file = std::string("/quelmarn/") + QUELMARN_MODULE_FILE;
        candidates.push_back(exe + "/../" + QUELMARN_INSTALL_LIBDIR + file);
        candidates.push_back(exe + "/../lib" + file);
        if (*QUELMARN_LIBRARY_ARCHITECTURE != '\0')
            candidates.push_back(exe + "/../lib/" + QUELMARN_LIBRARY_ARCHITECTURE + file);
    }
    for (const std::string& c : candidates) {
        bool seen = false;
        for (const std::string& t : tried) seen = seen || t == c;
        if (seen) continue;
        if (is_file(c)) return c;
        tried.push_back(c);
    }
    return "";
}

struct module_entry_points {
    dyn_nad_init_fn init = nullptr;
    dyn_nad_forward_fn forward = nullptr;
    dyn_nad_reverse_fn reverse = nullptr;
    dyn_nad_close_fn close = nullptr;
};

std::string make_demo_dir(const std::string& given) {
    if (given.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/quelmarn-demo-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) return "";
        return buf.data();
    }
    // Creates the directory and any missing parents.
    for (size_t i = 1; i <= given.size(); ++i) {
        if (i < given.size() && given[i] != '/') continue;
        const std::string part = given.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return "";
    }
    struct stat st;
    return ::stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? given : "";
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

int run_demo(const std::string& dir_arg, const std::string& module_arg) {
    const std::string dir = make_demo_dir(dir_arg);
    if (dir.empty()) {
        report_error("cannot create the directory " +
                     (dir_arg.empty() ? std::string("for the demo") : dir_arg) + ": " +
                     std::strerror(errno));
        return 1;
    }
    const std::string grid_path = dir + "/NTV2_0.GSB";
    // Never overwrite a real grid with demo data.
    if (is_file(grid_path)) {
        const grid_report old = read_grid_report(grid_path, nullptr, nullptr);
        if (!old.overview_complete || old.overview.version != DEMO_VERSION) {
            report_error(grid_path + " exists and is no demo grid; give another directory");
            return 1;
        }
    }
    const ntv2_write::grid_file grid = demo_grid();
    if (!ntv2_write::to_file(grid, grid_path)) {
        report_error("cannot write " + grid_path + ": " + std::strerror(errno));
        return 1;
    }

    std::vector<std::string> tried;
    std::string module = locate_module(module_arg, tried);
    if (module.empty()) {
        std::string list;
        for (const std::string& t : tried) list += (list.empty() ? "" : ", ") + t;
        report_error("cannot find the module quelmarn" + std::string(".so") +
                     "; give --module PATH or set QUELMARN_MODULE (looked in: " + list + ")");
        return 1;
    }
    // dlopen searches the library path for a name without a slash; a host
    // that means a file names it by path.
    if (module.find('/') == std::string::npos) module = "./" + module;
    void* handle_lib = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_lib == nullptr) {
        report_error("cannot load the module: " + std::string(::dlerror()));
        return 1;
    }
    module_entry_points m;
    m.init = reinterpret_cast<dyn_nad_init_fn>(::dlsym(handle_lib, "dyn_nad_init"));
    m.forward = reinterpret_cast<dyn_nad_forward_fn>(::dlsym(handle_lib, "dyn_nad_forward"));
    m.reverse = reinterpret_cast<dyn_nad_reverse_fn>(::dlsym(handle_lib, "dyn_nad_reverse"));
    m.close = reinterpret_cast<dyn_nad_close_fn>(::dlsym(handle_lib, "dyn_nad_close"));
    if (!m.init || !m.forward || !m.reverse || !m.close) {
        report_error(module + " lacks the dyn_nad_init/forward/reverse/close entry points");
        ::dlclose(handle_lib);
        return 1;
    }

    ::setenv("ZERNDATUM", dir.c_str(), 1);
    void* handle = nullptr;
    if (m.init(&handle) != 1) {
        report_error("dyn_nad_init returned 0 with ZERNDATUM=" + dir + "; run: quelmarn check");
        ::dlclose(handle_lib);
        return 1;
    }

    // The same shifts through the tool's own linked-in engine, to show that
    // the two agree to the last bit.
    ntv2_grid* own = ntv2_load(grid_path.c_str(), "NAD27", "NAD83");

    int levels = 0;
    const grid_report rep = read_grid_report(grid_path, "NAD27", "NAD83");
    for (const subgrid_header& s : rep.subgrids) levels = std::max(levels, s.depth + 1);

    std::printf("quelmarn demo: DEMO DATA, a synthetic grid shaped like NAD27 -> NAD83 shifts; "
                "not for real use.\n");
    std::printf("Wrote %s: VERSION \"%s\", %zu sub-grids nested %d levels deep, %lld bytes.\n",
                grid_path.c_str(), DEMO_VERSION, grid.subgrids.size(), levels,
                static_cast<long long>(rep.file_size));
    std::printf("Loaded the module %s with dlopen; ZERNDATUM=%s; dyn_nad_init returned 1.\n\n",
                module.c_str(), dir.c_str());
    std::printf("%-13s %12s %11s    %12s %11s  %10s  %14s  %s\n", "place", "NAD27 lon", "lat",
                "NAD83 lon", "lat", "shift (m)", "round trip (m)", "sub-grid");

    bool agree = true;
    int converted = 0, total = 0;
    for (const place& p : PLACES) {
        ++total;
        double lon = p.lon, lat = p.lat;
        m.forward(handle, &lon, &lat);
        const bool moved = lon != p.lon || lat != p.lat;
        std::string sub = "-";
        if (own != nullptr) {
            const int k = ntv2_find_subgrid(own, p.lat * 3600.0, p.lon * -3600.0);
            if (k >= 0) {
                const char* nm = own->subgrids[k].sub_name;
                sub.assign(nm, strnlen(nm, 8));
            }
            double olon = p.lon, olat = p.lat;
            shift_host_point(own, SHIFT_FORWARD, &olon, &olat);
            agree = agree && std::memcmp(&olon, &lon, sizeof lon) == 0 &&
                    std::memcmp(&olat, &lat, sizeof lat) == 0;
        }
        if (!moved) {
            std::printf("%-13s %12.6f %11.6f    %-38s  %s\n", p.name, p.lon, p.lat,
                        "not converted: outside the grid", sub.c_str());
            continue;
        }
        ++converted;
        double back_lon = lon, back_lat = lat;
        m.reverse(handle, &back_lon, &back_lat);
        if (own != nullptr) {
            double olon = lon, olat = lat;
            shift_host_point(own, SHIFT_REVERSE, &olon, &olat);
            agree = agree && std::memcmp(&olon, &back_lon, sizeof olon) == 0 &&
                    std::memcmp(&olat, &back_lat, sizeof olat) == 0;
        }
        const double shift = shift_metres(p.lat, lat - p.lat, lon - p.lon);
        const double trip = shift_metres(p.lat, back_lat - p.lat, back_lon - p.lon);
        char trip_text[32];
        std::snprintf(trip_text, sizeof trip_text, trip == 0 ? "0 (exact)" : "%.1e", trip);
        std::printf("%-13s %12.6f %11.6f -> %12.6f %11.6f  %10.3f  %14s  %s\n", p.name, p.lon,
                    p.lat, lon, lat, shift, trip_text, sub.c_str());
    }
    m.close(handle);
    ::dlclose(handle_lib);
    ntv2_free(own);

    std::printf("\n%d of %d places converted; a place outside the grid is left unchanged by "
                "the module (the tool's forward writes it as \"*\").\n",
                converted, total);
    if (own == nullptr || !agree) {
        report_error("the tool's own engine and the module disagree on the demo points");
        return 1;
    }
    std::printf("The tool's linked-in engine gives the same coordinates, bit for bit.\n");
    std::string self = executable_dir() + "/quelmarn";
    if (!is_file(self)) self = "quelmarn";
    std::printf("Next: %s info %s\n      %s plot %s -o demo.svg\n"
                "      echo '%s %s' | ZERNDATUM=%s %s forward\n",
                self.c_str(), grid_path.c_str(), self.c_str(), grid_path.c_str(),
                fixed(PLACES[0].lon, 4).c_str(), fixed(PLACES[0].lat, 4).c_str(), dir.c_str(),
                self.c_str());
    return 0;
}

}  // namespace tool
