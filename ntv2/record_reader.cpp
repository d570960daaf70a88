// Record reading and decoding, spans of records for the header walk, and
// the block cache of node records.
//
// A span is one buffer of consecutive whole records, refilled by one
// positioned read where the walk asks for a record it does not hold, as a
// stream's buffer would.
//
// The block cache holds node records in blocks of NTV2_BLOCK_SIZE bytes at
// fixed places of the file, each read whole into one buffer by one
// positioned read (a seek, which costs no system call, and one read) when a
// record of it is first needed. Of each record it keeps bytes 0 to 7, the two
// shifts the interpolation uses, so that a block takes half its size in
// memory; blocks are kept up to the grid's budget, and past it the least
// recently used block's memory takes the next one. The budget counts every
// byte the cache allocates: its record, its slots and its table of block
// numbers (both sized by the number of blocks it may hold, never by the
// file), the read buffer, and each block, with the allocator's overhead.
// Nothing is read before a point needs it, and the file is never mapped.
//
// Whatever serves a record, it serves only bytes that one read delivered
// whole; a record that a read cut short or refused is read by itself with
// ntv2_read_record, so it fails exactly when reading it alone fails.
#include "ntv2/record_reader.h"

#include "ntv2/one_allocation.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// ---- Records ------------------------------------------------------------------

int ntv2_read_record(platform_file* file, int64_t index, unsigned char record[16]) noexcept {
    // A record beyond byte 2^63 cannot exist; refuse rather than wrap.
    if (index < 0 || index > std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE) return 1;
    if (platform_seek(file, index * NTV2_RECORD_SIZE) != 0) return 1;
    if (platform_read(file, record, NTV2_RECORD_SIZE) != NTV2_RECORD_SIZE) return 1;
    return 0;
}

