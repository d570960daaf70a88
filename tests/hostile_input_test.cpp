// Hostile grid files: every malformed variant is refused or loads and leaves
// the points it cannot serve unconverted, never a crash, a hang or a huge
// allocation; and a grid file changed under an open grid gives clean read
// failures.
#include "ntv2/ntv2.h"
#include "platform/platform.h"
#include "tests/support/bits.h"
#include "tests/support/byte_patches.h"
#include "tests/support/fixture_grids.h"
#include "tests/support/hostile_grids.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using fixture::hostile_case;

struct point {
    double lat, lon;
};

bool same_bits(point a, point b) {
    return fixture::same_bits(a.lat, b.lat) && fixture::same_bits(a.lon, b.lon);
}

// Runs a shift on a copy of `p`. A failed shift must leave the point exactly
// as given, NaN payloads included.
struct outcome {
    bool converted;
    point result;
};

outcome shift(ntv2_grid* grid, bool forward, point p) {
    point q = p;
    const int status = forward ? ntv2_forward(grid, &q.lat, &q.lon)
                               : ntv2_reverse(grid, &q.lat, &q.lon);
    EXPECT_TRUE(status == 0 || status == 1) << status;
    if (status != 0) {
        EXPECT_TRUE(same_bits(p, q)) << "a failed shift moved the point";
    }
    return {status == 0, q};
}

class HostileFile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileFile, IsRefusedOrServesOnlyTheSoundPoints) {
    const hostile_case& c = GetParam();
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", c.bytes);

    ntv2_grid* grid = ntv2_load(path.c_str(), "NAD27", "NAD83");
    ASSERT_EQ(grid != nullptr, c.loads);
    if (grid == nullptr) return;

    const auto& probes = fixture::nested_probes();
    ASSERT_EQ(c.converts.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        const point p{probes[i].lat, probes[i].lon};
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::string(probes[i].name) + (forward ? " forward" : " reverse"));
            EXPECT_EQ(shift(grid, forward, p).converted, c.converts[i]);
        }
    }
    ntv2_free(grid);
}

INSTANTIATE_TEST_SUITE_P(Variants, HostileFile, ::testing::ValuesIn(fixture::hostile_cases()),
                         [](const ::testing::TestParamInfo<hostile_case>& info) {
                             return info.param.name;
                         });

// A NUM_FILE larger than the file could hold is refused from the overview
// alone: no sub-grid header is read and no table sized by the count is made.
// (The sanitized run also caps allocations, so an attempt there would fail.)
TEST(HostileCounts, TableLargerThanTheFileIsRefusedBeforeAnyHeaderIsRead) {
    const auto g = fixture::nested_grid();
    const auto base = fixture::write(g);
    const int32_t fits = static_cast<int32_t>(base.size() / 16 / 11);
    fixture::temp_dir dir;
    for (int32_t num_file : {fits + 1, 1000000, 0x7fffffff}) {
        SCOPED_TRACE(num_file);
        auto bytes = base;
        fixture::patch_int(bytes, 2, num_file);
        const std::string path = dir.put("NTV2_0.GSB", bytes);
        const uint64_t reads_before = platform_counts.reads;
        EXPECT_EQ(ntv2_load(path.c_str(), "NAD27", "NAD83"), nullptr);
        EXPECT_EQ(platform_counts.reads - reads_before, 11u) << "only the overview is read";
    }
    // The largest count the file can hold is still tried against the file.
    auto bytes = base;
    fixture::patch_int(bytes, 2, fits);
    const std::string path = dir.put("NTV2_0.GSB", bytes);
    const uint64_t reads_before = platform_counts.reads;
    EXPECT_EQ(ntv2_load(path.c_str(), "NAD27", "NAD83"), nullptr);  // header 4 is "END"
    EXPECT_GT(platform_counts.reads - reads_before, 11u);
}

