// The walk over an NTv2 file's headers: the loader's reading and refusals,
// and what a tool needs to show a file that the loader refuses.
//
// The overview header is always records 0 to 10. Sub-grid headers of 11
// records each begin at record NUM_OREC, each followed directly by its
// GS_COUNT node records. Values are taken from their fixed record positions,
// whatever key stands there; the one key checked is "SUB_NAME".
//
// Records come through a span of 64 KiB read in one go (record_reader.h):
// the overview with the first header, then each header where the span does
// not hold it. The headers of small sub-grids lie close together, so one read
// serves many of them; a large sub-grid's header is read as its 11 records
// alone, so that the load does not read its nodes. A record the span did not
// get is read alone, so every value, refusal and failure is that of reading
// each record by itself.
#include "ntv2/record_reader.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Overview header, record positions: three runs of consecutive records, read
// in order into the integers (NUM_OREC, NUM_SREC, NUM_FILE), the texts
// (GS_TYPE, VERSION, SYSTEM_F, SYSTEM_T) and the reals (MAJOR_F, MINOR_F,
// MAJOR_T, MINOR_T); and the records that the checks name.
struct record_run {
    int64_t first, last;
};
constexpr record_run OVERVIEW_INTEGERS = {0, 2};
constexpr record_run OVERVIEW_TEXTS = {3, 6};
constexpr record_run OVERVIEW_REALS = {7, 10};
constexpr int64_t REC_NUM_FILE = 2;
constexpr int64_t REC_SYSTEM_F = 5;
constexpr int64_t REC_SYSTEM_T = 6;

// Sub-grid header, record positions relative to its first record R.
// R+2 (CREATED) and R+3 (UPDATED) are not read by the loader.
constexpr int64_t SUB_SUB_NAME = 0;
constexpr int64_t SUB_PARENT = 1;
constexpr int64_t SUB_CREATED = 2;
constexpr int64_t SUB_UPDATED = 3;
constexpr int64_t SUB_S_LAT = 4;
constexpr int64_t SUB_N_LAT = 5;
constexpr int64_t SUB_E_LONG = 6;
constexpr int64_t SUB_W_LONG = 7;
constexpr int64_t SUB_LAT_INC = 8;
constexpr int64_t SUB_LONG_INC = 9;
constexpr int64_t SUB_GS_COUNT = 10;

const char* const OVERVIEW_KEYS[NTV2_OVERVIEW_RECORDS] = {"NUM_OREC", "NUM_SREC", "NUM_FILE",
                                                          "GS_TYPE",  "VERSION",  "SYSTEM_F",
                                                          "SYSTEM_T", "MAJOR_F",  "MINOR_F",
                                                          "MAJOR_T",  "MINOR_T"};
const char* const SUBGRID_KEYS[NTV2_SUBGRID_HEADER_RECORDS] = {"SUB_NAME", "PARENT",  "CREATED",
                                                               "UPDATED",  "S_LAT",   "N_LAT",
                                                               "E_LONG",   "W_LONG",  "LAT_INC",
                                                               "LONG_INC", "GS_COUNT"};

// A header text field (terminated) matches the expected name when it equals
// the name's first 8 characters, or all of it when that is shorter. A null
// name accepts any field.
bool datum_matches(const char* field, const char* expected) {
    return expected == nullptr || std::strncmp(field, expected, 8) == 0;
}

// Records the walk reads ahead through its span: a span of 64 KiB, filled
// from the record the walk needs on.
constexpr int64_t SPAN_RECORDS = 4096;

// The first read takes the overview and the first sub-grid header where the
// published layout puts it (records 11 to 21).
constexpr int64_t FIRST_READ = NTV2_OVERVIEW_RECORDS + NTV2_SUBGRID_HEADER_RECORDS;

// A header whose sub-grid is expected to take no more records than this
// (header and nodes) is read with a whole span, so that the headers after it
// come with the same read; a larger one with its own 11 records alone, so
// that the load does not read the nodes of large sub-grids.
constexpr int64_t SMALL_SUBGRID = SPAN_RECORDS / 4;

// The walk's state: the grid being filled, the report of what it found, and
// the span its records come through.
struct walk {
    ntv2_grid* grid;
    ntv2_walk_report* report;
    bool read_on;           // keep reading past a refusal, for showing the file
    int32_t at_subgrid;     // the sub-grid header being read, or -1
    int64_t at_header;      // its first record, or -1
    ntv2_record_span span;  // bytes null: every record read alone
    int64_t ahead;          // records a refill of the span reads, from the one needed
};

// Record `k` into `rec` through the span, and the value of record `k` into
// `out` (the three after it). Each returns 0, or 1 when the record cannot be
// read, exactly as reading it alone.
int read_header_record(walk* w, int64_t k, unsigned char rec[16]) {
    return ntv2_read_spanned(w->grid->source, &w->span, k, w->ahead, rec);
}

