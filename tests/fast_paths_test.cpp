// The node-record window, the search index and the layout table change speed
// only: every result must equal, bit for bit, the result of the plain paths
// (one record read at a time, every sub-grid looked at on every level, the
// layout worked out on each call), which a grid without them takes.
#include "ntv2/ntv2.h"
#include "platform/platform.h"
#include "tests/support/bits.h"
#include "tests/support/ntv2_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A grid loaded from `path`, once as loaded and once with its window and
// index taken away.
struct grid_pair {
    ntv2_grid* fast = nullptr;
    ntv2_grid* plain = nullptr;
    explicit grid_pair(const std::string& path) {
        fast = ntv2_load(path.c_str(), "NAD27", "NAD83");
        plain = ntv2_load(path.c_str(), "NAD27", "NAD83");
        if (plain != nullptr) {
            ntv2_buffer_release(plain->buffer);
            ntv2_search_index_release(plain->index);
            ntv2_node_layouts_release(plain->layouts);
            plain->buffer = nullptr;
            plain->index = nullptr;
            plain->layouts = nullptr;
        }
    }
    ~grid_pair() {
        ntv2_free(fast);
        ntv2_free(plain);
    }
};

using fixture::same_bits;

// Shifts every point both ways through both grids; the node cache is shared,
// so each grid gets its own pass over the points.
void expect_same_shifts(grid_pair& g, const std::vector<std::array<double, 2>>& points) {
    ASSERT_NE(g.fast, nullptr);
    ASSERT_NE(g.plain, nullptr);
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<std::array<double, 3>> results[2];
        ntv2_grid* grids[2] = {g.fast, g.plain};
        for (int k = 0; k < 2; ++k) {
            ntv2_clear_node_cache();
            for (const auto& p : points) {
                double lat = p[0], lon = p[1];
                const int status = direction == 0 ? ntv2_forward(grids[k], &lat, &lon)
                                                  : ntv2_reverse(grids[k], &lat, &lon);
                results[k].push_back({lat, lon, static_cast<double>(status)});
            }
        }
        size_t differences = 0;
        for (size_t i = 0; i < points.size(); ++i)
            for (int c = 0; c < 3; ++c)
                if (!same_bits(results[0][i][c], results[1][i][c])) ++differences;
        EXPECT_EQ(differences, 0u) << (direction == 0 ? "forward" : "reverse");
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
    const std::string source = fixture::shared_grid("ntv2_0_downsampled.gsb");
    if (source.empty()) GTEST_SKIP() << "shared grid ntv2_0_downsampled.gsb not found";
    std::vector<unsigned char> bytes = fixture::read_file(source);
    fixture::patch_text(bytes, 5, "NAD27");
    fixture::patch_text(bytes, 6, "NAD83");
    fixture::temp_dir dir;
    const std::string whole = dir.put("whole.gsb", bytes);
    // Cut inside the last sub-grid's nodes: the reads beyond fail alike.
    bytes.resize(bytes.size() - 16 * 57 - 5);
    const std::string cut = dir.put("cut.gsb", bytes);
    for (const std::string& path : {whole, cut}) {
        grid_pair g(path);
        ASSERT_NE(g.fast, nullptr) << path;
        expect_same_shifts(g, points_over(g.fast, 7));
    }
}

// Nested fixture grids with wide rows (a cell's two rows exceed the window)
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
        expect_same_shifts(p, points_over(p.fast, 11));
    }
}

// ---- the search index against the plain scan, on hand-made tables ----------

// Names that agree on 6 characters but not on 8, names of all 8 characters,
// "NONE" in other cases and with more letters.
const char* const NAMES[] = {"NONE",     "NONE",     "NONEX",    "none",   "A",     "AB",
                             "ABCDEF",   "ABCDEFG1", "ABCDEFG2", "ABCDEFGH", "ABCDEX", "B"};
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
        ntv2_grid grid;
        std::memset(&grid, 0, sizeof grid);
        grid.num_file = n;
        grid.subgrids = subs.data();
        ntv2_search_index* index = ntv2_search_index_build(&grid);
        ASSERT_NE(index, nullptr);
        for (double lat = -0.5; lat <= 7.0; lat += 0.5) {
            for (double lon = -0.5; lon <= 7.0; lon += 0.5) {
                grid.index = nullptr;
                grid.edge_case = -7;
                const int plain = ntv2_find_subgrid(&grid, lat, lon);
                const int plain_edge = grid.edge_case;
                grid.index = index;
                grid.edge_case = -7;
                const int fast = ntv2_find_subgrid(&grid, lat, lon);
                ASSERT_EQ(fast, plain) << "table " << table << " at " << lat << ", " << lon;
                ASSERT_EQ(grid.edge_case, plain_edge) << "table " << table;
                ++compared;
                if (plain >= 0) ++found;
            }
        }
        grid.index = nullptr;
        EXPECT_EQ(ntv2_find_subgrid(&grid, NAN, 1.0), -1);
        ntv2_search_index_release(index);
    }
    // The tables must exercise both outcomes, not only failures.
    EXPECT_GT(found, compared / 10);
    EXPECT_LT(found, compared);
}

