// The host interface linked in, to look at its state. The reference count at
// the ends of its 32-bit range: a host that takes 2^31 - 1 references, or
// gives back 2^31 more than it took, must not drive the count past its range
// (signed overflow), wrap it round to the other sign, or lose the grid it
// holds. And the node budget, as the first reference reads it from the
// environment.
#include "ntv2/internal.h"
#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"
#include "plugin/module_rules.h"
#include "testkit/fixture_grids.h"
#include "testkit/hostile_grids.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

constexpr int32_t MAX_COUNT = std::numeric_limits<int32_t>::max();
constexpr int32_t MIN_COUNT = std::numeric_limits<int32_t>::min();

class CountLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.put("NTV2_0.GSB", fixture::write(fixture::nested_grid()));
        setenv("ZERNDATUM", dir.path.c_str(), 1);
    }
    void TearDown() override {
        module_detach();
        unsetenv("ZERNDATUM");
    }
    fixture::temp_dir dir;
};

TEST_F(CountLimits, FullCountRefusesAFurtherReferenceAndKeepsTheGrid) {
    void* handle = nullptr;
    ASSERT_EQ(dyn_nad_init(&handle), 1);
    ASSERT_NE(shared_grid, nullptr);
    ntv2_grid* const grid = shared_grid;
    ref_count = MAX_COUNT;  // as after 2^31 - 1 successful inits

    void* more = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(dyn_nad_init(&more), 0);
    EXPECT_EQ(more, nullptr);
    EXPECT_EQ(ref_count, MAX_COUNT);
    EXPECT_EQ(shared_grid, grid);

    // Every reference given back but the last keeps the grid.
    EXPECT_EQ(dyn_nad_close(handle), 1);
    EXPECT_EQ(ref_count, MAX_COUNT - 1);
    EXPECT_EQ(shared_grid, grid);
}

TEST_F(CountLimits, LowestCountStaysOverReleased) {
    ref_count = MIN_COUNT + 1;  // as after 2^31 - 1 unmatched closes
    EXPECT_EQ(dyn_nad_close(nullptr), 1);
    EXPECT_EQ(ref_count, MIN_COUNT);
    EXPECT_EQ(dyn_nad_close(nullptr), 1);
    EXPECT_EQ(ref_count, MIN_COUNT) << "wrapped round to a positive count";
    EXPECT_EQ(shared_grid, nullptr);

    // Still over-released: init is refused and blocks; one close unblocks.
    void* handle = nullptr;
    EXPECT_EQ(dyn_nad_init(&handle), 0);
    EXPECT_EQ(ref_count, 1);
    EXPECT_EQ(dyn_nad_close(nullptr), 1);
    EXPECT_EQ(ref_count, 0);
    EXPECT_EQ(dyn_nad_init(&handle), 1);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(dyn_nad_close(handle), 1);
    EXPECT_EQ(shared_grid, nullptr);
}

// ---- The node budget -------------------------------------------------------

constexpr int64_t MIB = int64_t{1} << 20;

TEST(CacheBudget, ValuesOfTheVariable) {
    const struct {
        const char* value;  // null: not set
        int64_t mib;
    } cases[] = {
        {nullptr, 16},
        {"", 16},
        {"0", 0},  // no node kept
        {"1", 1},
        {"16", 16},
        {"007", 7},
        {"1024", 1024},  // the largest
        {"1025", 1024},  // held at the largest
        {"99999999999999999999999999", 1024},
        {"-1", 16},  // a sign
        {"+8", 16},
        {"8MiB", 16},  // a unit
        {"8M", 16},
        {"0.5", 16},  // a fraction
        {" 8", 16},   // blanks
        {"8 ", 16},
        {"0x10", 16},
        {"eight", 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache_budget_bytes(c.value), c.mib * MIB) << (c.value ? c.value : "unset");
}

// A grid of 500 x 500 nodes: 4 MB of node records, 62 blocks.
class BudgetFromEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture::grid_file g;
        g.subgrids.push_back(
            fixture::make_subgrid("BIG", "NONE", 0, 499 * 60, 0, 499 * 60, 60, 60));
        dir.put("NTV2_0.GSB", fixture::write(g));
        setenv("ZERNDATUM", dir.path.c_str(), 1);
    }
    void TearDown() override {
        module_detach();
        unsetenv("ZERNDATUM");
        unsetenv(CACHE_BUDGET_VARIABLE);
    }
    // The blocks the shared grid may hold; -1 without a block cache.
    static int32_t blocks_allowed() {
        if (shared_grid == nullptr || shared_grid->speedups == nullptr) return -2;
        const ntv2_block_cache* c = shared_grid->speedups->blocks;
        return c == nullptr ? -1 : ntv2_block_cache_usage_of(c).capacity;
    }
    fixture::temp_dir dir;
};

TEST_F(BudgetFromEnvironment, ReadAtTheFirstReferenceOnly) {
    const struct {
        const char* value;
        int32_t blocks;
    } cases[] = {
        {nullptr, 62},  // the default holds the whole file
        {"bad", 62},
        {"0", -1},
        {"1", ntv2_block_cache_capacity(MIB)},  // fewer blocks than the file's
        {"2000", 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value) {
            setenv(CACHE_BUDGET_VARIABLE, c.value, 1);
        } else {
            unsetenv(CACHE_BUDGET_VARIABLE);
        }
        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(dyn_nad_init(&first), 1);
        EXPECT_EQ(blocks_allowed(), c.blocks);
        setenv(CACHE_BUDGET_VARIABLE, "3", 1);  // seen by no later reference
        ASSERT_EQ(dyn_nad_init(&second), 1);
        EXPECT_EQ(blocks_allowed(), c.blocks);
        double lon = -0.5, lat = 0.5;
        EXPECT_EQ(dyn_nad_forward(second, &lon, &lat), 1);
        EXPECT_NE(lat, 0.5) << "the point is shifted";
        EXPECT_EQ(dyn_nad_close(second), 1);
        EXPECT_EQ(dyn_nad_close(first), 1);
        EXPECT_EQ(shared_grid, nullptr);
    }
}

}  // namespace