// A file cut at any record boundary, or inside a record, either is refused
// (a header is missing) or loads, and then each point shifts exactly as with
// the whole file or stays unconverted.
TEST(HostileTruncation, EveryCutIsRefusedOrGivesWholeFileResultsOrNone) {
    const auto g = fixture::nested_grid();
    const auto whole = fixture::write(g);
    const int64_t records = static_cast<int64_t>(whole.size() / 16);
    const int64_t headers_end = fixture::header_record(g, 2) + 11;
    fixture::temp_dir dir;

    const std::string whole_path = dir.put("whole.gsb", whole);
    ntv2_grid* full = ntv2_load(whole_path.c_str(), "NAD27", "NAD83");
    ASSERT_NE(full, nullptr);
    const auto& probes = fixture::nested_probes();
    std::vector<outcome> expected;
    for (const auto& pr : probes)
        for (bool forward : {true, false})
            expected.push_back(shift(full, forward, {pr.lat, pr.lon}));
    ntv2_free(full);

    int loaded = 0, converted_in_part = 0;
    for (int64_t bytes = 0; bytes <= records * 16; bytes += 8) {
        SCOPED_TRACE("cut at byte " + std::to_string(bytes));
        std::vector<unsigned char> part(whole.begin(), whole.begin() + bytes);
        const std::string path = dir.put("NTV2_0.GSB", part);
        ntv2_grid* grid = ntv2_load(path.c_str(), "NAD27", "NAD83");
        ASSERT_EQ(grid != nullptr, bytes >= headers_end * 16);
        if (grid == nullptr) continue;
        ++loaded;
        size_t k = 0;
        for (const auto& pr : probes)
            for (bool forward : {true, false}) {
                const outcome got = shift(grid, forward, {pr.lat, pr.lon});
                const outcome& want = expected[k++];
                if (!got.converted) continue;
                EXPECT_TRUE(want.converted) << pr.name;
                EXPECT_TRUE(same_bits(got.result, want.result)) << pr.name;
                if (bytes < records * 16) ++converted_in_part;
            }
        ntv2_free(grid);
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(converted_in_part, 0) << "points whose nodes survive the cut still shift";
}

// Headers and nodes near the end of the 32-bit record range, in a sparse file
// of some 32 GiB (no disk space is taken): node record indices and the node
// cache's key are 32-bit, so a header whose nodes would begin past 2^31 - 1
// is refused, and a node whose record index reaches 2^31 - 1 is not read.
class FarRecords : public ::testing::Test {
protected:
    // Writes the overview and one header at record `header`, and extends the
    // file past the header's `gs_count` nodes (all zero). Returns the path,
    // or "" when the file system cannot hold a file this large.
    std::string far_file(int64_t header, int32_t gs_count) {
        fixture::grid_file g;
        g.num_orec = static_cast<int32_t>(header);
        g.subgrids.push_back(fixture::make_subgrid("FAR", "NONE", 0, 10, 0, 10, 1, 1));
        g.subgrids[0].nodes.clear();
        g.subgrids[0].gs_count = gs_count;
        g.end_record = false;
        const auto bytes = fixture::write(g);  // overview, then the header
        const std::string path = dir.put("NTV2_0.GSB", {bytes.begin(), bytes.begin() + 11 * 16});
        FILE* f = std::fopen(path.c_str(), "r+b");
        if (f == nullptr) return "";
        const int fd = fileno(f);
        const off_t end = static_cast<off_t>((header + 11 + gs_count + 1) * 16);
        const bool ok =
            ftruncate(fd, end) == 0 &&
            pwrite(fd, bytes.data() + 11 * 16, 11 * 16, static_cast<off_t>(header * 16)) == 11 * 16;
        std::fclose(f);
        return ok ? path : "";
    }
    fixture::temp_dir dir;
};

TEST_F(FarRecords, HeaderWhoseNodesWouldBeginPastTheIndexRangeIsRefused) {
    const std::string path = far_file(0x7fffffffLL - 5, 121);
    if (path.empty()) GTEST_SKIP() << "no room for a sparse 32 GiB file in " << dir.path;
    EXPECT_EQ(ntv2_load(path.c_str(), "NAD27", "NAD83"), nullptr);
}

TEST_F(FarRecords, NodesPastTheIndexRangeAreNotRead) {
    // 11 x 11 nodes; the first is record 2^31 - 51, so rows 0 to 4 hold
    // records below 2^31 - 1 and rows 5 on reach past it.
    const std::string path = far_file(0x7fffffffLL - 51 - 11, 121);
    if (path.empty()) GTEST_SKIP() << "no room for a sparse 32 GiB file in " << dir.path;
    ntv2_grid* grid = ntv2_load(path.c_str(), "NAD27", "NAD83");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->subgrids[0].first_node, 0x7fffffff - 51);
    // Row 0: the nodes are read (zeros), and the point shifts by nothing.
    const outcome near = shift(grid, true, {0.5, 0.5});
    ASSERT_TRUE(near.converted);
    EXPECT_EQ(near.result.lat, 0.5);
    EXPECT_EQ(near.result.lon, 0.5);
    // Row 4's corner A lies below 2^31 - 1, its corners C and D beyond:
    // still records of the file, read with 64-bit offsets.
    EXPECT_TRUE(shift(grid, true, {4.5, 0.5}).converted);
    // Row 5 on: corner A's record index leaves the 32-bit range.
    EXPECT_FALSE(shift(grid, true, {5.5, 0.5}).converted);
    EXPECT_FALSE(shift(grid, false, {9.5, 9.5}).converted);
    ntv2_free(grid);
}

