// The library from several threads at once, beside PROJ: threads pinned to
// CPUs of their own, each converting its own copy of the same points in
// arrays, timed from their common start to the last one's end.
//
// Designs of the node memory, on the same points:
//   shared  one grid (quelmarn_grid_open, the default budget) shared by all
//           threads, one context each: the engine's one block cache per grid;
//   own     every thread opens the file itself (a grid, a block cache and a
//           context of its own): what a cache per context would cost;
//   image   one grid opened from the file's bytes in memory
//           (quelmarn_grid_open_memory), read in place, no cache at all;
//   proj    one PJ_CONTEXT and one PJ ("+proj=hgridshift") per thread.
#pragma once

#include "bench/workloads.h"

#include <quelmarn/quelmarn.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

constexpr int THREAD_COUNTS[] = {1, 2, 4, 8};

// Points the library converts per call.
constexpr size_t CHUNK = 1024;

enum class design {
    shared,
    own,
    image,
    proj
};
const char* design_name(design d);

// The CPUs this process may run on, highest first.
std::vector<int> allowed_cpus();

// Pins the calling thread to `cpu`; false when the system refused.
bool pin_to(int cpu);

// Converts `n` points in arrays through `ctx`, CHUNK at a time: each chunk
// copied from `pts` into `lon`/`lat` (room for CHUNK) and converted in
// place, as a caller with its points in other records does. Returns the
// points converted.
size_t convert_points(quelmarn_context* ctx, bool forward, const point* pts, size_t n, double* lon,
                      double* lat, unsigned char* status);

// `size` threads run one job at a time, member 0 being the caller; member k
// runs on cpus[k % cpus.size()]. Waiting members spin (then yield), so
// that a start costs no wake-up.
class team {
  public:
    team(int size, const std::vector<int>& cpus);
    ~team();
    team(const team&) = delete;
    team& operator=(const team&) = delete;

    // Runs job(k) on every member k at once and returns the nanoseconds from
    // their release to the end of the last one.
    double run(const std::function<void(int)>& job);

  private:
    void member(int k);

    int size_;
    std::vector<int> cpus_;
    std::vector<std::thread> threads_;
    std::atomic<uint64_t> round_{0};
    std::atomic<int> finished_{0};
    std::atomic<bool> stop_{false};
    const std::function<void(int)>* job_ = nullptr;
};

// One grid of the comparison: its file and its random points.
struct thread_grid {
    std::string name;
    std::string file;
    const std::vector<point>* forward;  // NAD27 points
    const std::vector<point>* reverse;  // their forward results
    // Every workload's forward points, for the memory probes.
    std::vector<point> all;
};

// Registers, for every grid, direction, design and count of THREAD_COUNTS,
// "threads/DIR/GRID/DESIGN/N" (manual time: one iteration is every thread
// converting all its points once), and the contexts' own costs:
// "context/new/GRID" (ns per quelmarn_context_new), "context/pair/GRID"
// (a new context and its free), "context/first/GRID" (a new context, one
// point forward, the free).
void register_thread_benchmarks(const std::vector<thread_grid>& grids,
                                const std::vector<int>& cpus);

// Heap growth, in KiB, of `threads` threads of design `d` (own grids and
// contexts made in the threads) after each shifted `g.all` forward and back,
// measured with every thread, grid and context still there. Budget -1: the
// default; 0: no node kept (the header tables and contexts alone).
double threads_heap_kib(design d, const thread_grid& g, int threads, const std::vector<int>& cpus,
                        long long budget = -1);

// Bytes of heap that each further context holds (made and given a point
// after the grid is warm), over 1,024 contexts.
double context_bytes(const thread_grid& g);

// The tables of the threads, the designs, and the contexts. `timing` gives
// the least time of a benchmark by name (NaN when absent); `probe` runs
// threads_heap_kib in a child process (design, grid index, threads, budget)
// and gives its figure, or NaN.
void print_thread_tables(const std::vector<thread_grid>& grids, size_t points, int cpus,
                         const std::function<double(const std::string&)>& timing,
                         const std::function<double(design, int, int, long long)>& probe);

}  // namespace bench
