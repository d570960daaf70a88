// The module side by side with PROJ and with the engine's own limit, per
// point, in one run.
//
//   quelmarn_bench [--points N] [--work-dir DIR] [--no-probes]
//                  [--before MODULE.so [--before-label TEXT]] [benchmark flags]
//
// For each grid (BETA2007, CHENYX06, the downsampled Canadian grid, the
// generated national grid of 120 sub-grids), each workload (random, track,
// cell) and each direction, it times one point per iteration through
//   ours    the module's exported entry points (the built quelmarn.so, loaded
//           with dlopen, ZERNDATUM set to the grid's directory);
//   memory  the engine linked in with every node record of the file read into
//           memory at load (ntv2_load_in_memory): the same search and
//           interpolation with no read at all, the limit of the block cache;
//   PROJ    proj_trans on a "+proj=hgridshift" operation on the same file;
//   before  with --before, a build of the module from an earlier revision,
//           loaded as a module of its own;
// on the same points; reverse points are the forward results of the forward
// points (NAD83 points). Then a cold row per grid (the first reference, the
// first 1,000 random points, the release) and the load (the first reference,
// one point, the release) of each grid and of generated files of 10 to
// 100,000 sub-grids. Then it measures, each in a child process of its own:
// system calls per point (strace -c, both sides; the module's own file calls
// also from the platform layer's counts) and the heap a grid holds, with the
// default node budget and with none (the header tables alone). It ends with
// the tables.
#include "bench/figures.h"
#include "bench/proj_side.h"
#include "bench/threads.h"
#include "bench/workloads.h"
#include "ntv2/host_point.h"
#include "ntv2/internal.h"
#include "ntv2/owned.h"
#include "platform/platform.h"
#include "plugin/module_rules.h"
#include "testkit/io_counts.h"
#include "testkit/module_loader.h"
#include "testkit/temp_dir.h"

#include <benchmark/benchmark.h>
#include <proj.h>
#include <quelmarn/quelmarn.hpp>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::DEG_TO_RAD;
using bench::fmt;
using bench::heap_in_use;
using bench::point;
using bench::proj_points;
using bench::workload;

constexpr uint64_t SEED = 20260101;
// Random points of the cold row.
constexpr size_t COLD_POINTS = 1000;
const workload WORKLOADS[] = {workload::random, workload::track, workload::cell};

struct grid_points {
    std::vector<point> forward;  // NAD27 points
    std::vector<point> reverse;  // their forward results: NAD83 points
};

struct context {
    std::string exe;
    std::string work_dir;
    size_t points = 65536;
    std::vector<bench::prepared_grid> grids;
    std::vector<bench::prepared_grid> tiled;  // the load against sub-grids
    // points[grid][workload]
    std::vector<std::map<workload, grid_points>> sets;
    std::unique_ptr<dyn_nad::loaded_module> mod;
    std::unique_ptr<dyn_nad::loaded_module> before;  // with --before: an earlier build
    std::string before_path, before_label = "before";
    // The CPUs the threads run on, highest first (the first runs everything
    // else), and the same as taskset's list, for the probes.
    std::vector<int> cpus;
    std::string cpu_list;
    std::vector<bench::thread_grid> thread_grids;  // random points, per grid
    long long probe_budget = -1;                   // --budget of a threads probe
} ctx;

// Points of one workload for one grid; reverse points from the engine linked
// in, which shifts exactly as the module does.
grid_points points_for(const bench::prepared_grid& g, workload w, size_t n) {
    grid_points gp;
    gp.forward = bench::make_points(g.file, w, n, SEED);
    gp.reverse = gp.forward;
    const grid_ptr grid(ntv2_load(g.file.c_str(), SOURCE_DATUM, TARGET_DATUM));
    ntv2_context shift = {};
    for (point& p : gp.reverse) shift_host_point(grid.get(), &shift, SHIFT_FORWARD, &p.lon, &p.lat);
    return gp;
}

using bench::proj_op;

// ---- timed benchmarks -----------------------------------------------------

const std::vector<point>& points_of(int gi, workload w, bool forward) {
    return forward ? ctx.sets[gi][w].forward : ctx.sets[gi][w].reverse;
}

// Through the entry points of `m` (ours, or the earlier build).
void bm_module(benchmark::State& state, const dyn_nad_module* m, int gi, workload w, bool forward) {
    const std::vector<point>& pts = points_of(gi, w, forward);
    setenv(GRID_DIR_VARIABLE, ctx.grids[gi].dir.c_str(), 1);
    const dyn_nad::reference ref(*m);
    if (!ref.ok()) {
        state.SkipWithError("dyn_nad_init failed");
        return;
    }
    const dyn_nad_forward_fn shift = forward ? m->forward : m->reverse;
    size_t i = 0;
    const size_t n = pts.size();
    for (auto _ : state) {
        double lon = pts[i].lon, lat = pts[i].lat;
        shift(ref.handle(), &lon, &lat);
        benchmark::DoNotOptimize(lon);
        benchmark::DoNotOptimize(lat);
        if (++i == n) i = 0;
    }
}

