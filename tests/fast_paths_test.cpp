// The block cache of node records, the search index, the search memo and the
// layout table change speed only (for a file that is not changed while the
// grid is open, as here): every result must equal, bit for bit, the
// result of the plain paths (one record read at a time, every sub-grid
// looked at on every level, the layout worked out on each call), which a
// grid without them takes. So must the in-memory reference that the
// benchmark holds the cache against.
#include "ntv2/internal.h"
#include "platform/platform.h"
#include "testkit/io_counts.h"
#include "testkit/bits.h"
#include "testkit/byte_patches.h"
#include "testkit/fixture_grids.h"
#include "testkit/owners.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The smallest budget whose cache holds `blocks` blocks.
int64_t budget_for(int32_t blocks) {
    int64_t lo = 0, hi = int64_t{blocks + 2} * NTV2_BLOCK_SIZE;  // capacity(hi) >= blocks
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (ntv2_block_cache_capacity(mid) >= blocks ? hi : lo) = mid;
    }
    return hi;
}

// A grid loaded from `path` with its speed-ups (the default budget, a
// budget of one block, so that every block read replaces the one before,
// and every node in memory) and without them.
struct grid_pair {
    grid_ptr fast;
    grid_ptr one_block;
    grid_ptr in_memory;
    grid_ptr plain;
    explicit grid_pair(const std::string& path)
        : fast(ntv2_load(path.c_str(), "NAD27", "NAD83")),
          one_block(ntv2_load_with_budget(path.c_str(), "NAD27", "NAD83", budget_for(1))),
          in_memory(ntv2_load_in_memory(path.c_str(), "NAD27", "NAD83")),
          plain(ntv2_load_plain(path.c_str(), "NAD27", "NAD83")) {}
};

using fixture::same_bits;

// A table of sub-grids made in memory, as a grid without a file, with its
// speed-ups built as ntv2_load builds them. The search sees them through
// `view`, whose parts a test may take away one by one (or set speedups to
// null for the plain scan); `built` owns them whatever the view holds.
struct hand_made_grid {
    std::vector<ntv2_subgrid> subs;
    ntv2_grid grid;
    fixture::speedups_ptr built;
    ntv2_speedups view{};
    ntv2_context ctx = {};       // the searches with `view`, and their memo
    ntv2_context scan_ctx = {};  // the plain scans
    bool memo_on = true;         // false: the memo is emptied before each search

    explicit hand_made_grid(std::vector<ntv2_subgrid> table) : subs(std::move(table)) {
        std::memset(&grid, 0, sizeof grid);
        grid.num_file = static_cast<int32_t>(subs.size());
        grid.subgrids = subs.data();
        built.reset(ntv2_speedups_build(&grid));
        if (built) view = *built;
        grid.speedups = &view;
    }
    hand_made_grid(const hand_made_grid&) = delete;
    hand_made_grid& operator=(const hand_made_grid&) = delete;

    // The search with the parts of `view` as they stand now.
    int search(double lat, double lon) {
        if (!memo_on) ntv2_search_memo_clear(&ctx.memo);
        return ntv2_find_subgrid(&grid, &ctx, lat, lon);
    }
    // The plain scan, with no speed-up at all.
    int scan(double lat, double lon) {
        grid.speedups = nullptr;
        const int found = ntv2_find_subgrid(&grid, &scan_ctx, lat, lon);
        grid.speedups = &view;
        return found;
    }
};

// Shifts every point both ways through `grid` and gives the results, the
// status with them; the node cache is emptied first.
std::vector<std::array<double, 3>> shifts_of(ntv2_grid* grid,
                                             const std::vector<std::array<double, 2>>& points,
                                             bool forward) {
    std::vector<std::array<double, 3>> results;
    ntv2_context ctx = {};
    for (const auto& p : points) {
        double lat = p[0], lon = p[1];
        const int status =
            forward ? ntv2_forward(grid, &ctx, &lat, &lon) : ntv2_reverse(grid, &ctx, &lat, &lon);
        results.push_back({lat, lon, static_cast<double>(status)});
    }
    return results;
}

// Every grid of the pair shifts every point both ways as the plain one does,
// each with a context of its own.
void expect_same_shifts(grid_pair& g, const std::vector<std::array<double, 2>>& points) {
    ASSERT_NE(g.fast, nullptr);
    ASSERT_NE(g.one_block, nullptr);
    ASSERT_NE(g.in_memory, nullptr);
    ASSERT_NE(g.plain, nullptr);
    ASSERT_NE(g.one_block->speedups->blocks, nullptr);
    EXPECT_EQ(ntv2_block_cache_usage_of(g.one_block->speedups->blocks).capacity, 1);
    ASSERT_NE(g.in_memory->source.bytes, nullptr);
    const std::pair<const char*, ntv2_grid*> variants[] = {
        {"default budget", g.fast.get()},
        {"one block", g.one_block.get()},
        {"in memory", g.in_memory.get()},
    };
    for (bool forward : {true, false}) {
        const auto want = shifts_of(g.plain.get(), points, forward);
        for (const auto& v : variants) {
            SCOPED_TRACE(v.first);
            const auto got = shifts_of(v.second, points, forward);
            size_t differences = 0;
            for (size_t i = 0; i < points.size(); ++i)
                for (int c = 0; c < 3; ++c)
                    if (!same_bits(got[i][c], want[i][c])) ++differences;
            EXPECT_EQ(differences, 0u) << (forward ? "forward" : "reverse");
        }
    }
}

