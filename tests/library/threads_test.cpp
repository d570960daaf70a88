// Threads, grids and contexts: many threads at once on one or two grids (one
// opened from its file, one from memory), with their contexts interleaved,
// each result bit for bit what the module gives for that grid and point on
// one thread. The same program runs under ThreadSanitizer in the
// thread-sanitizer stage.
#include "library/quelmarn.h"
#include "tests/library/library_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using libtest::point;

constexpr long long ONE_BLOCK = 120 * 1024;  // a budget that holds one block

struct threads_case {
    const char* name;
    int threads;
    bool two_grids;         // grid A from its file and grid B from memory, interleaved
    int contexts_per_grid;  // per thread: 2 alternate call by call
    size_t chunk;           // points per call
    long long budget;       // grid A's node budget (bytes)
    bool shared;            // grid A is the shared Canadian grid, when present
};

void PrintTo(const threads_case& c, std::ostream* os) { *os << c.name; }

const threads_case CASES[] = {
    {"one_thread", 1, false, 1, 4096, 16 << 20, false},
    {"eight_threads_two_grids", 8, true, 1, 1000, 16 << 20, false},
    {"eight_threads_two_contexts_a_grid", 8, true, 2, 333, 16 << 20, false},
    {"eight_threads_a_point_a_call", 8, true, 1, 1, 16 << 20, false},
    // One block for every thread: blocks are replaced while others read.
    {"eight_threads_one_block", 8, true, 1, 64, ONE_BLOCK, false},
    {"eight_threads_no_block", 8, false, 1, 500, 0, false},
    {"eight_threads_canada", 8, true, 1, 1000, 16 << 20, true},
    {"eight_threads_canada_one_block", 8, true, 1, 97, ONE_BLOCK, true},
};

class ThreadsGridsContexts : public testing::TestWithParam<threads_case> {};

// What one thread makes of every point, with each grid both ways.
struct thread_results {
    std::vector<point> forward[2], reverse[2];
};

TEST_P(ThreadsGridsContexts, EveryResultIsTheModules) {
    const threads_case& c = GetParam();
    libtest::grid_pair g;
    libtest::make_pair(g, c.shared);
    if (c.shared && !g.from_shared) GTEST_SKIP() << "the shared Canadian grid is absent";
    const std::vector<point> points = libtest::points_over(g, 60000, 11);
    const libtest::module_results want[2] = {libtest::through_module(g.dir_a, points),
                                             libtest::through_module(g.dir_b, points)};
    ASSERT_EQ(want[0].forward.size(), points.size()) << "the module refused grid A";
    ASSERT_EQ(want[1].forward.size(), points.size()) << "the module refused grid B";

    quelmarn_grid* opened[2] = {nullptr, nullptr};
    ASSERT_EQ(quelmarn_grid_open_budget(g.path_a.c_str(), "NAD27", "NAD83", c.budget, &opened[0]),
              QUELMARN_OK);
    libtest::grid_ptr a(opened[0]);
    ASSERT_EQ(quelmarn_grid_open_memory(g.bytes_b.data(), g.bytes_b.size(), "NAD27", "NAD83",
                                        &opened[1]),
              QUELMARN_OK);
    libtest::grid_ptr b(opened[1]);
    const int grids = c.two_grids ? 2 : 1;

    std::vector<thread_results> results(static_cast<size_t>(c.threads));
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
            thread_results& r = results[static_cast<size_t>(t)];
            std::vector<libtest::context_ptr> contexts;  // grid k, copy j at k * per + j
            for (int k = 0; k < grids; ++k)
                for (int j = 0; j < c.contexts_per_grid; ++j)
                    contexts.emplace_back(quelmarn_context_new(opened[k]));
            for (int k = 0; k < grids; ++k) r.forward[k] = r.reverse[k] = points;
            // Each thread starts elsewhere in the points, and goes through
            // them chunk by chunk: grid A forward, grid B forward, A
            // reverse, B reverse, each chunk with the next context of its
            // grid.
            const size_t n = points.size();
            const size_t start = (n / static_cast<size_t>(c.threads)) * static_cast<size_t>(t);
            size_t call = 0;
            for (size_t done = 0; done < n; ++call) {
                const size_t at = (start + done) % n;
                const size_t m = std::min({c.chunk, n - done, n - at});
                for (int dir = 0; dir < 2; ++dir) {
                    for (int k = 0; k < grids; ++k) {
                        quelmarn_context* ctx =
                            contexts[static_cast<size_t>(k * c.contexts_per_grid) +
                                     call % static_cast<size_t>(c.contexts_per_grid)]
                                .get();
                        std::vector<point>& v = dir == 0 ? r.forward[k] : r.reverse[k];
                        std::vector<double> lon(m), lat(m);
                        for (size_t i = 0; i < m; ++i)
                            lon[i] = v[at + i].lon, lat[i] = v[at + i].lat;
                        if (dir == 0)
                            quelmarn_forward(ctx, m, lon.data(), lat.data(), nullptr);
                        else
                            quelmarn_reverse(ctx, m, lon.data(), lat.data(), nullptr);
                        for (size_t i = 0; i < m; ++i) v[at + i] = {lon[i], lat[i]};
                    }
                }
                done += m;  // a chunk that meets the end goes on from point 0
            }
        });
    }
    for (std::thread& t : threads) t.join();

    for (int t = 0; t < c.threads; ++t) {
        for (int k = 0; k < grids; ++k) {
            size_t wrong = 0;
            const thread_results& r = results[static_cast<size_t>(t)];
            for (size_t i = 0; i < points.size(); ++i) {
                const point& f = r.forward[k][i];
                const point& v = r.reverse[k][i];
                const point& wf = want[k].forward[i];
                const point& wr = want[k].reverse[i];
                const bool same =
                    libtest::same_bits(f.lon, wf.lon) && libtest::same_bits(f.lat, wf.lat) &&
                    libtest::same_bits(v.lon, wr.lon) && libtest::same_bits(v.lat, wr.lat);
                if (!same && wrong++ < 3)
                    ADD_FAILURE() << "thread " << t << ", grid "
                                  << "AB"[k] << ", point " << i << " (" << points[i].lon << ", "
                                  << points[i].lat << ")";
            }
            EXPECT_EQ(wrong, 0u) << "thread " << t << ", grid "
                                 << "AB"[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadsGridsContexts, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<threads_case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