// The engine linked in, every node in memory: the conversion of the entry
// points and the engine's shift, with no read.
void bm_memory(benchmark::State& state, int gi, workload w, bool forward) {
    const std::vector<point>& pts = points_of(gi, w, forward);
    const grid_ptr grid(
        ntv2_load_in_memory(ctx.grids[gi].file.c_str(), SOURCE_DATUM, TARGET_DATUM));
    if (grid == nullptr) {
        state.SkipWithError("ntv2_load_in_memory failed");
        return;
    }
    const shift_direction dir = forward ? SHIFT_FORWARD : SHIFT_REVERSE;
    size_t i = 0;
    const size_t n = pts.size();
    ntv2_context shift = {};
    for (auto _ : state) {
        double lon = pts[i].lon, lat = pts[i].lat;
        shift_host_point(grid.get(), &shift, dir, &lon, &lat);
        benchmark::DoNotOptimize(lon);
        benchmark::DoNotOptimize(lat);
        if (++i == n) i = 0;
    }
}

// The library on one thread: quelmarn_forward / quelmarn_reverse on arrays of
// bench::CHUNK points (fewer when the set has fewer: library_chunk), copied
// in from the set, a grid with the default budget and one context. One
// iteration is one chunk.
size_t library_chunk(int gi, workload w, bool forward) {
    return std::min(bench::CHUNK, points_of(gi, w, forward).size());
}

void bm_library(benchmark::State& state, int gi, workload w, bool forward) {
    const std::vector<point>& pts = points_of(gi, w, forward);
    const size_t m = library_chunk(gi, w, forward);
    if (m == 0) {
        state.SkipWithError("no points");
        return;
    }
    quelmarn_grid* opened = nullptr;
    if (quelmarn_grid_open(ctx.grids[gi].file.c_str(), SOURCE_DATUM, TARGET_DATUM, &opened) != 0) {
        state.SkipWithError("quelmarn_grid_open failed");
        return;
    }
    const quelmarn::grid_ptr grid(opened);
    const quelmarn::context_ptr c(quelmarn_context_new(grid.get()));
    std::vector<double> lon(bench::CHUNK), lat(bench::CHUNK);
    std::vector<unsigned char> status(bench::CHUNK);
    size_t i = 0;
    const size_t n = pts.size() / m * m;
    for (auto _ : state) {
        bench::convert_points(c.get(), forward, pts.data() + i, m, lon.data(), lat.data(),
                              status.data());
        i += m;
        if (i >= n) i = 0;
    }
}

void bm_proj(benchmark::State& state, int gi, workload w, bool forward) {
    const std::vector<point>& pts = points_of(gi, w, forward);
    proj_op op(ctx.grids[gi].file);
    if (op.p == nullptr) {
        state.SkipWithError("proj_create failed");
        return;
    }
    const std::vector<PJ_COORD> in = proj_points(pts, pts.size());
    const PJ_DIRECTION dir = forward ? PJ_FWD : PJ_INV;
    size_t i = 0;
    const size_t n = in.size();
    for (auto _ : state) {
        PJ_COORD c = proj_trans(op.p.get(), dir, in[i]);
        benchmark::DoNotOptimize(c);
        if (++i == n) i = 0;
    }
}

// Cold: the first reference, the first COLD_POINTS random points forward,
// the last close.
void bm_cold_module(benchmark::State& state, const dyn_nad_module* m, int gi) {
    const std::vector<point>& pts = points_of(gi, workload::random, true);
    const size_t n = std::min(COLD_POINTS, pts.size());
    setenv(GRID_DIR_VARIABLE, ctx.grids[gi].dir.c_str(), 1);
    for (auto _ : state) {
        const dyn_nad::reference ref(*m);
        if (!ref.ok()) {
            state.SkipWithError("dyn_nad_init failed");
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            double lon = pts[i].lon, lat = pts[i].lat;
            m->forward(ref.handle(), &lon, &lat);
            benchmark::DoNotOptimize(lat);
        }
    }
}

