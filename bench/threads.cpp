/*
 * Measures how grid shifts scale over threads, and what grids and contexts cost in heap, for
 * several ways of sharing the node memory and for PROJ. A team runs one job per round on a fixed
 * set of threads, the caller being member 0; each thread first equips a lane of its own, and later
 * rounds convert through it. Registration and the table printer are tied by the benchmark names,
 * which both build by the same pattern. Grids and input bytes must outlive the contexts reading
 * them, so declaration order matters throughout.
 */
#include "bench/threads.h"

#include "bench/figures.h"
#include "bench/proj_side.h"
#include "ntv2/host_point.h"
#include "testkit/temp_dir.h"

#include <benchmark/benchmark.h>
#include <proj.h>
#include <quelmarn/quelmarn.hpp>

#include <pthread.h>
#include <sched.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace bench {

namespace {

// Tells an x86 CPU that this is a spin loop; on other processors it is empty and the loop just
// looks again.
void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins while `done` is false; past a while, gives the CPU up between looks
// (threads that share a CPU then still get on).
template <class Done>
void wait_for(Done done) {
    // The condition is looked at before the first pause, so a wait that is already over costs one
    // look. The first 16,384 failed looks pause, which keeps the wake-up short inside timed
    // rounds; later ones yield.
    for (unsigned spins = 0; !done(); ++spins) {
        if (spins < (1u << 14))
            cpu_relax();
        else
            std::this_thread::yield();
    }
}

// The steady clock cannot jump when the system time is set. A double holds whole nanoseconds
// exactly up to 2^53, about 104 days of clock reading; beyond that differences round to a few
// nanoseconds.
double now_ns() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// These words become part of the benchmark names, and print_thread_tables looks the timings up by
// them.
const char* design_name(design d) {
    switch (d) {
    case design::shared: return "shared";
    case design::own: return "own";
    case design::image: return "image";
    case design::proj: return "proj";
    }
    // Reached only by a value that no case names.
    return "?";
}

// Lists the CPUs the process may run on, highest number first: a mask of CPUs 0 to 3 gives {3, 2,
// 1, 0}. An empty list means the mask could not be read, and a team given it pins no thread.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Moves only the calling thread. The team ignores the result, so a refused pin leaves that thread
// where the scheduler puts it.
bool pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Converts the points in chunks through the caller's buffers, which must hold min(CHUNK, n) values
// each. Every chunk overwrites the one before, so only the count survives, and `pts` stays
// unchanged for the next round. `status` may be null, as the context benchmarks pass it.
size_t convert_points(quelmarn_context* ctx, bool forward, const point* pts, size_t n, double* lon,
                      double* lat, unsigned char* status) {
    size_t converted = 0;
    for (size_t i = 0; i < n; i += CHUNK) {
        // The last chunk takes the rest: n = 2 * CHUNK + 5 gives CHUNK, CHUNK and 5. Since i < n
        // here, m is at least 1 and m - 1 below is a valid index.
        const size_t m = std::min(CHUNK, n - i);
        for (size_t j = 0; j < m; ++j) {
            lon[j] = pts[i + j].lon;
            lat[j] = pts[i + j].lat;
        }
        converted += forward ? quelmarn_forward(ctx, m, lon, lat, status)
                             : quelmarn_reverse(ctx, m, lon, lat, status);
        benchmark::DoNotOptimize(lon[m - 1]);
        benchmark::DoNotOptimize(lat[m - 1]);
    }
    return converted;
}

// ---- the team ----------------------------------------------------------------

team::team(int size, const std::vector<int>& cpus) : size_(size), cpus_(cpus) {
    // Member 0 is the thread that makes the team, so run() has to be called from that same thread
    // for its share to stay on cpus_[0]. The pin remains after the team is gone.
    if (!cpus_.empty()) pin_to(cpus_[0]);
    // Starts size - 1 threads, as the caller does share 0; a team of one starts none.
    for (int k = 1; k < size_; ++k) threads_.emplace_back(&team::member, this, k);
}

// The stop flag is set before the round is opened with release order, so a member that sees the
// new round also sees the flag and leaves without touching job_. No job can be running here,
// because run() returns only after every member has finished.
team::~team() {
    stop_.store(true, std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
    for (std::thread& t : threads_) t.join();
}

void team::member(int k) {
    // With fewer CPUs than members the list is reused from the start: member 5 on four CPUs gets
    // cpus_[1].
    if (!cpus_.empty()) pin_to(cpus_[static_cast<size_t>(k) % cpus_.size()]);
    uint64_t seen = 0;
    for (;;) {
        // `seen` is the last round this member took part in. A thread that starts late still finds
        // the first round open and joins it, and no round can be skipped, since run() opens the
        // next one only after this member has counted itself finished.
        wait_for([&] { return round_.load(std::memory_order_acquire) != seen; });
        seen = round_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed)) return;
        (*job_)(k);
        // Release order, paired with the acquire load in run(), makes what the job wrote visible
        // to the caller once the count is reached.
        finished_.fetch_add(1, std::memory_order_release);
    }
}

