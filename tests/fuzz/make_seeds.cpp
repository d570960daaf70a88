// Writes the seed corpora of the fuzz targets, made at run time (nothing of
// it is kept in the repository):
//   OUT/load      valid grids of several layouts, every malformed variant of
//                 the hostile-input tests, and the real grids given
//   OUT/shift     the same grids, each followed by commands that aim at its
//                 nodes, bounds, cells and special values
//   OUT/lifetime  step sequences of init, close, detach, shifts and changes
//                 of the environment
// Usage: make_seeds OUT MAX_BYTES [REAL_GRID...]
// Real grids longer than MAX_BYTES are cut to it (their headers come first).
// A real grid named for other datums is also written with "NAD27"/"NAD83".
#include "testkit/byte_patches.h"
#include "testkit/fixture_grids.h"
#include "testkit/hostile_grids.h"
#include "testkit/temp_dir.h"

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

void put(const std::string& path, const bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Valid grids of the layouts the search tells apart.
std::vector<std::pair<std::string, bytes>> valid_grids() {
    using fixture::make_subgrid_deg;
    std::vector<std::pair<std::string, bytes>> out;
    out.emplace_back("valid_nested", fixture::write(fixture::nested_grid()));

    fixture::grid_file one;
    one.subgrids.push_back(make_subgrid_deg("ONLY", "none", 40, 42, 70, 72, 0.5));
    out.emplace_back("valid_single", fixture::write(one));

    fixture::grid_file siblings;
    siblings.subgrids.push_back(make_subgrid_deg("EAST", "NONE", 40, 42, 70, 72, 0.5));
    siblings.subgrids.push_back(make_subgrid_deg("WEST", "NONE", 40, 42, 72, 74, 0.5));
    siblings.subgrids.push_back(make_subgrid_deg("NORTH", "NONE", 42, 44, 70, 72, 0.5));
    siblings.subgrids.push_back(make_subgrid_deg("NWEST", "NONE", 42, 44, 72, 74, 0.5));
    out.emplace_back("valid_four_siblings", fixture::write(siblings));

    fixture::grid_file six;
    six.subgrids.push_back(make_subgrid_deg("ABCDEF01", "NONE", 42, 44, 70, 72, 0.5));
    six.subgrids.push_back(make_subgrid_deg("ABCDEF02", "NONE", 40, 42, 70, 72, 0.5));
    six.subgrids.push_back(make_subgrid_deg("GHIJKL01", "ABCDEF01", 43, 43.5, 70.5, 71.5, 0.25));
    six.subgrids.push_back(make_subgrid_deg("GHIJKL02", "ABCDEF02", 41, 42, 70.5, 71.5, 0.25));
    out.emplace_back("valid_six_letter_parents", fixture::write(six));

    fixture::grid_file deep;
    const double inc[] = {1.0, 0.5, 0.25, 0.125, 0.0625};
    std::string parent = "NONE";
    for (int level = 0; level < 5; ++level) {
        const std::string name = "LEVEL" + std::to_string(level);
        const double half = 2.0 / (1 << level);
        deep.subgrids.push_back(
            make_subgrid_deg(name, parent, 42 - half, 42 + half, 72 - half, 72 + half, inc[level]));
        parent = name;
    }
    out.emplace_back("valid_five_levels", fixture::write(deep));

    fixture::grid_file empty;
    out.emplace_back("valid_no_subgrids", fixture::write(empty));

    // Spans that are not whole multiples of the increment.
    fixture::grid_file ragged;
    ragged.subgrids.push_back(fixture::make_subgrid("RAGGED", "NONE", 144000, 151200.5, 252000,
                                                    259200.25, 1800, 1799.9999999999));
    out.emplace_back("valid_ragged_spans", fixture::write(ragged));
    return out;
}

void add_double(bytes& b, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

// Commands of the shift target (its header tells the layout) aimed at the
// grid: one of each kind of coordinate, both directions, the cache check on
// some. The count goes in the last byte.
bytes with_commands(const bytes& grid) {
    bytes b = grid;
    int n = 0;
    auto command = [&](uint8_t op, uint8_t select, const uint8_t(&payload)[8]) {
        b.push_back(op);
        b.push_back(select);
        b.insert(b.end(), payload, payload + 8);
        ++n;
    };
    // Kinds 3 and 4 (node, cell) on every pair of axes, both directions.
    for (uint8_t select = 0; select < 4; ++select)
        for (uint8_t dir = 0; dir < 2; ++dir) {
            const uint8_t node[8] = {0, 0, uint8_t(1 + select), 0, 128, 0, 0, 0};
            command(uint8_t(dir | 3 << 1 | 3 << 4), select, node);
            command(uint8_t(dir | 4 << 1 | 4 << 4 | 0x80), select, node);
        }
    // Bounds, nudged by a unit in the last place either way.
    for (uint8_t which = 0; which < 2; ++which)
        for (uint8_t nudge : {uint8_t(0), uint8_t(1), uint8_t(0xff)}) {
            const uint8_t bound[8] = {which, nudge, 0, 0, 0, 0, nudge, which};
            command(uint8_t(2 << 1 | 2 << 4), 0, bound);
            command(uint8_t(1 | 2 << 1 | 2 << 4), 1, bound);
        }
    // Special values, the previous result back again, far away, floats.
    for (uint8_t k = 0; k < 20; k += 3) {
        const uint8_t sp[8] = {k, 0, 0, 0, 0, 0, 0, uint8_t(k + 1)};
        command(uint8_t(1 << 1 | 4 << 4), 0, sp);
    }
    const uint8_t cell[8] = {0, 0, 2, 0, 64, 0, 0, 0};
    command(uint8_t(4 << 1 | 4 << 4), 0, cell);
    command(uint8_t(1 | 5 << 1 | 5 << 4), 0, cell);
    const uint8_t far[8] = {0, 0, 0, 0, 0, 0x10, 0x00, 0};
    command(uint8_t(6 << 1 | 6 << 4), 0, far);
    const uint8_t fl[8] = {0, 0, 0x20, 0x47, 0x47, 0x20, 0, 0};
    command(uint8_t(7 << 1 | 7 << 4), 0, fl);
    // A raw point: 42.01 N, 72.02 W in arc-seconds (lat from the payload,
    // lon from it reversed).
    bytes raw;
    add_double(raw, 42.01 * 3600.0);
    uint8_t p[8];
    std::memcpy(p, raw.data(), 8);
    command(uint8_t(0), 0, p);
    b.push_back(static_cast<unsigned char>(n));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT MAX_BYTES [REAL_GRID...]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const size_t max_bytes = std::strtoul(argv[2], nullptr, 10);
    for (const char* sub : {"", "/load", "/shift", "/lifetime"}) mkdir((out + sub).c_str(), 0755);

    std::vector<std::pair<std::string, bytes>> grids = valid_grids();
    for (auto& c : fixture::hostile_cases()) grids.emplace_back("hostile_" + c.name, c.bytes);
    for (int i = 3; i < argc; ++i) {
        bytes b = fixture::read_file(argv[i]);
        if (b.empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        if (b.size() > max_bytes) b.resize(max_bytes);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        grids.emplace_back("real_" + name, b);
        if (b.size() >= 11 * 16) {
            fixture::patch_text(b, 5, "NAD27");
            fixture::patch_text(b, 6, "NAD83");
            grids.emplace_back("real_nad_" + name, b);
        }
    }
    for (const auto& g : grids) {
        put(out + "/load/" + g.first, g.second);
        put(out + "/shift/" + g.first, with_commands(g.second));
    }

    // Lifetime step sequences (one byte per step; see the target for codes).
    const std::vector<bytes> sequences = {
        {0, 6, 0x21, 7, 0x21, 2, 0},              // init, shifts, close
        {0, 0, 2, 6, 0x00, 2, 2, 0, 2},           // two references
        {2, 0, 2, 0},                             // over-release, blocked, back
        {0, 4, 6, 0x00, 2, 0, 2},                 // detach while held
        {0, 0, 5, 0, 5, 1, 4, 2, 2},              // DllMain with reasons 1-3
        {8 + 12 * 6, 0, 8 + 12 * 5, 0, 8, 0, 2},  // unset, empty, valid
        {8 + 12 * 1, 0, 8 + 12 * 2, 0, 8 + 12 * 7, 0, 6, 0x10, 2},
        {11, 0, 9, 10, 6, 0x21, 6, 0x09, 10, 6, 0x21, 2},  // truncated while open
        {11, 9, 0, 0, 10, 0, 2},                           // cut file refused, then good
        {8 + 12 * 4, 0, 6, 0x21, 7, 0x3f, 2},              // the real grid
    };
    int k = 0;
    for (const auto& s : sequences) put(out + "/lifetime/seq" + std::to_string(k++), s);
    return 0;
}