void bm_cold_memory(benchmark::State& state, int gi) {
    const std::vector<point>& pts = points_of(gi, workload::random, true);
    const size_t n = std::min(COLD_POINTS, pts.size());
    for (auto _ : state) {
        const grid_ptr grid(
            ntv2_load_in_memory(ctx.grids[gi].file.c_str(), SOURCE_DATUM, TARGET_DATUM));
        if (grid == nullptr) {
            state.SkipWithError("ntv2_load_in_memory failed");
            break;
        }
        ntv2_context shift = {};
        for (size_t i = 0; i < n; ++i) {
            double lon = pts[i].lon, lat = pts[i].lat;
            shift_host_point(grid.get(), &shift, SHIFT_FORWARD, &lon, &lat);
            benchmark::DoNotOptimize(lat);
        }
    }
}

void bm_cold_proj(benchmark::State& state, int gi) {
    const std::vector<PJ_COORD> in =
        proj_points(points_of(gi, workload::random, true), COLD_POINTS);
    const proj_context_ptr pc = bench::new_proj_context();
    for (auto _ : state) {
        const pj_ptr p = bench::new_proj_shift(pc.get(), ctx.grids[gi].file);
        if (p == nullptr) {
            state.SkipWithError("proj_create failed");
            break;
        }
        for (const PJ_COORD& c : in) {
            PJ_COORD d = proj_trans(p.get(), PJ_FWD, c);
            benchmark::DoNotOptimize(d);
        }
    }
}

// Load: a first reference, one forward point `p0`, the last close.
void bm_load_module(benchmark::State& state, const dyn_nad_module* m, const bench::prepared_grid* g,
                    point p0) {
    setenv(GRID_DIR_VARIABLE, g->dir.c_str(), 1);
    for (auto _ : state) {
        const dyn_nad::reference ref(*m);
        if (!ref.ok()) {
            state.SkipWithError("dyn_nad_init failed");
            break;
        }
        double lon = p0.lon, lat = p0.lat;
        m->forward(ref.handle(), &lon, &lat);
        benchmark::DoNotOptimize(lat);
    }
}

// Load: a new operation on the file, one forward point, its release.
void bm_load_proj(benchmark::State& state, const bench::prepared_grid* g, point p0) {
    const proj_context_ptr pc = bench::new_proj_context();
    for (auto _ : state) {
        const pj_ptr p = bench::new_proj_shift(pc.get(), g->file);
        if (p == nullptr) {
            state.SkipWithError("proj_create failed");
            break;
        }
        PJ_COORD c =
            proj_trans(p.get(), PJ_FWD, proj_coord(p0.lon * DEG_TO_RAD, p0.lat * DEG_TO_RAD, 0, 0));
        benchmark::DoNotOptimize(c);
    }
}

// ---- collecting the results ---------------------------------------------------

// Per benchmark name ("fwd/CHENYX06/track/ours"), nanoseconds per iteration,
// the least of its repetitions.
std::map<std::string, double> timings;

struct collector : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            double t = r.GetAdjustedRealTime();  // in r.time_unit
            switch (r.time_unit) {
            case benchmark::kSecond: t *= 1e9; break;
            case benchmark::kMillisecond: t *= 1e6; break;
            case benchmark::kMicrosecond: t *= 1e3; break;
            default: break;
            }
            // Named without the suffix that manual timing adds.
            std::string name = r.benchmark_name();
            const std::string manual = "/manual_time";
            if (name.size() > manual.size() &&
                name.compare(name.size() - manual.size(), manual.size(), manual) == 0)
                name.resize(name.size() - manual.size());
            // The least of the repetitions: other work on the machine only
            // ever adds time.
            auto it = timings.find(name);
            if (it == timings.end() || t < it->second) timings[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// ---- probes in child processes -----------------------------------------------

// Runs `command` and returns its standard output.
struct pipe_closer {
    void operator()(std::FILE* f) const noexcept { pclose(f); }
};
using pipe_ptr = std::unique_ptr<std::FILE, pipe_closer>;

std::string capture(const std::string& command) {
    std::string out;
    if (const pipe_ptr f{popen(command.c_str(), "r")}) {
        char buf[512];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, got);
    }
    return out;
}

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The probe process's command line; `env` (e.g. "QUELMARN_CACHE_MIB=0 ")
// goes before it.
std::string probe_command(const std::string& what, const std::string& impl, int gi, workload w,
                          bool forward, size_t n, const std::string& env = "") {
    std::ostringstream c;
    c << env << "'" << ctx.exe << "' --probe " << what << " " << impl << " " << gi << " "
      << bench::workload_name(w) << " " << (forward ? "fwd" : "rev") << " " << n << " --work-dir '"
      << ctx.work_dir << "' --points " << ctx.points << " --cpus " << ctx.cpu_list;
    return c.str();
}