// Runs job(k) once for each k from 0 to size - 1 and returns the wall time in nanoseconds, from
// opening the round to the end of the slowest share. Only a pointer to `job` is kept, which is
// enough because the call outlasts every use of it.
double team::run(const std::function<void(int)>& job) {
    job_ = &job;
    // Both job_ and the zeroed count must be in place before the round opens; a reset made later
    // could wipe out a quick member's count and leave the wait below without an end.
    finished_.store(0, std::memory_order_relaxed);
    const double start = now_ns();
    round_.fetch_add(1, std::memory_order_release);
    job(0);
    // The caller's own share is not counted, hence size - 1.
    wait_for([&] { return finished_.load(std::memory_order_acquire) == size_ - 1; });
    return now_ns() - start;
}

// ---- one thread's share ----------------------------------------------------------

namespace {

// The file's grid with a node budget of `budget` bytes (-1: the default),
// or its bytes in memory when `bytes` is not null; null when refused.
quelmarn::grid_ptr open_grid(const std::string& file, long long budget,
                      const std::vector<unsigned char>* bytes = nullptr) {
    // The calls' results are not looked at: a pointer still null afterwards is the sign of
    // refusal. `bytes` is tested first, so a budget has no effect on a grid opened from memory; a
    // budget of 0 is passed on as a real budget, unlike -1.
    quelmarn_grid* g = nullptr;
    if (bytes != nullptr)
        quelmarn_grid_open_memory(bytes->data(), bytes->size(), SOURCE_DATUM, TARGET_DATUM, &g);
    else if (budget < 0)
        quelmarn_grid_open(file.c_str(), SOURCE_DATUM, TARGET_DATUM, &g);
    else
        quelmarn_grid_open_budget(file.c_str(), SOURCE_DATUM, TARGET_DATUM, budget, &g);
    return quelmarn::grid_ptr(g);
}

// What one thread converts with and into. Its points are either its own copy
// (`own_points`) or borrowed; buffers hold one chunk.
struct alignas(64) lane {
    // Borrowed views: they point into own_points and own_in in the timed runs, and into the
    // caller's sets in the memory probe. `in` is read only for PROJ.
    const point* pts = nullptr;
    const PJ_COORD* in = nullptr;
    size_t n = 0;
    std::vector<point> own_points;
    std::vector<PJ_COORD> own_in;
    std::vector<double> lon, lat;
    std::vector<unsigned char> status;
    std::vector<PJ_COORD> buf;
    // Declared before ctx, so that the context is freed first and the grid it reads last.
    quelmarn::grid_ptr grid;  // design own
    quelmarn::context_ptr ctx;
    // Before p for the same reason: the PJ goes before the PJ_CONTEXT it was made in.
    proj_context_ptr pc;  // design proj
    pj_ptr p;
    // Written by the lane's own thread in each round. The 64-byte alignment of the struct keeps
    // such writes off the cache lines of other lanes, which would otherwise slow each other down.
    size_t converted = 0;
    double sink = 0;

