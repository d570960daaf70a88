// The reference count at the ends of its 32-bit range: a host that takes
// 2^31 - 1 references, or gives back 2^31 more than it took, must not drive
// the count past its range (signed overflow), wrap it round to the other
// sign, or lose the grid it holds.
#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"
#include "tests/support/fixture_grids.h"
#include "tests/support/hostile_grids.h"
#include "tests/support/shared_grids.h"
#include "tests/support/temp_dir.h"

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

}  // namespace
