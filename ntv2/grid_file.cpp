// Loading and releasing an NTv2 grid file.
//
// The overview header is always records 0 to 10. Sub-grid headers of 11
// records each begin at record NUM_OREC, each followed directly by its
// GS_COUNT node records. Values are taken from their fixed record positions,
// whatever key stands there; the one key checked is "SUB_NAME".
#include "ntv2/ntv2.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Overview header, record positions.
constexpr int64_t REC_NUM_OREC = 0;
constexpr int64_t REC_NUM_SREC = 1;
constexpr int64_t REC_NUM_FILE = 2;
constexpr int64_t REC_GS_TYPE = 3;
constexpr int64_t REC_VERSION = 4;
constexpr int64_t REC_SYSTEM_F = 5;
constexpr int64_t REC_SYSTEM_T = 6;
constexpr int64_t REC_MAJOR_F = 7;
constexpr int64_t REC_MINOR_F = 8;
constexpr int64_t REC_MAJOR_T = 9;
constexpr int64_t REC_MINOR_T = 10;

// Sub-grid header, record positions relative to its first record R.
// R+2 (CREATED) and R+3 (UPDATED) are not read.
constexpr int64_t SUB_SUB_NAME = 0;
constexpr int64_t SUB_PARENT = 1;
constexpr int64_t SUB_S_LAT = 4;
constexpr int64_t SUB_N_LAT = 5;
constexpr int64_t SUB_E_LONG = 6;
constexpr int64_t SUB_W_LONG = 7;
constexpr int64_t SUB_LAT_INC = 8;
constexpr int64_t SUB_LONG_INC = 9;
constexpr int64_t SUB_GS_COUNT = 10;

// A header text field (terminated) matches the expected name when it equals
// the name's first 8 characters, or all of it when that is shorter.
bool datum_matches(const char* field, const char* expected) {
    return std::strncmp(field, expected, 8) == 0;
}

// One header value, read from record `k` into `out`. Each returns 0, or 1
// when the record cannot be read.
int read_int(platform_file* file, int64_t k, int32_t* out) {
    unsigned char rec[16];
    if (ntv2_read_record(file, k, rec) != 0) return 1;
    *out = ntv2_record_int(rec);
    return 0;
}

int read_real(platform_file* file, int64_t k, double* out) {
    unsigned char rec[16];
    if (ntv2_read_record(file, k, rec) != 0) return 1;
    *out = ntv2_record_real(rec);
    return 0;
}

int read_text(platform_file* file, int64_t k, char* out) {
    unsigned char rec[16];
    if (ntv2_read_record(file, k, rec) != 0) return 1;
    ntv2_record_text(rec, out);
    return 0;
}

// Fills sub-grid `sub` from the header that begins at record `r`. Returns 0,
// or 1 when a record cannot be read or the first key is not "SUB_NAME".
int read_subgrid_header(platform_file* file, int64_t r, ntv2_subgrid* sub) {
    unsigned char rec[16];
    if (ntv2_read_record(file, r + SUB_SUB_NAME, rec) != 0) return 1;
    // The one key that is checked: it tells that NUM_OREC and every GS_COUNT
    // before it have placed this header where it really begins.
    if (std::memcmp(rec, "SUB_NAME", 8) != 0) return 1;
    ntv2_record_text(rec, sub->sub_name);
    if (read_text(file, r + SUB_PARENT, sub->parent) != 0 ||
        read_real(file, r + SUB_S_LAT, &sub->s_lat) != 0 ||
        read_real(file, r + SUB_N_LAT, &sub->n_lat) != 0 ||
        read_real(file, r + SUB_E_LONG, &sub->e_long) != 0 ||
        read_real(file, r + SUB_W_LONG, &sub->w_long) != 0 ||
        read_real(file, r + SUB_LAT_INC, &sub->lat_inc) != 0 ||
        read_real(file, r + SUB_LONG_INC, &sub->long_inc) != 0 ||
        read_int(file, r + SUB_GS_COUNT, &sub->gs_count) != 0)
        return 1;
    return 0;
}

// Reads records 0 to 10, in order, into the overview fields. The texts keep
// their bytes 8 and 9 NUL, so they stay terminated. Returns 0 or 1.
int read_overview(platform_file* file, ntv2_grid* grid) {
    if (read_int(file, REC_NUM_OREC, &grid->num_orec) != 0 ||
        read_int(file, REC_NUM_SREC, &grid->num_srec) != 0 ||
        read_int(file, REC_NUM_FILE, &grid->num_file) != 0 ||
        read_text(file, REC_GS_TYPE, grid->gs_type) != 0 ||
        read_text(file, REC_VERSION, grid->version) != 0 ||
        read_text(file, REC_SYSTEM_F, grid->system_f) != 0 ||
        read_text(file, REC_SYSTEM_T, grid->system_t) != 0 ||
        read_real(file, REC_MAJOR_F, &grid->major_f) != 0 ||
        read_real(file, REC_MINOR_F, &grid->minor_f) != 0 ||
        read_real(file, REC_MAJOR_T, &grid->major_t) != 0 ||
        read_real(file, REC_MINOR_T, &grid->minor_t) != 0)
        return 1;
    return 0;
}