    lane() : lon(CHUNK), lat(CHUNK), status(CHUNK), buf(CHUNK) {}

    size_t run_proj(bool forward) {
        size_t ok = 0;
        for (size_t i = 0; i < n; i += CHUNK) {
            const size_t m = std::min(CHUNK, n - i);
            // proj_trans_array works in place, so each chunk is copied first; otherwise the next
            // round would start from shifted points.
            std::copy(in + i, in + i + m, buf.begin());
            proj_trans_array(p.get(), forward ? PJ_FWD : PJ_INV, m, buf.data());
            // PROJ marks a point it could not convert with HUGE_VAL, so this counts the converted
            // ones, as the library's return value does for the other designs.
            for (size_t j = 0; j < m; ++j) ok += buf[j].lp.lam != HUGE_VAL;
            benchmark::DoNotOptimize(buf[m - 1]);
        }
        return ok;
    }

    size_t run(design d, bool forward) {
        if (d == design::proj) return run_proj(forward);
        return convert_points(ctx.get(), forward, pts, n, lon.data(), lat.data(), status.data());
    }

    // Forward, then the results back, chunk by chunk (the memory probes).
    void there_and_back() {
        for (size_t i = 0; i < n; i += CHUNK) {
            const size_t m = std::min(CHUNK, n - i);
            // equip() gives a lane either a context or a PJ, so a null ctx means PROJ.
            if (ctx) {
                for (size_t j = 0; j < m; ++j) lon[j] = pts[i + j].lon, lat[j] = pts[i + j].lat;
                quelmarn_forward(ctx.get(), m, lon.data(), lat.data(), status.data());
                // Takes the forward results still in the buffers as its input, so both directions
                // have used their memory when the heap is counted.
                quelmarn_reverse(ctx.get(), m, lon.data(), lat.data(), status.data());
                sink += lat[m - 1];
            } else {
                std::copy(in + i, in + i + m, buf.begin());
                proj_trans_array(p.get(), PJ_FWD, m, buf.data());
                proj_trans_array(p.get(), PJ_INV, m, buf.data());
                sink += buf[m - 1].lp.phi;
            }
        }
    }
};

// Equips lane `l`, in its own thread: for design own a grid of its own
// (node budget `budget`, -1: the default), for every design of ours a
// context (of `shared`, the grid all threads use in designs shared and
// image), for proj a PJ_CONTEXT and a PJ. False when a grid or PROJ refused.
bool equip(lane& l, design d, const std::string& file, quelmarn_grid* shared, long long budget) {
    // PROJ objects are not to be used by several threads at once, so each lane gets its own pair.
    if (d == design::proj) {
        l.pc = new_proj_context();
        l.p = new_proj_shift(l.pc.get(), file);
        return l.p != nullptr;
    }
    if (d == design::own) {
        l.grid = open_grid(file, budget);
        // Changes only the local pointer, so that the context below is made on the lane's grid;
        // l.grid remains the owner.
        shared = l.grid.get();
    }
    l.ctx.reset(quelmarn_context_new(shared));
    return l.ctx != nullptr;
}

// The whole file's bytes, read once per file, for the timed image design.
const std::vector<unsigned char>& image_of(const std::string& file) {
    // Map entries do not move when others are added, so the returned reference, and any grid
    // reading the bytes in place, stays valid until the program ends. There is no lock: bm_threads
    // calls this before its team exists.
    static std::map<std::string, std::vector<unsigned char>> images;
    auto it = images.find(file);
    if (it == images.end()) it = images.emplace(file, fixture::read_file(file)).first;
    return it->second;
}

// The grid all threads share in designs shared and image; null for the
// others.
quelmarn::grid_ptr shared_grid(design d, const std::string& file, long long budget,
                        const std::vector<unsigned char>* bytes) {
    if (d == design::shared) return open_grid(file, budget);
    if (d == design::image) return open_grid(file, budget, bytes);
    // Null is the normal answer for own and proj, so a caller must ask which design it has before
    // taking null for a refusal.
    return nullptr;
}

// Timed: every thread converts its copy of the points, which begins at its
// own place in the set (the set turned by k / 8 of its points).
void bm_threads(benchmark::State& state, const thread_grid* g, design d, bool forward, int threads,
                const std::vector<int>* cpus) {
    const std::vector<point>& base = forward ? *g->forward : *g->reverse;
    const quelmarn::grid_ptr grid =
        shared_grid(d, g->file, -1, d == design::image ? &image_of(g->file) : nullptr);
    if ((d == design::shared || d == design::image) && grid == nullptr) {
        state.SkipWithError("the grid was refused");
        return;
    }
    // Declared after the grid and before the team: on return the threads are joined first, then
    // the lanes and their contexts go, then the shared grid.
    std::vector<std::unique_ptr<lane>> lanes(static_cast<size_t>(threads));
    team t(threads, *cpus);
    std::atomic<int> failed{0};
    // Each lane is built in the thread that will use it, so its buffers are allocated and first
    // written there, on the CPU it is pinned to.
    t.run([&](int k) {
        auto l = std::make_unique<lane>();
        // With 1,000 points, member 3 starts at 375: its copy holds points 375 to 999, then 0 to
        // 374. The starts keep threads from walking the same cells in step. The division by 8
        // needs k to be at most 8, or `from` would pass the end.
        const size_t n = base.size(), from = n * static_cast<size_t>(k) / 8;
        l->own_points.assign(base.begin() + static_cast<std::ptrdiff_t>(from), base.end());
        l->own_points.insert(l->own_points.end(), base.begin(),
                             base.begin() + static_cast<std::ptrdiff_t>(from));
        l->pts = l->own_points.data();
        l->n = n;
        if (d == design::proj) {
            l->own_in = proj_points(l->own_points, n);
            l->in = l->own_in.data();
        }
        if (!equip(*l, d, g->file, grid.get(), -1)) failed.fetch_add(1);
        // Each member writes a different element, so no lock is needed; the end of the round makes
        // the pointers visible to the caller.
        lanes[static_cast<size_t>(k)] = std::move(l);
    });
    if (failed.load() != 0 || base.empty()) {
        state.SkipWithError("a grid or a context could not be made");
        return;
    }
    const std::function<void(int)> work = [&](int k) {
        lane& l = *lanes[static_cast<size_t>(k)];
        l.converted = l.run(d, forward);
    };
    t.run(work);  // every thread's nodes read once before the timing
    for (const auto& l : lanes) {
        // Guards against timing a run in which every point is refused, which would show a speed
        // for no conversions.
        if (l->converted == 0) {
            state.SkipWithError("no point converted");
            return;
        }
    }
    // Manual time is given in seconds: the round's nanoseconds times 1e-9. One iteration is one
    // whole round, with every thread converting its full copy.
    for (auto _ : state) state.SetIterationTime(t.run(work) * 1e-9);
    state.SetItemsProcessed(state.iterations() * threads * static_cast<int64_t>(base.size()));
}

// Each iteration makes CONTEXTS_PER_ITERATION contexts (timed) and frees
// them (not timed); the time given is per context.
constexpr int CONTEXTS_PER_ITERATION = 256;

void bm_context_new(benchmark::State& state, const thread_grid* g) {
    const quelmarn::grid_ptr grid = open_grid(g->file, -1);
    quelmarn_context* made[CONTEXTS_PER_ITERATION];
    for (auto _ : state) {
        const double start = now_ns();
        // One pair of clock readings is spread over 256 contexts, so the clock's own cost hardly
        // counts. All of them stay alive until the batch ends, so no creation can reuse memory
        // freed by the one before.
        for (quelmarn_context*& c : made) c = quelmarn_context_new(grid.get());
        const double end = now_ns();
        benchmark::DoNotOptimize(made);
        for (quelmarn_context* c : made) quelmarn_context_free(c);
        // A batch of 25,600 ns is reported as 100 ns per context.
        state.SetIterationTime((end - start) * 1e-9 / CONTEXTS_PER_ITERATION);
    }
}

// Here each context is freed before the next is made, so the allocator can hand the same memory
// back; the figure is not simply that of bm_context_new plus a free.
void bm_context_pair(benchmark::State& state, const thread_grid* g) {
    const quelmarn::grid_ptr grid = open_grid(g->file, -1);
    for (auto _ : state) {
        quelmarn_context* c = quelmarn_context_new(grid.get());
        benchmark::DoNotOptimize(c);
        quelmarn_context_free(c);
    }
}

// A new context's first point, on a warm grid: nothing of the cell or the
// sub-grid held by the context.
void bm_context_first(benchmark::State& state, const thread_grid* g) {
    const quelmarn::grid_ptr grid = open_grid(g->file, -1);
    const std::vector<point>& pts = *g->forward;
    {
        // This context converts the whole set to bring the grid's nodes into memory and is gone
        // before timing starts, so only what the grid itself holds is warm.
        const quelmarn::context_ptr warm(quelmarn_context_new(grid.get()));
        std::vector<double> lon(CHUNK), lat(CHUNK);
        convert_points(warm.get(), true, pts.data(), pts.size(), lon.data(), lat.data(), nullptr);
    }
    size_t i = 0;
    for (auto _ : state) {
        quelmarn_context* c = quelmarn_context_new(grid.get());
        double lon = pts[i].lon, lat = pts[i].lat;
        quelmarn_forward(c, 1, &lon, &lat, nullptr);
        benchmark::DoNotOptimize(lat);
        quelmarn_context_free(c);
        // Steps through the set, so that iterations meet different cells, and wraps at its end.
        // The set must not be empty.
        if (++i == pts.size()) i = 0;
    }
}

}  // namespace

