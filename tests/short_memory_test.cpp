// The engine when memory is short. This program is linked with the C
// library's malloc and calloc wrapped (-Wl,--wrap), so that a test can make
// chosen allocations of the engine fail: those of one size, or the k-th from
// a point on. A load whose allocations fail is refused with nothing left open
// or allocated, or shifts every point as the plain paths do; a walk that
// gives null for lack of memory says so; the in-memory reference is made
// whole or not at all; and a block cache with no memory for a block reads
// each record once, by itself.
#include "ntv2/internal.h"
#include "platform/platform.h"
#include "testkit/io_counts.h"
#include "testkit/bits.h"
#include "testkit/byte_patches.h"
#include "testkit/descriptors.h"
#include "testkit/hostile_grids.h"
#include "testkit/nested_fixture.h"
#include "testkit/owners.h"
#include "testkit/temp_dir.h"
#include "ntv2/owned.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Which allocations fail: none, every one of `size` bytes, or the one that
// is `countdown`-th from when the failure was armed.
struct failure_plan {
    enum {
        none,
        of_size,
        kth
    } mode = none;
    size_t size = 0;
    int64_t countdown = 0;
    int64_t failed = 0;  // allocations refused so far
};
failure_plan plan;

bool refuse(size_t bytes) {
    bool fail = false;
    if (plan.mode == failure_plan::of_size) fail = bytes == plan.size;
    if (plan.mode == failure_plan::kth) fail = --plan.countdown == 0;
    plan.failed += fail;
    return fail;
}

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);

void* __wrap_malloc(size_t size) { return refuse(size) ? nullptr : __real_malloc(size); }

void* __wrap_calloc(size_t count, size_t size) {
    const bool overflows = size != 0 && count > std::numeric_limits<size_t>::max() / size;
    return !overflows && refuse(count * size) ? nullptr : __real_calloc(count, size);
}
}

namespace {

// Arms a failure plan for its own life; the allocations refused are counted.
class failing_allocations {
  public:
    static failing_allocations of_size(size_t size) {
        failure_plan p;
        p.mode = failure_plan::of_size;
        p.size = size;
        return failing_allocations(p);
    }
    static failing_allocations kth(int64_t k) {
        failure_plan p;
        p.mode = failure_plan::kth;
        p.countdown = k;
        return failing_allocations(p);
    }
    ~failing_allocations() { plan = failure_plan{}; }
    failing_allocations(const failing_allocations&) = delete;
    failing_allocations& operator=(const failing_allocations&) = delete;
    int64_t failed() const { return plan.failed; }

  private:
    explicit failing_allocations(const failure_plan& p) { plan = p; }
};

struct result {
    int status;
    double lat, lon;
};

// Every probe of the nested fixture shifted both ways, the node cache
// emptied first.
std::vector<result> shifts_of(ntv2_grid* grid) {
    ntv2_context ctx = {};
    std::vector<result> out;
    ntv2_context_init(&ctx);
    for (const auto& p : fixture::nested_probes())
        for (bool forward : {true, false}) {
            double lat = p.lat, lon = p.lon;
            const int status =
                forward ? ntv2_forward(grid, &ctx, &lat, &lon) : ntv2_reverse(grid, &ctx, &lat, &lon);
            out.push_back({status, lat, lon});
        }
    return out;
}

bool same_results(const std::vector<result>& a, const std::vector<result>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].status != b[i].status || !fixture::same_bits(a[i].lat, b[i].lat) ||
            !fixture::same_bits(a[i].lon, b[i].lon))
            return false;
    return true;
}

class ShortMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.put("NTV2_0.GSB", fixture::write(fixture::nested_grid()));
        const grid_ptr plain(ntv2_load_plain(path.c_str(), "NAD27", "NAD83"));
        ASSERT_NE(plain, nullptr);
        want = shifts_of(plain.get());
    }
    fixture::temp_dir dir;
    std::string path;
    std::vector<result> want;  // the plain paths' results
};

// Each allocation in turn fails, from the load through the shifts (a block
// of the cache is allocated when first read): the load is refused and
// leaves no file open, or the grid shifts every point as the plain paths
// do, with whatever of its speed-ups it could build.
TEST_F(ShortMemory, LoadWithAnyAllocationFailingIsRefusedOrShiftsAsThePlainPaths) {
    int64_t k = 1;
    for (;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        const int fds_before = fixture::open_descriptors();
        std::vector<result> got;
        int64_t failed;
        bool loaded;
        {
            const failing_allocations failing = failing_allocations::kth(k);
            const grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
            loaded = grid != nullptr;
            if (loaded) got = shifts_of(grid.get());
            failed = failing.failed();
        }
        if (failed == 0) break;  // k passed every allocation there is
        if (loaded) {
            EXPECT_TRUE(same_results(got, want));
        }
        EXPECT_EQ(fixture::open_descriptors(), fds_before);
    }
    EXPECT_GT(k, 5) << "the load and its speed-ups allocate";
}

// The in-memory reference has every part (the speed-ups with the whole file
// as its node source) or is not made: the benchmark and the tests would
// otherwise time and compare the plain paths under its name.
TEST_F(ShortMemory, InMemoryReferenceIsWholeOrNull) {
    const int64_t file_bytes = static_cast<int64_t>(fixture::read_file(path).size());
    int64_t k = 1, refused = 0;
    for (;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        const int fds_before = fixture::open_descriptors();
        const failing_allocations failing = failing_allocations::kth(k);
        const grid_ptr grid(ntv2_load_in_memory(path.c_str(), "NAD27", "NAD83"));
        if (failing.failed() == 0) {
            ASSERT_NE(grid, nullptr);
            break;
        }
        if (grid == nullptr) {
            ++refused;
            EXPECT_EQ(fixture::open_descriptors(), fds_before);
            continue;
        }
        // Only the walk's span may fail unseen: its records are read alone.
        const ntv2_speedups* s = grid->speedups;
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s->index, nullptr);
        EXPECT_NE(s->layouts, nullptr);
        EXPECT_EQ(s->blocks, nullptr) << "nodes read in place";
        ASSERT_NE(grid->source.bytes, nullptr);
        EXPECT_EQ(grid->source.size, file_bytes) << "the whole file";
    }
    EXPECT_GT(refused, 4);
}