// Points of the sub-grids' areas: random, along short tracks, and on node
// lines and bounds.
std::vector<std::array<double, 2>> points_over(const ntv2_grid* grid, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::array<double, 2>> pts;
    for (int i = 0; i < grid->num_file; ++i) {
        const ntv2_subgrid& s = grid->subgrids[i];
        for (int k = 0; k < 300; ++k)
            pts.push_back({s.s_lat + u(rng) * (s.n_lat - s.s_lat),
                           s.e_long + u(rng) * (s.w_long - s.e_long)});
        double lat = s.s_lat + u(rng) * (s.n_lat - s.s_lat);
        double lon = s.e_long + u(rng) * (s.w_long - s.e_long);
        const double step = s.lat_inc / 17;
        const double dir = u(rng) * 6.283185307179586;
        for (int k = 0; k < 400; ++k) {  // across rows and columns, both ways
            pts.push_back({lat, lon});
            lat += step * std::cos(dir + k / 50);
            lon += step * std::sin(dir + k / 50);
        }
        for (double la : {s.s_lat, s.n_lat, s.s_lat + s.lat_inc, s.n_lat - s.lat_inc})
            for (double lo : {s.e_long, s.w_long, s.e_long + s.long_inc, s.w_long - s.long_inc})
                pts.push_back({la, lo});
    }
    return pts;
}

TEST(FastPaths, SharedGridShiftsAsThePlainPaths) {
    std::vector<unsigned char> bytes = fixture::shared_test_grid_for_module();
    if (bytes.empty()) GTEST_SKIP() << fixture::shared_test_grid_missing();
    fixture::temp_dir dir;
    const std::string whole = dir.put("whole.gsb", bytes);
    // Cut inside the last sub-grid's nodes: the reads beyond fail alike.
    bytes.resize(bytes.size() - 16 * 57 - 5);
    const std::string cut = dir.put("cut.gsb", bytes);
    for (const std::string& path : {whole, cut}) {
        grid_pair g(path);
        ASSERT_NE(g.fast, nullptr) << path;
        expect_same_shifts(g, points_over(g.fast.get(), 7));
    }
}

// Nested fixture grids with wide rows (a cell's two rows in different blocks)
// and narrow ones, siblings that share bounds, and a file cut short.
TEST(FastPaths, FixtureGridsShiftAsThePlainPaths) {
    fixture::grid_file g;
    g.subgrids.push_back(fixture::make_subgrid("WIDE", "NONE", 0, 3600, 0, 5000 * 10, 600, 10));
    g.subgrids.push_back(fixture::make_subgrid("EAST", "NONE", 3600, 7200, 0, 3600, 60, 60));
    g.subgrids.push_back(fixture::make_subgrid("WEST", "NONE", 3600, 7200, 3600, 7200, 60, 60));
    g.subgrids.push_back(fixture::make_subgrid("EASTKID", "EAST", 4000, 5000, 1000, 2000, 5, 5));
    fixture::temp_dir dir;
    std::vector<unsigned char> bytes = fixture::write(g);
    const std::string whole = dir.put("whole.gsb", bytes);
    bytes.resize(bytes.size() - 16 * 1000 - 3);
    const std::string cut = dir.put("cut.gsb", bytes);
    for (const std::string& path : {whole, cut}) {
        grid_pair p(path);
        ASSERT_NE(p.fast, nullptr) << path;
        expect_same_shifts(p, points_over(p.fast.get(), 11));
    }
}

// ---- the search index against the plain scan, on hand-made tables ----------

// Names that agree on 6 characters but not on 8, names of all 8 characters,
// "NONE" in other cases and with more letters.
const char* const NAMES[] = {"NONE",   "NONE",     "NONEX",    "none",     "A",      "AB",
                             "ABCDEF", "ABCDEFG1", "ABCDEFG2", "ABCDEFGH", "ABCDEX", "B"};
constexpr int NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

void set_name(char (&field)[8], const char* name) {
    std::memset(field, 0, 8);
    std::memcpy(field, name, std::min<size_t>(8, std::strlen(name)));
}

TEST(FastPaths, SearchIndexChoosesAsTheScan) {
    std::mt19937 rng(2026);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    size_t compared = 0, found = 0;
    for (int table = 0; table < 20000; ++table) {
        const int n = 1 + pick(7);
        std::vector<ntv2_subgrid> subs(static_cast<size_t>(n));
        for (ntv2_subgrid& s : subs) {
            std::memset(&s, 0, sizeof s);
            set_name(s.sub_name, NAMES[pick(NAME_COUNT)]);
            set_name(s.parent, NAMES[pick(4) == 0 ? pick(NAME_COUNT) : pick(2)]);
            // Bounds on a coarse lattice, so that siblings share bounds and
            // corners; now and then reversed or not a number.
            const double a = pick(4), b = a + 1 + pick(3), c = pick(4), d = c + 1 + pick(3);
            s.s_lat = a;
            s.n_lat = b;
            s.e_long = c;
            s.w_long = d;
            if (pick(40) == 0) s.s_lat = NAN;
            if (pick(40) == 0) std::swap(s.e_long, s.w_long);
            s.lat_inc = s.long_inc = 0.5;
        }
        hand_made_grid t(std::move(subs));
        ASSERT_NE(t.built, nullptr);
        ASSERT_NE(t.view.index, nullptr);
        // The index alone, then the index with a memo kept over the whole
        // raster (each point next to the one before).
        for (bool with : {false, true}) {
            t.memo_on = with;
            for (double lat = -0.5; lat <= 7.0; lat += 0.5) {
                for (double lon = -0.5; lon <= 7.0; lon += 0.5) {
                    t.scan_ctx.edge_case = -7;
                    const int plain = t.scan(lat, lon);
                    const int plain_edge = t.scan_ctx.edge_case;
                    t.ctx.edge_case = -7;
                    const int fast = t.search(lat, lon);
                    ASSERT_EQ(fast, plain) << "table " << table << " at " << lat << ", " << lon
                                           << (with ? " with the memo" : "");
                    ASSERT_EQ(t.ctx.edge_case, plain_edge) << "table " << table;
                    ++compared;
                    if (plain >= 0) ++found;
                }
            }
        }
        EXPECT_EQ(t.scan(NAN, 1.0), -1);
        EXPECT_EQ(t.search(NAN, 1.0), -1);
    }
    // The tables must exercise both outcomes, not only failures.
    EXPECT_GT(found, compared / 10);
    EXPECT_LT(found, compared);
}

