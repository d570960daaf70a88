// Record reading and decoding, and the window of node records.
//
// The window is one fixed buffer of NTV2_WINDOW_SIZE bytes per grid holding
// consecutive whole records of the file, as a stream's buffer would. A node
// read that the window holds costs no call into the file; one that it does
// not hold refills the window by one positioned read (a seek, which costs no
// system call, and one read). Nothing else of the file is held and the file
// is never mapped.
//
// The size of a refill follows the access:
//   - a miss far from the window (scattered points) reads just the records
//     the cell needs, from its corner A to its last corner: one read that
//     spans the cell's two node rows;
//   - a miss next to the window (a track leaving it) reads a full window, a
//     band of node rows: three quarters of it onwards in the direction the
//     track left the old window, one quarter behind, so that a track
//     wavering about the cell's row stays inside.
//
// A record is served from the window only when the read that filled it
// delivered the whole record; when the window cannot hold it (a read cut
// short or refused), the record is read by itself with ntv2_read_record, so a
// record fails exactly when reading it alone fails.
#include "ntv2/record_reader.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// ---- Records ------------------------------------------------------------------

int ntv2_read_record(platform_file* file, int64_t index,
                     unsigned char record[16]) noexcept {
    // A record beyond byte 2^63 cannot exist; refuse rather than wrap.
    if (index < 0 || index > std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE)
        return 1;
    if (platform_seek(file, index * NTV2_RECORD_SIZE) != 0) return 1;
    if (platform_read(file, record, NTV2_RECORD_SIZE) != NTV2_RECORD_SIZE) return 1;
    return 0;
}

int32_t ntv2_record_int(const unsigned char record[16]) noexcept {
    const uint32_t u = uint32_t(record[8]) | uint32_t(record[9]) << 8 |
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

float ntv2_node_value(const unsigned char value[4]) noexcept {
    const uint32_t u = uint32_t(value[0]) | uint32_t(value[1]) << 8 |
                       uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// ---- The window -----------------------------------------------------------------

// Records first .. first + count - 1 of the file; count 0: empty.
struct ntv2_window {
    int64_t first;
    int64_t count;
    unsigned char bytes[NTV2_WINDOW_SIZE];
};

namespace {

constexpr int64_t CAPACITY = NTV2_WINDOW_SIZE / NTV2_RECORD_SIZE;  // records
static_assert(NTV2_WINDOW_SIZE % NTV2_RECORD_SIZE == 0, "whole records only");
static_assert(NTV2_WINDOW_SIZE <= 65536, "at most 64 KiB");

// Records a band keeps behind the record that missed.
constexpr int64_t BEHIND = CAPACITY / 4;

// The last record index whose window still has byte offsets within int64_t.
constexpr int64_t LAST_WINDOWED_RECORD =
    std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE - CAPACITY;

bool holds(const ntv2_window* w, int64_t index) {
    return index >= w->first && index - w->first < w->count;
}

// A miss counts as next to the window when it lies within one window's
// length of it.
bool next_to(const ntv2_window* w, int64_t index) {
    return w->count > 0 && index >= w->first - CAPACITY &&
           index < w->first + w->count + CAPACITY;
}

// Records first .. first + count - 1 to read into the window.
struct span {
    int64_t first, count;
};

// A full band about the record `index` that missed next to the window, which
// must reach the `needed` records from `index` on: onwards in the direction
// the track left the window, within the sub-grid's records lo .. hi - 1
// where the cell allows.
span band(const ntv2_window* w, int64_t index, int64_t needed, int64_t lo, int64_t hi) {
    int64_t start = index >= w->first ? index - BEHIND                      // onwards (north)
                                      : index + needed + BEHIND - CAPACITY;  // backwards
    // The band must still begin at or before `index` and reach the cell.
    if (start > index) start = index;
    if (start < index + needed - CAPACITY) start = index + needed - CAPACITY;
    // Within the sub-grid: a band that would reach past its last record
    // moves back, one that would begin before its first is cut there.
    const int64_t end_limit = hi > index + needed ? hi : index + needed;
    const int64_t start_limit = lo < index ? lo : index;
    const int64_t end = start + CAPACITY < end_limit ? start + CAPACITY : end_limit;
    if (end - CAPACITY < start) start = end - CAPACITY;
    if (start < start_limit) start = start_limit;
    if (start < 0) start = 0;
    return {start, end - start};
}

// Refills the window so that it holds `index` and, when they fit, every
// record up to `last`; 0 <= index <= last. An empty window after a failed
// seek; a short read leaves only the whole records it delivered.
void refill(platform_file* file, ntv2_window* w, int64_t index, int64_t last, int64_t lo,
            int64_t hi) {
    const int64_t needed = last - index + 1 < CAPACITY ? last - index + 1 : CAPACITY;
    const span s = next_to(w, index) ? band(w, index, needed, lo, hi) : span{index, needed};
    w->count = 0;
    if (platform_seek(file, s.first * NTV2_RECORD_SIZE) != 0) return;
    const size_t got =
        platform_read(file, w->bytes, static_cast<size_t>(s.count * NTV2_RECORD_SIZE));
    w->first = s.first;
    w->count = static_cast<int64_t>(got) / NTV2_RECORD_SIZE;
}

}  // namespace

ntv2_window* ntv2_window_create() noexcept {
    auto* w = static_cast<ntv2_window*>(std::malloc(sizeof(ntv2_window)));
    if (w == nullptr) return nullptr;
    w->first = 0;
    w->count = 0;
    return w;
}

void ntv2_window_release(ntv2_window* window) noexcept { std::free(window); }

int ntv2_read_node(platform_file* file, ntv2_window* window, int64_t index, int64_t last,
                   int64_t lo, int64_t hi, unsigned char record[16]) noexcept {
    if (window == nullptr || index < 0 || index > LAST_WINDOWED_RECORD)
        return ntv2_read_record(file, index, record);
    if (!holds(window, index)) {
        refill(file, window, index, last > index ? last : index, lo < 0 ? 0 : lo, hi);
        if (!holds(window, index)) return ntv2_read_record(file, index, record);
    }
    std::memcpy(record, window->bytes + (index - window->first) * NTV2_RECORD_SIZE,
                NTV2_RECORD_SIZE);
    return 0;
}
