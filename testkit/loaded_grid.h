// A fixture file written to a temporary directory and loaded by the engine,
// released with the test (the file-service counters around a call:
// testkit/io_counts.h).
//
// The loaded grid reads its node records one at a time (it has no
// speed-ups), so that the counters show exactly which records a call reads.
// The window itself is checked against this plain path in
// fast_paths_test.cpp.
#pragma once

#include "ntv2/internal.h"
#include "ntv2/owned.h"
#include "platform/platform.h"
#include "plugin/module_rules.h"
#include "testkit/fixture_grids.h"
#include "testkit/io_counts.h"
#include "testkit/temp_dir.h"

#include <string>
#include <vector>

namespace fixture {

struct loaded_grid {
    temp_dir dir;
    std::string path;
    grid_ptr owned;
    ntv2_grid* grid;  // owned's; null when the file is refused

    explicit loaded_grid(const std::vector<unsigned char>& bytes)
        : path(dir.put(GRID_FILE_NAME, bytes)),
          owned(ntv2_load_plain(path.c_str(), SOURCE_DATUM, TARGET_DATUM)),
          grid(owned.get()) {}
    explicit loaded_grid(const grid_file& g) : loaded_grid(write(g)) {}
};

}  // namespace fixture
