// The shared real test grids (ntv2_0_downsampled.gsb), which are not part of
// the repository: they lie in $QUELMARN_SHARED_GRIDS when that is set, else in
// the directory the build was configured with (the CMake cache variable
// QUELMARN_SHARED_GRIDS, by default ../shared/grids beside the source tree).
// A test that needs one skips when it is absent.
#pragma once

#include <string>

namespace fixture {

// The directory looked in.
std::string shared_grids_dir();

// The path of the readable file `name` there, or "" when it is absent.
std::string shared_grid(const std::string& name);

}  // namespace fixture
