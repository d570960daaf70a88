// Bit-for-bit comparison of two builds of the module.
//
//   bench_exactness REFERENCE.so CANDIDATE.so [WORK_DIR]
//
// Runs the same long, deterministic sequences of points through both modules
// (every benchmark grid, copies of them cut short, every workload and the
// edge points, forward, reverse, reverse of forward results, and the two
// interleaved) and compares every result byte for byte, the points left
// unchanged by a failure included. Exits 0 when all agree, 1 otherwise.
#include "bench/workloads.h"
#include "plugin/module_rules.h"
#include "testkit/module_loader.h"
#include "testkit/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::point;

struct pair_of_modules {
    std::unique_ptr<dyn_nad::loaded_module> ref_owner, cand_owner;
    const dyn_nad_module& ref() const { return *ref_owner; }
    const dyn_nad_module& cand() const { return *cand_owner; }
};

// One direction per point: 'f' forward, 'r' reverse.
struct step {
    point p;
    char dir;
};

uint64_t differences = 0, compared = 0;

void run_sequence(const pair_of_modules& m, const std::string& label,
                  const std::vector<step>& steps) {
    uint64_t bad = 0;
    for (const step& s : steps) {
        point a = s.p, b = s.p;
        if (s.dir == 'f') {
            m.ref().forward(nullptr, &a.lon, &a.lat);
            m.cand().forward(nullptr, &b.lon, &b.lat);
        } else {
            m.ref().reverse(nullptr, &a.lon, &a.lat);
            m.cand().reverse(nullptr, &b.lon, &b.lat);
        }
        ++compared;
        if (std::memcmp(&a, &b, sizeof a) != 0) {
            if (bad < 3)
                std::printf("  DIFF %s %c (%.17g, %.17g): ref (%.17g, %.17g) new (%.17g, %.17g)\n",
                            label.c_str(), s.dir, s.p.lon, s.p.lat, a.lon, a.lat, b.lon, b.lat);
            ++bad;
        }
    }
    differences += bad;
    std::printf("  %-40s %8zu points  %s\n", label.c_str(), steps.size(),
                bad == 0 ? "identical" : "DIFFERENT");
}

// Points come from `points_file` (the whole grid when `dir` holds a copy cut
// short).
void check_grid(const pair_of_modules& m, const std::string& name, const std::string& dir,
                const std::string& points_file) {
    setenv(GRID_DIR_VARIABLE, dir.c_str(), 1);
    const dyn_nad::reference ref(m.ref()), cand(m.cand());
    std::printf("%s: init ref %d new %d\n", name.c_str(), ref.ok(), cand.ok());
    if (ref.ok() != cand.ok()) ++differences;

    struct sized {
        bench::workload w;
        size_t n;
    };
    const sized runs[] = {{bench::workload::random, 20000},
                          {bench::workload::track, 100000},
                          {bench::workload::cell, 2000},
                          {bench::workload::edges, 0}};
    for (const sized& sp : runs) {
        const std::vector<point> pts = bench::make_points(points_file, sp.w, sp.n, 20260101);
        if (pts.empty()) continue;
        const std::string w = bench::workload_name(sp.w);
        std::vector<step> fwd, rev, rev_of_fwd, mixed;
        for (const point& p : pts) {
            fwd.push_back({p, 'f'});
            rev.push_back({p, 'r'});
            point q = p;
            m.ref().forward(nullptr, &q.lon, &q.lat);
            rev_of_fwd.push_back({q, 'r'});
            mixed.push_back({p, 'f'});
            mixed.push_back({q, 'r'});
        }
        run_sequence(m, name + " " + w + " forward", fwd);
        run_sequence(m, name + " " + w + " reverse", rev);
        run_sequence(m, name + " " + w + " reverse of forward", rev_of_fwd);
        run_sequence(m, name + " " + w + " interleaved", mixed);
    }
}

// A copy of `from` cut to `size` bytes, as NTV2_0.GSB in `dir`.
void write_cut(const std::string& from, const std::string& dir, int64_t size) {
    std::vector<unsigned char> bytes = fixture::read_file(from);
    if (size < static_cast<int64_t>(bytes.size())) bytes.resize(static_cast<size_t>(size));
    fixture::write_file(dir + GRID_PATH_SUFFIX, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s REFERENCE.so CANDIDATE.so [WORK_DIR]\n", argv[0]);
        return 2;
    }
    pair_of_modules m;
    std::string error;
    m.ref_owner = fixture::load_module(argv[1], error);
    if (m.ref_owner != nullptr) m.cand_owner = fixture::load_module(argv[2], error);
    if (m.cand_owner == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    fixture::temp_dir own;
    const std::string work = argc > 3 ? argv[3] : own.path;
    const std::vector<bench::prepared_grid> grids = bench::prepare_grids(work);
    for (const bench::prepared_grid& g : grids) check_grid(m, g.name, g.dir, g.file);

    // Files cut short inside the node records of their last sub-grid (and one
    // in the middle of its only sub-grid): the reads that reach past the end
    // must fail in both builds, and only those.
    for (const bench::prepared_grid& g : grids) {
        const int64_t cuts[] = {g.bytes / 2 + 7, g.bytes - 16 * 40 - 5, g.bytes - 16 * 3};
        int k = 0;
        for (int64_t cut : cuts) {
            const std::string dir = work + "/" + g.name + "-cut" + std::to_string(k++);
            ::mkdir(dir.c_str(), 0700);
            write_cut(g.file, dir, cut);
            check_grid(m, g.name + "-cut" + std::to_string(cut), dir, g.file);
        }
    }
    std::printf("\n%llu results compared, %llu different\n",
                static_cast<unsigned long long>(compared),
                static_cast<unsigned long long>(differences));
    return differences == 0 && compared > 0 ? 0 : 1;
}