void register_thread_benchmarks(const std::vector<thread_grid>& grids,
                                const std::vector<int>& cpus) {
    // The benchmarks hold a pointer to it until the program ends.
    static std::vector<int> team_cpus;
    team_cpus = cpus;
    // The benchmarks keep the address of each element, so the caller's vector must stay alive and
    // unchanged in size until they have run.
    for (const thread_grid& g : grids) {
        for (bool forward : {true, false})
            for (design d : {design::shared, design::own, design::image, design::proj})
                for (int n : THREAD_COUNTS) {
                    // Gives names such as threads/fwd/ntv2_0_ds/shared/8. The `rate` lambda in
                    // print_thread_tables builds the same string, so a change here must be made
                    // there too.
                    const std::string name = std::string("threads/") + (forward ? "fwd/" : "rev/") +
                                             g.name + "/" + design_name(d) + "/" +
                                             std::to_string(n);
                    benchmark::RegisterBenchmark(name.c_str(), bm_threads, &g, d, forward, n,
                                                 &team_cpus)
                        ->UseManualTime()
                        ->Unit(benchmark::kMicrosecond);
                }
        benchmark::RegisterBenchmark(("context/new/" + g.name).c_str(), bm_context_new, &g)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("context/pair/" + g.name).c_str(), bm_context_pair, &g);
        benchmark::RegisterBenchmark(("context/first/" + g.name).c_str(), bm_context_first, &g);
    }
}