// Runs `action` in a child process, as another program changing the file
// would, and waits for it.
template <typename F>
void in_other_process(F action) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(action() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class ChangedUnderOpenGrid : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.put("NTV2_0.GSB", fixture::write(fixture::nested_grid()));
        grid = ntv2_load(path.c_str(), "NAD27", "NAD83");
        ASSERT_NE(grid, nullptr);
        for (const auto& pr : fixture::nested_probes()) {
            before.push_back(shift(grid, true, {pr.lat, pr.lon}));
            ASSERT_EQ(before.back().converted, pr.lat < 45.0 * 3600.0);
        }
        // Leave the node cache on a cell that no probe uses.
        point elsewhere{43.9 * 3600.0, 70.1 * 3600.0};
        ASSERT_TRUE(shift(grid, true, elsewhere).converted);
    }
    void TearDown() override { ntv2_free(grid); }

    fixture::temp_dir dir;
    std::string path;
    ntv2_grid* grid = nullptr;
    std::vector<outcome> before;  // forward, per probe, with the file intact
};

TEST_F(ChangedUnderOpenGrid, TruncatedFileFailsTheShiftsThatNeedLostNodes) {
    const std::string p = path;
    // Keep the headers and TOP's nodes; CHILD's and GRAND's nodes go.
    const off_t keep = (fixture::header_record(fixture::nested_grid(), 1)) * 16;
    in_other_process([&] { return truncate(p.c_str(), keep) == 0; });

    const auto& probes = fixture::nested_probes();
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(probes[i].name);
        const outcome got = shift(grid, true, {probes[i].lat, probes[i].lon});
        if (std::string(probes[i].name) == "in_top_only") {
            ASSERT_TRUE(got.converted);
            EXPECT_TRUE(same_bits(got.result, before[i].result));
        } else {
            EXPECT_FALSE(got.converted);
        }
    }
    in_other_process([&] { return truncate(p.c_str(), 0) == 0; });
    for (const auto& pr : probes) {
        for (bool forward : {true, false}) {
            point p{pr.lat, pr.lon};
            EXPECT_FALSE(shift(grid, forward, p).converted) << pr.name;
        }
    }
}

TEST_F(ChangedUnderOpenGrid, FileReplacedByRenameKeepsServingTheOpenedFile) {
    auto other = fixture::nested_grid();
    for (auto& s : other.subgrids)
        for (auto& n : s.nodes) n[0] += 1.0f;
    const std::string replacement = dir.put("replacement.gsb", fixture::write(other));
    const std::string p = path;
    in_other_process([&] { return std::rename(replacement.c_str(), p.c_str()) == 0; });

    const auto& probes = fixture::nested_probes();
    for (size_t i = 0; i < probes.size(); ++i) {
        const outcome got = shift(grid, true, {probes[i].lat, probes[i].lon});
        EXPECT_EQ(got.converted, before[i].converted) << probes[i].name;
        if (got.converted) {
            EXPECT_TRUE(same_bits(got.result, before[i].result)) << probes[i].name;
        }
    }
}

TEST_F(ChangedUnderOpenGrid, FileRewrittenInPlaceIsReadAsItNowStands) {
    // Same headers, other node values: the nodes are read on demand, so the
    // open grid shifts with the new values, as a fresh load of them does.
    auto other = fixture::nested_grid();
    for (auto& s : other.subgrids)
        for (auto& n : s.nodes) n[1] -= 2.0f;
    const auto bytes = fixture::write(other);
    const std::string p = path;
    in_other_process([&] {
        FILE* f = std::fopen(p.c_str(), "r+b");
        if (f == nullptr) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && ok;
    });
    ntv2_grid* fresh = ntv2_load(p.c_str(), "NAD27", "NAD83");
    ASSERT_NE(fresh, nullptr);
    std::vector<outcome> want;
    for (const auto& pr : fixture::nested_probes()) want.push_back(shift(fresh, true, {pr.lat, pr.lon}));
    ntv2_free(fresh);  // also empties the node cache
    const auto& probes = fixture::nested_probes();
    for (size_t i = 0; i < probes.size(); ++i) {
        const outcome got = shift(grid, true, {probes[i].lat, probes[i].lon});
        EXPECT_EQ(got.converted, want[i].converted) << probes[i].name;
        if (got.converted) {
            EXPECT_TRUE(same_bits(got.result, want[i].result)) << probes[i].name;
        }
    }
}

}  // namespace
