// Fuzz target: load a grid file, then a sequence of forward and reverse
// shifts at points taken from the input.
//
// Input layout: [grid file bytes][command 0]...[command n-1][n], so that a
// mutation inside the grid leaves the commands in place. A command is 10
// bytes: an operation byte, a sub-grid selector and 8 bytes of payload.
//   op bit 0     0 forward, 1 reverse
//   op bits 1-3  how the latitude is formed (kinds below)
//   op bits 4-6  how the longitude is formed
//   op bit 7     also check the node cache: with the cache emptied, a shift
//                and its repetition (a cache hit) must agree bit for bit
// Kinds: 0 the payload as a double; 1 a special value (NaN, infinities,
// zeros, extremes, subnormals); 2 a bound of the selected sub-grid, moved by
// a few units in the last place; 3 a node of it; 4 a point inside one of its
// cells; 5 the previous command's result; 6 far outside it; 7 the payload as
// a float.
// Every shift must return 0 or 1 and leave a point it fails on exactly as
// given, and the same grid loaded from its bytes in memory must give the
// same bits; the sanitizers watch the arithmetic and the memory.
#include "fuzz_support.h"
#include "testkit/bits.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

fuzz::memory_file* grid_file = nullptr;

constexpr size_t COMMAND_SIZE = 10;

struct command {
    uint8_t op;
    uint8_t select;
    uint8_t payload[8];
};