// ---- the search memo against the plain scan ----------------------------------

// A table of sub-grids with its speed-ups, searched point after point as a
// host's successive points come; every result is checked against the plain
// scan, and so is every point the memo claims.
struct memo_table {
    hand_made_grid g;
    ntv2_search_memo* memo;  // the memo of g's searches
    size_t searched = 0, memo_hits = 0, claims_checked = 0;

    explicit memo_table(std::vector<ntv2_subgrid> table) : g(std::move(table)), memo(&g.ctx.memo) {}

    const std::vector<ntv2_subgrid>& subs() const { return g.subs; }

    // The plain scan's answer (index, category).
    std::pair<int, int> plain(double lat, double lon) {
        g.scan_ctx.edge_case = -7;
        const int found = g.scan(lat, lon);
        return {found, g.scan_ctx.edge_case};
    }

    // The memo's claim at (lat, lon), if any, must be the plain scan's answer.
    ::testing::AssertionResult claim_holds(double lat, double lon) {
        const int held = ntv2_search_memo_lookup(memo, lat, lon);
        if (held < 0) return ::testing::AssertionSuccess();
        ++claims_checked;
        const std::pair<int, int> want = plain(lat, lon);
        if (want.first == held && want.second == EDGE_INTERIOR)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "memo claims " << held << " at " << fixture::hex(lat) << ", " << fixture::hex(lon)
               << "; the scan gives " << want.first << "/" << want.second;
    }

    // The next point of the sequence, searched with the index and the memo.
    ::testing::AssertionResult search(double lat, double lon) {
        const std::pair<int, int> want = plain(lat, lon);
        if (ntv2_search_memo_lookup(memo, lat, lon) >= 0) ++memo_hits;
        g.ctx.edge_case = -7;
        const int got = g.search(lat, lon);
        ++searched;
        if (got == want.first && (got < 0 || g.ctx.edge_case == want.second))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "at " << fixture::hex(lat) << ", " << fixture::hex(lon) << ": " << got << "/"
               << g.ctx.edge_case << ", the scan " << want.first << "/" << want.second;
    }
};

double lattice_value(std::mt19937& rng, double lo, double hi) {
    const double v =
        std::floor(lo) + static_cast<double>(rng() % static_cast<unsigned>(hi - lo + 2));
    switch (rng() % 4) {
    case 0: return std::nextafter(v, -INFINITY);
    case 1: return std::nextafter(v, INFINITY);
    case 2: return v + 0.5;
    default: return v;
    }
}

