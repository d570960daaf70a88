// Hostile grid files: every malformed variant is refused, with where and why
// the walk over its headers stops, or loads and leaves the points it cannot
// serve unconverted, never a crash, a hang or a huge allocation; a grid path
// that names no regular file is refused at once, unopened; and a grid file
// changed under an open grid gives clean read failures, with every node
// budget.
#include "ntv2/host_point.h"
#include "ntv2/internal.h"
#include "ntv2/owned.h"
#include "platform/platform.h"
#include "testkit/bits.h"
#include "testkit/byte_patches.h"
#include "testkit/child_scenario.h"
#include "testkit/descriptors.h"
#include "testkit/fixture_grids.h"
#include "testkit/hostile_grids.h"
#include "testkit/io_counts.h"
#include "testkit/module_host.h"
#include "testkit/posix_owners.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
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
    ntv2_context ctx = {};
    point q = p;
    const int status = forward ? ntv2_forward(grid, &ctx, &q.lat, &q.lon)
                               : ntv2_reverse(grid, &ctx, &q.lat, &q.lon);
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

    const grid_ptr grid(ntv2_load(path.c_str(), SOURCE_DATUM, TARGET_DATUM));
    ASSERT_EQ(grid != nullptr, c.loads);
    if (grid == nullptr) return;

    const auto& probes = fixture::nested_probes();
    ASSERT_EQ(c.converts.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        const point p{probes[i].lat, probes[i].lon};
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::string(probes[i].name) + (forward ? " forward" : " reverse"));
            EXPECT_EQ(shift(grid.get(), forward, p).converted, c.converts[i]);
        }
    }
}

// NUM_FILE as the file stores it (record 2); 0 when the overview is not all
// there.
int32_t stored_num_file(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 11 * 16) return 0;
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | bytes[2 * 16 + 8 + i];
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// The walk over the headers says where and why it stops: as the loader
// (read_on 0) and, with the same report, reading on for showing the file
// (read_on 1), which keeps a grid of the headers it read.
TEST_P(HostileFile, WalkReportsWhereAndWhyItStops) {
    const hostile_case& c = GetParam();
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", c.bytes);
    const fixture::walk_stop& want = c.stop;
    ASSERT_EQ(want.refusal == NTV2_ACCEPTED, c.loads);
    const std::string key = want.key.empty() ? std::string(8, '\0') : want.key;

    for (int read_on : {0, 1}) {
        SCOPED_TRACE(read_on ? "reading on" : "as the loader");
        ntv2_walk_report r;
        const grid_ptr grid(
            ntv2_walk_headers(path.c_str(), SOURCE_DATUM, TARGET_DATUM, read_on, &r));
        EXPECT_EQ(r.refusal, want.refusal);
        EXPECT_EQ(r.record, want.record);
        EXPECT_EQ(r.subgrid, want.subgrid);
        EXPECT_EQ(r.header_record, want.header_record);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.key), 8), key);
        EXPECT_EQ(r.file_size, static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(r.stored_num_file, stored_num_file(c.bytes));
        if (read_on == 0) {
            ASSERT_EQ(grid != nullptr, c.loads);
            // The loader stops in the header it names, after those before it.
            const int32_t read = c.loads ? grid->num_file : std::max(want.subgrid, 0);
            EXPECT_EQ(r.subgrids_read, read);
            continue;
        }
        ASSERT_NE(grid, nullptr) << "a file that opens is shown";
        if (!c.loads) {
            EXPECT_EQ(r.subgrids_read, want.read_on_headers);
        }
        EXPECT_EQ(grid->num_file, r.subgrids_read) << "the table holds the headers read";
    }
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
        const uint64_t reads_before = fixture::io_counts.reads;
        EXPECT_EQ(grid_ptr(ntv2_load(path.c_str(), SOURCE_DATUM, TARGET_DATUM)), nullptr);
        // One read of records 0 to 21 (the overview and where the first
        // header would be), and none after it.
        EXPECT_EQ(fixture::io_counts.reads - reads_before, 1u) << "only the overview is read";
    }
    // The largest count the file can hold is still tried against the file.
    auto bytes = base;
    fixture::patch_int(bytes, 2, fits);
    const std::string path = dir.put("NTV2_0.GSB", bytes);
    const uint64_t reads_before = fixture::io_counts.reads;
    EXPECT_EQ(grid_ptr(ntv2_load(path.c_str(), SOURCE_DATUM, TARGET_DATUM)),
              nullptr);  // header 4 is "END"
    // The overview with TOP's header, then the rest of the file in one read
    // from CHILD's header on: its small sub-grids' headers share it.
    EXPECT_EQ(fixture::io_counts.reads - reads_before, 2u);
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
    grid_ptr full(ntv2_load(whole_path.c_str(), SOURCE_DATUM, TARGET_DATUM));
    ASSERT_NE(full, nullptr);
    const auto& probes = fixture::nested_probes();
    std::vector<outcome> expected;
    for (const auto& pr : probes)
        for (bool forward : {true, false})
            expected.push_back(shift(full.get(), forward, {pr.lat, pr.lon}));
    full.reset();

    int loaded = 0, converted_in_part = 0;
    for (int64_t bytes = 0; bytes <= records * 16; bytes += 8) {
        SCOPED_TRACE("cut at byte " + std::to_string(bytes));
        std::vector<unsigned char> part(whole.begin(), whole.begin() + bytes);
        const std::string path = dir.put("NTV2_0.GSB", part);
        const grid_ptr grid(ntv2_load(path.c_str(), SOURCE_DATUM, TARGET_DATUM));
        ASSERT_EQ(grid != nullptr, bytes >= headers_end * 16);
        if (grid == nullptr) continue;
        ++loaded;
        size_t k = 0;
        for (const auto& pr : probes)
            for (bool forward : {true, false}) {
                const outcome got = shift(grid.get(), forward, {pr.lat, pr.lon});
                const outcome& want = expected[k++];
                if (!got.converted) continue;
                EXPECT_TRUE(want.converted) << pr.name;
                EXPECT_TRUE(same_bits(got.result, want.result)) << pr.name;
                if (bytes < records * 16) ++converted_in_part;
            }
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
    EXPECT_EQ(grid_ptr(ntv2_load(path.c_str(), SOURCE_DATUM, TARGET_DATUM)), nullptr);
    // The walk names the header and its first record.
    ntv2_walk_report r;
    EXPECT_EQ(grid_ptr(ntv2_walk_headers(path.c_str(), SOURCE_DATUM, TARGET_DATUM, 0, &r)),
              nullptr);
    EXPECT_EQ(r.refusal, NTV2_BEYOND_INDEX);
    EXPECT_EQ(r.record, 0x7fffffffLL - 5);
    EXPECT_EQ(r.subgrid, 0);
    EXPECT_EQ(r.header_record, 0x7fffffffLL - 5);
    EXPECT_EQ(r.subgrids_read, 0);
}