namespace {

// The 4 bytes at `b` as a little-endian number, whatever the host's order.
uint32_t little_endian_32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

int32_t ntv2_record_int(const unsigned char record[16]) noexcept {
    const uint32_t u = little_endian_32(record + 8);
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
    const uint32_t u = little_endian_32(value);
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// ---- Spans of records -----------------------------------------------------------

namespace {

// Whether `capacity` records from `index` on have byte offsets within
// int64_t.
bool spannable(int64_t index, int64_t capacity) {
    return index >= 0 && index <= std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE - capacity;
}

// Reads records first .. first + count - 1 into `bytes` by one positioned
// read; the whole records delivered (0 when the seek fails).
int64_t read_records(platform_file* file, int64_t first, int64_t count, unsigned char* bytes) {
    if (platform_seek(file, first * NTV2_RECORD_SIZE) != 0) return 0;
    const size_t got = platform_read(file, bytes, static_cast<size_t>(count * NTV2_RECORD_SIZE));
    return static_cast<int64_t>(got) / NTV2_RECORD_SIZE;
}

}  // namespace

int ntv2_read_spanned(platform_file* file, ntv2_record_span* span, int64_t index, int64_t ahead,
                      unsigned char record[16]) noexcept {
    // Unsigned: an index below the span comes out above every count.
    const uint64_t at = static_cast<uint64_t>(index) - static_cast<uint64_t>(span->first);
    const bool held = at < static_cast<uint64_t>(span->count);
    // Where the last read came back short, the file ended: no new read there.
    const bool cut_off = !held && at < static_cast<uint64_t>(span->asked);
    if (!held && !cut_off && span->bytes != nullptr && ahead > 1 &&
        spannable(index, span->capacity)) {
        span->first = index;
        span->asked = ahead < span->capacity ? ahead : span->capacity;
        span->count = read_records(file, index, span->asked, span->bytes);
    }
    if (span->count > 0 && index >= span->first && index - span->first < span->count) {
        std::memcpy(record, span->bytes + (index - span->first) * NTV2_RECORD_SIZE,
                    NTV2_RECORD_SIZE);
        return 0;
    }
    return ntv2_read_record(file, index, record);
}

// ---- The block cache ------------------------------------------------------------

namespace {

constexpr int64_t BLOCK_RECORDS = NTV2_BLOCK_SIZE / NTV2_RECORD_SIZE;
constexpr int BLOCK_SHIFT = 12;  // records of a block, as a power of 2
static_assert(BLOCK_RECORDS == int64_t{1} << BLOCK_SHIFT, "blocks of 2^12 records");
static_assert(NTV2_BLOCK_SIZE % NTV2_RECORD_SIZE == 0, "whole records only");

// Bytes kept of each record, and of each block.
constexpr int64_t KEPT = 8;
constexpr int64_t BLOCK_BYTES = BLOCK_RECORDS * KEPT;

// What the allocator may add to each allocation (its header and rounding),
// counted in the budget.
constexpr int64_t ALLOCATION_OVERHEAD = 32;

// Blocks whose number exceeds this are read record by record: block numbers
// are 32-bit (records up to 2^43, far past any node index).
constexpr int64_t LAST_BLOCK = std::numeric_limits<int32_t>::max() - 1;

// No cache holds more blocks than this (32 GiB): it bounds the bookkeeping
// of an absurd budget.
constexpr int64_t MOST_BLOCKS = int64_t{1} << 20;

// One block's place in the cache. Slots that hold a block are in the table
// and in the list from the newest to the oldest; a slot holding none (block
// -1) stays at the oldest end, first to be used.
struct block_slot {
    int32_t block;  // block number; -1: none
    int32_t count;  // whole records its read delivered, 1 to 4096
    int32_t newer;  // list neighbours, slot indices; -1 at the ends
    int32_t older;
    unsigned char* bytes;  // BLOCK_BYTES: bytes 0 to 7 of each record
};

// The table of block numbers: open addressing with linear probing, at most
// half full.
struct table_entry {
    int32_t block;  // -1: empty
    int32_t slot;
};

}  // namespace

struct ntv2_block_cache {
    // The block read last, for the reads that follow inside it: records
    // last_first .. last_first + last_count - 1, 8 bytes each at last_bytes
    // (count 0: none). The whole-file reference keeps its image here until
    // it is forgotten.
    int64_t last_first;
    int64_t last_count;
    const unsigned char* last_bytes;
    int32_t capacity;  // slots; 0 for the whole-file reference
    int32_t used;      // slots given their block's memory
    int32_t newest;    // list ends, slot indices; -1 when empty
    int32_t oldest;
    int32_t table_bits;     // the table has 2^table_bits entries
    block_slot* slots;      // `capacity` entries, in this record's allocation
    table_entry* table;     // 2^table_bits entries, likewise
    unsigned char* buffer;  // NTV2_BLOCK_SIZE bytes that a block is read into
    unsigned char* image;   // the whole-file reference's records; else null
    int64_t image_bytes;
};

namespace {

int32_t table_bits_for(int64_t slots) {
    int32_t bits = 1;
    while ((int64_t{1} << bits) < 2 * slots) ++bits;
    return bits;
}

// Byte offsets in the one allocation that holds the record, then its
// `slots` slots, then its table; `size` is the whole allocation.
struct cache_layout {
    size_t slots, table, size;
    int32_t table_bits;
};

cache_layout layout_for(int64_t slots) {
    cache_layout l;
    l.table_bits = table_bits_for(slots);
    l.slots = ntv2_align_up(sizeof(ntv2_block_cache), alignof(block_slot));
    l.table = ntv2_align_up(l.slots + static_cast<size_t>(slots) * sizeof(block_slot),
                            alignof(table_entry));
    l.size = l.table + (size_t{1} << l.table_bits) * sizeof(table_entry);
    return l;
}

// Bytes of that allocation and of the read buffer, for `slots` slots.
int64_t bookkeeping_bytes(int64_t slots) {
    return static_cast<int64_t>(layout_for(slots).size) + ALLOCATION_OVERHEAD + NTV2_BLOCK_SIZE +
           ALLOCATION_OVERHEAD;
}

// Everything a cache of `slots` slots may allocate, all blocks in use.
int64_t full_bytes(int64_t slots) {
    return bookkeeping_bytes(slots) + slots * (BLOCK_BYTES + ALLOCATION_OVERHEAD);
}

uint32_t home_of(const ntv2_block_cache* c, int32_t block) {
    return (static_cast<uint32_t>(block) * 0x9E3779B1u) >> (32 - c->table_bits);
}

uint32_t table_mask(const ntv2_block_cache* c) { return (uint32_t{1} << c->table_bits) - 1; }

// The slot that holds `block`, or -1.
int32_t find(const ntv2_block_cache* c, int32_t block) {
    for (uint32_t i = home_of(c, block);; i = (i + 1) & table_mask(c)) {
        const table_entry& e = c->table[i];
        if (e.block == block) return e.slot;
        if (e.block < 0) return -1;
    }
}

void insert(ntv2_block_cache* c, int32_t block, int32_t slot) {
    uint32_t i = home_of(c, block);
    while (c->table[i].block >= 0) i = (i + 1) & table_mask(c);
    c->table[i] = {block, slot};
}

// Takes `block` out of the table, moving back the entries that follow so
// that every entry stays reachable from its home.
void erase(ntv2_block_cache* c, int32_t block) {
    const uint32_t mask = table_mask(c);
    uint32_t hole = home_of(c, block);
    while (c->table[hole].block != block) hole = (hole + 1) & mask;
    c->table[hole].block = -1;
    for (uint32_t j = (hole + 1) & mask; c->table[j].block >= 0; j = (j + 1) & mask) {
        const uint32_t home = home_of(c, c->table[j].block);
        // The entry at j stays when its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        c->table[hole] = c->table[j];
        c->table[j].block = -1;
        hole = j;
    }
}

void unlink(ntv2_block_cache* c, int32_t s) {
    block_slot& slot = c->slots[s];
    if (slot.newer >= 0)
        c->slots[slot.newer].older = slot.older;
    else
        c->newest = slot.older;
    if (slot.older >= 0)
        c->slots[slot.older].newer = slot.newer;
    else
        c->oldest = slot.newer;
    slot.newer = slot.older = -1;
}

void link_newest(ntv2_block_cache* c, int32_t s) {
    block_slot& slot = c->slots[s];
    slot.newer = -1;
    slot.older = c->newest;
    if (c->newest >= 0)
        c->slots[c->newest].newer = s;
    else
        c->oldest = s;
    c->newest = s;
}

void link_oldest(ntv2_block_cache* c, int32_t s) {
    block_slot& slot = c->slots[s];
    slot.older = -1;
    slot.newer = c->oldest;
    if (c->oldest >= 0)
        c->slots[c->oldest].older = s;
    else
        c->newest = s;
    c->oldest = s;
}

// The slot a new block goes into: one not yet given memory while the
// capacity allows (and memory is there), else the oldest, which keeps its
// block until the new one has been read. -1 when the cache has none.
int32_t slot_to_fill(ntv2_block_cache* c) {
    if (c->used < c->capacity) {
        auto* bytes = static_cast<unsigned char*>(std::malloc(BLOCK_BYTES));
        if (bytes != nullptr) {
            const int32_t s = c->used++;
            c->slots[s] = {-1, 0, -1, -1, bytes};
            link_oldest(c, s);
            return s;
        }
    }
    return c->oldest;
}

// Gives up the block that slot `s` holds, if any.
void empty_slot(ntv2_block_cache* c, int32_t s) {
    block_slot& slot = c->slots[s];
    if (slot.block < 0) return;
    erase(c, slot.block);
    if (c->last_bytes == slot.bytes) c->last_count = 0;
    slot.block = -1;
    slot.count = 0;
}

// Keeps bytes 0 to 7 of each of `count` records at `from` in `to`, in order;
// `to` may be `from` (each record moves to an earlier place or its own).
void keep_shifts(const unsigned char* from, int64_t count, unsigned char* to) {
    for (int64_t k = 0; k < count; ++k)
        std::memmove(to + k * KEPT, from + k * NTV2_RECORD_SIZE, KEPT);
}

// Reads `block` into a slot and enters it; the slot, or -1 when the cache
// has no slot or no read buffer (then nothing is read), or the read
// delivered no whole record (then every slot keeps what it held).
int32_t read_block(ntv2_block_cache* c, platform_file* file, int32_t block) {
    if (c->buffer == nullptr) {
        c->buffer = static_cast<unsigned char*>(std::malloc(NTV2_BLOCK_SIZE));
        if (c->buffer == nullptr) return -1;
    }
    const int32_t s = slot_to_fill(c);
    if (s < 0) return -1;
    const int64_t got =
        read_records(file, int64_t{block} * BLOCK_RECORDS, BLOCK_RECORDS, c->buffer);
    if (got <= 0) return -1;
    empty_slot(c, s);
    block_slot& slot = c->slots[s];
    keep_shifts(c->buffer, got, slot.bytes);
    slot.block = block;
    slot.count = static_cast<int32_t>(got);
    insert(c, block, s);
    return s;
}

// Bytes 0 to 7 of record `index` as the cache holds them, after reading its
// block when the cache can; null when the record is to be read alone.
const unsigned char* held_shifts(ntv2_block_cache* c, platform_file* file, int64_t index) {
    // The block read last serves most reads: the corners of one cell, and
    // the cells that follow it along a track.
    const uint64_t at = static_cast<uint64_t>(index) - static_cast<uint64_t>(c->last_first);
    if (at < static_cast<uint64_t>(c->last_count)) return c->last_bytes + at * KEPT;
    if (c->capacity <= 0 || index < 0 || (index >> BLOCK_SHIFT) > LAST_BLOCK) return nullptr;
    const int32_t block = static_cast<int32_t>(index >> BLOCK_SHIFT);
    int32_t s = find(c, block);
    if (s < 0) s = read_block(c, file, block);
    if (s < 0) return nullptr;
    if (s != c->newest) {
        unlink(c, s);
        link_newest(c, s);
    }
    const block_slot& slot = c->slots[s];
    c->last_first = int64_t{slot.block} * BLOCK_RECORDS;
    c->last_count = slot.count;
    c->last_bytes = slot.bytes;
    const int64_t offset = index - c->last_first;
    return offset < slot.count ? slot.bytes + offset * KEPT : nullptr;
}

}  // namespace

int32_t ntv2_block_cache_capacity(int64_t budget) noexcept {
    if (budget <= 0) return 0;
    int64_t slots = budget / (BLOCK_BYTES + ALLOCATION_OVERHEAD);
    if (slots > MOST_BLOCKS) slots = MOST_BLOCKS;
    while (slots > 0 && full_bytes(slots) > budget) --slots;
    return static_cast<int32_t>(slots);
}

ntv2_block_cache* ntv2_block_cache_create(int64_t budget, int64_t file_size) noexcept {
    int64_t slots = ntv2_block_cache_capacity(budget);
    if (slots <= 0) return nullptr;
    // No more slots than the file had blocks, but one at least.
    if (file_size >= 0) {
        int64_t file_blocks = file_size / NTV2_BLOCK_SIZE + (file_size % NTV2_BLOCK_SIZE != 0);
        if (file_blocks < 1) file_blocks = 1;
        if (slots > file_blocks) slots = file_blocks;
    }
    const cache_layout l = layout_for(slots);
    auto* block = static_cast<unsigned char*>(std::malloc(l.size));
    if (block == nullptr) return nullptr;
    auto* c = reinterpret_cast<ntv2_block_cache*>(block);
    c->last_first = 0;
    c->last_count = 0;
    c->last_bytes = nullptr;
    c->capacity = static_cast<int32_t>(slots);
    c->used = 0;
    c->newest = c->oldest = -1;
    c->table_bits = l.table_bits;
    c->slots = reinterpret_cast<block_slot*>(block + l.slots);
    c->table = reinterpret_cast<table_entry*>(block + l.table);
    for (size_t i = 0; i < (size_t{1} << l.table_bits); ++i) c->table[i] = {-1, -1};
    c->buffer = nullptr;
    c->image = nullptr;
    c->image_bytes = 0;
    return c;
}

ntv2_block_cache* ntv2_block_cache_of_whole_file(platform_file* file) noexcept {
    const int64_t size = platform_size(file);
    // One object may span at most PTRDIFF_MAX bytes, half of size_t's range
    // (malloc refuses more, and differences of pointers into it must not
    // overflow): on 32-bit systems a file of 2 GiB or more has no image.
    if (size < NTV2_RECORD_SIZE ||
        static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() / 2)
        return nullptr;
    auto* c = static_cast<ntv2_block_cache*>(std::calloc(1, sizeof(ntv2_block_cache)));
    if (c == nullptr) return nullptr;
    c->image = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (c->image == nullptr) {
        std::free(c);
        return nullptr;
    }
    c->newest = c->oldest = -1;
    c->last_first = 0;
    c->last_count = read_records(file, 0, size / NTV2_RECORD_SIZE, c->image);
    keep_shifts(c->image, c->last_count, c->image);
    c->last_bytes = c->image;
    c->image_bytes = size;
    return c;
}

void ntv2_block_cache_release(ntv2_block_cache* cache) noexcept {
    if (cache == nullptr) return;
    for (int32_t s = 0; s < cache->used; ++s) std::free(cache->slots[s].bytes);
    std::free(cache->buffer);
    std::free(cache->image);
    std::free(cache);
}

void ntv2_block_cache_forget(ntv2_block_cache* cache) noexcept {
    if (cache == nullptr) return;
    cache->last_count = 0;
    // The whole-file reference has no block to read again: its image goes.
    std::free(cache->image);
    cache->image = nullptr;
    cache->image_bytes = 0;
    for (int32_t s = 0; s < cache->used; ++s) {
        block_slot& slot = cache->slots[s];
        if (slot.block < 0) continue;
        erase(cache, slot.block);
        slot.block = -1;
        slot.count = 0;
        unlink(cache, s);
        link_oldest(cache, s);
    }
}

ntv2_block_cache_usage ntv2_block_cache_usage_of(const ntv2_block_cache* cache) noexcept {
    ntv2_block_cache_usage u = {0, 0, 0};
    if (cache == nullptr) return u;
    if (cache->capacity == 0) {  // the whole-file reference, its image forgotten or not
        u.bytes = static_cast<int64_t>(sizeof(ntv2_block_cache)) + ALLOCATION_OVERHEAD;
        if (cache->image != nullptr) u.bytes += cache->image_bytes + ALLOCATION_OVERHEAD;
        return u;
    }
    for (int32_t s = 0; s < cache->used; ++s) u.blocks += cache->slots[s].block >= 0;
    u.capacity = cache->capacity;
    u.bytes = bookkeeping_bytes(cache->capacity) +
              int64_t{cache->used} * (BLOCK_BYTES + ALLOCATION_OVERHEAD);
    return u;
}

int ntv2_read_node(platform_file* file, ntv2_block_cache* cache, int64_t index,
                   unsigned char shifts[8]) noexcept {
    const unsigned char* held = cache != nullptr ? held_shifts(cache, file, index) : nullptr;
    if (held != nullptr) {
        std::memcpy(shifts, held, KEPT);
        return 0;
    }
    unsigned char record[16];
    if (ntv2_read_record(file, index, record) != 0) return 1;
    std::memcpy(shifts, record, KEPT);
    return 0;
}
