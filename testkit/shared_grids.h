// The shared real test grids (ntv2_0_downsampled.gsb), which are not part of
// the repository: they lie in $QUELMARN_SHARED_GRIDS when that is set, else in
// the directory the build was configured with (the CMake cache variable
// QUELMARN_SHARED_GRIDS, by default ../shared/grids beside the source tree).
// A test that needs one skips when it is absent, with shared_test_grid_missing()
// as its message.
#pragma once

#include <string>
#include <vector>

namespace fixture {

// The shared grid the tests use: Canada's national grid, downsampled, 7
// sub-grids, with blank SYSTEM_F and SYSTEM_T.
constexpr char REAL_GRID_NAME[] = "ntv2_0_downsampled.gsb";

// The directory looked in.
std::string shared_grids_dir();

// The path of the readable file `name` there, or "" when it is absent.
std::string shared_test_grid(const std::string& name = REAL_GRID_NAME);

// What a test that needs the shared grid `name` says when it skips: which
// file is missing from which directory, and how to provide it.
std::string shared_test_grid_missing(const std::string& name = REAL_GRID_NAME);

// The bytes of the shared grid `name` with SYSTEM_F and SYSTEM_T set to the
// module's datums, as the module's grid file must have them; empty when the
// file is absent.
std::vector<unsigned char> shared_test_grid_for_module(const std::string& name = REAL_GRID_NAME);

}  // namespace fixture