// Total system calls of a probe process, from strace's summary.
double strace_calls(const std::string& command) {
    const std::string log = ctx.work_dir + "/strace.log";
    const std::string full = "strace -f -c -o '" + log + "' " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) return -1;
    std::ifstream f(log);
    std::string line;
    double total = -1;
    while (std::getline(f, line)) {
        if (line.find(" total") == std::string::npos) continue;
        std::istringstream s(line);
        std::string pct, secs, usecs, calls;
        s >> pct >> secs >> usecs >> calls;
        total = std::atof(calls.c_str());
    }
    return total;
}

// System calls per point of one side: the calls of a run over all points less
// those of a run over none, over the number of points.
double syscalls_per_point(const std::string& impl, int gi, workload w, bool forward) {
    const size_t n = ctx.sets[gi][w].forward.size();
    const double with = strace_calls(probe_command("calls", impl, gi, w, forward, n));
    const double without = strace_calls(probe_command("calls", impl, gi, w, forward, 0));
    if (with < 0 || without < 0 || n == 0) return NAN;
    return (with - without) / static_cast<double>(n);
}

// The module's file reads per point from the counts of the platform layer's
// calls (testkit/io_counts.h), in this process, with the engine linked in.
double file_reads_per_point(int gi, workload w, bool forward) {
    const std::vector<point>& pts = forward ? ctx.sets[gi][w].forward : ctx.sets[gi][w].reverse;
    const grid_ptr grid(ntv2_load(ctx.grids[gi].file.c_str(), SOURCE_DATUM, TARGET_DATUM));
    if (grid == nullptr || pts.empty()) return NAN;
    ntv2_context shift = {};
    const fixture::io_delta io;
    for (point p : pts)
        shift_host_point(grid.get(), &shift, forward ? SHIFT_FORWARD : SHIFT_REVERSE, &p.lon,
                         &p.lat);
    return static_cast<double>(io.reads()) / static_cast<double>(pts.size());
}

long status_kib(const char* key);

// "peak-RSS-growth-KiB heap-growth-KiB"
void print_memory(long hwm_base, size_t heap_before) {
    const size_t heap = heap_in_use();
    std::printf("%ld %.1f\n", status_kib("VmHWM:") - hwm_base,
                heap > heap_before ? static_cast<double>(heap - heap_before) / 1024.0 : 0.0);
}

long status_kib(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, len, key) == 0) return std::atol(line.c_str() + len + 1);
    return -1;
}

// The probe process: runs `n` points of one workload through one side once.
// "calls": nothing else (strace counts). "memory": prints the growth of the
// peak resident set, in KiB, from before the grid is opened to after all
// points of every workload, both directions, have been shifted.
int run_probe(const std::string& what, const std::string& impl, int gi, workload w, bool forward,
              size_t n) {
    const bench::prepared_grid& g = ctx.grids[gi];
    std::vector<point> pts;
    std::vector<point> all;
    if (what == "calls") {
        grid_points gp = points_for(g, w, ctx.points);
        pts = forward ? gp.forward : gp.reverse;
        if (n < pts.size()) pts.resize(n);
    } else {
        for (workload v : WORKLOADS) {
            grid_points gp = points_for(g, v, ctx.points);
            all.insert(all.end(), gp.forward.begin(), gp.forward.end());
        }
    }
    std::vector<PJ_COORD> in;
    for (const point& p : (what == "calls" ? pts : all))
        in.push_back(proj_coord(p.lon * DEG_TO_RAD, p.lat * DEG_TO_RAD, 0, 0));

    // Peak resident set reset to the present one (Linux 4.0 and later).
    long base = -1;
    if (what == "memory") {
        if (const file_ptr f{std::fopen("/proc/self/clear_refs", "w")}) std::fputs("5", f.get());
        base = status_kib("VmHWM:");
    }
    const size_t heap_before = heap_in_use();
    double sink = 0;
    if (impl == "ours") {
        setenv(GRID_DIR_VARIABLE, g.dir.c_str(), 1);
        const dyn_nad::reference ref(*ctx.mod);
        if (!ref.ok()) return 1;
        if (what == "calls") {
            for (const point& p : pts) {
                double lon = p.lon, lat = p.lat;
                (forward ? ctx.mod->forward : ctx.mod->reverse)(ref.handle(), &lon, &lat);
                sink += lat;
            }
        } else {
            for (const point& p : all) {
                double lon = p.lon, lat = p.lat;
                ctx.mod->forward(ref.handle(), &lon, &lat);
                ctx.mod->reverse(ref.handle(), &lon, &lat);
                sink += lat;
            }
        }
        if (what == "memory") print_memory(base, heap_before);
    } else {
        const proj_op op(g.file);
        if (op.p == nullptr) return 1;
        for (const PJ_COORD& c : in) {
            if (what == "calls") {
                sink += proj_trans(op.p.get(), forward ? PJ_FWD : PJ_INV, c).lp.phi;
            } else {
                PJ_COORD d = proj_trans(op.p.get(), PJ_FWD, c);
                sink += proj_trans(op.p.get(), PJ_INV, d).lp.phi;
            }
        }
        if (what == "memory") print_memory(base, heap_before);
    }
    benchmark::DoNotOptimize(sink);
    return 0;
}

