// The native side of the package's exactness test (js/test/exactness.test.js):
// points converted by the native libquelmarn, and the generated nested
// fixture with its stream of points.
//
//   quelmarn_js_native convert GRID forward|reverse IN OUT
//       IN: n longitudes then n latitudes (little-endian doubles, degrees);
//       OUT: the n converted longitudes, the n latitudes, then the n status
//       bytes (unconverted points left as they were).
//   quelmarn_js_native fixture GRID_OUT POINTS_OUT N SEED
//       writes the nested fixture grid (testkit/nested_fixture.h) and N of
//       its points, in degrees, as IN above.
#include "ntv2/host_point.h"
#include "testkit/nested_fixture.h"

#include <quelmarn/quelmarn.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const char* path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

int convert(const char* grid_path, bool forward, const char* in_path, const char* out_path) {
    quelmarn_grid* grid = nullptr;
    if (quelmarn_grid_open(grid_path, "NAD27", "NAD83", &grid) != 0) {
        std::fprintf(stderr, "cannot open the grid %s\n", grid_path);
        return 1;
    }
    const std::vector<char> in = read_file(in_path);
    const size_t n = in.size() / 16;
    std::vector<char> out(n * 17);
    std::memcpy(out.data(), in.data(), n * 16);
    auto* lon = reinterpret_cast<double*>(out.data());
    auto* status = reinterpret_cast<unsigned char*>(out.data() + n * 16);
    quelmarn_context* ctx = quelmarn_context_new(grid);
    if (forward)
        quelmarn_forward(ctx, n, lon, lon + n, status);
    else
        quelmarn_reverse(ctx, n, lon, lon + n, status);
    quelmarn_context_free(ctx);
    quelmarn_grid_close(grid);
    return write_file(out_path, out.data(), out.size()) ? 0 : 1;
}

int fixture_points(const char* grid_path, const char* points_path, size_t n, uint64_t seed) {
    const fixture::grid_file g = fixture::nested_fixture_grid();
    const std::vector<unsigned char> bytes = fixture::write(g);
    if (!write_file(grid_path, bytes.data(), bytes.size())) return 1;
    std::vector<double> points(2 * n);
    fixture::point_stream stream(g, seed);
    for (size_t i = 0; i < n; ++i) {
        double lat, lon;
        stream.next(lat, lon);
        points[i] = lon_to_host(lon);
        points[n + i] = lat_to_host(lat);
    }
    return write_file(points_path, points.data(), points.size() * sizeof(double)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "convert") == 0)
        return convert(argv[2], std::strcmp(argv[3], "forward") == 0, argv[4], argv[5]);
    if (argc == 6 && std::strcmp(argv[1], "fixture") == 0)
        return fixture_points(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                              std::strtoull(argv[5], nullptr, 10));
    std::fprintf(stderr,
                 "usage: quelmarn_js_native convert GRID forward|reverse IN OUT\n"
                 "       quelmarn_js_native fixture GRID_OUT POINTS_OUT N SEED\n");
    return 2;
}
