/*
 * Serialises a grid_file into NTv2 bytes in memory, then optionally to disk. bytes() walks the
 * overview fields, each sub-grid's fields and nodes, and the optional closing record in file
 * order, appending through one records writer. Counts in the headers come from the struct when set
 * and from the vectors' sizes when negative, so headers and contents can disagree on purpose.
 */
#include "writer/ntv2_write.h"

#include "ntv2/ntv2.h"

#include "ntv2/owned.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ntv2_write {

namespace {

struct records {
    std::vector<unsigned char>& out;

    // Shifts out the lowest byte first, so the result does not depend on the host's byte order.
    void little(uint64_t u, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    void chars(const std::string& s) {
        // Always 8 bytes: "SUB" gains five blanks, and a ninth character is dropped.
        for (size_t i = 0; i < 8; ++i) out.push_back(i < s.size() ? s[i] : ' ');
    }
    void text(const char* key, const std::string& v) { chars(key), chars(v); }
    void integer(const char* key, int64_t v) {
        chars(key);
        // Keeps the low 32 bits, so -1 is written as four FF bytes; four zero bytes then fill the
        // 16-byte record.
        little(static_cast<uint32_t>(static_cast<int32_t>(v)), 4);
        little(0, 4);
    }
    void real(const char* key, double v) {
        chars(key);
        uint64_t u;
        std::memcpy(&u, &v, 8);
        little(u, 8);
    }
    // Four 4-byte floats make each node exactly one record.
    void nodes(const std::vector<node>& all) {
        for (const node& n : all)
            for (float f : n) {
                uint32_t u;
                std::memcpy(&u, &f, 4);
                little(u, 4);
            }
    }
};

int64_t gs_count_of(const subgrid& s) {
    return s.gs_count >= 0 ? s.gs_count : static_cast<int64_t>(s.nodes.size());
}

}  // namespace

int32_t rows_of(const subgrid& s) {
    return static_cast<int32_t>(ntv2_node_count(s.s_lat, s.n_lat, s.lat_inc));
}
int32_t cols_of(const subgrid& s) {
    return static_cast<int32_t>(ntv2_node_count(s.e_long, s.w_long, s.long_inc));
}

void fill_nodes(subgrid& s, const std::function<std::array<float, 2>(int, int)>& f) {
    s.nodes.clear();
    const int rows = rows_of(s), cols = cols_of(s);
    // A count of -1 runs no iterations, which leaves the nodes empty.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::array<float, 2> v = f(r, c);
            s.nodes.push_back({v[0], v[1], 0.01f, 0.02f});
        }
}

int64_t header_record(const grid_file& g, size_t i) {
    int64_t r = g.num_orec;
    // 11 header records plus one per counted node: with num_orec 11 and 6 nodes in sub-grid 0,
    // sub-grid 1 starts at record 28, byte 448.
    for (size_t k = 0; k < i; ++k) r += 11 + gs_count_of(g.subgrids[k]);
    return r;
}

std::vector<unsigned char> bytes(const grid_file& g) {
    std::vector<unsigned char> out;
    records w{out};
    w.integer("NUM_OREC", g.num_orec);
    w.integer("NUM_SREC", g.num_srec);
    w.integer("NUM_FILE", g.num_file >= 0 ? g.num_file : static_cast<int64_t>(g.subgrids.size()));
    w.text("GS_TYPE", g.gs_type);
    w.text("VERSION", g.version);
    w.text("SYSTEM_F", g.system_f);
    w.text("SYSTEM_T", g.system_t);
    w.real("MAJOR_F", g.major_f);
    w.real("MINOR_F", g.minor_f);
    w.real("MAJOR_T", g.major_t);
    w.real("MINOR_T", g.minor_t);
    for (const subgrid& s : g.subgrids) {
        w.text("SUB_NAME", s.name);
        w.text("PARENT", s.parent);
        w.text("CREATED", s.created);
        w.text("UPDATED", s.updated);
        w.real("S_LAT", s.s_lat);
        w.real("N_LAT", s.n_lat);
        w.real("E_LONG", s.e_long);
        w.real("W_LONG", s.w_long);
        w.real("LAT_INC", s.lat_inc);
        w.real("LONG_INC", s.long_inc);
        w.integer("GS_COUNT", gs_count_of(s));
        w.nodes(s.nodes);
    }
    if (g.end_record) {
        w.chars("END");
        w.little(0, 8);
    }
    return out;
}

bool to_file(const grid_file& g, const std::string& path) {
    const std::vector<unsigned char> b = bytes(g);
    file_ptr f(std::fopen(path.c_str(), "wb"));
    if (f == nullptr) return false;
    const bool written = std::fwrite(b.data(), 1, b.size(), f.get()) == b.size();
    // Closed here, not by the owner: a failed close can lose the data.
    if (std::fclose(f.release()) == 0 && written) return true;
    // The cleanup may overwrite errno, so the caller's value is saved around it.
    const int error = errno;
    std::remove(path.c_str());
    errno = error;
    return false;
}

}  // namespace ntv2_write