// ---- memory -------------------------------------------------------------------

double threads_heap_kib(design d, const thread_grid& g, int threads, const std::vector<int>& cpus,
                        long long budget) {
    // Made before the first heap reading, so PROJ's input points are not counted against it.
    const std::vector<PJ_COORD> in =
        d == design::proj ? proj_points(g.all, g.all.size()) : std::vector<PJ_COORD>();
    // Declared before the lanes, whose contexts read them, and filled once
    // the heap has been counted.
    std::vector<unsigned char> bytes;
    quelmarn::grid_ptr grid;
    std::vector<std::unique_ptr<lane>> lanes(static_cast<size_t>(threads));
    team t(threads, cpus);
    // A first round only builds the lanes: their buffers and the thread stacks' bookkeeping then
    // exist before the heap is read, and the difference is left with grids, contexts and what they
    // load.
    t.run([&](int k) {
        auto l = std::make_unique<lane>();
        l->pts = g.all.data();
        l->in = in.data();
        l->n = g.all.size();
        lanes[static_cast<size_t>(k)] = std::move(l);
    });
    const size_t before = heap_in_use();
    // The file's bytes are the image design's node memory: counted, in an
    // allocation of their size.
    if (d == design::image) {
        const std::vector<unsigned char> read = fixture::read_file(g.file);
        bytes.assign(read.begin(), read.end());
    }
    grid = shared_grid(d, g.file, budget, &bytes);
    std::atomic<int> failed{0};
    t.run([&](int k) {
        lane& l = *lanes[static_cast<size_t>(k)];
        if (!equip(l, d, g.file, grid.get(), budget)) {
            failed.fetch_add(1);
            return;
        }
        l.there_and_back();
    });
    // fmt() prints this as "n/a".
    if (failed.load() != 0) return NAN;
    // Every thread, grid and context is still there.
    const size_t after = heap_in_use();
    // The sizes are unsigned, so a heap that shrank would wrap to a huge figure; it is given as 0
    // instead. A growth of 3,145,728 bytes returns 3072.
    return after > before ? static_cast<double>(after - before) / 1024.0 : 0.0;
}

