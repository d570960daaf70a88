// Reading the grid file's 16-byte records and decoding their values: the
// engine's only reads of the file or of a grid's bytes in memory
// (record_reader.cpp). The walk over the headers reads them through a span
// of records; node records come through a grid's block cache when it has
// one. Either way a record is served only from bytes that one read
// delivered whole, and otherwise read alone, so a record fails exactly when
// reading it alone fails. Values are little-endian as stored, whatever the
// host's byte order.
#pragma once

#include "ntv2/ntv2.h"

#include <cstdint>
#include <cstring>

struct platform_file;
struct ntv2_block_cache;

// The source of a grid read from its open file.
inline ntv2_source ntv2_file_source(platform_file* file) noexcept { return {file, nullptr, 0}; }

// ---- Records ------------------------------------------------------------------

// Reads record `index` of `source` into `record`: 16 bytes from byte
// 16 * index. Returns 0, or 1 when the index is negative, its byte offset
// would pass 2^63 - 1, or fewer than 16 bytes come (the file or the bytes in
// memory end before the record does).
int ntv2_read_record(const ntv2_source& source, int64_t index, unsigned char record[16]) noexcept;

// A header record holds its key in bytes 0 to 7 and its value in bytes 8 to
// 15. The integer of bytes 8 to 11, two's complement (bytes 12 to 15 are
// not looked at).
int32_t ntv2_record_int(const unsigned char record[16]) noexcept;

// The IEEE double of bytes 8 to 15.
double ntv2_record_real(const unsigned char record[16]) noexcept;

// The text of bytes 8 to 15 into `out`: cut at the first NUL, then trailing
// blanks and NULs cleared from the end. Inner blanks stay; a tab or any other
// character ends the trimming as a letter does. `out` is NOT terminated when
// all 8 characters are used.
void ntv2_record_text(const unsigned char record[16], char out[8]) noexcept;

// The 4 bytes at `b` as a little-endian number, whatever the host's order.
inline uint32_t ntv2_little_endian_32(const unsigned char* b) noexcept {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// One value of a node record: the IEEE single of the 4 bytes at `value`
// (bytes 0 to 3 of the record hold the latitude shift, 4 to 7 the longitude
// shift, arc-seconds, longitude positive west).
inline float ntv2_node_value(const unsigned char value[4]) noexcept {
    const uint32_t u = ntv2_little_endian_32(value);
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// ---- A span of records ----------------------------------------------------------

// Consecutive whole records first .. first + count - 1 of a file, held in
// `bytes` (room for `capacity` records, owned by whoever made the span), of
// the `asked` records its last read asked for; count 0: empty. A null
// `bytes` holds nothing, and every record is read alone.
struct ntv2_record_span {
    int64_t first;
    int64_t count;
    int64_t asked;
    int64_t capacity;
    unsigned char* bytes;
};

// Reads record `index` into `record` through `span`: from the span when it
// holds the record; otherwise, when `ahead` is above 1, after refilling it
// from `index` on with up to `ahead` records (at most its capacity) by one
// positioned read; and alone when the span still does not hold it (a record
// past where the span's last read came back short is read alone at once).
// Bytes in memory need no span: their records are read alone. The result,
// 0 or 1, is always that of ntv2_read_record for the same record.
int ntv2_read_spanned(const ntv2_source& source, ntv2_record_span* span, int64_t index,
                      int64_t ahead, unsigned char record[16]) noexcept;

// ---- The block cache of node records -----------------------------------------

// Bytes of the file that make a block: 4096 whole records. Block b holds
// records 4096 b to 4096 b + 4095, at byte 65536 b of the file. The cache
// keeps of each record only bytes 0 to 7, its two shifts (the accuracies in
// bytes 8 to 15 are not used), so a block takes 32 KiB of memory.
//
// One cache serves every thread that shifts with its grid. Reading a block
// into it takes its lock; reading a record of a block it holds takes no
// lock and writes nothing shared but a block's "used" mark (a sequence
// count per block tells a reader whether the block changed under it, and
// it then reads again). Each reader keeps its own cursor, the block it read
// last (ntv2_block_cursor).
constexpr int64_t NTV2_BLOCK_SIZE = 65536;

// The most blocks a cache of `budget` bytes holds, its bookkeeping, its read
// buffer and the allocator's overhead counted; 0 when the budget does not
// hold one.
int32_t ntv2_block_cache_capacity(int64_t budget) noexcept;

// A new, empty cache for a file of `file_size` bytes (-1: unknown), holding
// at most `budget` bytes: no more blocks than the budget allows, nor than the
// file held at creation (a block cut short by the end counts; at least one).
// Null when the budget holds no block or memory is short. Its read buffer
// and its blocks are allocated when first needed.
ntv2_block_cache* ntv2_block_cache_create(int64_t budget, int64_t file_size) noexcept;

// Releases a cache with its blocks; null is ignored. Nobody may be reading
// through it.
void ntv2_block_cache_release(ntv2_block_cache* cache) noexcept;

// Forgets every block the cache holds (their memory is kept for reuse), so
// that each record is read from the file again when next needed.
void ntv2_block_cache_forget(ntv2_block_cache* cache) noexcept;

// What a cache holds: its blocks, and all the bytes it has allocated, its
// bookkeeping included (never above its budget).
struct ntv2_block_cache_usage {
    int32_t blocks;    // blocks held now
    int32_t capacity;  // the most it may hold
    int64_t bytes;     // allocated, with the allocator's overhead allowed for
};
ntv2_block_cache_usage ntv2_block_cache_usage_of(const ntv2_block_cache* cache) noexcept;

// Reads bytes 0 to 7 (the latitude and the longitude shift) of node record
// `index` of `source` into `shifts`. From bytes in memory, in place. From a
// file through `cache`: from the block that holds it, after reading that
// block by one positioned read when the cache does not hold it (when the
// cache is full, a block not used since the cache last looked for room
// makes room). A record the block's read did not deliver whole (the file
// ends inside the block, or the read failed), a record whose block has no
// slot to go to (memory short: the block is then not read), and any record
// with a null cache, is read alone with ntv2_read_record. The result, 0 or 1,
// is always that of ntv2_read_record for the same record at the time its
// block was read; a block held is not read again, as a stream's buffer
// behaves. `cursor` (the reader's own; may be null) remembers the block read
// last, so the reads that follow inside it find it at once.
int ntv2_read_node(const ntv2_source& source, ntv2_block_cache* cache, ntv2_block_cursor* cursor,
                   int64_t index, unsigned char shifts[8]) noexcept;

// Reads bytes 0 to 7 of the `count` (at most 4) node records `index[0]` ..
// (ascending, in that order) as ntv2_read_node reads each, into shifts[0]
// ..: the number read before the first that fails, `count` when all are
// read. The records of one cell mostly lie in one block: those are read
// together, between one pair of looks at its sequence.
int ntv2_read_nodes(const ntv2_source& source, ntv2_block_cache* cache, ntv2_block_cursor* cursor,
                    const int64_t* index, int count, unsigned char (*shifts)[8]) noexcept;