TEST_F(FarRecords, NodesPastTheIndexRangeAreNotRead) {
    // 11 x 11 nodes; the first is record 2^31 - 51, so rows 0 to 4 hold
    // records below 2^31 - 1 and rows 5 on reach past it.
    const std::string path = far_file(0x7fffffffLL - 51 - 11, 121);
    if (path.empty()) GTEST_SKIP() << "no room for a sparse 32 GiB file in " << dir.path;
    const grid_ptr owned(ntv2_load(path.c_str(), SOURCE_DATUM, TARGET_DATUM));
    ntv2_grid* const grid = owned.get();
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
}

// A grid file changed by another program while a grid is open on it, with
// each node budget (a table of cases). With a budget of 0 no block is kept:
// every node record is read when a point needs it, so the open grid reads
// the file as it now stands. With the default budget the grid holds the
// fixture's whole file in blocks once its points have been shifted: blocks
// held serve what they read, as a stream's buffer does, whatever became of
// the file (it is never mapped, so a cut cannot fault); once they are
// forgotten (as when newer blocks take their place) the grid reads the file
// as it now stands, as with a budget of 0.
struct budget_case {
    const char* name;
    int64_t node_budget;
    bool holds_blocks;  // the grid keeps the blocks its points read
};

void PrintTo(const budget_case& c, std::ostream* os) { *os << c.name; }

const budget_case BUDGETS[] = {
    {"EveryRecordReadWhenNeeded", 0, false},
    {"DefaultBudget", NTV2_NODE_BUDGET_DEFAULT, true},
};

class ChangedUnderOpenGrid : public ::testing::TestWithParam<budget_case> {
  protected:
    ntv2_context ctx = {};
    void SetUp() override {
        path = dir.put("NTV2_0.GSB", fixture::write(fixture::nested_grid()));
        owned.reset(ntv2_load_with_budget(path.c_str(), SOURCE_DATUM, TARGET_DATUM,
                                          GetParam().node_budget));
        grid = owned.get();
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(grid->speedups, nullptr);
        ASSERT_EQ(grid->speedups->blocks != nullptr, GetParam().holds_blocks);
        for (const auto& pr : fixture::nested_probes()) {
            before.push_back(shift(grid, true, {pr.lat, pr.lon}));
            ASSERT_EQ(before.back().converted, pr.lat < 45.0 * 3600.0);
        }
        // Leave the node cache on a cell that no probe uses.
        point elsewhere{43.9 * 3600.0, 70.1 * 3600.0};
        ASSERT_TRUE(shift(grid, true, elsewhere).converted);
    }

