/*
 * Overwrites single fields of a grid file held in memory, to make malformed variants from a good
 * one. The patches get their address from value_of, which checks that the record lies in the
 * buffer before a byte is written; the key patch steps back 8 bytes from there.
 */
#include "testkit/byte_patches.h"

#include "plugin/module_rules.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fixture {

namespace {

// The first byte of the record's value, once the record is known to lie in b.
unsigned char* value_of(std::vector<unsigned char>& b, int64_t record) {
    // In a file of 32 bytes record 1 ends at byte 32 and passes; record 2 would need 48 and
    // throws.
    if (record < 0 || static_cast<size_t>(record * 16 + 16) > b.size())
        throw std::out_of_range("patch outside the file");
    return &b[static_cast<size_t>(record * 16 + 8)];
}

void put_text(unsigned char* at, const std::string& s) {
    // Blanks go in first, so a text shorter than 8 bytes leaves no old bytes behind it.
    std::memset(at, ' ', 8);
    std::memcpy(at, s.data(), std::min<size_t>(8, s.size()));
}

void put_little(unsigned char* at, uint64_t u, int bytes) {
    // Shifts give the file's byte order on any host: 258 in 4 bytes becomes 02 01 00 00.
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(u >> (8 * i));
}

}  // namespace

void patch_key(std::vector<unsigned char>& b, int64_t record, const std::string& key) {
    put_text(value_of(b, record) - 8, key);
}

void patch_text(std::vector<unsigned char>& b, int64_t record, const std::string& text) {
    put_text(value_of(b, record), text);
}

void patch_raw(std::vector<unsigned char>& b, int64_t record, const unsigned char (&value)[8]) {
    std::memcpy(value_of(b, record), value, 8);
}

void patch_int(std::vector<unsigned char>& b, int64_t record, int32_t v) {
    put_little(value_of(b, record), static_cast<uint32_t>(v), 4);
}

void patch_real(std::vector<unsigned char>& b, int64_t record, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    put_little(value_of(b, record), u, 8);
}

std::vector<unsigned char> with_module_datums(std::vector<unsigned char> b) {
    patch_text(b, 5, SOURCE_DATUM);
    patch_text(b, 6, TARGET_DATUM);
    return b;
}

}  // namespace fixture
