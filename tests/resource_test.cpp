// Resource discipline: every refused load and every release gives back its
// file descriptor and its memory, in the engine and in the module as a host
// loads it. Descriptors are counted in /proc/self/fd; memory in use is read
// from the C library's allocator (the sanitized build leaves that to
// LeakSanitizer, which checks the whole run at exit).
#include "ntv2/ntv2.h"
#include "ntv2/owned.h"
#include "platform/platform.h"
#include "plugin/dyn_nad.h"
#include "testkit/byte_patches.h"
#include "testkit/descriptors.h"
#include "testkit/fixture_grids.h"
#include "testkit/hostile_grids.h"
#include "testkit/io_counts.h"
#include "testkit/module_host.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes the allocator holds for the program now. 0 under AddressSanitizer,
// whose allocator does not report through mallinfo2.
size_t heap_in_use() { return mallinfo2().uordblks; }

// Repetitions of a measured call sequence. The allocator keeps up to 7 freed
// blocks per size in its thread cache and counts them as in use (calloc does
// not take them back), so the first runs look heavier; the warm-up fills the
// cache. A leak grows with every repetition.
constexpr int WARM_UP = 10;
constexpr int REPEATS = 200;
// Growth tolerated over all repetitions: well below one leaked file record
// (the smallest block the engine allocates) per repetition.
constexpr long long HEAP_SLACK = 2048;

// What a call sequence acquired and did not give back, over REPEATS runs
// after WARM_UP runs.
struct balance {
    int descriptors;
    long long heap_bytes;
    long long opens_minus_closes;
};

template <typename F>
balance measure(F body) {
    for (int i = 0; i < WARM_UP; ++i) body();
    const int fds = fixture::open_descriptors();
    const uint64_t opens = fixture::io_counts.opens, closes = fixture::io_counts.closes;
    const size_t heap = heap_in_use();
    for (int i = 0; i < REPEATS; ++i) body();
    const size_t heap_after = heap_in_use();
    return {fixture::open_descriptors() - fds,
            static_cast<long long>(heap_after) - static_cast<long long>(heap),
            static_cast<long long>(fixture::io_counts.opens - opens) -
                static_cast<long long>(fixture::io_counts.closes - closes)};
}

void expect_nothing_held(const balance& b) {
    EXPECT_EQ(b.descriptors, 0) << "descriptors left open";
    EXPECT_EQ(b.opens_minus_closes, 0) << "files opened and not closed";
    EXPECT_LT(b.heap_bytes, HEAP_SLACK) << "heap grows with every repetition";
}

// Loads of the refused file at `path`, repeated: none loads, and none keeps
// a descriptor, a file or memory.
void expect_refusals_leave_nothing(const std::string& path) {
    int loaded = 0;
    const balance b = measure([&] {
        const grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
        loaded += grid != nullptr;
    });
    EXPECT_EQ(loaded, 0);
    expect_nothing_held(b);
}

TEST(ResourceDiscipline, EveryRefusedLoadLeavesNothingBehind) {
    fixture::temp_dir dir;
    for (const auto& c : fixture::hostile_cases()) {
        if (c.loads) continue;
        SCOPED_TRACE(c.name);
        expect_refusals_leave_nothing(dir.put("NTV2_0.GSB", c.bytes));
    }
}

// The costliest refusal: every header read and the table allocated, then the
// last header is found wanting.
TEST(ResourceDiscipline, LoadFailingInTheLastHeaderReleasesTableAndFile) {
    const auto g = fixture::nested_grid();
    const int64_t last = fixture::header_record(g, g.subgrids.size() - 1);
    auto bad_key = fixture::write(g);
    fixture::patch_key(bad_key, last, "SUBNAME");
    auto whole = fixture::write(g);
    const std::vector<unsigned char> cut_in_last(whole.begin(), whole.begin() + (last + 10) * 16);
    const std::vector<unsigned char> cut_mid_record(whole.begin(),
                                                    whole.begin() + (last + 10) * 16 + 9);

    fixture::temp_dir dir;
    // Reads: the overview with the first header, then the rest of the file
    // from the second header on, which holds the last header's records as
    // far as the file goes; a record cut off is then read alone.
    const struct {
        const std::vector<unsigned char>* bytes;
        ntv2_refusal why;
        uint64_t reads;
    } variants[] = {
        {&bad_key, NTV2_NOT_SUB_NAME, 2},
        {&cut_in_last, NTV2_HEADER_SHORT, 3},
        {&cut_mid_record, NTV2_HEADER_SHORT, 3},
    };
    for (const auto& v : variants) {
        const std::string path = dir.put("NTV2_0.GSB", *v.bytes);
        const uint64_t reads = fixture::io_counts.reads;
        EXPECT_EQ(grid_ptr(ntv2_load(path.c_str(), "NAD27", "NAD83")), nullptr);
        EXPECT_EQ(fixture::io_counts.reads - reads, v.reads);
        ntv2_walk_report report;
        EXPECT_EQ(grid_ptr(ntv2_walk_headers(path.c_str(), "NAD27", "NAD83", 0, &report)), nullptr);
        EXPECT_EQ(report.refusal, v.why);
        EXPECT_EQ(report.header_record, last) << "earlier headers were read";
        expect_refusals_leave_nothing(path);
    }
}

