// The library tests' grids, points and module results (library_fixture.h).
#include "tests/library/library_fixture.h"

#include "ntv2/host_point.h"
#include "plugin/module_rules.h"
#include "testkit/module_loader.h"
#include "testkit/nested_fixture.h"
#include "testkit/shared_grids.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace libtest {

namespace {

// The bytes of a grid file with `delta` arc-seconds added to the latitude
// shift (the first float of each node record) of every node of every
// sub-grid, as the walk places them.
std::vector<unsigned char> with_more_latitude_shift(std::vector<unsigned char> bytes, float delta) {
    // Copies the four bytes out because `at` is a plain byte offset into the vector; the value is
    // read in the host's byte order.
    auto i32 = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    const int32_t num_orec = i32(8), num_file = i32(2 * 16 + 8);
    // `r` is the record number of the current sub-grid's header, in 16-byte records. The header's
    // eleventh record holds the node count and the nodes follow it. With r = 11 and a count of 81,
    // the count is read at byte 344, the nodes are records 22 to 102, and the next header is
    // record 103.
    int64_t r = num_orec;
    for (int32_t k = 0; k < num_file; ++k) {
        const int32_t count = i32(static_cast<size_t>(r + 10) * 16 + 8);
        for (int64_t n = r + 11; n < r + 11 + count; ++n) {
            float v;
            std::memcpy(&v, &bytes[static_cast<size_t>(n) * 16], 4);
            v += delta;
            std::memcpy(&bytes[static_cast<size_t>(n) * 16], &v, 4);
        }
        r += 11 + count;
    }
    return bytes;
}

}  // namespace

// Asking for the shared grid is only a wish: when its bytes come back empty, the nested fixture is
// written instead and `from_shared` stays false. `file_a` holds the nested fixture either way, so
// it describes `bytes_a` only when `from_shared` is false.
void make_pair(grid_pair& g, bool shared) {
    g.file_a = fixture::nested_fixture_grid();
    g.bytes_a = shared ? fixture::shared_test_grid_for_module() : std::vector<unsigned char>{};
    g.from_shared = !g.bytes_a.empty();
    if (!g.from_shared) g.bytes_a = fixture::write(g.file_a);
    g.bytes_b = with_more_latitude_shift(g.bytes_a, 1.0f);
    g.dir_a = g.dir.path + "/a";
    g.dir_b = g.dir.path + "/b";
    mkdir(g.dir_a.c_str(), 0700);
    mkdir(g.dir_b.c_str(), 0700);
    g.path_a = g.dir.put(std::string("a/") + GRID_FILE_NAME, g.bytes_a);
    g.path_b = g.dir.put(std::string("b/") + GRID_FILE_NAME, g.bytes_b);
}

// The same grid pair, `n` and `seed` give the same points. Of every 16 points the last is one of
// `nowhere`; with the nested fixture the first ten come from the point stream and the next five
// are uniform.
std::vector<point> points_over(const grid_pair& g, size_t n, uint64_t seed) {
    std::vector<point> out;
    out.reserve(n);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    fixture::point_stream stream(g.file_a, seed);
    const double inf = std::numeric_limits<double>::infinity();
    const point nowhere[] = {{std::nan(""), 45}, {-75, std::nan("")}, {inf, 45},     {-75, -inf},
                             {-75, 90.5},        {-75, -95},          {1e308, 1e308}};
    size_t k = 0;
    while (out.size() < n) {
        const size_t kind = k++ % 16;
        if (kind == 15) {
            // `k` has already been incremented, so the first pick is at k = 16, entry 1; entry 0
            // comes at k = 112.
            out.push_back(nowhere[(k / 16) % (sizeof nowhere / sizeof nowhere[0])]);
        } else if (kind < 10 && !g.from_shared) {
            double lat, lon;
            stream.next(lat, lon);
            out.push_back({lon_to_host(lon), lat_to_host(lat)});
        } else if (g.from_shared) {
            // Canada and a little beyond: 40 to 85 N, 40 to 145 W.
            out.push_back({-40 - 105 * unit(rng), 40 + 45 * unit(rng)});
        } else {
            // The nested fixture lies within 39 to 46 N, 69 to 76 W.
            out.push_back({-68.5 - 8 * unit(rng), 38.5 + 8 * unit(rng)});
        }
    }
    return out;
}

// Both result vectors stay empty when the module does not load or its init does not return 1.
module_results through_module(const std::string& dir, const std::vector<point>& points) {
    module_results r;
    const dyn_nad::loaded_module m(QUELMARN_MODULE_PATH);
    if (!m.loaded()) return r;
    // Set before init and removed only after close, so the variable covers the handle's whole
    // life.
    setenv(GRID_DIR_VARIABLE, dir.c_str(), 1);
    void* handle = nullptr;
    if (m.init(&handle) == 1) {
        r.forward = points;
        r.reverse = points;
        // The calls overwrite the coordinates in place, so each direction works on its own copy of
        // the input points.
        for (point& p : r.forward) m.forward(handle, &p.lon, &p.lat);
        for (point& p : r.reverse) m.reverse(handle, &p.lon, &p.lat);
        m.close(handle);
    }
    unsetenv(GRID_DIR_VARIABLE);
    return r;
}

}  // namespace libtest