// ---- the tables ---------------------------------------------------------------

double timing(const std::string& name) {
    auto it = timings.find(name);
    return it == timings.end() ? NAN : it->second;
}

bool have_before() { return ctx.before != nullptr; }

void print_point_table(bool strace) {
    std::printf(
        "\nquelmarn (module via dlopen) vs the in-memory reference vs PROJ %s "
        "proj_trans%s, ns per point, %zu points per workload, least of the "
        "repetitions\n",
        proj_info().release, have_before() ? (" vs " + ctx.before_label).c_str() : "", ctx.points);
    std::printf(
        "lib = the library on one thread (quelmarn_forward / quelmarn_reverse on arrays of "
        "%zu, one context); speedup = PROJ/ours; lib/ours = lib/ours (below 1: the "
        "library faster); /mem = ours/in-memory; /before = ours/before; calls = system "
        "calls per point (strace -c, forward rows)%s; reads = the module's file reads per "
        "point\n\n",
        bench::CHUNK, strace ? "" : " [strace absent: n/a]");
    std::printf("%-12s %-7s %-4s %9s %9s %9s %9s %9s %8s %8s %7s %8s %10s %10s %10s\n", "grid",
                "points", "dir", "ours", "lib", "memory", "PROJ", "before", "speedup", "lib/ours",
                "/mem", "/before", "ours calls", "PROJ calls", "ours reads");
    for (size_t gi = 0; gi < ctx.grids.size(); ++gi) {
        const std::string& gname = ctx.grids[gi].name;
        for (workload w : WORKLOADS) {
            for (bool forward : {true, false}) {
                const std::string d = forward ? "fwd" : "rev";
                const std::string base = d + "/" + gname + "/" + bench::workload_name(w);
                const double ours = timing(base + "/ours");
                const double lib =
                    timing(base + "/lib") /
                    static_cast<double>(library_chunk(static_cast<int>(gi), w, forward));
                const double mem = timing(base + "/memory");
                const double proj = timing(base + "/proj");
                const double before = timing(base + "/before");
                double oc = NAN, pc = NAN;
                if (strace && forward) {  // reverse: the platform counts only
                    oc = syscalls_per_point("ours", static_cast<int>(gi), w, forward);
                    pc = syscalls_per_point("proj", static_cast<int>(gi), w, forward);
                }
                const double reads = file_reads_per_point(static_cast<int>(gi), w, forward);
                std::printf("%-12s %-7s %-4s %9s %9s %9s %9s %9s %8s %8s %7s %8s %10s %10s %10s\n",
                            gname.c_str(), bench::workload_name(w), d.c_str(),
                            fmt("%.1f", ours).c_str(), fmt("%.1f", lib).c_str(),
                            fmt("%.1f", mem).c_str(), fmt("%.1f", proj).c_str(),
                            fmt("%.1f", before).c_str(), fmt("%.2fx", proj / ours).c_str(),
                            fmt("%.2f", lib / ours).c_str(), fmt("%.2f", ours / mem).c_str(),
                            fmt("%.2f", ours / before).c_str(), fmt("%.4f", oc).c_str(),
                            fmt("%.4f", pc).c_str(), fmt("%.4f", reads).c_str());
            }
        }
    }
}

void print_cold_table() {
    std::printf(
        "\ncold: the first reference (PROJ: proj_create), the first %zu random points "
        "forward, the release; us\n\n",
        COLD_POINTS);
    std::printf("%-12s %-7s %9s %9s %9s %9s %8s %7s %8s\n", "grid", "points", "ours", "memory",
                "PROJ", "before", "speedup", "/mem", "/before");
    for (const bench::prepared_grid& g : ctx.grids) {
        const double ours = timing("cold/" + g.name + "/ours") / 1e3;
        const double mem = timing("cold/" + g.name + "/memory") / 1e3;
        const double proj = timing("cold/" + g.name + "/proj") / 1e3;
        const double before = timing("cold/" + g.name + "/before") / 1e3;
        std::printf("%-12s %-7s %9s %9s %9s %9s %8s %7s %8s\n", g.name.c_str(), "cold",
                    fmt("%.1f", ours).c_str(), fmt("%.1f", mem).c_str(), fmt("%.1f", proj).c_str(),
                    fmt("%.1f", before).c_str(), fmt("%.2fx", proj / ours).c_str(),
                    fmt("%.2f", ours / mem).c_str(), fmt("%.2f", ours / before).c_str());
    }
}