int read_int(walk* w, int64_t k, int32_t* out) {
    unsigned char rec[16];
    if (read_header_record(w, k, rec) != 0) return 1;
    *out = ntv2_record_int(rec);
    return 0;
}

int read_real(walk* w, int64_t k, double* out) {
    unsigned char rec[16];
    if (read_header_record(w, k, rec) != 0) return 1;
    *out = ntv2_record_real(rec);
    return 0;
}

int read_text(walk* w, int64_t k, char* out) {
    unsigned char rec[16];
    if (read_header_record(w, k, rec) != 0) return 1;
    ntv2_record_text(rec, out);
    return 0;
}

// Keeps the first refusal only, with the header being read: the loader stops
// there. True when this is the first.
bool refuse(walk* w, ntv2_refusal why, int64_t record) {
    if (w->report->refusal != NTV2_ACCEPTED) return false;
    w->report->refusal = why;
    w->report->record = record;
    w->report->subgrid = w->at_subgrid;
    w->report->header_record = w->at_header;
    return true;
}

bool refused(const walk* w) { return w->report->refusal != NTV2_ACCEPTED; }

// The report of a walk that has read nothing yet.
void begin_report(ntv2_walk_report* report) {
    *report = {};
    report->refusal = NTV2_ACCEPTED;
    report->record = -1;
    report->subgrid = -1;
    report->header_record = -1;
    report->file_size = -1;
}

// A new, zero-filled grid; null, with the refusal, when memory is short.
ntv2_grid* new_grid(ntv2_walk_report* report) {
    auto* grid = static_cast<ntv2_grid*>(std::calloc(1, sizeof(ntv2_grid)));
    if (grid == nullptr) report->refusal = NTV2_NO_MEMORY;
    return grid;
}

// A new, zero-filled grid with `path` open, and the file's size in the
// report; null, with the refusal, when memory is short or the file cannot
// be opened as a regular file.
ntv2_grid* open_grid(const char* path, ntv2_walk_report* report) {
    ntv2_grid* grid = new_grid(report);
    if (grid == nullptr) return nullptr;
    grid->source.file = platform_open(path, &report->open_error);
    if (grid->source.file == nullptr) {
        report->refusal = NTV2_NOT_OPENED;
        std::free(grid);
        return nullptr;
    }
    report->file_size = platform_size(grid->source.file);
    return grid;
}

void release(ntv2_grid* grid) {
    platform_close(grid->source.file);
    std::free(grid->subgrids);
    std::free(grid);
}

// The walk's result for a refused file: null, with the grid released; when
// reading on, the grid for display.
ntv2_grid* give_up(walk* w) {
    if (w->read_on) return w->grid;
    release(w->grid);
    return nullptr;
}

// Refuses the file at overview record `k`; false, for read_overview.
bool overview_short(walk* w, int64_t k) {
    refuse(w, NTV2_OVERVIEW_SHORT, k);
    return false;
}

// Records 0 to 10, in order, into the overview fields. The texts keep their
// bytes 8 and 9 NUL, so they stay terminated. False, with the refusal, at
// the first record that cannot be read.
bool read_overview(walk* w) {
    ntv2_grid* g = w->grid;
    int32_t* ints[] = {&g->num_orec, &g->num_srec, &g->num_file};
    char* texts[] = {g->gs_type, g->version, g->system_f, g->system_t};
    double* reals[] = {&g->major_f, &g->minor_f, &g->major_t, &g->minor_t};
    w->ahead = FIRST_READ;
    // Record 0's key, which tells an NTv2 file from any other.
    unsigned char first[16];
    if (read_header_record(w, 0, first) == 0) {
        w->report->first_key_read = 1;
        std::memcpy(w->report->first_key, first, sizeof w->report->first_key);
    }
    for (int64_t k = OVERVIEW_INTEGERS.first; k <= OVERVIEW_INTEGERS.last; ++k)
        if (read_int(w, k, ints[k - OVERVIEW_INTEGERS.first]) != 0) return overview_short(w, k);
    for (int64_t k = OVERVIEW_TEXTS.first; k <= OVERVIEW_TEXTS.last; ++k)
        if (read_text(w, k, texts[k - OVERVIEW_TEXTS.first]) != 0) return overview_short(w, k);
    for (int64_t k = OVERVIEW_REALS.first; k <= OVERVIEW_REALS.last; ++k)
        if (read_real(w, k, reals[k - OVERVIEW_REALS.first]) != 0) return overview_short(w, k);
    w->report->stored_num_file = g->num_file;
    return true;
}