// Points after (lat, lon): small steps, steps of one ulp, jumps, bounds and
// their neighbours, now and then NaN or an infinity; each searched, and the
// memo's claims probed around it after each search.
::testing::AssertionResult walk(memo_table& t, std::mt19937& rng, int steps, double lo, double hi) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double lat = lo + u(rng) * (hi - lo), lon = lo + u(rng) * (hi - lo);
    const double step = (hi - lo) / 40;
    for (int k = 0; k < steps; ++k) {
        switch (rng() % 12) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            lat += (u(rng) - 0.5) * step;
            lon += (u(rng) - 0.5) * step;
            break;
        case 5:
            lat = std::nextafter(lat, rng() % 2 ? INFINITY : -INFINITY);
            lon = std::nextafter(lon, rng() % 2 ? INFINITY : -INFINITY);
            break;
        case 6:
            lat = lo + u(rng) * (hi - lo);
            lon = lo + u(rng) * (hi - lo);
            break;
        case 7:
        case 8: {
            const ntv2_subgrid& s = t.subs()[rng() % t.subs().size()];
            const double la = rng() % 2 ? s.s_lat : s.n_lat;
            const double lo_ = rng() % 2 ? s.e_long : s.w_long;
            const int nudge = static_cast<int>(rng() % 3);  // on it, below, above
            lat = nudge == 0 ? la : std::nextafter(la, nudge == 1 ? -INFINITY : INFINITY);
            if (rng() % 2) lon = lo_;
            break;
        }
        case 9:
            lat = lattice_value(rng, lo, hi);
            lon = lattice_value(rng, lo, hi);
            break;
        case 10:
            if (rng() % 3 == 0) {
                const double odd[] = {NAN, INFINITY, -INFINITY};
                (rng() % 2 ? lat : lon) = odd[rng() % 3];
            }
            break;
        default: break;  // the same point again
        }
        if (!std::isfinite(lat) && rng() % 2) lat = lo + u(rng) * (hi - lo);
        if (!std::isfinite(lon) && rng() % 2) lon = lo + u(rng) * (hi - lo);
        ::testing::AssertionResult r = t.search(lat, lon);
        if (!r) return r << " (step " << k << ")";
        for (int p = 0; p < 6; ++p) {
            const double plat = p < 3 ? lat + (u(rng) - 0.5) * step : lattice_value(rng, lo, hi);
            const double plon = p < 3 ? lon + (u(rng) - 0.5) * step : lattice_value(rng, lo, hi);
            ::testing::AssertionResult c = t.claim_holds(plat, plon);
            if (!c) return c << " (after step " << k << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Random tables as above, with more that the memo must see through: boxes of
// zero width or height, copies of another sub-grid's bounds (nesting with the
// same bounds, siblings with the same bounds), infinite and NaN bounds,
// reversed bounds, names that clash on 6 characters and names that lead
// round in a circle.
TEST(FastPaths, SearchMemoOnWalksChoosesAsTheScan) {
    std::mt19937 rng(8);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    size_t searched = 0, hits = 0, claims = 0;
    for (int table = 0; table < 6000; ++table) {
        const int n = 1 + pick(7);
        std::vector<ntv2_subgrid> subs(static_cast<size_t>(n));
        for (size_t i = 0; i < subs.size(); ++i) {
            ntv2_subgrid& s = subs[i];
            std::memset(&s, 0, sizeof s);
            set_name(s.sub_name, NAMES[pick(NAME_COUNT)]);
            set_name(s.parent, NAMES[pick(2) == 0 ? pick(NAME_COUNT) : pick(2)]);
            const double a = pick(5), b = a + pick(4), c = pick(5), d = c + pick(4);
            s.s_lat = a;
            s.n_lat = b;
            s.e_long = c;
            s.w_long = d;
            if (i > 0 && pick(6) == 0) {
                const ntv2_subgrid& o = subs[static_cast<size_t>(pick(static_cast<int>(i)))];
                s.s_lat = o.s_lat, s.n_lat = o.n_lat, s.e_long = o.e_long, s.w_long = o.w_long;
            }
            if (pick(40) == 0) (pick(2) ? s.s_lat : s.e_long) = -INFINITY;
            if (pick(40) == 0) (pick(2) ? s.n_lat : s.w_long) = INFINITY;
            if (pick(50) == 0) (pick(2) ? s.n_lat : s.e_long) = NAN;
            if (pick(40) == 0) std::swap(s.s_lat, s.n_lat);
            s.lat_inc = s.long_inc = 0.5;
        }
        memo_table t(subs);
        ASSERT_NE(t.g.view.index, nullptr);
        ASSERT_NE(t.memo, nullptr);
        ASSERT_TRUE(walk(t, rng, 120, -1.0, 9.0)) << "table " << table;
        searched += t.searched;
        hits += t.memo_hits;
        claims += t.claims_checked;
    }
    // The memo must be taken, and its claims checked, many thousand times
    // (most random tables have overlapping boxes, where it stays unused).
    EXPECT_GT(hits, searched / 100);
    EXPECT_GT(claims, searched / 100);
}

// Tables made to trap a memo, each walked over a fine raster (rows one way,
// then the other), along random walks, and around every bound.
struct memo_case {
    const char* title;
    std::vector<std::array<double, 4>> bounds;      // s_lat, n_lat, e_long, w_long
    std::vector<std::array<const char*, 2>> names;  // name, parent
    bool memo_used;                                 // true where the memo must be taken somewhere
};

std::vector<ntv2_subgrid> table_of(const memo_case& c) {
    std::vector<ntv2_subgrid> subs;
    for (size_t i = 0; i < c.bounds.size(); ++i) {
        ntv2_subgrid s;
        std::memset(&s, 0, sizeof s);
        set_name(s.sub_name, c.names[i][0]);
        set_name(s.parent, c.names[i][1]);
        s.s_lat = c.bounds[i][0];
        s.n_lat = c.bounds[i][1];
        s.e_long = c.bounds[i][2];
        s.w_long = c.bounds[i][3];
        s.lat_inc = s.long_inc = 0.5;
        subs.push_back(s);
    }
    return subs;
}

// A row of `count` siblings of one top-level parent, each touching the next.
memo_case row_of_siblings(const char* title, int count, bool memo_used) {
    memo_case c{title, {{0, 10, 0, double(count)}}, {{"TOP", "NONE"}}, memo_used};
    static std::deque<std::string> names;  // kept, in place, for the cases' lifetime
    for (int k = 0; k < count; ++k) {
        names.push_back("K" + std::to_string(k));
    }
    for (int k = 0; k < count; ++k) {
        c.bounds.push_back({2, 8, double(k), double(k + 1)});
        c.names.push_back({names[names.size() - count + k].c_str(), "TOP"});
    }
    return c;
}

const std::vector<memo_case>& memo_cases() {
    static const std::vector<memo_case> all = {
        {"touching siblings",
         {{0, 2, 0, 2}, {2, 4, 0, 2}, {0, 2, 2, 4}, {2, 4, 2, 4}},
         {{"A", "NONE"}, {"B", "NONE"}, {"C", "NONE"}, {"D", "NONE"}},
         true},
        {"siblings with the same bounds",
         {{0, 4, 0, 4}, {0, 4, 0, 4}},
         {{"A", "NONE"}, {"B", "NONE"}},
         false},
        {"overlapping siblings",
         {{0, 3, 0, 3}, {2, 5, 2, 5}},
         {{"A", "NONE"}, {"B", "NONE"}},
         false},
        {"nested with the same bounds, three deep",
         {{0, 4, 0, 4}, {0, 4, 0, 4}, {0, 4, 0, 4}},
         {{"P", "NONE"}, {"C", "P"}, {"G", "C"}},
         true},
        {"a child sticking out of its parent",
         {{0, 4, 0, 4}, {3, 6, 1, 5}},
         {{"P", "NONE"}, {"C", "P"}},
         true},
        {"a child sticking out past a sibling of its parent",
         {{0, 4, 0, 4}, {4, 8, 0, 4}, {3, 5, 1, 3}},
         {{"P", "NONE"}, {"Q", "NONE"}, {"C", "P"}},
         true},
        {"boxes of zero size",
         {{1, 1, 1, 1}, {2, 2, 0, 4}, {0, 4, 3, 3}, {0, 4, 5, 8}},
         {{"Z", "NONE"}, {"H", "NONE"}, {"V", "NONE"}, {"R", "NONE"}},
         true},
        {"a zero-size child on a parent's interior",
         {{0, 4, 0, 4}, {2, 2, 2, 2}},
         {{"P", "NONE"}, {"C", "P"}},
         false},
        {"reversed and NaN bounds",
         {{4, 0, 0, 4}, {0, 4, 4, 0}, {0, NAN, 0, 4}, {5, 7, 5, 7}},
         {{"A", "NONE"}, {"B", "NONE"}, {"C", "NONE"}, {"D", "NONE"}},
         true},
        {"infinite bounds",
         {{-INFINITY, INFINITY, -INFINITY, INFINITY}, {1, 3, 1, INFINITY}},
         {{"ALL", "NONE"}, {"KID", "ALL"}},
         true},
        {"parents that clash on 6 characters",
         {{0, 4, 0, 4}, {4, 8, 0, 4}, {1, 2, 1, 2}, {5, 6, 1, 2}, {3, 5, 3, 4}},
         {{"ABCDEFG1", "NONE"},
          {"ABCDEFG2", "NONE"},
          {"K1", "ABCDEF"},
          {"K2", "ABCDEFXY"},
          {"K3", "ABCDEF"}},
         true},
        {"a child that is its own candidate, with a sibling",
         {{0, 8, 0, 8}, {1, 4, 1, 4}, {3, 6, 3, 6}, {6, 7, 6, 7}},
         {{"ABCDEFT", "NONE"}, {"ABCDEFB", "ABCDEF"}, {"ABCDEFC", "ABCDEF"}, {"ABCDEFD", "ABCDEF"}},
         true},
        {"names round in a circle",
         {{0, 8, 0, 8}, {1, 5, 1, 5}, {3, 7, 3, 7}},
         {{"Q1", "NONE"}, {"P1", "Q1"}, {"Q1", "P1"}},
         false},
        {"a circle of disjoint boxes",
         {{0, 8, 0, 8}, {1, 3, 1, 3}, {5, 7, 5, 7}},
         {{"Q1", "NONE"}, {"P1", "Q1"}, {"Q1", "P1"}},
         true},
        {"a top-level grid named NONE, with a child",
         {{0, 4, 0, 4}, {1, 2, 1, 2}},
         {{"NONE", "NONE"}, {"KID", "NONE"}},
         false},
        {"one sub-grid named as its parent", {{0, 4, 0, 4}}, {{"ZZ", "ZZ"}}, true},
        {"one sub-grid named NONE", {{0, 4, 0, 4}}, {{"NONE", "NONE"}}, true},
        {"one sub-grid of zero size", {{2, 2, 0, 4}}, {{"ONE", "NONE"}}, false},
        {"one sub-grid without a top level", {{0, 4, 0, 4}}, {{"ONE", "ELSE"}}, true},
        {"no sub-grid at the top level",
         {{0, 4, 0, 4}, {1, 2, 1, 2}},
         {{"A", "B"}, {"B", "A"}},
         false},
        row_of_siblings("256 siblings, each touching the next", 256, true),
        row_of_siblings("257 siblings, each touching the next", 257, false),
    };
    return all;
}

TEST(FastPaths, SearchMemoOnAdversarialTablesChoosesAsTheScan) {
    std::mt19937 rng(19);
    for (const memo_case& c : memo_cases()) {
        SCOPED_TRACE(c.title);
        memo_table t(table_of(c));
        ASSERT_NE(t.g.view.index, nullptr);
        ASSERT_NE(t.memo, nullptr);
        double lo = 0, hi = 0;
        std::vector<double> bound_values;
        for (const auto& b : c.bounds)
            for (double v : b)
                if (std::isfinite(v)) {
                    lo = std::min(lo, v), hi = std::max(hi, v);
                    bound_values.push_back(v);
                }
        // Every bound crossed with every other, or with 24 of them where
        // there are more (the rows of siblings).
        std::sort(bound_values.begin(), bound_values.end());
        bound_values.erase(std::unique(bound_values.begin(), bound_values.end()),
                           bound_values.end());
        std::shuffle(bound_values.begin(), bound_values.end(), rng);
        if (bound_values.size() > 24) bound_values.resize(24);
        lo -= 1, hi += 1;
        const double step = std::max((hi - lo) / 64, 0.125);
        for (int way = 0; way < 2; ++way)
            for (double lat = lo; lat <= hi; lat += step)
                for (double x = lo; x <= hi; x += step) {
                    const double lon = way == 0 ? x : hi - (x - lo);
                    ASSERT_TRUE(t.search(lat, lon));
                    ASSERT_TRUE(t.search(lat + step / 3, lon + step / 7));
                }
        for (double la : bound_values)
            for (double lo_ : bound_values)
                for (double dla : {-1.0, 0.0, 1.0})
                    for (double dlo : {-1.0, 0.0, 1.0}) {
                        const double lat = dla == 0 ? la : std::nextafter(la, dla * INFINITY);
                        const double lon = dlo == 0 ? lo_ : std::nextafter(lo_, dlo * INFINITY);
                        ASSERT_TRUE(t.search(lat, lon));
                        ASSERT_TRUE(t.claim_holds(lat, lon));
                        ASSERT_TRUE(t.search(std::nextafter(lat, INFINITY), lon));
                    }
        for (int w = 0; w < 20; ++w) ASSERT_TRUE(walk(t, rng, 200, lo, hi));
        if (c.memo_used) {
            EXPECT_GT(t.memo_hits, 0u);
        } else {
            EXPECT_EQ(t.memo_hits, 0u);
        }
    }
}

// ---- the block cache itself ----------------------------------------------------

constexpr int64_t BLOCK_RECORDS = NTV2_BLOCK_SIZE / 16;

// A file of `records` records, record k holding k in every 4-byte word.
std::vector<unsigned char> numbered_records(int64_t records, int64_t extra_bytes) {
    std::vector<unsigned char> bytes;
    for (int64_t k = 0; k < records; ++k)
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(k >> (8 * b)));
        }
    bytes.insert(bytes.end(), static_cast<size_t>(extra_bytes), 0xAB);
    return bytes;
}