double context_bytes(const thread_grid& g) {
    constexpr int COUNT = 1024;
    const quelmarn::grid_ptr grid = open_grid(g.file, -1);
    if (grid == nullptr) return NAN;
    std::vector<double> lon(CHUNK), lat(CHUNK);
    {
        const quelmarn::context_ptr warm(quelmarn_context_new(grid.get()));
        convert_points(warm.get(), true, g.forward->data(), g.forward->size(), lon.data(),
                       lat.data(), nullptr);
    }
    // Allocated before the first reading, so the array of pointers is not counted.
    std::vector<quelmarn_context*> made(COUNT, nullptr);
    const size_t n = std::min<size_t>(16, g.forward->size());
    const size_t before = heap_in_use();
    for (quelmarn_context*& c : made) {
        c = quelmarn_context_new(grid.get());
        // Up to 16 points make the context take whatever it allocates only on use. The grid was
        // warmed above, so node loading should not be charged to the contexts.
        convert_points(c, true, g.forward->data(), n, lon.data(), lat.data(), nullptr);
    }
    const size_t after = heap_in_use();
    for (quelmarn_context* c : made) quelmarn_context_free(c);
    // Growth divided by the number of contexts: 2,097,152 bytes over 1,024 gives 2,048 each.
    return after > before ? static_cast<double>(after - before) / COUNT : 0.0;
}

// ---- the tables -----------------------------------------------------------------