double from_bits(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

using fixture::same_bits;

double special(uint8_t k) {
    const double values[] = {
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::signaling_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        0.0,
        -0.0,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        1e300,
        -1e300,
        324000.0,  // 90 degrees
        648000.0,  // 180 degrees
        -648000.0,
        1296000.0,  // 360 degrees
        2147483647.0,
        -2147483648.0,
    };
    return values[k % (sizeof values / sizeof values[0])];
}

// One coordinate of a command. `lat` tells which of the sub-grid's axes.
double coordinate(const ntv2_grid* g, const command& c, int kind, bool lat, double previous) {
    uint8_t p[8];
    std::memcpy(p, c.payload, 8);
    if (!lat)
        for (int i = 0; i < 4; ++i) std::swap(p[i], p[7 - i]);
    const bool has_sub = g->num_file > 0;
    const ntv2_subgrid* s = has_sub ? &g->subgrids[c.select % g->num_file] : nullptr;
    const double low = s ? (lat ? s->s_lat : s->e_long) : 0.0;
    const double high = s ? (lat ? s->n_lat : s->w_long) : 0.0;
    const double inc = s ? (lat ? s->lat_inc : s->long_inc) : 1.0;
    switch (kind) {
    case 0: return from_bits(p);
    case 1: return special(p[0]);
    case 2: {
        double v = (p[0] & 1) ? high : low;
        const int steps = static_cast<int8_t>(p[1]) % 4;
        for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
            v = std::nextafter(v, steps < 0 ? -INFINITY : INFINITY);
        return v;
    }
    case 3:
    case 4: {
        const int16_t node = static_cast<int16_t>(p[2] | p[3] << 8);
        double v = low + static_cast<double>(node) * inc;
        if (kind == 4) v = v + (static_cast<double>(p[4]) / 256.0) * inc;
        return v;
    }
    case 5: return previous;
    case 6: {
        const int16_t far = static_cast<int16_t>(p[5] | p[6] << 8);
        return (far < 0 ? low : high) + static_cast<double>(far) * 36000.0;
    }
    default: {
        uint32_t u =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        float f;
        std::memcpy(&f, &u, 4);
        return static_cast<double>(f);
    }
    }
}

// Shifts a copy of (lat, lon); checks the status and that a failure leaves
// the point as it was. Returns the status.
int shift(ntv2_grid* g, ntv2_context* ctx, bool reverse, double& lat, double& lon) {
    double a = lat, b = lon;
    const int status = reverse ? ntv2_reverse(g, ctx, &a, &b) : ntv2_forward(g, ctx, &a, &b);
    FUZZ_CHECK(status == 0 || status == 1);
    if (status != 0) {
        FUZZ_CHECK(same_bits(a, lat) && same_bits(b, lon));
    } else {
        lat = a;
        lon = b;
    }
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    grid_file = new fuzz::memory_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t commands = data[size - 1];
    if (commands > (size - 1) / COMMAND_SIZE) commands = (size - 1) / COMMAND_SIZE;
    const size_t grid_size = size - 1 - commands * COMMAND_SIZE;
    grid_file->assign(data, grid_size);

    const char* from = "NAD27";
    const char* to = "NAD83";
    grid_ptr owned(ntv2_load(grid_file->path(), from, to));
    // Shift with a file made for any other pair of datums all the same.
    const std::string file_from = fuzz::header_text(data, grid_size, 5);
    const std::string file_to = fuzz::header_text(data, grid_size, 6);
    if (owned == nullptr) {
        from = file_from.c_str();
        to = file_to.c_str();
        owned.reset(ntv2_load(grid_file->path(), from, to));
    }
    ntv2_grid* const g = owned.get();
    ntv2_context ctx = {};
    if (g == nullptr) {
        fuzz::check_files_balanced();
        double lat = 1.0, lon = 2.0;
        FUZZ_CHECK(ntv2_forward(nullptr, &ctx, &lat, &lon) == 1 && lat == 1.0 && lon == 2.0);
        FUZZ_CHECK(ntv2_reverse(nullptr, &ctx, &lat, &lon) == 1 && lat == 1.0 && lon == 2.0);
        return 0;
    }
    fuzz::check_loaded_grid(g);
    // The same grid from the bytes in memory, with a context of its own.
    const grid_ptr in_memory(ntv2_load_memory(data, static_cast<int64_t>(grid_size), from, to));
    FUZZ_CHECK(in_memory != nullptr);
    ntv2_context memory_ctx = {};

    double prev_lat = 0.0, prev_lon = 0.0;
    const uint8_t* at = data + grid_size;
    for (size_t i = 0; i < commands; ++i, at += COMMAND_SIZE) {
        command c;
        c.op = at[0];
        c.select = at[1];
        std::memcpy(c.payload, at + 2, 8);
        const bool reverse = c.op & 1;
        double lat = coordinate(g, c, (c.op >> 1) & 7, true, prev_lat);
        double lon = coordinate(g, c, (c.op >> 4) & 7, false, prev_lon);

        if (c.op & 0x80) {
            // Fresh reads, then the same point again from the cache.
            ntv2_context_init(&ctx);
            double lat1 = lat, lon1 = lon, lat2 = lat, lon2 = lon;
            const int s1 = shift(g, &ctx, false, lat1, lon1);
            const int s2 = shift(g, &ctx, false, lat2, lon2);
            FUZZ_CHECK(s1 == s2);
            FUZZ_CHECK(same_bits(lat1, lat2) && same_bits(lon1, lon2));
        }
        double m_lat = lat, m_lon = lon;
        const int from_memory = shift(in_memory.get(), &memory_ctx, reverse, m_lat, m_lon);
        const int from_file = shift(g, &ctx, reverse, lat, lon);
        if (from_file == 0) {
            prev_lat = lat;
            prev_lon = lon;
        }
        FUZZ_CHECK(from_memory == from_file && same_bits(m_lat, lat) && same_bits(m_lon, lon));
        // The search alone, at the point the command left: a valid index or
        // -1, and a valid edge category with an index.
        const int index = ntv2_find_subgrid(g, &ctx, lat, lon);
        FUZZ_CHECK(index >= -1 && index < g->num_file);
        if (index >= 0) FUZZ_CHECK(ctx.edge_case >= EDGE_INTERIOR && ctx.edge_case <= EDGE_CORNER);
    }
    owned.reset();
    fuzz::check_files_balanced();
    return 0;
}
