// Record reading and decoding, spans of records for the header walk, and
// the block cache of node records.
//
// A span is one buffer of consecutive whole records, refilled by one
// positioned read where the walk asks for a record it does not hold, as a
// stream's buffer would.
//
// The block cache holds node records in blocks of NTV2_BLOCK_SIZE bytes at
// fixed places of the file, each read whole into one buffer by one
// positioned read when a record of it is first needed. Of each record it
// keeps bytes 0 to 7, the two shifts the interpolation uses, so that a block
// takes half its size in memory; blocks are kept up to the grid's budget,
// and past it a clock hand picks the block whose memory takes the next one.
// The budget counts every byte the cache allocates: its record, its slots
// and its table of block numbers (both sized by the number of blocks it may
// hold, never by the file), the read buffer, the lock, and each block, with
// the allocator's overhead. Nothing is read before a point needs it, and
// the file is never mapped.
//
// Threads: everything that changes which block a slot holds happens under
// the cache's lock. Readers take no lock: they find a slot through the table
// of block numbers and read it between two looks at the slot's sequence
// count, which a writer makes odd before it changes the slot and even again
// after (a sequence lock); a reader that sees the count change, or finds no
// slot, takes the lock and looks again. All that readers and writers share
// is read and written as atomics.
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

namespace {

// Reads `count` whole records from record `first` on into `bytes` by one
// positioned read, or one copy from memory; the whole records delivered.
// `first` and its byte offsets lie within int64_t.
int64_t read_records(const ntv2_source& source, int64_t first, int64_t count,
                     unsigned char* bytes) {
    const int64_t offset = first * NTV2_RECORD_SIZE;
    if (source.bytes == nullptr) {
        const size_t got = platform_read_at(source.file, offset, bytes,
                                            static_cast<size_t>(count * NTV2_RECORD_SIZE));
        return static_cast<int64_t>(got) / NTV2_RECORD_SIZE;
    }
    if (offset >= source.size) return 0;
    const int64_t whole = (source.size - offset) / NTV2_RECORD_SIZE;
    const int64_t n = count < whole ? count : whole;
    std::memcpy(bytes, source.bytes + offset, static_cast<size_t>(n * NTV2_RECORD_SIZE));
    return n;
}

}  // namespace

int ntv2_read_record(const ntv2_source& source, int64_t index, unsigned char record[16]) noexcept {
    // A record beyond byte 2^63 cannot exist; refuse rather than wrap.
    if (index < 0 || index > std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE) return 1;
    return read_records(source, index, 1, record) == 1 ? 0 : 1;
}

