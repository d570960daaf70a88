// Fuzz target: the loader on arbitrary file bytes.
//
// Each input is a whole grid file. It is loaded for "NAD27" to "NAD83" and
// for the datum names its own overview gives, from its file and from its
// bytes in memory (by the engine and through the library), and every result
// is compared with a small model of the loading rules that reads the bytes
// in memory: the same files load, with the same header values. The walk that reads on
// (for showing a file) must agree with the loader on whether the file is
// accepted and keep a table of the headers it read. Every load, kept or
// refused, must close what it opened; the sanitizers catch the rest (reads
// out of bounds, leaks, undefined arithmetic, oversized allocations).
#include "fuzz_support.h"

#include "library/quelmarn.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

fuzz::memory_file* grid_file = nullptr;

// The loading rules over bytes in memory.
struct model {
    const uint8_t* data;
    size_t size;

    bool has_record(int64_t k) const { return k >= 0 && k <= static_cast<int64_t>(size / 16) - 1; }
    int32_t integer(int64_t k) const {
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i) u = u << 8 | data[k * 16 + 8 + i];
        int32_t v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    uint64_t real_bits(int64_t k) const {
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = u << 8 | data[k * 16 + 8 + i];
        return u;
    }
    // Trimmed text: cut at the first NUL, trailing blanks and NULs dropped.
    std::string text(int64_t k) const {
        std::string s(reinterpret_cast<const char*>(data + k * 16 + 8), 8);
        s = s.substr(0, s.find('\0'));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static bool matches(const std::string& field, const char* expected) {
        return std::strncmp(field.c_str(), expected, 8) == 0;
    }

    // Whether the file loads for the two names; when it does, checks the
    // loaded grid field by field.
    bool loads(const char* from, const char* to) const {
        for (int64_t k = 0; k <= 10; ++k)
            if (!has_record(k)) return false;
        if (!matches(text(5), from) || !matches(text(6), to)) return false;
        const int32_t num_file = integer(2);
        if (num_file < 0) return false;
        if (num_file == 0) return true;
        if (int64_t{num_file} > static_cast<int64_t>(size / 16) / 11) return false;
        int64_t r = integer(0);
        for (int32_t i = 0; i < num_file; ++i) {
            for (int64_t k : {r, r + 1, r + 4, r + 5, r + 6, r + 7, r + 8, r + 9, r + 10})
                if (!has_record(k)) return false;
            if (std::memcmp(data + r * 16, "SUB_NAME", 8) != 0) return false;
            if (r + 11 > 0x7fffffff) return false;
            r += 11 + int64_t{integer(r + 10)};
        }
        return true;
    }

    void check(const ntv2_grid* g) const {
        FUZZ_CHECK(g->num_orec == integer(0));
        FUZZ_CHECK(g->num_srec == integer(1));
        FUZZ_CHECK(g->num_file == integer(2));
        FUZZ_CHECK(text(3) == g->gs_type && text(4) == g->version);
        FUZZ_CHECK(text(5) == g->system_f && text(6) == g->system_t);
        const double* reals[] = {&g->major_f, &g->minor_f, &g->major_t, &g->minor_t};
        for (int k = 0; k < 4; ++k) {
            uint64_t bits;
            std::memcpy(&bits, reals[k], 8);
            FUZZ_CHECK(bits == real_bits(7 + k));
        }
        int64_t r = g->num_orec;
        for (int32_t i = 0; i < g->num_file; ++i) {
            const ntv2_subgrid& s = g->subgrids[i];
            const std::string name = text(r), parent = text(r + 1);
            FUZZ_CHECK(std::string(s.sub_name, strnlen(s.sub_name, 8)) == name);
            FUZZ_CHECK(std::string(s.parent, strnlen(s.parent, 8)) == parent);
            const double* fields[] = {&s.s_lat,  &s.n_lat,   &s.e_long,
                                      &s.w_long, &s.lat_inc, &s.long_inc};
            for (int k = 0; k < 6; ++k) {
                uint64_t bits;
                std::memcpy(&bits, fields[k], 8);
                FUZZ_CHECK(bits == real_bits(r + 4 + k));
            }
            FUZZ_CHECK(s.gs_count == integer(r + 10));
            r += 11 + int64_t{s.gs_count};
        }
    }
};

void load_and_compare(const model& m, const char* from, const char* to) {
    const bool loads = m.loads(from, to);
    {
        const grid_ptr grid(ntv2_load(grid_file->path(), from, to));
        FUZZ_CHECK((grid != nullptr) == loads);
        if (grid != nullptr) {
            fuzz::check_loaded_grid(grid.get());
            m.check(grid.get());
        }
        // The same bytes in memory: the same grid, read in place.
        const grid_ptr in_memory(
            ntv2_load_memory(m.data, static_cast<int64_t>(m.size), from, to));
        FUZZ_CHECK((in_memory != nullptr) == loads);
        if (in_memory != nullptr) {
            fuzz::check_loaded_grid(in_memory.get());
            m.check(in_memory.get());
            FUZZ_CHECK(in_memory->source.bytes == m.data);
        }
        // Through the library, from the file and from memory.
        quelmarn_grid* a = nullptr;
        quelmarn_grid* b = nullptr;
        const int by_path = quelmarn_grid_open(grid_file->path(), from, to, &a);
        const int by_bytes = quelmarn_grid_open_memory(m.data, m.size, from, to, &b);
        FUZZ_CHECK((by_path == QUELMARN_OK) == loads && by_path == by_bytes);
        FUZZ_CHECK((a != nullptr) == loads && (b != nullptr) == loads);
        quelmarn_grid_close(a);
        quelmarn_grid_close(b);
    }
    fuzz::check_files_balanced();
    {
        // The walk that reads on reports what the loader's walk reports, and
        // reads at least the headers it read.
        ntv2_walk_report first, r;
        FUZZ_CHECK((grid_ptr(ntv2_walk_headers(grid_file->path(), from, to, 0, &first)) !=
                    nullptr) == loads);
        const grid_ptr shown(ntv2_walk_headers(grid_file->path(), from, to, 1, &r));
        FUZZ_CHECK(shown != nullptr);  // the file opens: a grid to show
        FUZZ_CHECK((r.refusal == NTV2_ACCEPTED) == loads);
        FUZZ_CHECK(r.refusal == first.refusal && r.record == first.record &&
                   r.subgrid == first.subgrid && r.header_record == first.header_record &&
                   std::memcmp(r.key, first.key, sizeof r.key) == 0 &&
                   r.file_size == first.file_size && r.stored_num_file == first.stored_num_file);
        FUZZ_CHECK(r.subgrids_read >= first.subgrids_read);
        FUZZ_CHECK(shown->num_file == r.subgrids_read && shown->speedups == nullptr);
        if (loads) {
            fuzz::check_loaded_grid(shown.get());
            m.check(shown.get());
        }
    }
    fuzz::check_files_balanced();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    grid_file = new fuzz::memory_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    grid_file->assign(data, size);
    const model m{data, size};
    load_and_compare(m, "NAD27", "NAD83");
    const std::string from = fuzz::header_text(data, size, 5);
    const std::string to = fuzz::header_text(data, size, 6);
    load_and_compare(m, from.c_str(), to.c_str());
    return 0;
}
