// Writes the constant-shift test grid as DIR/NTV2_0.GSB, for the scripts that
// check an installed module: write_constant_grid DIR
#include "tests/install/constant_grid.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_constant_grid DIR\n");
        return 2;
    }
    const std::string path = constant_grid::write(argv[1]);
    if (path.empty()) {
        std::fprintf(stderr, "cannot write %s/NTV2_0.GSB\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