ntv2_grid* fail(ntv2_grid* grid) {
    ntv2_free(grid);
    return nullptr;
}

}  // namespace

int32_t ntv2_record_int(const unsigned char record[16]) noexcept {
    uint32_t u = uint32_t(record[8]) | uint32_t(record[9]) << 8 |
                 uint32_t(record[10]) << 16 | uint32_t(record[11]) << 24;
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

double ntv2_record_real(const unsigned char record[16]) noexcept {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | record[8 + i];
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

void ntv2_record_text(const unsigned char record[16], char out[8]) noexcept {
    bool cut = false;
    for (int i = 0; i < 8; ++i) {
        if (record[8 + i] == 0) cut = true;
        out[i] = cut ? '\0' : static_cast<char>(record[8 + i]);
    }
    for (int i = 7; i >= 0 && (out[i] == '\0' || out[i] == ' '); --i) out[i] = '\0';
}

int ntv2_read_record(platform_file* file, int64_t index,
                     unsigned char record[16]) noexcept {
    // A record beyond byte 2^63 cannot exist; refuse rather than wrap.
    if (index < 0 || index > std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE)
        return 1;
    if (platform_seek(file, index * NTV2_RECORD_SIZE) != 0) return 1;
    if (platform_read(file, record, NTV2_RECORD_SIZE) != NTV2_RECORD_SIZE) return 1;
    return 0;
}

ntv2_grid* ntv2_load(const char* path, const char* from_datum,
                     const char* to_datum) noexcept {
    auto* grid = static_cast<ntv2_grid*>(std::calloc(1, sizeof(ntv2_grid)));
    if (grid == nullptr) return nullptr;

    grid->file = platform_open(path);
    if (grid->file == nullptr) return fail(grid);

    if (read_overview(grid->file, grid) != 0) return fail(grid);

    // The module serves one datum pair; a file for any other pair, or the
    // same pair the other way round, would shift points the wrong way.
    if (!datum_matches(grid->system_f, from_datum)) return fail(grid);
    if (!datum_matches(grid->system_t, to_datum)) return fail(grid);

    if (grid->num_file < 0) return fail(grid);
    if (grid->num_file == 0) return grid;  // an empty table is no failure
    // Every header takes 11 whole records of the file, so a file of n records
    // holds at most n / 11 of them. A larger NUM_FILE (2^31 - 1 in a file of
    // a few hundred bytes, say) is refused before its table is allocated: the
    // table would be sized by the count alone, up to 144 GiB.
    const int64_t size = platform_size(grid->file);
    if (size < 0) return fail(grid);
    const int64_t records = size / NTV2_RECORD_SIZE;
    if (int64_t{grid->num_file} > records / NTV2_SUBGRID_HEADER_RECORDS) return fail(grid);
    grid->subgrids = static_cast<ntv2_subgrid*>(
        std::calloc(static_cast<size_t>(grid->num_file), sizeof(ntv2_subgrid)));
    if (grid->subgrids == nullptr) return fail(grid);

    // Record positions in 64 bits: a GS_COUNT may send the next header below
    // record 0 or past the end of the file, and the read there fails.
    int64_t r = grid->num_orec;
    for (int32_t i = 0; i < grid->num_file; ++i) {
        ntv2_subgrid* sub = &grid->subgrids[i];
        if (read_subgrid_header(grid->file, r, sub) != 0) return fail(grid);
        // Node record indices are 32-bit; a header this far into the file
        // (beyond 32 GiB) cannot give its nodes an index.
        if (r + NTV2_SUBGRID_HEADER_RECORDS > std::numeric_limits<int32_t>::max())
            return fail(grid);
        sub->first_node = static_cast<int32_t>(r + NTV2_SUBGRID_HEADER_RECORDS);
        r += NTV2_SUBGRID_HEADER_RECORDS + int64_t{sub->gs_count};
    }
    // Speed only, never results: without them, nodes are read one record at
    // a time, the search looks at every sub-grid on every level and each
    // interpolation works out its sub-grid's layout.
    grid->buffer = ntv2_buffer_create();
    grid->index = ntv2_search_index_build(grid);
    if (grid->index != nullptr) grid->memo = ntv2_search_memo_create();
    grid->layouts = ntv2_node_layouts_build(grid);
    return grid;
}

void ntv2_free(ntv2_grid* grid) noexcept {
    if (grid == nullptr) return;
    platform_close(grid->file);
    ntv2_buffer_release(grid->buffer);
    ntv2_search_index_release(grid->index);
    ntv2_search_memo_release(grid->memo);
    ntv2_node_layouts_release(grid->layouts);
    std::free(grid->subgrids);
    std::free(grid);
    // Node records are keyed by record index alone; a different file loaded
    // next would otherwise be shifted with this file's cached nodes.
    ntv2_clear_node_cache();
}
