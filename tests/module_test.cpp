// The built module as a host first meets it: it loads by its file name, has
// its five entry points, and with a grid in ZERNDATUM shifts a point there
// and back by the grid's shift, then lets the grid go.
#include "testkit/constant_grid.h"
#include "testkit/descriptors.h"
#include "testkit/module_host.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Module, Smoke) {
    fixture::temp_dir dir;
    ASSERT_FALSE(constant_grid::write(dir.path).empty());
    setenv("ZERNDATUM", dir.path.c_str(), 1);
    const int fds_before = fixture::open_descriptors();
    {
        const fixture::hosted_module m(QUELMARN_MODULE_PATH);
        ASSERT_TRUE(m.loaded());
        void* handle = nullptr;
        ASSERT_EQ(m.init(&handle), 1);
        EXPECT_NE(handle, nullptr);
        double lon = -75, lat = 45;
        EXPECT_EQ(m.forward(handle, &lon, &lat), 1);
        EXPECT_NEAR(lon, -75 + constant_grid::LON_SHIFT_DEG_EAST, 1e-12);
        EXPECT_NEAR(lat, 45 + constant_grid::LAT_SHIFT_DEG, 1e-12);
        EXPECT_EQ(m.reverse(handle, &lon, &lat), 1);
        EXPECT_NEAR(lon, -75, 1e-12);
        EXPECT_NEAR(lat, 45, 1e-12);
        EXPECT_EQ(m.close(handle), 1);
        EXPECT_EQ(fixture::open_descriptors(), fds_before) << "the last close lets the grid go";
    }
    unsetenv("ZERNDATUM");
}