// The number a record of numbered_records holds.
int64_t number_of(const unsigned char record[8]) {
    return int64_t{record[0]} | int64_t{record[1]} << 8 | int64_t{record[2]} << 16 |
           int64_t{record[3]} << 24;
}

// A file opened for node reads, with a cache of its own.
struct cached_file {
    fixture::platform_file_ptr file;
    fixture::block_cache_ptr cache;
    cached_file(const std::string& path, int64_t budget)
        : file(platform_open(path.c_str(), nullptr)),
          cache(ntv2_block_cache_create(budget, platform_size(file.get()))) {}
    int read(int64_t index, unsigned char shifts[8]) {
        return ntv2_read_node(ntv2_file_source(file.get()), cache.get(), nullptr, index, shifts);
    }
    // Reads record `index`, which must be there, and gives the reads it took.
    uint64_t reads_for(int64_t index) {
        const uint64_t before = fixture::io_counts.reads;
        unsigned char rec[8];
        EXPECT_EQ(read(index, rec), 0) << index;
        return fixture::io_counts.reads - before;
    }
};

// Any record, of any cache, and of the file's bytes in memory, reads as a
// single record read does: scattered and in sweeps both ways, before the
// file, past its end, inside the record it cuts short, and at indices whose
// offsets would pass 2^63.
TEST(BlockCache, ReadsWhatASingleRecordReadReads) {
    fixture::temp_dir dir;
    const int64_t records = 5 * BLOCK_RECORDS - 700;  // the last block cut short
    const std::string path = dir.put("n.bin", numbered_records(records, 9));
    const fixture::platform_file_ptr direct(platform_open(path.c_str(), nullptr));
    ASSERT_NE(direct, nullptr);

    std::mt19937_64 rng(5);
    std::vector<int64_t> reads;
    for (int k = 0; k < 3000; ++k)  // scattered, some outside the file
        reads.push_back(static_cast<int64_t>(rng() % (records + 50)) - 10);
    for (int64_t i = 0; i < records + 20; i += 37) reads.push_back(i);
    for (int64_t i = records + 20; i > 0; i -= 41) reads.push_back(i);
    for (int64_t i : {int64_t{-1}, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max() / 16, std::numeric_limits<int64_t>::max(),
                      int64_t{1} << 43, int64_t{1} << 44})
        reads.push_back(i);

    // Bytes 0 to 7 of the record, as a single record read gives them.
    auto expect_as_read_alone = [&](ntv2_block_cache* cache) {
        for (int64_t i : reads) {
            unsigned char a[8] = {}, b[16] = {};
            const int sa = ntv2_read_node(ntv2_file_source(direct.get()), cache, nullptr, i, a);
            ASSERT_EQ(sa, ntv2_read_record(ntv2_file_source(direct.get()), i, b)) << "record " << i;
            if (sa == 0) {
                ASSERT_EQ(std::memcmp(a, b, 8), 0) << "record " << i;
            }
        }
    };
    for (int32_t blocks : {1, 2, 3, 255}) {
        SCOPED_TRACE(blocks);
        const fixture::block_cache_ptr cache(
            ntv2_block_cache_create(budget_for(blocks), platform_size(direct.get())));
        ASSERT_NE(cache, nullptr);
        expect_as_read_alone(cache.get());
    }
    SCOPED_TRACE("in memory");
    const int64_t file_bytes = platform_size(direct.get());
    std::vector<unsigned char> image(static_cast<size_t>(file_bytes));
    ASSERT_EQ(platform_read_at(direct.get(), 0, image.data(), image.size()), image.size());
    const ntv2_source memory = {nullptr, image.data(), file_bytes};
    for (int64_t i : reads) {
        unsigned char a[8] = {}, b[16] = {};
        const fixture::io_delta io;
        const int sa = ntv2_read_node(memory, nullptr, nullptr, i, a);
        ASSERT_EQ(io.reads(), 0u) << "nothing read from a file";
        ASSERT_EQ(sa, ntv2_read_record(ntv2_file_source(direct.get()), i, b)) << "record " << i;
        if (sa == 0) {
            ASSERT_EQ(std::memcmp(a, b, 8), 0) << "record " << i;
        }
    }
    SCOPED_TRACE("no cache");
    expect_as_read_alone(nullptr);
}

