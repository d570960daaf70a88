// Opens the grid named on the command line with the C++ owners and shifts one
// point; prints the result, or the reason the grid is refused.
#include <quelmarn/quelmarn.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    try {
        quelmarn::grid grid(argv[1]);
        quelmarn::context ctx(grid);
        double lon = -75, lat = 45;
        unsigned char status = 9;
        ctx.forward(1, &lon, &lat, &status);
        std::printf("%s %.9f %.9f %d\n", quelmarn_version(), lon, lat, status);
    } catch (const quelmarn::error& e) {
        std::printf("refused %d: %s\n", e.code(), e.what());
        return 1;
    }
    return 0;
}
