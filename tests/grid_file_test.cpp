#include "ntv2/ntv2.h"
#include "tests/support/ntv2_writer.h"

#include <gtest/gtest.h>

TEST(GridFile, Smoke) {
    fixture::grid_file g;
    g.subgrids.push_back(fixture::make_subgrid_deg("ONLY", "NONE", 40, 42, 70, 72, 0.5));
    fixture::temp_dir dir;
    auto path = dir.put("NTV2_0.GSB", fixture::write(g));
    ntv2_grid* grid = ntv2_load(path.c_str(), "NAD27", "NAD83");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->num_file, 1);
    EXPECT_EQ(grid->subgrids[0].first_node, 22);
    double lat = 41 * 3600.0, lon = 71 * 3600.0;
    EXPECT_EQ(ntv2_forward(grid, &lat, &lon), 0);
    double rlat = lat, rlon = lon;
    EXPECT_EQ(ntv2_reverse(grid, &rlat, &rlon), 0);
    EXPECT_NEAR(rlat, 41 * 3600.0, 1e-6);
    EXPECT_NEAR(rlon, 71 * 3600.0, 1e-6);
    ntv2_free(grid);
}