// The span the header walk reads through gives every record as a single
// record read does, whatever it reads ahead, and after a read that came back
// short reads nothing more where the file ended.
TEST(RecordSpan, ReadsWhatASingleRecordReadReads) {
    fixture::temp_dir dir;
    const int64_t records = 3000;
    const std::string path = dir.put("n.bin", numbered_records(records, 7));  // cut in a record
    const fixture::platform_file_ptr file(platform_open(path.c_str(), nullptr));
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> bytes(1024 * 16);
    ntv2_record_span span = {0, 0, 0, 1024, bytes.data()};
    std::mt19937_64 rng(9);
    for (int k = 0; k < 5000; ++k) {
        const int64_t i = static_cast<int64_t>(rng() % (records + 40)) - 20;
        const int64_t ahead = static_cast<int64_t>(rng() % 3000);
        unsigned char a[16] = {}, b[16] = {};
        const int sa = ntv2_read_spanned(ntv2_file_source(file.get()), &span, i, ahead, a);
        ASSERT_EQ(sa, ntv2_read_record(ntv2_file_source(file.get()), i, b)) << "record " << i;
        if (sa == 0) {
            ASSERT_EQ(std::memcmp(a, b, 16), 0) << "record " << i;
        }
    }
    // Records 2990 to 2999 in one read, then the records after them alone,
    // each with the one read a single record takes.
    span = {0, 0, 0, 1024, bytes.data()};
    unsigned char rec[16];
    uint64_t before = fixture::io_counts.reads;
    ASSERT_EQ(ntv2_read_spanned(ntv2_file_source(file.get()), &span, 2990, 1024, rec), 0);
    EXPECT_EQ(number_of(rec), 2990);
    for (int64_t i = 2991; i < records; ++i)
        ASSERT_EQ(ntv2_read_spanned(ntv2_file_source(file.get()), &span, i, 1024, rec), 0);
    EXPECT_EQ(fixture::io_counts.reads - before, 1u);
    before = fixture::io_counts.reads;
    EXPECT_EQ(ntv2_read_spanned(ntv2_file_source(file.get()), &span, records, 1024, rec), 1) << "cut in half";
    EXPECT_EQ(ntv2_read_spanned(ntv2_file_source(file.get()), &span, records + 5, 1024, rec), 1);
    EXPECT_EQ(fixture::io_counts.reads - before, 2u);
    // No memory: every record alone.
    ntv2_record_span none = {0, 0, 0, 1024, nullptr};
    before = fixture::io_counts.reads;
    ASSERT_EQ(ntv2_read_spanned(ntv2_file_source(file.get()), &none, 10, 1024, rec), 0);
    ASSERT_EQ(ntv2_read_spanned(ntv2_file_source(file.get()), &none, 11, 1024, rec), 0);
    EXPECT_EQ(number_of(rec), 11);
    EXPECT_EQ(fixture::io_counts.reads - before, 2u);
}