// The walk gives null for lack of memory, for its grid record or for its
// table of sub-grids, and then says NTV2_NO_MEMORY, whatever refusal it had
// met before (reading on, it goes past the datum names and an excessive
// NUM_FILE).
TEST_F(ShortMemory, WalkThatGivesNullForLackOfMemorySaysSo) {
    const auto whole = fixture::read_file(path);
    const int32_t subgrids = static_cast<int32_t>(fixture::nested_grid().subgrids.size());
    const int32_t capacity = static_cast<int32_t>(whole.size() / 16 / 11);
    const struct {
        const char* name;
        int32_t num_file;             // NUM_FILE written; the table has as many entries
        const char* source;           // SYSTEM_F written
        const char* target;           // SYSTEM_T written
        int32_t table;                // entries of the table the walk allocates
        bool loader_allocates_table;  // the loader refuses nothing before it
    } cases[] = {
        {"a file the loader takes", subgrids, "NAD27", "NAD83", subgrids, true},
        {"another source datum", subgrids, "NAD28", "NAD83", subgrids, false},
        {"another target datum", subgrids, "NAD27", "NAD84", subgrids, false},
        {"NUM_FILE beyond the file", capacity + 1, "NAD27", "NAD83", capacity, false},
        {"another source datum, NUM_FILE beyond", capacity + 1, "NAD28", "NAD83", capacity, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = whole;
        fixture::patch_int(bytes, 2, c.num_file);
        fixture::patch_text(bytes, 5, c.source);
        fixture::patch_text(bytes, 6, c.target);
        const std::string file = dir.put("patched.gsb", bytes);
        const size_t sizes[] = {sizeof(ntv2_grid),
                                static_cast<size_t>(c.table) * sizeof(ntv2_subgrid)};
        ASSERT_NE(sizes[0], sizes[1]);
        for (size_t size : sizes) {
            for (int read_on : {0, 1}) {
                if (read_on == 0 && size == sizes[1] && !c.loader_allocates_table) continue;
                SCOPED_TRACE((size == sizes[0] ? "no grid record, " : "no table, ") +
                             std::string(read_on ? "reading on" : "as the loader"));
                const int fds_before = fixture::open_descriptors();
                ntv2_walk_report r;
                grid_ptr grid;
                int64_t failed;
                {
                    const failing_allocations failing = failing_allocations::of_size(size);
                    grid.reset(ntv2_walk_headers(file.c_str(), "NAD27", "NAD83", read_on, &r));
                    failed = failing.failed();
                }
                ASSERT_EQ(failed, 1);
                EXPECT_EQ(grid, nullptr);
                EXPECT_EQ(r.refusal, NTV2_NO_MEMORY);
                EXPECT_EQ(r.record, -1);
                EXPECT_EQ(r.subgrid, -1);
                EXPECT_EQ(r.header_record, -1);
                EXPECT_EQ(r.subgrids_read, 0);
                EXPECT_EQ(fixture::open_descriptors(), fds_before);
            }
        }
    }
}

// A cache with no memory for a block (or for the buffer a block is read
// into) reads no block: each record costs the one read that reading it
// alone costs, and gives what that read gives.
TEST(ShortMemoryBlockCache, WithoutRoomForABlockEachRecordIsReadOnce) {
    fixture::temp_dir dir;
    std::vector<unsigned char> bytes(3 * NTV2_BLOCK_SIZE);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 / 16);
    const std::string path = dir.put("n.bin", bytes);
    const fixture::platform_file_ptr file(platform_open(path.c_str(), nullptr));
    ASSERT_NE(file, nullptr);
    // A block keeps 8 of the 16 bytes of each record.
    for (size_t size : {size_t{NTV2_BLOCK_SIZE / 2}, size_t{NTV2_BLOCK_SIZE}}) {
        SCOPED_TRACE(size == NTV2_BLOCK_SIZE ? "no read buffer" : "no block");
        const fixture::block_cache_ptr cache(
            ntv2_block_cache_create(int64_t{1} << 20, platform_size(file.get())));
        ASSERT_NE(cache, nullptr);
        const failing_allocations failing = failing_allocations::of_size(size);
        for (int64_t index : {5, 6, 5, 4096 + 7, 2 * 4096, 5}) {
            SCOPED_TRACE(index);
            unsigned char shifts[8], alone[16];
            const uint64_t reads_before = fixture::io_counts.reads;
            ASSERT_EQ(ntv2_read_node(ntv2_file_source(file.get()), cache.get(), nullptr, index, shifts), 0);
            EXPECT_EQ(fixture::io_counts.reads - reads_before, 1u);
            ASSERT_EQ(ntv2_read_record(ntv2_file_source(file.get()), index, alone), 0);
            EXPECT_EQ(std::memcmp(shifts, alone, 8), 0);
        }
        EXPECT_GT(failing.failed(), 0);
        EXPECT_EQ(ntv2_block_cache_usage_of(cache.get()).blocks, 0);
    }
}

}  // namespace
