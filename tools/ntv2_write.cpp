/*
 * Builds the whole file in memory as a run of 16-byte records, then writes it in one go. One
 * appender adds to the end of the output, so the order of the calls is the file's layout. Counts
 * come from the sizes of the vectors, never from the bounds.
 */
#include "tools/ntv2_write.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tool {

namespace {

struct records {
    std::vector<unsigned char>& out;

    // 8 characters, blank-padded (a longer text is cut).
    void chars(const std::string& s) {
        for (size_t i = 0; i < 8; ++i) out.push_back(i < s.size() ? s[i] : ' ');
    }
    void little(uint64_t u, int bytes) {
        // Shifting puts the lowest byte first whatever the host's byte order: 11 in 4 bytes
        // becomes 0B 00 00 00.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    void text(const char* key, const std::string& v) { chars(key), chars(v); }
    void integer(const char* key, int32_t v) {
        chars(key);
        uint32_t u;
        std::memcpy(&u, &v, 4);
        little(u, 4);
        // Pads the 4-byte value to 8, so that the next key starts on a record boundary.
        little(0, 4);
    }
    void real(const char* key, double v) {
        chars(key);
        uint64_t u;
        std::memcpy(&u, &v, 8);
        little(u, 8);
    }
    void node(const std::array<float, 4>& n) {
        for (float f : n) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            little(u, 4);
        }
    }
};

// The cast truncates, so 1e-12 lifts quotients that rounding left just below a whole number: 0.3 /
// 0.1 gives 2.9999999999999996, which must count as 3 steps and 4 nodes. `inc` must not be zero.
int count_of(double span, double inc) { return static_cast<int>(span / inc + 1e-12) + 1; }

}  // namespace

int ntv2_out_rows(const ntv2_out_subgrid& s) { return count_of(s.n_lat - s.s_lat, s.lat_inc); }
int ntv2_out_cols(const ntv2_out_subgrid& s) { return count_of(s.w_long - s.e_long, s.long_inc); }

std::vector<unsigned char> ntv2_out_bytes(const ntv2_out_file& f) {
    std::vector<unsigned char> out;
    records w{out};
    w.integer("NUM_OREC", 11);
    w.integer("NUM_SREC", 11);
    w.integer("NUM_FILE", static_cast<int32_t>(f.subgrids.size()));
    w.text("GS_TYPE", f.gs_type);
    w.text("VERSION", f.version);
    w.text("SYSTEM_F", f.system_f);
    w.text("SYSTEM_T", f.system_t);
    w.real("MAJOR_F", f.major_f);
    w.real("MINOR_F", f.minor_f);
    w.real("MAJOR_T", f.major_t);
    w.real("MINOR_T", f.minor_t);
    for (const ntv2_out_subgrid& s : f.subgrids) {
        w.text("SUB_NAME", s.sub_name);
        w.text("PARENT", s.parent);
        w.text("CREATED", s.created);
        w.text("UPDATED", s.updated);
        w.real("S_LAT", s.s_lat);
        w.real("N_LAT", s.n_lat);
        w.real("E_LONG", s.e_long);
        w.real("W_LONG", s.w_long);
        w.real("LAT_INC", s.lat_inc);
        w.real("LONG_INC", s.long_inc);
        // Readers find the next header by this count, so `nodes` should hold rows times columns
        // entries.
        w.integer("GS_COUNT", static_cast<int32_t>(s.nodes.size()));
        for (const auto& n : s.nodes) w.node(n);
    }
    w.chars("END");
    w.little(0, 8);
    return out;
}

bool ntv2_out_write(const ntv2_out_file& f, const std::string& path) {
    const std::vector<unsigned char> bytes = ntv2_out_bytes(f);
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // fclose comes first so that it runs even after a short write; it also flushes buffered bytes,
    // so its failure counts too.
    return std::fclose(fp) == 0 && ok;
}

}  // namespace tool