// Each block is read once while the cache holds it, and a block not come
// back to since the clock hand last passed it makes room for a new one (here
// the one used least recently).
TEST(BlockCache, ReadsABlockOnceAndReplacesOneNotUsedSince) {
    fixture::temp_dir dir;
    cached_file c(dir.put("n.bin", numbered_records(8 * BLOCK_RECORDS, 0)), budget_for(2));
    ASSERT_NE(c.cache, nullptr);
    auto block = [](int64_t b, int64_t at) { return b * BLOCK_RECORDS + at; };

    EXPECT_EQ(c.reads_for(block(0, 5)), 1u);
    EXPECT_EQ(c.reads_for(block(0, 4095)), 0u);
    EXPECT_EQ(c.reads_for(block(0, 0)), 0u);
    EXPECT_EQ(c.reads_for(block(1, 0)), 1u);
    EXPECT_EQ(c.reads_for(block(0, 100)), 0u) << "both blocks held";
    EXPECT_EQ(c.reads_for(block(2, 7)), 1u) << "replaces block 1, used least recently";
    EXPECT_EQ(c.reads_for(block(0, 1)), 0u);
    EXPECT_EQ(c.reads_for(block(1, 1)), 1u) << "block 1 was given up";
    EXPECT_EQ(c.reads_for(block(2, 1)), 1u) << "block 2 made room for it";
    EXPECT_EQ(ntv2_block_cache_usage_of(c.cache.get()).blocks, 2);

    // Forgotten blocks are read again, each once.
    ntv2_block_cache_forget(c.cache.get());
    EXPECT_EQ(ntv2_block_cache_usage_of(c.cache.get()).blocks, 0);
    EXPECT_EQ(c.reads_for(block(2, 1)), 1u);
    EXPECT_EQ(c.reads_for(block(2, 2)), 0u);

    // A sweep through a file of 8 blocks with a cache of 8 reads each once.
    cached_file all(dir.put("m.bin", numbered_records(8 * BLOCK_RECORDS, 0)), budget_for(8));
    ASSERT_NE(all.cache, nullptr);
    uint64_t reads = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int64_t i = 0; i < 8 * BLOCK_RECORDS; i += 97) reads += all.reads_for(i);
    EXPECT_EQ(reads, 8u);
}