int32_t ntv2_record_int(const unsigned char record[16]) noexcept {
    const uint32_t u = ntv2_little_endian_32(record + 8);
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

// ---- Spans of records -----------------------------------------------------------

namespace {

// Whether `capacity` records from `index` on have byte offsets within
// int64_t.
bool spannable(int64_t index, int64_t capacity) {
    return index >= 0 && index <= std::numeric_limits<int64_t>::max() / NTV2_RECORD_SIZE - capacity;
}

}  // namespace

int ntv2_read_spanned(const ntv2_source& source, ntv2_record_span* span, int64_t index,
                      int64_t ahead, unsigned char record[16]) noexcept {
    if (source.bytes != nullptr) return ntv2_read_record(source, index, record);
    // Unsigned: an index below the span comes out above every count.
    const uint64_t at = static_cast<uint64_t>(index) - static_cast<uint64_t>(span->first);
    const bool held = at < static_cast<uint64_t>(span->count);
    // Where the last read came back short, the file ended: no new read there.
    const bool cut_off = !held && at < static_cast<uint64_t>(span->asked);
    if (!held && !cut_off && span->bytes != nullptr && ahead > 1 &&
        spannable(index, span->capacity)) {
        span->first = index;
        span->asked = ahead < span->capacity ? ahead : span->capacity;
        span->count = read_records(source, index, span->asked, span->bytes);
    }
    if (span->count > 0 && index >= span->first && index - span->first < span->count) {
        std::memcpy(record, span->bytes + (index - span->first) * NTV2_RECORD_SIZE,
                    NTV2_RECORD_SIZE);
        return 0;
    }
    return ntv2_read_record(source, index, record);
}

// ---- The block cache ------------------------------------------------------------

namespace {

constexpr int64_t BLOCK_RECORDS = NTV2_BLOCK_SIZE / NTV2_RECORD_SIZE;
constexpr int BLOCK_SHIFT = 12;  // records of a block, as a power of 2
static_assert(BLOCK_RECORDS == int64_t{1} << BLOCK_SHIFT, "blocks of 2^12 records");
static_assert(NTV2_BLOCK_SIZE % NTV2_RECORD_SIZE == 0, "whole records only");

// Bytes kept of each record, as two 32-bit words (bytes 0 to 3 and 4 to 7,
// as stored), and of each block.
constexpr int64_t KEPT = 8;
constexpr int64_t BLOCK_BYTES = BLOCK_RECORDS * KEPT;

// What the allocator may add to each allocation (its header and rounding),
// counted in the budget.
constexpr int64_t ALLOCATION_OVERHEAD = 32;

// The lock's own allocation, counted in the budget (it is small on every
// system we build for).
constexpr int64_t LOCK_BYTES = 64;

// Blocks whose number exceeds this are read record by record: block numbers
// are 32-bit (records up to 2^43, far past any node index).
constexpr int64_t LAST_BLOCK = std::numeric_limits<int32_t>::max() - 1;

// No cache holds more blocks than this (32 GiB): it bounds the bookkeeping
// of an absurd budget.
constexpr int64_t MOST_BLOCKS = int64_t{1} << 20;

// Shared words, read and written whole by every thread.
template <class T>
T load_relaxed(const T* p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
template <class T>
T load_acquire(const T* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <class T>
void store_relaxed(T* p, T v) {
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}
template <class T>
void store_release(T* p, T v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// One block's place in the cache. Every field but `values` is shared with
// the readers; `values` is set once, before the slot first enters the
// table, and points to two words per record of a block.
struct block_slot {
    uint32_t sequence;  // even while the slot is stable, odd while a
                        // writer changes it; grows at every change
    int32_t block;      // block number; -1: none
    int32_t count;      // whole records its read delivered, 1 to 4096
    uint8_t used;       // 1: a reader came to it since the hand passed
    uint32_t* values;   // bytes 0 to 3 and 4 to 7 of each record
};

// The table of block numbers: open addressing with linear probing, at most
// half full. An entry is 0 (empty) or (block + 1) << 32 | slot. Readers probe
// it without the lock and may miss an entry that a writer is moving; they
// then look again under the lock.
using table_entry = uint64_t;

table_entry entry_of(int32_t block, int32_t slot) {
    return (uint64_t(uint32_t(block) + 1u) << 32) | uint32_t(slot);
}
int32_t entry_block(table_entry e) { return static_cast<int32_t>((e >> 32) - 1); }
int32_t entry_slot(table_entry e) { return static_cast<int32_t>(e & 0xffffffffu); }

}  // namespace

struct ntv2_block_cache {
    platform_lock* lock;    // held by whoever changes a slot or the table
    int32_t capacity;       // slots
    int32_t used;           // slots given their block's memory
    int32_t hand;           // the clock hand: the next slot to look at
    int32_t table_bits;     // the table has 2^table_bits entries
    block_slot* slots;      // `capacity` entries, in this record's allocation
    table_entry* table;     // 2^table_bits entries, likewise
    unsigned char* buffer;  // NTV2_BLOCK_SIZE bytes that a block is read into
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

// Bytes of that allocation, of the read buffer and of the lock, for `slots`
// slots.
int64_t bookkeeping_bytes(int64_t slots) {
    return static_cast<int64_t>(layout_for(slots).size) + ALLOCATION_OVERHEAD + NTV2_BLOCK_SIZE +
           ALLOCATION_OVERHEAD + LOCK_BYTES + ALLOCATION_OVERHEAD;
}

// Everything a cache of `slots` slots may allocate, all blocks in use.
int64_t full_bytes(int64_t slots) {
    return bookkeeping_bytes(slots) + slots * (BLOCK_BYTES + ALLOCATION_OVERHEAD);
}

uint32_t home_of(const ntv2_block_cache* c, int32_t block) {
    return (static_cast<uint32_t>(block) * 0x9E3779B1u) >> (32 - c->table_bits);
}

uint32_t table_mask(const ntv2_block_cache* c) { return (uint32_t{1} << c->table_bits) - 1; }

// The slot the table names for `block`, or -1. Without the lock it may miss
// (a writer moving entries), and the slot it names must be checked.
int32_t find(const ntv2_block_cache* c, int32_t block) {
    uint32_t i = home_of(c, block);
    for (uint32_t n = 0; n <= table_mask(c); ++n, i = (i + 1) & table_mask(c)) {
        const table_entry e = load_acquire(&c->table[i]);
        if (e == 0) return -1;
        if (entry_block(e) == block) return entry_slot(e);
    }
    return -1;
}

// The table's changes, under the lock.
void insert(ntv2_block_cache* c, int32_t block, int32_t slot) {
    uint32_t i = home_of(c, block);
    while (load_relaxed(&c->table[i]) != 0) i = (i + 1) & table_mask(c);
    store_release(&c->table[i], entry_of(block, slot));
}

// Takes `block` out of the table, moving back the entries that follow so
// that every entry stays reachable from its home.
void erase(ntv2_block_cache* c, int32_t block) {
    const uint32_t mask = table_mask(c);
    uint32_t hole = home_of(c, block);
    while (entry_block(load_relaxed(&c->table[hole])) != block) hole = (hole + 1) & mask;
    store_release(&c->table[hole], table_entry{0});
    for (uint32_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
        const table_entry e = load_relaxed(&c->table[j]);
        if (e == 0) break;
        const uint32_t home = home_of(c, entry_block(e));
        // The entry at j stays when its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        store_release(&c->table[hole], e);
        store_release(&c->table[j], table_entry{0});
        hole = j;
    }
}

// A writer's change of slot `s`, under the lock: begin makes its sequence
// odd before anything changes, end makes it even after.
void begin_change(block_slot& slot) {
    store_relaxed(&slot.sequence, slot.sequence + 1);
    __atomic_thread_fence(__ATOMIC_RELEASE);
}
void end_change(block_slot& slot) { store_release(&slot.sequence, slot.sequence + 1); }

// Gives up the block that slot `s` holds, if any, within a change.
void empty_slot(ntv2_block_cache* c, block_slot& slot) {
    const int32_t held = load_relaxed(&slot.block);
    if (held < 0) return;
    erase(c, held);
    store_relaxed(&slot.block, int32_t{-1});
    store_relaxed(&slot.count, int32_t{0});
}

// The slot a new block goes into: one not yet given memory while the
// capacity allows (and memory is there), else the first the clock hand
// finds that no reader came to since the hand last passed it (the hand
// clears the marks it passes, so it finds one within two turns). The slot
// keeps its block until the new one has been read. -1 when the cache has
// none.
int32_t slot_to_fill(ntv2_block_cache* c) {
    if (c->used < c->capacity) {
        auto* values = static_cast<uint32_t*>(std::malloc(BLOCK_BYTES));
        if (values != nullptr) {
            const int32_t s = c->used++;
            c->slots[s] = {0, -1, 0, 0, values};
            return s;
        }
    }
    if (c->used == 0) return -1;
    for (int32_t turn = 0; turn < 2 * c->used; ++turn) {
        const int32_t s = c->hand;
        c->hand = (c->hand + 1) % c->used;
        if (__atomic_exchange_n(&c->slots[s].used, uint8_t{0}, __ATOMIC_RELAXED) == 0) return s;
    }
    return c->hand;
}

// Reads `block` into a slot and enters it, under the lock; the slot, or -1
// when the cache has no slot or no read buffer (then nothing is read), or
// the read delivered no whole record (then every slot keeps what it held).
int32_t read_block(ntv2_block_cache* c, const ntv2_source& source, int32_t block) {
    if (c->buffer == nullptr) {
        c->buffer = static_cast<unsigned char*>(std::malloc(NTV2_BLOCK_SIZE));
        if (c->buffer == nullptr) return -1;
    }
    const int32_t s = slot_to_fill(c);
    if (s < 0) return -1;
    const int64_t got =
        read_records(source, int64_t{block} * BLOCK_RECORDS, BLOCK_RECORDS, c->buffer);
    if (got <= 0) return -1;
    block_slot& slot = c->slots[s];
    begin_change(slot);
    empty_slot(c, slot);
    for (int64_t k = 0; k < got; ++k) {
        uint32_t words[2];
        std::memcpy(words, c->buffer + k * NTV2_RECORD_SIZE, KEPT);
        store_relaxed(&slot.values[2 * k], words[0]);
        store_relaxed(&slot.values[2 * k + 1], words[1]);
    }
    store_relaxed(&slot.block, block);
    store_relaxed(&slot.count, static_cast<int32_t>(got));
    end_change(slot);
    insert(c, block, s);
    return s;
}

// What a look at a slot found.
enum class look {
    read,
    not_delivered,
    changed
};

// Bytes 0 to 7 of record `offset` of `block` from slot `s`, between two looks
// at its sequence; `cursor` then names the slot. With `expected` >= 0 the
// slot must still have that sequence (the cursor's).
look read_slot(const ntv2_block_cache* c, int32_t s, int32_t block, int64_t offset,
               int64_t expected, unsigned char shifts[8], ntv2_block_cursor* cursor) {
    const block_slot& slot = c->slots[s];
    const uint32_t before = load_acquire(&slot.sequence);
    if ((before & 1u) != 0 || (expected >= 0 && before != static_cast<uint32_t>(expected)))
        return look::changed;
    const int32_t held = load_relaxed(&slot.block);
    const int32_t count = load_relaxed(&slot.count);
    uint32_t words[2] = {0, 0};
    const bool delivered = offset < count;
    if (delivered) {
        words[0] = load_relaxed(&slot.values[2 * offset]);
        words[1] = load_relaxed(&slot.values[2 * offset + 1]);
    }
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (load_relaxed(&slot.sequence) != before || held != block) return look::changed;
    *cursor = {int64_t{block} * BLOCK_RECORDS, count, s, before};
    if (!delivered) return look::not_delivered;
    std::memcpy(shifts, words, KEPT);
    return look::read;
}

// Marks slot `s` as used for the clock hand, unless it is marked already (so
// that readers of a block write nothing shared while its mark stands).
void mark_used(ntv2_block_cache* c, int32_t s) {
    uint8_t* used = &c->slots[s].used;
    if (load_relaxed(used) == 0) store_relaxed(used, uint8_t{1});
}

// Bytes 0 to 7 of record `index` through the cache: true when it served
// them, false when the record is to be read alone.
bool cached_shifts(ntv2_block_cache* c, const ntv2_source& source, ntv2_block_cursor* cursor,
                   int64_t index, unsigned char shifts[8]) {
    // The block read last serves most reads: the corners of one cell, and
    // the cells that follow it along a track.
    const uint64_t at = static_cast<uint64_t>(index) - static_cast<uint64_t>(cursor->first);
    if (cursor->slot >= 0 && at < static_cast<uint64_t>(cursor->count)) {
        const int32_t block = static_cast<int32_t>(cursor->first >> BLOCK_SHIFT);
        if (read_slot(c, cursor->slot, block, static_cast<int64_t>(at), cursor->sequence, shifts,
                      cursor) == look::read)
            return true;
    }
    cursor->slot = -1;
    cursor->count = 0;
    if (index < 0 || (index >> BLOCK_SHIFT) > LAST_BLOCK) return false;
    const int32_t block = static_cast<int32_t>(index >> BLOCK_SHIFT);
    const int64_t offset = index - int64_t{block} * BLOCK_RECORDS;
    // A block the cache holds, found without the lock.
    const int32_t seen = find(c, block);
    if (seen >= 0) {
        const look l = read_slot(c, seen, block, offset, -1, shifts, cursor);
        if (l != look::changed) {
            mark_used(c, seen);
            return l == look::read;
        }
    }
    // Not held, or changed while looked at: under the lock, where no slot
    // changes, find it or read it.
    platform_lock_take(c->lock);
    int32_t s = find(c, block);
    // A block just read is not yet marked: it has been used once, and the
    // hand may take it before a block that readers come back to.
    const bool held = s >= 0;
    if (!held) s = read_block(c, source, block);
    look l = look::changed;
    if (s >= 0) l = read_slot(c, s, block, offset, -1, shifts, cursor);
    if (held) mark_used(c, s);
    platform_lock_give(c->lock);
    return s >= 0 && l == look::read;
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
    c->lock = platform_lock_new();
    if (c->lock == nullptr) {
        std::free(block);
        return nullptr;
    }
    c->capacity = static_cast<int32_t>(slots);
    c->used = 0;
    c->hand = 0;
    c->table_bits = l.table_bits;
    c->slots = reinterpret_cast<block_slot*>(block + l.slots);
    c->table = reinterpret_cast<table_entry*>(block + l.table);
    for (size_t i = 0; i < (size_t{1} << l.table_bits); ++i) c->table[i] = 0;
    c->buffer = nullptr;
    return c;
}

void ntv2_block_cache_release(ntv2_block_cache* cache) noexcept {
    if (cache == nullptr) return;
    for (int32_t s = 0; s < cache->used; ++s) std::free(cache->slots[s].values);
    std::free(cache->buffer);
    platform_lock_free(cache->lock);
    std::free(cache);
}

void ntv2_block_cache_forget(ntv2_block_cache* cache) noexcept {
    if (cache == nullptr) return;
    platform_lock_take(cache->lock);
    for (int32_t s = 0; s < cache->used; ++s) {
        block_slot& slot = cache->slots[s];
        if (load_relaxed(&slot.block) < 0) continue;
        begin_change(slot);
        empty_slot(cache, slot);
        end_change(slot);
    }
    platform_lock_give(cache->lock);
}

ntv2_block_cache_usage ntv2_block_cache_usage_of(const ntv2_block_cache* cache) noexcept {
    ntv2_block_cache_usage u = {0, 0, 0};
    if (cache == nullptr) return u;
    platform_lock_take(cache->lock);
    for (int32_t s = 0; s < cache->used; ++s) u.blocks += load_relaxed(&cache->slots[s].block) >= 0;
    u.capacity = cache->capacity;
    u.bytes = bookkeeping_bytes(cache->capacity) +
              int64_t{cache->used} * (BLOCK_BYTES + ALLOCATION_OVERHEAD);
    platform_lock_give(cache->lock);
    return u;
}

int ntv2_read_node(const ntv2_source& source, ntv2_block_cache* cache, ntv2_block_cursor* cursor,
                   int64_t index, unsigned char shifts[8]) noexcept {
    if (source.bytes != nullptr) {
        // In memory: the record in place, when the bytes hold it whole.
        if (index < 0 || index >= source.size / NTV2_RECORD_SIZE) return 1;
        std::memcpy(shifts, source.bytes + index * NTV2_RECORD_SIZE, KEPT);
        return 0;
    }
    if (cache != nullptr) {
        ntv2_block_cursor own = {0, 0, -1, 0};
        if (cached_shifts(cache, source, cursor != nullptr ? cursor : &own, index, shifts))
            return 0;
    }
    unsigned char record[16];
    if (ntv2_read_record(source, index, record) != 0) return 1;
    std::memcpy(shifts, record, KEPT);
    return 0;
}

namespace {

// Records index[from] .. index[count - 1] (ascending) from the block under
// the cursor, all between two looks at its sequence; false when the cursor
// holds not all of them or the block changed (what was written is then not
// to be used).
bool read_from_cursor(const ntv2_block_cache* c, const ntv2_block_cursor& cursor,
                      const int64_t* index, int from, int count, unsigned char (*shifts)[8]) {
    // Ascending: the first and the last bound them all.
    const uint64_t low = static_cast<uint64_t>(index[from]) - static_cast<uint64_t>(cursor.first);
    const uint64_t high =
        static_cast<uint64_t>(index[count - 1]) - static_cast<uint64_t>(cursor.first);
    if (cursor.slot < 0 || low >= static_cast<uint64_t>(cursor.count) ||
        high >= static_cast<uint64_t>(cursor.count))
        return false;
    const block_slot& slot = c->slots[cursor.slot];
    if (load_acquire(&slot.sequence) != cursor.sequence) return false;
    // Into the caller's bytes at once: on a false return they are read again.
    for (int k = from; k < count; ++k) {
        const int64_t at = index[k] - cursor.first;
        const uint32_t lat = load_relaxed(&slot.values[2 * at]);
        const uint32_t lon = load_relaxed(&slot.values[2 * at + 1]);
        std::memcpy(shifts[k], &lat, 4);
        std::memcpy(shifts[k] + 4, &lon, 4);
    }
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return load_relaxed(&slot.sequence) == cursor.sequence;
}

}  // namespace

int ntv2_read_nodes(const ntv2_source& source, ntv2_block_cache* cache, ntv2_block_cursor* cursor,
                    const int64_t* index, int count, unsigned char (*shifts)[8]) noexcept {
    if (source.bytes != nullptr) {
        const int64_t records = source.size / NTV2_RECORD_SIZE;
        for (int k = 0; k < count; ++k) {
            if (index[k] < 0 || index[k] >= records) return k;
            std::memcpy(shifts[k], source.bytes + index[k] * NTV2_RECORD_SIZE, KEPT);
        }
        return count;
    }
    int k = 0;
    if (cache != nullptr && cursor != nullptr && count <= 4) {
        // Together from the block under the cursor; else the first alone,
        // which puts the cursor on its block, and the rest together from
        // there; what that block does not hold, one by one.
        if (read_from_cursor(cache, *cursor, index, 0, count, shifts)) return count;
        if (ntv2_read_node(source, cache, cursor, index[0], shifts[0]) != 0) return 0;
        k = 1;
        if (k == count || read_from_cursor(cache, *cursor, index, k, count, shifts)) return count;
    }
    for (; k < count; ++k)
        if (ntv2_read_node(source, cache, cursor, index[k], shifts[k]) != 0) return k;
    return count;
}