    // With blocks held: every probe shifts forward as `held` (the outcomes
    // read into those blocks before the change); then the blocks are
    // forgotten, and the module's last cell with them, so that the grid
    // reads every record from the file again when next needed. Nothing to
    // do with a budget of 0.
    void expect_held_blocks_then_forget_them(const std::vector<outcome>& held) {
        if (!GetParam().holds_blocks) return;
        const auto& probes = fixture::nested_probes();
        for (size_t i = 0; i < probes.size(); ++i) {
            SCOPED_TRACE(std::string(probes[i].name) + ", from the blocks held");
            const outcome got = shift(grid, true, {probes[i].lat, probes[i].lon});
            EXPECT_EQ(got.converted, held[i].converted);
            if (got.converted) {
                EXPECT_TRUE(same_bits(got.result, held[i].result));
            }
        }
        ntv2_block_cache_forget(grid->speedups->blocks);
        ntv2_context_init(&ctx);
    }

    fixture::temp_dir dir;
    std::string path;
    grid_ptr owned;
    ntv2_grid* grid = nullptr;    // owned's
    std::vector<outcome> before;  // forward, per probe, with the file intact
};

TEST_P(ChangedUnderOpenGrid, TruncatedFileFailsTheShiftsThatNeedLostNodes) {
    const std::string p = path;
    // Keep the headers and TOP's nodes; CHILD's and GRAND's nodes go.
    const off_t keep = (fixture::header_record(fixture::nested_grid(), 1)) * 16;
    // In a child process, as another program changing the file would.
    ASSERT_TRUE(fixture::in_child([&] { EXPECT_EQ(truncate(p.c_str(), keep), 0); }));
    expect_held_blocks_then_forget_them(before);

    const auto& probes = fixture::nested_probes();
    std::vector<outcome> after_cut;  // what blocks read now hold
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(probes[i].name);
        const outcome got = shift(grid, true, {probes[i].lat, probes[i].lon});
        after_cut.push_back(got);
        if (std::string(probes[i].name) == "in_top_only") {
            ASSERT_TRUE(got.converted);
            EXPECT_TRUE(same_bits(got.result, before[i].result));
        } else {
            EXPECT_FALSE(got.converted);
        }
    }
    ASSERT_TRUE(fixture::in_child([&] { EXPECT_EQ(truncate(p.c_str(), 0), 0); }));
    expect_held_blocks_then_forget_them(after_cut);
    for (const auto& pr : probes) {
        for (bool forward : {true, false}) {
            point p{pr.lat, pr.lon};
            EXPECT_FALSE(shift(grid, forward, p).converted) << pr.name;
        }
    }
}

TEST_P(ChangedUnderOpenGrid, FileReplacedByRenameKeepsServingTheOpenedFile) {
    auto other = fixture::nested_grid();
    for (auto& s : other.subgrids)
        for (auto& n : s.nodes) n[0] += 1.0f;
    const std::string replacement = dir.put("replacement.gsb", fixture::write(other));
    const std::string p = path;
    ASSERT_TRUE(
        fixture::in_child([&] { EXPECT_EQ(std::rename(replacement.c_str(), p.c_str()), 0); }));
    expect_held_blocks_then_forget_them(before);

    const auto& probes = fixture::nested_probes();
    for (size_t i = 0; i < probes.size(); ++i) {
        const outcome got = shift(grid, true, {probes[i].lat, probes[i].lon});
        EXPECT_EQ(got.converted, before[i].converted) << probes[i].name;
        if (got.converted) {
            EXPECT_TRUE(same_bits(got.result, before[i].result)) << probes[i].name;
        }
    }
}