// The cache allocates no more than its budget, bookkeeping included, however
// many blocks the file has; a budget too small for one block gives none.
TEST(BlockCache, StaysWithinItsBudget) {
    EXPECT_EQ(ntv2_block_cache_capacity(0), 0);
    EXPECT_EQ(ntv2_block_cache_capacity(-1), 0);
    EXPECT_EQ(ntv2_block_cache_capacity(NTV2_BLOCK_SIZE), 0);
    EXPECT_EQ(ntv2_block_cache_create(NTV2_BLOCK_SIZE, 1 << 30), nullptr);
    // A block keeps half of its records' bytes: 16 MiB hold 32 MB of the file.
    EXPECT_GE(ntv2_block_cache_capacity(NTV2_NODE_BUDGET_DEFAULT),
              2 * NTV2_NODE_BUDGET_DEFAULT / NTV2_BLOCK_SIZE - 4);
    EXPECT_GT(ntv2_block_cache_capacity(std::numeric_limits<int64_t>::max()), 0);
    for (int64_t budget = 0; budget < 8 * NTV2_BLOCK_SIZE; budget += 4099) {
        const int32_t n = ntv2_block_cache_capacity(budget);
        EXPECT_LE(ntv2_block_cache_capacity(budget + 4099), n + 1);
        EXPECT_GE(ntv2_block_cache_capacity(budget + 4099), n);
    }

    fixture::temp_dir dir;
    const int64_t records = 100 * BLOCK_RECORDS + 3;  // 101 blocks
    const std::string path = dir.put("n.bin", numbered_records(records, 0));
    for (int64_t budget :
         {budget_for(1), budget_for(3), budget_for(3) + 1000, int64_t{1} << 20, int64_t{5} << 20}) {
        SCOPED_TRACE(budget);
        const size_t heap_before = mallinfo2().uordblks;
        cached_file c(path, budget);
        ASSERT_NE(c.cache, nullptr);
        for (int64_t i = 0; i < records; i += 500) c.reads_for(i);
        c.reads_for(records - 1);
        const ntv2_block_cache_usage u = ntv2_block_cache_usage_of(c.cache.get());
        EXPECT_EQ(u.blocks, std::min<int32_t>(u.capacity, 101));
        EXPECT_LE(u.bytes, budget);
        // What the allocator says the cache holds, where it says anything
        // (not under AddressSanitizer): within the file's record and the
        // small blocks the allocator keeps for reuse and counts as in use.
        const size_t heap = mallinfo2().uordblks;
        if (heap > heap_before) {
            EXPECT_LE(static_cast<int64_t>(heap - heap_before), u.bytes + 8192);
        }
    }
    // A cache never has more slots than the file had blocks, a block cut
    // short by the end counted, and has one at least.
    const struct {
        int64_t records;
        int32_t slots;
    } sizes[] = {
        {0, 1}, {10, 1}, {BLOCK_RECORDS, 1}, {2 * BLOCK_RECORDS, 2}, {2 * BLOCK_RECORDS + 1, 3},
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.records);
        cached_file small(dir.put("s.bin", numbered_records(size.records, 0)), int64_t{16} << 20);
        ASSERT_NE(small.cache, nullptr);
        EXPECT_EQ(ntv2_block_cache_usage_of(small.cache.get()).capacity, size.slots);
    }
}

// A file cut short while the cache holds some of its blocks: a block read
// after the cut delivers the records before it, and every record beyond
// fails exactly as reading it alone fails. Blocks read before the cut keep
// what they read, as a stream's buffer does, until they are forgotten.
TEST(BlockCache, FileCutWhileOpen) {
    fixture::temp_dir dir;
    const int64_t records = 4 * BLOCK_RECORDS;
    const std::string path = dir.put("n.bin", numbered_records(records, 0));
    cached_file c(path, budget_for(4));
    ASSERT_NE(c.cache, nullptr);
    EXPECT_EQ(c.reads_for(10), 1u);  // block 0 held
    const int64_t cut = BLOCK_RECORDS + 100;
    ASSERT_EQ(truncate(path.c_str(), cut * 16 + 5), 0);

    unsigned char rec[8], alone[16];
    EXPECT_EQ(c.read(BLOCK_RECORDS + 99, rec), 0) << "before the cut, in a block read after it";
    EXPECT_EQ(number_of(rec), BLOCK_RECORDS + 99);
    for (int64_t i : {cut, cut + 1, 2 * BLOCK_RECORDS, 3 * BLOCK_RECORDS + 5, records}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.read(i, rec), 1);
        EXPECT_EQ(ntv2_read_record(ntv2_file_source(c.file.get()), i, alone), 1);
    }
    EXPECT_EQ(c.reads_for(20), 0u) << "block 0 is held";
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(c.read(30, rec), 0) << "block 0 is held";
    EXPECT_EQ(number_of(rec), 30);
    ntv2_block_cache_forget(c.cache.get());
    EXPECT_EQ(c.read(30, rec), 1) << "forgotten: read again, and gone";
}

}  // namespace
