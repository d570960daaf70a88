// The window of node records: one fixed buffer of NTV2_BUFFER_SIZE bytes per
// grid holding consecutive whole records of the file, as a stream's buffer
// would. A node read that the window holds costs no call into the file; one
// that it does not hold refills the window by one positioned read (a seek,
// which costs no system call, and one read). Nothing else of the file is held
// and the file is never mapped.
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
#include "ntv2/internal.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// Records first .. first + count - 1 of the file; count 0: empty.
struct ntv2_buffer {
    int64_t first;
    int64_t count;
    unsigned char bytes[NTV2_BUFFER_SIZE];
};

namespace {

constexpr int64_t CAPACITY = NTV2_BUFFER_SIZE / NTV2_RECORD_SIZE;  // records
static_assert(NTV2_BUFFER_SIZE % NTV2_RECORD_SIZE == 0, "whole records only");
static_assert(NTV2_BUFFER_SIZE <= 65536, "at most 64 KiB");

// The last record index whose window still has byte offsets within int64_t.
constexpr int64_t LAST_WINDOWED_RECORD =
    std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE - CAPACITY;

bool holds(const ntv2_buffer* b, int64_t index) {
    return index >= b->first && index - b->first < b->count;
}

// A miss counts as next to the window when it lies within one window's
// length of it.
bool next_to(const ntv2_buffer* b, int64_t index) {
    return b->count > 0 && index >= b->first - CAPACITY &&
           index < b->first + b->count + CAPACITY;
}

// Refills the window so that it holds `index` and, when they fit, every
// record up to `last`; 0 <= index <= last. A band stays within records
// lo .. hi - 1 (the sub-grid's nodes) where the cell allows.
void refill(platform_file* file, ntv2_buffer* b, int64_t index, int64_t last, int64_t lo,
            int64_t hi) {
    const int64_t needed = last - index + 1 < CAPACITY ? last - index + 1 : CAPACITY;
    int64_t start = index;
    int64_t length = needed;
    if (next_to(b, index)) {
        constexpr int64_t BEHIND = CAPACITY / 4;
        start = index >= b->first ? index - BEHIND                      // onwards (north)
                                  : index + needed + BEHIND - CAPACITY;  // backwards
        // The window must still begin at or before `index` and reach `last`.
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
        length = end - start;
    }
    b->count = 0;
    if (platform_seek(file, start * NTV2_RECORD_SIZE) != 0) return;
    const size_t got =
        platform_read(file, b->bytes, static_cast<size_t>(length * NTV2_RECORD_SIZE));
    b->first = start;
    b->count = static_cast<int64_t>(got) / NTV2_RECORD_SIZE;
}

}  // namespace

ntv2_buffer* ntv2_buffer_create() noexcept {
    auto* b = static_cast<ntv2_buffer*>(std::malloc(sizeof(ntv2_buffer)));
    if (b == nullptr) return nullptr;
    b->first = 0;
    b->count = 0;
    return b;
}

void ntv2_buffer_release(ntv2_buffer* buffer) noexcept { std::free(buffer); }

int ntv2_read_node(ntv2_grid* grid, int64_t index, int64_t last, int64_t lo, int64_t hi,
                   unsigned char record[16]) noexcept {
    ntv2_buffer* b = grid->speedups ? grid->speedups->buffer : nullptr;
    if (b == nullptr || index < 0 || index > LAST_WINDOWED_RECORD)
        return ntv2_read_record(grid->file, index, record);
    if (!holds(b, index)) {
        refill(grid->file, b, index, last > index ? last : index, lo < 0 ? 0 : lo, hi);
        if (!holds(b, index)) return ntv2_read_record(grid->file, index, record);
    }
    std::memcpy(record, b->bytes + (index - b->first) * NTV2_RECORD_SIZE,
                NTV2_RECORD_SIZE);
    return 0;
}
