// Byte patches of a written grid file, for malformed variants: each replaces
// part of one 16-byte record (record k begins at byte 16 k; its key is bytes
// 0-7, its value bytes 8-15, little-endian). A record outside the file
// throws std::out_of_range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// The key, blank-padded (a longer text is cut).
void patch_key(std::vector<unsigned char>& b, int64_t record, const std::string& key);
// The value as text, blank-padded.
void patch_text(std::vector<unsigned char>& b, int64_t record, const std::string& text);
// The value's 8 bytes as given.
void patch_raw(std::vector<unsigned char>& b, int64_t record, const unsigned char (&value)[8]);
// The value's first 4 bytes as an integer (the other 4 are kept).
void patch_int(std::vector<unsigned char>& b, int64_t record, int32_t v);
// The value as a double.
void patch_real(std::vector<unsigned char>& b, int64_t record, double v);

// The file `b` with SYSTEM_F and SYSTEM_T (records 5 and 6) set to the
// module's datums, NAD27 and NAD83, as its grid file must have them.
std::vector<unsigned char> with_module_datums(std::vector<unsigned char> b);

}  // namespace fixture