namespace {

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

// `timing` must give nanoseconds per iteration under the name used at registration, and `points`
// must be the size of the sets each thread converted. A NaN from either callback passes through
// the arithmetic and prints as "n/a".
void print_thread_tables(const std::vector<thread_grid>& grids, size_t points, int cpus,
                         const std::function<double(const std::string&)>& timing,
                         const std::function<double(design, int, int, long long)>& probe) {
    // Million points per second of all threads together.
    auto rate = [&](const std::string& dir, const std::string& grid, design d, int n) {
        const std::string name =
            "threads/" + dir + "/" + grid + "/" + design_name(d) + "/" + std::to_string(n);
        // Points per nanosecond times 1e3 is million points per second: 8 threads with 1,000
        // points each in 10,000 ns make 0.8 per ns, or 800.
        return static_cast<double>(n) * static_cast<double>(points) / timing(name) * 1e3;
    };
    std::printf(
        "\nthreads: random points, %zu per thread, each thread converting its own copy in "
        "arrays of %zu (quelmarn_forward / quelmarn_reverse, one context each, one shared "
        "grid; PROJ: proj_trans_array, one PJ_CONTEXT and one PJ each), one thread per CPU "
        "on %d CPUs%s; million points per second, all threads together, from the least "
        "time of the repetitions\n\n",
        points, CHUNK, cpus, cpus < 8 ? " (more threads than CPUs share them)" : "");
    std::printf("%-12s %-4s %7s %9s %9s %9s %9s %9s\n", "grid", "dir", "threads", "ours", "PROJ",
                "ours/PROJ", "ours/1", "PROJ/1");
    for (const thread_grid& g : grids)
        for (const char* dir : {"fwd", "rev"})
            for (int n : THREAD_COUNTS) {
                const double ours = rate(dir, g.name, design::shared, n);
                const double proj = rate(dir, g.name, design::proj, n);
                std::printf("%-12s %-4s %7d %9s %9s %9s %9s %9s\n", g.name.c_str(), dir, n,
                            fmt("%.1f", ours).c_str(), fmt("%.1f", proj).c_str(),
                            fmt("%.2fx", ours / proj).c_str(),
                            fmt("%.2f", ours / rate(dir, g.name, design::shared, 1)).c_str(),
                            fmt("%.2f", proj / rate(dir, g.name, design::proj, 1)).c_str());
            }

    std::printf(
        "\nthe node memory's designs, same points and threads, million points per second: "
        "shared = one grid and its one block cache, a context per thread (ours above); "
        "own = every thread its own grid (a cache per context); image = one grid opened "
        "from the file's bytes in memory, read in place, no cache\n\n");
    std::printf("%-12s %-4s %7s %9s %9s %9s %10s %12s\n", "grid", "dir", "threads", "shared", "own",
                "image", "own/shared", "image/shared");
    for (const thread_grid& g : grids)
        for (const char* dir : {"fwd", "rev"})
            for (int n : THREAD_COUNTS) {
                const double s = rate(dir, g.name, design::shared, n);
                const double o = rate(dir, g.name, design::own, n);
                const double i = rate(dir, g.name, design::image, n);
                std::printf("%-12s %-4s %7d %9s %9s %9s %10s %12s\n", g.name.c_str(), dir, n,
                            fmt("%.1f", s).c_str(), fmt("%.1f", o).c_str(), fmt("%.1f", i).c_str(),
                            fmt("%.2f", o / s).c_str(), fmt("%.2f", i / s).c_str());
            }

    const double budget_kib = 16384.0;
    std::printf(
        "\nmemory with 8 threads: KiB of C heap (every arena) held while the grids and "
        "contexts are there, after each thread shifted every workload's points forward "
        "and back; tables = shared with a node budget of 0 (the header tables and 8 "
        "contexts); nodes = shared - tables, against the budget of %.0f KiB; image counts "
        "the file's bytes read into memory; 1 thr = shared with one thread\n\n",
        budget_kib);
    std::printf("%-12s %10s %10s %10s %10s %6s %10s %10s %10s\n", "grid", "1 thr", "shared",
                "tables", "nodes", "within", "own", "image", "PROJ");
    for (size_t gi = 0; gi < grids.size(); ++gi) {
        const int i = static_cast<int>(gi);
        const double one = probe(design::shared, i, 1, -1);
        const double shared = probe(design::shared, i, 8, -1);
        const double tables = probe(design::shared, i, 8, 0);
        const double own = probe(design::own, i, 8, -1);
        const double image = probe(design::image, i, 8, -1);
        const double proj = probe(design::proj, i, 8, -1);
        // Both probes use 8 threads, so header tables and contexts cancel out: 20,000 KiB shared
        // less 4,000 KiB of tables leaves 16,000 KiB of nodes, within the 16,384.
        const double nodes = shared - tables;
        std::printf("%-12s %10s %10s %10s %10s %6s %10s %10s %10s\n", grids[gi].name.c_str(),
                    fmt("%.1f", one).c_str(), fmt("%.1f", shared).c_str(),
                    fmt("%.1f", tables).c_str(), fmt("%.1f", nodes).c_str(),
                    std::isfinite(nodes) ? (nodes <= budget_kib ? "yes" : "NO") : "n/a",
                    fmt("%.1f", own).c_str(), fmt("%.1f", image).c_str(),
                    fmt("%.1f", proj).c_str());
    }

    std::printf(
        "\ncontexts: new = quelmarn_context_new alone; pair = new and free; first = new, "
        "one point forward on a warm grid, free; ns; bytes = heap per further context "
        "(1,024 made, each given 16 points)\n\n");
    std::printf("%-12s %9s %9s %9s %9s\n", "grid", "new", "pair", "first", "bytes");
    for (const thread_grid& g : grids)
        std::printf("%-12s %9s %9s %9s %9s\n", g.name.c_str(),
                    fmt("%.1f", timing("context/new/" + g.name)).c_str(),
                    fmt("%.1f", timing("context/pair/" + g.name)).c_str(),
                    fmt("%.1f", timing("context/first/" + g.name)).c_str(),
                    fmt("%.0f", context_bytes(g)).c_str());

    // The targets, on the Canadian grid.
    const std::string canada = "ntv2_0_ds";
    bool have = false;
    for (const thread_grid& g : grids) have = have || g.name == canada;
    // The targets are set for this grid alone, so a run without it ends after the tables.
    if (!have) return;
    std::printf("\ntargets, %s, random points:\n", canada.c_str());
    for (const char* dir : {"fwd", "rev"}) {
        const double want = dir[0] == 'f' ? 3.0 : 2.0;
        std::string figures;
        bool met = true;
        for (int n : THREAD_COUNTS) {
            const double r =
                rate(dir, canada, design::shared, n) / rate(dir, canada, design::proj, n);
            // The target must hold at each thread count. A missing timing makes r NaN, the
            // comparison false and the verdict "NOT met".
            met = met && r >= want;
            figures += " " + fmt("%.2fx", r);
        }
        std::printf("  %s ours >= %.0fx PROJ at 1, 2, 4, 8 threads:%s: %s\n", dir, want,
                    figures.c_str(), verdict(met));
    }
    for (const char* dir : {"fwd", "rev"}) {
        const double s =
            rate(dir, canada, design::shared, 8) / rate(dir, canada, design::shared, 1);
        std::printf("  %s ours at 8 threads >= 6x ours at 1: %s: %s\n", dir,
                    fmt("%.2fx", s).c_str(), verdict(s >= 6.0));
    }
    for (const char* dir : {"fwd", "rev"}) {
        const std::string base = std::string(dir) + "/" + canada + "/random/";
        // The "lib" benchmark's time is for a whole array, the module's for a single point, so
        // only the first is divided: 5,000 ns for 1,000 points counts as 5 ns.
        const double lib = timing(base + "lib") / static_cast<double>(std::min(CHUNK, points));
        const double mod = timing(base + "ours");
        std::printf(
            "  %s one thread, arrays (%.1f ns a point) at least as fast as the module's "
            "export (%.1f ns): %s\n",
            dir, lib, mod, verdict(lib <= mod));
    }
    const double made = timing("context/new/" + canada);
    // Stays NaN if the measurement fails, which also makes the verdict below "NOT met".
    double bytes = NAN;
    for (const thread_grid& g : grids)
        if (g.name == canada) bytes = context_bytes(g);
    std::printf("  a new context <= 10 us and <= 16 KiB: %s ns, %s bytes: %s\n",
                fmt("%.1f", made).c_str(), fmt("%.0f", bytes).c_str(),
                verdict(made <= 10000.0 && bytes <= 16384.0));
}

}  // namespace bench