// The module serves one datum pair; a file for any other pair, or the same
// pair the other way round, would shift points the wrong way: SYSTEM_F
// against `from`, then SYSTEM_T against `to`.
void check_datums(walk* w, const char* from, const char* to) {
    if (!datum_matches(w->grid->system_f, from))
        refuse(w, NTV2_WRONG_SOURCE, REC_SYSTEM_F);
    else if (!datum_matches(w->grid->system_t, to))
        refuse(w, NTV2_WRONG_TARGET, REC_SYSTEM_T);
}

// How many sub-grid headers to read, after the checks of NUM_FILE; -1 when
// the file is refused before any.
int64_t headers_to_read(walk* w) {
    const int32_t num_file = w->grid->num_file;
    if (num_file < 0) {
        refuse(w, NTV2_NEGATIVE_COUNT, REC_NUM_FILE);
        return -1;
    }
    if (num_file == 0) return 0;  // an empty table is no failure
    // Every header takes 11 whole records of the file, so a file of n records
    // holds at most n / 11 of them. A larger NUM_FILE (2^31 - 1 in a file of
    // a few hundred bytes, say) is refused before its table is allocated: the
    // table would be sized by the count alone, up to 144 GiB.
    if (w->report->file_size < 0) {
        refuse(w, NTV2_SIZE_UNKNOWN, -1);
        return -1;
    }
    const int64_t capacity = w->report->file_size / NTV2_RECORD_SIZE / NTV2_SUBGRID_HEADER_RECORDS;
    if (int64_t{num_file} > capacity) {
        refuse(w, NTV2_TOO_MANY_SUBGRIDS, REC_NUM_FILE);
        return w->read_on ? capacity : -1;
    }
    return num_file;
}

// The zero-filled table of `count` entries. False when memory is short: the
// walk then gives null, and the report says NTV2_NO_MEMORY whatever it held
// (reading on, a refusal of the datum names or of NUM_FILE may be there).
bool allocate_table(walk* w, int64_t count) {
    ntv2_grid* g = w->grid;
    g->subgrids =
        static_cast<ntv2_subgrid*>(std::calloc(static_cast<size_t>(count), sizeof(ntv2_subgrid)));
    if (g->subgrids != nullptr) return true;
    w->report->refusal = NTV2_ACCEPTED;  // the null result's reason replaces it
    refuse(w, NTV2_NO_MEMORY, -1);
    g->num_file = 0;
    return false;
}

// Fills sub-grid `sub` from the header that begins at record `r`. False, with
// the refusal, when a record cannot be read or the first key is not
// "SUB_NAME".
bool read_subgrid_header(walk* w, int64_t r, ntv2_subgrid* sub) {
    unsigned char rec[16];
    if (read_header_record(w, r + SUB_SUB_NAME, rec) != 0) {
        refuse(w, NTV2_HEADER_SHORT, r + SUB_SUB_NAME);
        return false;
    }
    // The one key that is checked: it tells that NUM_OREC and every GS_COUNT
    // before it have placed this header where it really begins.
    if (std::memcmp(rec, "SUB_NAME", 8) != 0) {
        if (refuse(w, NTV2_NOT_SUB_NAME, r + SUB_SUB_NAME))
            std::memcpy(w->report->key, rec, sizeof w->report->key);
        return false;
    }
    ntv2_record_text(rec, sub->sub_name);
    const int64_t failed = read_text(w, r + SUB_PARENT, sub->parent) != 0        ? SUB_PARENT
                           : read_real(w, r + SUB_S_LAT, &sub->s_lat) != 0       ? SUB_S_LAT
                           : read_real(w, r + SUB_N_LAT, &sub->n_lat) != 0       ? SUB_N_LAT
                           : read_real(w, r + SUB_E_LONG, &sub->e_long) != 0     ? SUB_E_LONG
                           : read_real(w, r + SUB_W_LONG, &sub->w_long) != 0     ? SUB_W_LONG
                           : read_real(w, r + SUB_LAT_INC, &sub->lat_inc) != 0   ? SUB_LAT_INC
                           : read_real(w, r + SUB_LONG_INC, &sub->long_inc) != 0 ? SUB_LONG_INC
                           : read_int(w, r + SUB_GS_COUNT, &sub->gs_count) != 0  ? SUB_GS_COUNT
                                                                                 : -1;
    if (failed < 0) return true;
    refuse(w, NTV2_HEADER_SHORT, r + failed);
    return false;
}

