// Writes a test grid as DIR/NTV2_0.GSB for the scripts, and prints its path:
//   write_test_grid constant DIR   the constant-shift grid (constant_grid.h),
//                                  for the checks of an installed package
//   write_test_grid host DIR       the Windows stage's grid (host_grid.h)
#include "testkit/constant_grid.h"
#include "testkit/host_grid.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const bool constant = argc == 3 && std::strcmp(argv[1], "constant") == 0;
    const bool host = argc == 3 && std::strcmp(argv[1], "host") == 0;
    if (!constant && !host) {
        std::fprintf(stderr, "usage: write_test_grid constant|host DIR\n");
        return 2;
    }
    std::string path = std::string(argv[2]) + "/NTV2_0.GSB";
    if (constant)
        path = constant_grid::write(argv[2]);
    else if (!ntv2_write::to_file(host_grid::grid(), path))
        path.clear();
    if (path.empty()) {
        std::fprintf(stderr, "cannot write %s/NTV2_0.GSB\n", argv[2]);
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
