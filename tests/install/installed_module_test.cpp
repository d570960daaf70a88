// The files `cmake --install` lays out under a prefix, at the places the
// install guide names, and the installed module loaded by path as a host
// loads it: init against a grid, shift points, close.
#include "testkit/constant_grid.h"
#include "testkit/module_loader.h"
#include "testkit/temp_dir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// QUELMARN_TEST_PREFIX: the temporary prefix the install fixture filled;
// QUELMARN_TEST_LIBDIR: the configured libdir ("lib", or Debian's multiarch
// "lib/x86_64-linux-gnu" when configured for the prefix /usr).
const std::string prefix = QUELMARN_TEST_PREFIX;
const std::string module_path = prefix + "/" QUELMARN_TEST_LIBDIR "/quelmarn/quelmarn.so";

struct installed_file {
    std::string path;  // relative to the prefix
    bool executable;
};

TEST(InstallLayout, EveryFileIsWhereTheGuideSays) {
    std::vector<installed_file> files = {
        {QUELMARN_TEST_LIBDIR "/quelmarn/quelmarn.so", false},
        {"include/quelmarn/dyn_nad.h", false},
        {"include/quelmarn/host_module.h", false},
        {"share/doc/quelmarn/README.md", false},
        {"share/doc/quelmarn/LICENSE", false},
        {"share/doc/quelmarn/CHANGELOG.md", false},
        {"share/doc/quelmarn/copyright", false},
        {QUELMARN_TEST_LIBDIR "/pkgconfig/quelmarn.pc", false},
    };
#ifdef QUELMARN_TEST_HAS_TOOL
    files.push_back({"bin/quelmarn", true});
#endif
    for (const installed_file& f : files) {
        SCOPED_TRACE(f.path);
        struct stat st {};
        ASSERT_EQ(stat((prefix + "/" + f.path).c_str(), &st), 0) << "not installed";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 0);
        if (f.executable) {
            EXPECT_NE(st.st_mode & S_IXUSR, 0u);
        }
    }
}

TEST(InstallLayout, InstalledHeaderIsTheSourceHeader) {
    const auto installed = fixture::read_file(prefix + "/include/quelmarn/dyn_nad.h");
    const auto source = fixture::read_file(QUELMARN_TEST_SOURCE_HEADER);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(installed, source);
}

// The installed module, opened by path, with a constant-shift grid in a
// temporary directory named by ZERNDATUM.
class InstalledModule : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(constant_grid::write(grid_dir.path).empty());
        ASSERT_EQ(setenv("ZERNDATUM", grid_dir.path.c_str(), 1), 0);
        std::string why;
        owner = fixture::load_module(module_path.c_str(), why);
        ASSERT_NE(owner, nullptr) << why;
        m = *owner;
    }

    fixture::temp_dir grid_dir;
    std::unique_ptr<dyn_nad::loaded_module> owner;
    fixture::module_entries m = {};  // owner's entry points
};

TEST_F(InstalledModule, ExportsTheHostEntriesAndHidesTheEngine) {
    EXPECT_NE(dlsym(m.library, "DllMain"), nullptr);
    EXPECT_EQ(dlsym(m.library, "ntv2_load"), nullptr);
    EXPECT_EQ(dlsym(m.library, "ntv2_forward"), nullptr);
}

TEST_F(InstalledModule, ShiftsPointsInsideTheGridAndLeavesOthersAlone) {
    struct row {
        double lon, lat;  // degrees, east and north
        bool inside;
        const char* what;
    };
    const row rows[] = {
        {-75.0, 45.0, true, "the middle of the grid"},
        {-72.3, 41.7, true, "inside a cell, off the nodes"},
        {-60.0, 45.0, false, "east of the grid"},
        {-75.0, 30.0, false, "south of the grid"},
    };
    void* handle = nullptr;
    ASSERT_EQ(m.init(&handle), 1);
    EXPECT_NE(handle, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        double lon = r.lon, lat = r.lat;
        EXPECT_EQ(m.forward(handle, &lon, &lat), 1);
        if (r.inside) {
            EXPECT_NEAR(lon, r.lon + constant_grid::LON_SHIFT_DEG_EAST, 1e-12);
            EXPECT_NEAR(lat, r.lat + constant_grid::LAT_SHIFT_DEG, 1e-12);
        } else {
            EXPECT_EQ(lon, r.lon);
            EXPECT_EQ(lat, r.lat);
        }
        EXPECT_EQ(m.reverse(handle, &lon, &lat), 1);
        EXPECT_NEAR(lon, r.lon, 1e-12);
        EXPECT_NEAR(lat, r.lat, 1e-12);
    }
    EXPECT_EQ(m.close(handle), 1);

    // With the reference given back, nothing is shifted.
    double lon = -75.0, lat = 45.0;
    m.forward(handle, &lon, &lat);
    EXPECT_EQ(lon, -75.0);
    EXPECT_EQ(lat, 45.0);
}

TEST_F(InstalledModule, InitFailsWithoutZerndatumAndSucceedsOnceItIsSet) {
    ASSERT_EQ(unsetenv("ZERNDATUM"), 0);
    void* handle = &handle;
    EXPECT_EQ(m.init(&handle), 0);
    EXPECT_EQ(handle, nullptr);

    ASSERT_EQ(setenv("ZERNDATUM", grid_dir.path.c_str(), 1), 0);
    EXPECT_EQ(m.init(&handle), 1);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(m.close(handle), 1);
}

}  // namespace
