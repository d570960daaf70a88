// Reading the grid file's 16-byte records and decoding their values: the
// engine's only reads of the file (record_reader.cpp). Header records are
// read one at a time; node records through a grid's window when it has one.
// Values are little-endian as stored, whatever the host's byte order.
#pragma once

#include "ntv2/ntv2.h"

#include <cstdint>

struct platform_file;
struct ntv2_window;

// ---- Records ------------------------------------------------------------------

// Reads record `index` of `file` into `record`: a seek to byte 16 * index and
// a read of 16 bytes. Returns 0, or 1 when the index is negative, its byte
// offset would pass 2^63 - 1, the seek fails or fewer than 16 bytes come.
int ntv2_read_record(platform_file* file, int64_t index,
                     unsigned char record[16]) noexcept;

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

// One value of a node record: the IEEE single of the 4 bytes at `value`
// (bytes 0 to 3 of the record hold the latitude shift, 4 to 7 the longitude
// shift, arc-seconds, longitude positive west).
float ntv2_node_value(const unsigned char value[4]) noexcept;

// ---- The window of node records ----------------------------------------------

// Bytes a grid's window holds: 4096 whole records.
constexpr int64_t NTV2_WINDOW_SIZE = 65536;

// A new, empty window, or null when memory is short.
ntv2_window* ntv2_window_create() noexcept;

// Releases a window; null is ignored.
void ntv2_window_release(ntv2_window* window) noexcept;

// Reads node record `index` of `file` into `record` through `window`: from
// the window when it holds the record, otherwise after refilling it by one
// positioned read. `last` (not below `index`) is the last record the caller
// reads next for the same cell, so that one refill serves them all; records
// lo .. hi - 1 are the nodes of the cell's sub-grid, within which a refill
// stays where it can. With a null window, or where the window cannot hold
// the record, it is read alone with ntv2_read_record. The result, 0 or 1, is
// always that of ntv2_read_record for the same record.
int ntv2_read_node(platform_file* file, ntv2_window* window, int64_t index, int64_t last,
                   int64_t lo, int64_t hi, unsigned char record[16]) noexcept;