TEST_P(ChangedUnderOpenGrid, FileRewrittenInPlaceIsReadAsItNowStands) {
    // Same headers, other node values: the nodes are read on demand, so the
    // open grid shifts with the new values, as a fresh load of them does.
    auto other = fixture::nested_grid();
    for (auto& s : other.subgrids)
        for (auto& n : s.nodes) n[1] -= 2.0f;
    const auto bytes = fixture::write(other);
    const std::string p = path;
    ASSERT_TRUE(fixture::in_child([&] {
        FILE* f = std::fopen(p.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        EXPECT_EQ(std::fclose(f), 0);
    }));
    expect_held_blocks_then_forget_them(before);
    grid_ptr fresh(ntv2_load(p.c_str(), SOURCE_DATUM, TARGET_DATUM));
    ASSERT_NE(fresh, nullptr);
    std::vector<outcome> want;
    for (const auto& pr : fixture::nested_probes())
        want.push_back(shift(fresh.get(), true, {pr.lat, pr.lon}));
    fresh.reset();  // also empties the node cache
    const auto& probes = fixture::nested_probes();
    for (size_t i = 0; i < probes.size(); ++i) {
        const outcome got = shift(grid, true, {probes[i].lat, probes[i].lon});
        EXPECT_EQ(got.converted, want[i].converted) << probes[i].name;
        if (got.converted) {
            EXPECT_TRUE(same_bits(got.result, want[i].result)) << probes[i].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Budgets, ChangedUnderOpenGrid, ::testing::ValuesIn(BUDGETS),
                         [](const ::testing::TestParamInfo<budget_case>& info) {
                             return std::string(info.param.name);
                         });

// A grid path that names no regular file: a FIFO (opened for reading, it
// would wait for a writer for ever, and the host with it), a directory, and
// character devices (a symbolic link to one; /dev/zero would give endless
// zeros). Each is refused as a missing file is, at once and without being
// opened: by the loader, by the walk even when it reads on, and by
// dyn_nad_init of the module.
// A regression would block in open(): each case runs in a child process
// that is killed when it takes more than 10 seconds, which fails the test
// instead of hanging the suite.
struct not_a_file_case {
    const char* name;
    std::function<bool(const std::string& path)> make;  // puts it at `path`
    int open_error;                                     // the walk report's reason, an errno value
};

const not_a_file_case NOT_A_FILE[] = {
    {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, EINVAL},
    {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, EISDIR},
    {"link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; },
     EINVAL},
    {"link to /dev/null", [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; },
     EINVAL},
    {"link to a fifo",
     [](const std::string& p) {
         const std::string fifo = p + ".fifo";
         return mkfifo(fifo.c_str(), 0600) == 0 && symlink(fifo.c_str(), p.c_str()) == 0;
     },
     EINVAL},
    // Not one of them, but refused at the same step: the reason differs.
    {"nothing there", [](const std::string&) { return true; }, ENOENT},
};

constexpr unsigned NOT_A_FILE_SECONDS = 10;

// The opens of directory `dir` and of the entries in it (inotify's IN_OPEN)
// from its making on. Opening a device may act at once even when it is
// closed again unread (a tape rewinds, a FIFO wakes its writer), so what is
// not a regular file must not be opened at all.
class open_watch {
  public:
    explicit open_watch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_.get() >= 0 && inotify_add_watch(fd_.get(), dir.c_str(), IN_OPEN) >= 0;
    }
    bool watching() const { return watching_; }
    // The names opened since the last call ("." for the directory itself).
    std::vector<std::string> opened() {
        std::vector<std::string> names;
        alignas(inotify_event) char events[4096];
        ssize_t got;
        while ((got = read(fd_.get(), events, sizeof events)) > 0) {
            for (const char* at = events; at < events + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                names.push_back(e->len > 0 ? e->name : ".");
                at += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

  private:
    fixture::unique_fd fd_;
    bool watching_ = false;
};

TEST(NotARegularFile, IsRefusedAtOnceByTheLoaderTheWalkAndTheModule) {
    for (const not_a_file_case& c : NOT_A_FILE) {
        SCOPED_TRACE(std::string(c.name) + " in the grid file's place");
        fixture::temp_dir dir;
        const std::string path = dir.path + "/NTV2_0.GSB";
        ASSERT_TRUE(c.make(path));
        const auto refused_at_once = [&] {
            open_watch watch(dir.path);
            ASSERT_TRUE(watch.watching());
            const int fds_before = fixture::open_descriptors();
            const uint64_t opens_before = fixture::io_counts.opens;
            for (const char* datum : {"NAD27", static_cast<const char*>(nullptr)}) {
                SCOPED_TRACE(datum ? "NAD27 to NAD83" : "the file's own datums");
                EXPECT_EQ(grid_ptr(ntv2_load(path.c_str(), datum, datum ? "NAD83" : nullptr)),
                          nullptr);
                for (int read_on : {0, 1}) {
                    ntv2_walk_report r;
                    EXPECT_EQ(grid_ptr(ntv2_walk_headers(path.c_str(), datum,
                                                         datum ? "NAD83" : nullptr, read_on, &r)),
                              nullptr);
                    EXPECT_EQ(r.refusal, NTV2_NOT_OPENED);
                    EXPECT_EQ(r.open_error, c.open_error);
                }
            }
            EXPECT_EQ(fixture::io_counts.opens, opens_before) << "nothing counts as opened";
            EXPECT_EQ(fixture::open_descriptors(), fds_before);

            ASSERT_EQ(setenv("ZERNDATUM", dir.path.c_str(), 1), 0);
            const fixture::hosted_module m(QUELMARN_MODULE_PATH);
            ASSERT_TRUE(m.loaded());
            void* handle = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(m.init(&handle), 0);
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(fixture::open_descriptors(), fds_before);
            EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << "opened, then refused";
        };
        fixture::in_child(refused_at_once, NOT_A_FILE_SECONDS);
    }
}

}  // namespace