TEST(ResourceDiscipline, LoadShiftAndFreeLeaveNothingBehind) {
    ntv2_context ctx = {};
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", fixture::write(fixture::nested_grid()));
    int loaded = 0;
    const balance b = measure([&] {
        const grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
        if (grid == nullptr) return;
        ++loaded;
        for (const auto& p : fixture::nested_probes()) {
            double lat = p.lat, lon = p.lon;
            ntv2_forward(grid.get(), &ctx, &lat, &lon);
            ntv2_reverse(grid.get(), &ctx, &lat, &lon);
        }
    });
    EXPECT_EQ(loaded, WARM_UP + REPEATS);
    expect_nothing_held(b);
    EXPECT_EQ(fixture::io_counts.opens, fixture::io_counts.closes);
}

// The module as a host loads it: an environment with a valid grid, and the
// entry points resolved by name.
class ModuleResources : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_path = dir.path;
        dir.put("NTV2_0.GSB", fixture::write(fixture::nested_grid()));
        setenv("ZERNDATUM", dir_path.c_str(), 1);
        baseline_fds = fixture::open_descriptors();
        module.emplace(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(module->loaded());
    }
    void TearDown() override {
        module.reset();
        unsetenv("ZERNDATUM");
    }

    // True when the point moved: a grid is held and serves it.
    bool shifts() {
        double lon = -72.02, lat = 42.01;
        module->forward(nullptr, &lon, &lat);
        return lon != -72.02 || lat != 42.01;
    }
    int init(void** handle) { return module->init(handle); }
    int close(void* handle) { return module->close(handle); }
    int dll_main(void* m, uint32_t reason, void* reserved) {
        return module->dll_main(m, reason, reserved);
    }

    fixture::temp_dir dir;
    std::string dir_path;
    int baseline_fds = 0;
    std::optional<fixture::hosted_module> module;
};

TEST_F(ModuleResources, DetachWhileReferencesAreHeldClosesTheFile) {
    void* h1 = nullptr;
    void* h2 = nullptr;
    ASSERT_EQ(init(&h1), 1);
    ASSERT_EQ(init(&h2), 1);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds + 1);
    EXPECT_TRUE(shifts());

    EXPECT_EQ(dll_main(nullptr, 0, nullptr), 1);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds);
    EXPECT_FALSE(shifts()) << "no grid after the detach";

    // The host's late closes after the detach release nothing twice, and a
    // new reference opens the file once more.
    EXPECT_EQ(close(h1), 1);
    EXPECT_EQ(close(h2), 1);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds);
    void* h3 = nullptr;
    EXPECT_EQ(init(&h3), 0) << "over-released: blocked";
    EXPECT_EQ(close(nullptr), 1);
    ASSERT_EQ(init(&h3), 1);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds + 1);
    EXPECT_EQ(close(h3), 1);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds);
}

TEST_F(ModuleResources, UnloadWhileReferencesAreHeldClosesTheFile) {
    void* h = nullptr;
    ASSERT_EQ(init(&h), 1);
    ASSERT_EQ(init(&h), 1);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds + 1);
    ASSERT_EQ(dlclose(module->release()), 0);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds);
}

TEST_F(ModuleResources, FailedInitsAndBalancedClosesLeaveNothingOpen) {
    void* h = nullptr;
    // Unset, empty, a directory without the file, a refused file.
    fixture::temp_dir other;
    auto swapped = fixture::nested_grid();
    std::swap(swapped.system_f, swapped.system_t);
    fixture::temp_dir refused;
    refused.put("NTV2_0.GSB", fixture::write(swapped));
    unsetenv("ZERNDATUM");
    EXPECT_EQ(init(&h), 0);
    for (const std::string& value : {std::string(), other.path, refused.path}) {
        setenv("ZERNDATUM", value.c_str(), 1);
        EXPECT_EQ(init(&h), 0) << value;
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds);
    setenv("ZERNDATUM", dir_path.c_str(), 1);
    int served = 0;
    const balance b = measure([&] {
        void* h1 = nullptr;
        void* h2 = nullptr;
        if (init(&h1) == 1 && init(&h2) == 1 && h1 == h2) served += shifts();
        close(h1);
        close(h2);
    });
    EXPECT_EQ(served, WARM_UP + REPEATS);
    EXPECT_EQ(b.descriptors, 0);
    EXPECT_EQ(fixture::open_descriptors(), baseline_fds);
    EXPECT_LT(b.heap_bytes, HEAP_SLACK) << "the module's heap grows with every load";
}

}  // namespace