// ---- the window itself ----------------------------------------------------------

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

struct windowed_file {
    ntv2_grid grid;
    explicit windowed_file(const std::string& path) {
        std::memset(&grid, 0, sizeof grid);
        grid.file = platform_open(path.c_str());
        grid.buffer = ntv2_buffer_create();
    }
    ~windowed_file() {
        platform_close(grid.file);
        ntv2_buffer_release(grid.buffer);
    }
};

TEST(FastPaths, WindowReadsWhatASingleRecordReadReads) {
    fixture::temp_dir dir;
    const int64_t records = 20000;  // about five windows
    const std::string path = dir.put("n.bin", numbered_records(records, 9));
    windowed_file w(path);
    ASSERT_NE(w.grid.file, nullptr);
    ASSERT_NE(w.grid.buffer, nullptr);
    platform_file* direct = platform_open(path.c_str());
    ASSERT_NE(direct, nullptr);

    std::mt19937_64 rng(5);
    std::vector<std::array<int64_t, 2>> reads;  // index, last
    for (int k = 0; k < 3000; ++k) {  // scattered, some past the end
        const int64_t i = static_cast<int64_t>(rng() % (records + 50)) - 10;
        reads.push_back({i, i + static_cast<int64_t>(rng() % 9000)});
    }
    for (int64_t i = 0; i < records + 20; i += 37) reads.push_back({i, i + 300});  // north
    for (int64_t i = records + 20; i > 0; i -= 41) reads.push_back({i, i + 300});  // south
    reads.push_back({std::numeric_limits<int64_t>::max() / 16, std::numeric_limits<int64_t>::max() / 16});
    reads.push_back({std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()});

    for (const auto& r : reads) {
        unsigned char a[16] = {}, b[16] = {};
        const int sa = ntv2_read_node(&w.grid, r[0], r[1], 0, records, a);
        const int sb = ntv2_read_record(direct, r[0], b);
        ASSERT_EQ(sa, sb) << "record " << r[0];
        if (sa == 0) {
            ASSERT_EQ(std::memcmp(a, b, 16), 0) << "record " << r[0];
        }
    }
    platform_close(direct);
}

TEST(FastPaths, WindowReadsACellOnceAndATrackByBands) {
    fixture::temp_dir dir;
    const int64_t cols = 700, rows = 300;
    windowed_file w(dir.put("g.bin", numbered_records(cols * rows, 0)));
    unsigned char rec[16];
    auto read_cell = [&](int64_t a) {
        const int64_t last = a + cols + 1;
        for (int64_t r : {a, a + 1, a + cols, a + cols + 1})
            ASSERT_EQ(ntv2_read_node(&w.grid, r, last, 0, cols * rows, rec), 0);
    };

    // A scattered cell: its four corners come with one read; again, none.
    uint64_t before = platform_counts.reads;
    read_cell(150 * cols + 20);
    EXPECT_EQ(platform_counts.reads - before, 1u);
    before = platform_counts.reads;
    read_cell(150 * cols + 20);
    EXPECT_EQ(platform_counts.reads - before, 0u);

    // A track northwards through 100 rows and back: a read per band of rows,
    // not one per cell (a window holds 4096 records, here 5.8 rows).
    before = platform_counts.reads;
    for (int64_t row = 150; row < 250; ++row)
        for (int64_t col = 20; col < 24; ++col) read_cell(row * cols + col);
    for (int64_t row = 250; row > 150; --row)
        for (int64_t col = 24; col > 20; --col) read_cell(row * cols + col);
    const uint64_t track_reads = platform_counts.reads - before;
    EXPECT_GE(track_reads, 2 * 100 * cols / 4096);
    EXPECT_LE(track_reads, 2 * 100 * cols / (4096 / 2) + 2);
}

}  // namespace
