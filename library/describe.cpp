// quelmarn_describe_file and quelmarn_describe_memory: the grid report
// (grid_report.h) as its JSON document, written into the caller's buffer as
// snprintf writes. The report is C++ and throws when memory is short; here
// every exception stops, and the call gives 0.
#include "library/grid_report.h"
#include "library/quelmarn.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The caller's buffer: the document's first size - 1 bytes and a NUL, and
// the length of the whole.
struct bounded_buffer {
    char* json;
    size_t size;
    size_t length;
};

void write_bounded(void* to, const char* text, size_t n) {
    auto* b = static_cast<bounded_buffer*>(to);
    const size_t room = b->size > b->length + 1 ? b->size - 1 - b->length : 0;
    if (room > 0) std::memcpy(b->json + b->length, text, n < room ? n : room);
    b->length += n;
}

size_t write_document(const report::grid_report& r, char* json, size_t size) {
    bounded_buffer b = {json, json != nullptr ? size : 0, 0};
    report::write_json(r, {write_bounded, &b});
    if (b.size > 0) json[b.length < b.size ? b.length : b.size - 1] = '\0';
    return b.length;
}

}  // namespace

extern "C" {

size_t quelmarn_describe_file(const char* path, const char* from_datum, const char* to_datum,
                              char* json, size_t size) noexcept {
    if (path == nullptr) return 0;
    try {
        return write_document(report::read_file(path, path, from_datum, to_datum), json, size);
    } catch (...) {
        return 0;
    }
}

size_t quelmarn_describe_memory(const void* bytes, size_t n, const char* name,
                                const char* from_datum, const char* to_datum, char* json,
                                size_t size) noexcept {
    if ((bytes == nullptr && n > 0) ||
        static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return 0;
    try {
        const report::grid_report r = report::read_memory(bytes, static_cast<int64_t>(n),
                                                          name ? name : "", from_datum, to_datum);
        return write_document(r, json, size);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