// "RSS-growth-KiB heap-KiB" of one side's memory probe.
std::pair<double, double> memory_of(const char* side, int gi, const std::string& env = "") {
    double rss = NAN, heap = NAN;
    const std::string out =
        capture(probe_command("memory", side, gi, workload::random, true, 0, env));
    std::sscanf(out.c_str(), "%lf %lf", &rss, &heap);
    return {rss, heap};
}

void print_load_and_memory_table(bool probes) {
    const double budget_kib = static_cast<double>(NTV2_NODE_BUDGET_DEFAULT) / 1024.0;
    std::printf(
        "\nload: the first reference (PROJ: proj_create), one point, the release, us; "
        "heap: KiB of C heap held while the grid is open, after every workload was "
        "shifted both ways; tables: the same with no node budget "
        "(%s=0): the header tables; nodes = heap - tables, against the budget of "
        "%.0f KiB; RSS: growth of the peak resident set, KiB\n\n",
        CACHE_BUDGET_VARIABLE, budget_kib);
    std::printf("%-12s %6s %9s %9s %9s %9s %7s %9s %9s %9s %6s %9s %8s %8s\n", "grid", "subs",
                "bytes", "load ours", "load PROJ", "before", "speedup", "heap ours", "tables",
                "nodes", "within", "heap PROJ", "RSS ours", "RSS PROJ");
    for (size_t gi = 0; gi < ctx.grids.size(); ++gi) {
        const bench::prepared_grid& g = ctx.grids[gi];
        const double lo = timing("load/" + g.name + "/ours") / 1e3;
        const double lp = timing("load/" + g.name + "/proj") / 1e3;
        const double lb = timing("load/" + g.name + "/before") / 1e3;
        std::pair<double, double> ours = {NAN, NAN}, tables = {NAN, NAN}, proj = {NAN, NAN};
        if (probes) {
            const int i = static_cast<int>(gi);
            ours = memory_of("ours", i);
            tables = memory_of("ours", i, std::string(CACHE_BUDGET_VARIABLE) + "=0 ");
            proj = memory_of("proj", i);
        }
        const double nodes = ours.second - tables.second;
        std::printf("%-12s %6d %9lld %9s %9s %9s %7s %9s %9s %9s %6s %9s %8s %8s\n", g.name.c_str(),
                    g.num_file, static_cast<long long>(g.bytes), fmt("%.1f", lo).c_str(),
                    fmt("%.1f", lp).c_str(), fmt("%.1f", lb).c_str(), fmt("%.2fx", lp / lo).c_str(),
                    fmt("%.1f", ours.second).c_str(), fmt("%.1f", tables.second).c_str(),
                    fmt("%.1f", nodes).c_str(),
                    std::isfinite(nodes) ? (nodes <= budget_kib ? "yes" : "NO") : "n/a",
                    fmt("%.1f", proj.second).c_str(), fmt("%.0f", ours.first).c_str(),
                    fmt("%.0f", proj.first).c_str());
    }
}

void print_subgrid_load_table() {
    std::printf(
        "\nload against the number of sub-grids (generated files of 6' tiles, 2 x 2 "
        "nodes each, all at the top level): the first reference (PROJ: "
        "proj_create), one point, the release, us\n\n");
    std::printf("%-12s %7s %9s %10s %10s %10s %8s %8s\n", "grid", "subs", "bytes", "ours", "PROJ",
                "before", "speedup", "/before");
    for (const bench::prepared_grid& g : ctx.tiled) {
        const double lo = timing("load/" + g.name + "/ours") / 1e3;
        const double lp = timing("load/" + g.name + "/proj") / 1e3;
        const double lb = timing("load/" + g.name + "/before") / 1e3;
        std::printf("%-12s %7d %9lld %10s %10s %10s %8s %8s\n", g.name.c_str(), g.num_file,
                    static_cast<long long>(g.bytes), fmt("%.1f", lo).c_str(),
                    fmt("%.1f", lp).c_str(), fmt("%.1f", lb).c_str(), fmt("%.2fx", lp / lo).c_str(),
                    fmt("%.3f", lo / lb).c_str());
    }
}

// The heap of one design with `threads` threads (bench::threads_heap_kib), in
// a child process; NaN without probes or when it fails.
double threads_probe(bool probes, bench::design d, int gi, int threads, long long budget) {
    if (!probes) return NAN;
    double kib = NAN;
    const std::string out =
        capture(probe_command("threads", bench::design_name(d), gi, workload::random, true,
                              static_cast<size_t>(threads)) +
                " --budget " + std::to_string(budget));
    std::sscanf(out.c_str(), "%lf", &kib);
    return kib;
}