// Reads `count` sub-grid headers from record NUM_OREC on, as far as they can
// be read. Record positions in 64 bits: a GS_COUNT may send the next header
// below record 0 or past the end of the file, and the read there fails.
void read_subgrids(walk* w, int64_t count) {
    ntv2_grid* g = w->grid;
    int64_t r = g->num_orec;
    // The first sub-grid is expected to take the average share of the
    // records after NUM_OREC; each later one as many as the one before.
    int64_t expected = w->report->file_size / NTV2_RECORD_SIZE - r;
    if (count > 0) expected /= count;
    for (int32_t i = 0; i < count; ++i) {
        ntv2_subgrid* sub = &g->subgrids[i];
        w->at_subgrid = i;
        w->at_header = r;
        w->ahead = expected <= SMALL_SUBGRID ? SPAN_RECORDS : NTV2_SUBGRID_HEADER_RECORDS;
        if (!read_subgrid_header(w, r, sub)) break;
        expected = NTV2_SUBGRID_HEADER_RECORDS + int64_t{sub->gs_count};
        // Node record indices are 32-bit; a header this far into the file
        // (beyond 32 GiB) cannot give its nodes an index.
        if (r + NTV2_SUBGRID_HEADER_RECORDS > std::numeric_limits<int32_t>::max()) {
            refuse(w, NTV2_BEYOND_INDEX, r);
            break;
        }
        sub->first_node = static_cast<int32_t>(r + NTV2_SUBGRID_HEADER_RECORDS);
        r += NTV2_SUBGRID_HEADER_RECORDS + int64_t{sub->gs_count};
        w->report->subgrids_read = i + 1;
    }
    w->at_subgrid = -1;
    w->at_header = -1;
}

// The walk's steps on an opened grid; its result as ntv2_walk_headers'.
ntv2_grid* walk_headers(walk* w, const char* from_datum, const char* to_datum) {
    ntv2_grid* grid = w->grid;
    if (!read_overview(w)) {
        grid->num_file = 0;
        return give_up(w);
    }
    check_datums(w, from_datum, to_datum);
    if (refused(w) && !w->read_on) return give_up(w);

    const int64_t count = headers_to_read(w);
    if (count > 0) {
        if (!allocate_table(w, count)) {
            release(grid);
            return nullptr;
        }
        read_subgrids(w, count);
    }
    if (!refused(w)) return grid;
    // A refused grid counts only the headers it read, so that no entry of its
    // table is ever read unset.
    grid->num_file = w->report->subgrids_read;
    return give_up(w);
}

}  // namespace

const char* ntv2_overview_key(int k) noexcept {
    return k >= 0 && k < NTV2_OVERVIEW_RECORDS ? OVERVIEW_KEYS[k] : nullptr;
}

const char* ntv2_subgrid_key(int k) noexcept {
    return k >= 0 && k < NTV2_SUBGRID_HEADER_RECORDS ? SUBGRID_KEYS[k] : nullptr;
}

ntv2_grid* ntv2_walk_headers(const char* path, const char* from_datum, const char* to_datum,
                             int read_on, ntv2_walk_report* report) noexcept {
    begin_report(report);
    ntv2_grid* grid = open_grid(path, report);
    if (grid == nullptr) return nullptr;
    // The span lives for the walk alone. Without its memory (short), every
    // record is read by itself, with the same results.
    ntv2_record_span span = {0, 0, 0, SPAN_RECORDS,
                             static_cast<unsigned char*>(
                                 std::malloc(SPAN_RECORDS * NTV2_RECORD_SIZE))};
    walk w = {grid, report, read_on != 0, -1, -1, span, 0};
    ntv2_grid* result = walk_headers(&w, from_datum, to_datum);
    std::free(span.bytes);
    return result;
}

ntv2_grid* ntv2_walk_memory(const void* bytes, int64_t size, const char* from_datum,
                            const char* to_datum, int read_on, ntv2_walk_report* report) noexcept {
    begin_report(report);
    ntv2_grid* grid = new_grid(report);
    if (grid == nullptr) return nullptr;
    // No bytes at all read as a file of no bytes.
    static const unsigned char nothing = 0;
    const bool none = bytes == nullptr || size < 0;
    grid->source = {nullptr, none ? &nothing : static_cast<const unsigned char*>(bytes),
                    none ? 0 : size};
    report->file_size = grid->source.size;
    // Records in memory are read in place: no span.
    walk w = {grid, report, read_on != 0, -1, -1, {0, 0, 0, 0, nullptr}, 0};
    return walk_headers(&w, from_datum, to_datum);
}

int ntv2_read_subgrid_dates(const ntv2_grid* grid, int32_t index, char created[8],
                            char updated[8]) noexcept {
    std::memset(created, 0, 8);
    std::memset(updated, 0, 8);
    if (grid == nullptr || index < 0 || index >= grid->num_file) return 1;
    const int64_t r = int64_t{grid->subgrids[index].first_node} - NTV2_SUBGRID_HEADER_RECORDS;
    unsigned char c[16], u[16];
    if (ntv2_read_record(grid->source, r + SUB_CREATED, c) != 0 ||
        ntv2_read_record(grid->source, r + SUB_UPDATED, u) != 0)
        return 1;
    ntv2_record_text(c, created);
    ntv2_record_text(u, updated);
    return 0;
}