void print_tables(bool probes) {
    print_point_table(probes && have_strace());
    print_cold_table();
    print_load_and_memory_table(probes);
    print_subgrid_load_table();
    bench::print_thread_tables(ctx.thread_grids, ctx.points, static_cast<int>(ctx.cpus.size()),
                               timing,
                               [probes](bench::design d, int gi, int threads, long long budget) {
                                   return threads_probe(probes, d, gi, threads, budget);
                               });
}

workload workload_of(const std::string& s) {
    for (workload w : {workload::random, workload::track, workload::cell, workload::edges})
        if (s == bench::workload_name(w)) return w;
    return workload::random;
}

// Registers the timed benchmarks of every side.
void register_benchmarks() {
    const dyn_nad_module* ours = ctx.mod.get();
    const dyn_nad_module* before = ctx.before.get();
    auto sides = [&](const std::string& base, auto&& module_bm, auto&& memory_bm, auto&& proj_bm) {
        module_bm((base + "/ours").c_str(), ours);
        if (memory_bm) memory_bm((base + "/memory").c_str());
        proj_bm((base + "/proj").c_str());
        if (before) module_bm((base + "/before").c_str(), before);
    };
    for (size_t gi = 0; gi < ctx.grids.size(); ++gi) {
        const int i = static_cast<int>(gi);
        const bench::prepared_grid* g = &ctx.grids[gi];
        for (workload w : WORKLOADS) {
            for (bool forward : {true, false}) {
                sides(
                    std::string(forward ? "fwd/" : "rev/") + g->name + "/" +
                        bench::workload_name(w),
                    [&](const char* n, const dyn_nad_module* m) {
                        benchmark::RegisterBenchmark(n, bm_module, m, i, w, forward);
                    },
                    std::function<void(const char*)>([&](const char* n) {
                        benchmark::RegisterBenchmark(n, bm_memory, i, w, forward);
                    }),
                    [&](const char* n) {
                        benchmark::RegisterBenchmark(n, bm_proj, i, w, forward);
                    });
                benchmark::RegisterBenchmark((std::string(forward ? "fwd/" : "rev/") + g->name +
                                              "/" + bench::workload_name(w) + "/lib")
                                                 .c_str(),
                                             bm_library, i, w, forward);
            }
        }
        sides(
            "cold/" + g->name,
            [&](const char* n, const dyn_nad_module* m) {
                benchmark::RegisterBenchmark(n, bm_cold_module, m, i)
                    ->Unit(benchmark::kMicrosecond);
            },
            std::function<void(const char*)>([&](const char* n) {
                benchmark::RegisterBenchmark(n, bm_cold_memory, i)->Unit(benchmark::kMicrosecond);
            }),
            [&](const char* n) {
                benchmark::RegisterBenchmark(n, bm_cold_proj, i)->Unit(benchmark::kMicrosecond);
            });
    }
    // The load of each grid, and of the generated files of many sub-grids,
    // with a point of the cell workload or the middle of the first tile.
    std::vector<std::pair<const bench::prepared_grid*, point>> loads;
    for (size_t gi = 0; gi < ctx.grids.size(); ++gi)
        loads.push_back({&ctx.grids[gi], ctx.sets[gi][workload::cell].forward[0]});
    for (const bench::prepared_grid& g : ctx.tiled) loads.push_back({&g, {-50.05, 40.05}});
    for (const auto& l : loads) {
        const bench::prepared_grid* g = l.first;
        const point p0 = l.second;
        sides(
            "load/" + g->name,
            [&](const char* n, const dyn_nad_module* m) {
                benchmark::RegisterBenchmark(n, bm_load_module, m, g, p0)
                    ->Unit(benchmark::kMicrosecond);
            },
            std::function<void(const char*)>(),
            [&](const char* n) {
                benchmark::RegisterBenchmark(n, bm_load_proj, g, p0)->Unit(benchmark::kMicrosecond);
            });
    }
}

// Restricts the process to the CPUs of `list` ("3,5,7").
bool set_cpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream s(list);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty()) CPU_SET(std::atoi(item.c_str()), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Grid `gi` for the threads: its random points, and every workload's
// forward points for the memory probes.
bench::thread_grid thread_grid_of(int gi) {
    bench::thread_grid tg;
    tg.name = ctx.grids[gi].name;
    tg.file = ctx.grids[gi].file;
    tg.forward = &ctx.sets[gi][workload::random].forward;
    tg.reverse = &ctx.sets[gi][workload::random].reverse;
    for (workload w : WORKLOADS)
        tg.all.insert(tg.all.end(), ctx.sets[gi][w].forward.begin(), ctx.sets[gi][w].forward.end());
    return tg;
}

// The threads probe: prints the heap, in KiB, of `threads` threads of
// design `name` on grid `gi` (bench::threads_heap_kib, --budget).
int run_threads_probe(const std::string& name, int gi, int threads) {
    bench::design d = bench::design::shared;
    for (bench::design e :
         {bench::design::shared, bench::design::own, bench::design::image, bench::design::proj})
        if (name == bench::design_name(e)) d = e;
    ctx.sets.resize(ctx.grids.size());
    for (workload w : WORKLOADS) ctx.sets[gi][w] = points_for(ctx.grids[gi], w, ctx.points);
    const bench::thread_grid tg = thread_grid_of(gi);
    const double kib = bench::threads_heap_kib(d, tg, threads, ctx.cpus, ctx.probe_budget);
    std::printf("%.1f\n", kib);
    return std::isfinite(kib) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Our own options first; the rest goes to Google Benchmark.
    std::vector<char*> rest = {argv[0]};
    bool probes = true;
    std::vector<std::string> probe;
    std::string cpus;  // --cpus: a probe's CPUs, comma-separated
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--points" && i + 1 < argc) {
            ctx.points = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--work-dir" && i + 1 < argc) {
            ctx.work_dir = argv[++i];
        } else if (a == "--no-probes") {
            probes = false;
        } else if (a == "--probe" && i + 6 < argc) {
            for (int k = 0; k < 6; ++k) probe.push_back(argv[++i]);
        } else if (a == "--before" && i + 1 < argc) {
            ctx.before_path = argv[++i];
        } else if (a == "--before-label" && i + 1 < argc) {
            ctx.before_label = argv[++i];
        } else if (a == "--cpus" && i + 1 < argc) {
            cpus = argv[++i];
        } else if (a == "--budget" && i + 1 < argc) {
            ctx.probe_budget = std::strtoll(argv[++i], nullptr, 10);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (!cpus.empty() && !set_cpus(cpus)) {
        std::fprintf(stderr, "cannot run on CPUs %s\n", cpus.c_str());
        return 1;
    }
    // The threads run on the CPUs allowed (taskset's), one each; the first
    // of them, the highest, runs everything else.
    ctx.cpus = bench::allowed_cpus();
    for (int c : ctx.cpus) ctx.cpu_list += (ctx.cpu_list.empty() ? "" : ",") + std::to_string(c);
    if (!ctx.cpus.empty()) bench::pin_to(ctx.cpus[0]);

    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ctx.exe = len > 0 ? std::string(self, static_cast<size_t>(len)) : argv[0];

    std::unique_ptr<fixture::temp_dir> own;
    if (ctx.work_dir.empty()) {
        own = std::make_unique<fixture::temp_dir>();
        ctx.work_dir = own->path;
    }
    ctx.grids = bench::prepare_grids(ctx.work_dir);
    std::string error;
    ctx.mod = fixture::load_module(QUELMARN_MODULE_PATH, error);
    if (ctx.mod == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    if (!probe.empty()) {
        const int gi = std::atoi(probe[2].c_str());
        if (gi < 0 || gi >= static_cast<int>(ctx.grids.size())) return 1;
        if (probe[0] == "threads")
            return run_threads_probe(probe[1], gi, std::atoi(probe[5].c_str()));
        return run_probe(probe[0], probe[1], gi, workload_of(probe[3]), probe[4] == "fwd",
                         std::strtoul(probe[5].c_str(), nullptr, 10));
    }

    if (!ctx.before_path.empty() &&
        (ctx.before = fixture::load_module(ctx.before_path.c_str(), error)) == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (ctx.grids.empty()) {
        std::fprintf(stderr, "no grid found\n");
        return 1;
    }
    ctx.tiled = bench::prepare_tiled_grids(ctx.work_dir);
    ctx.sets.resize(ctx.grids.size());
    for (size_t gi = 0; gi < ctx.grids.size(); ++gi)
        for (workload w : WORKLOADS) ctx.sets[gi][w] = points_for(ctx.grids[gi], w, ctx.points);
    for (size_t gi = 0; gi < ctx.grids.size(); ++gi)
        ctx.thread_grids.push_back(thread_grid_of(static_cast<int>(gi)));

    register_benchmarks();
    bench::register_thread_benchmarks(ctx.thread_grids, ctx.cpus);
    int bargc = static_cast<int>(rest.size());
    benchmark::Initialize(&bargc, rest.data());
    collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_tables(probes);
    benchmark::Shutdown();
    return 0;
}
