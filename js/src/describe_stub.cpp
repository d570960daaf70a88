// STAND-IN, built only while library/quelmarn.h lacks quelmarn_describe_memory
// (js/CMakeLists.txt): the JSON document of `quelmarn info --json` for a grid
// in memory, with its members file, size, overview, subgrids, module and
// warnings, from the engine's own walk over the headers. It nests the
// sub-grids by the engine's name rule but writes no warnings, and
// module.reason is quelmarn_error_text()'s sentence, not the tool's. Delete it
// when the library's function lands.
#include "library/quelmarn.h"
#include "ntv2/host_point.h"
#include "ntv2/ntv2.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The definition at the end takes its C linkage and its export from this declaration, which must
// therefore stay above it and keep the same parameters and noexcept.
extern "C" QUELMARN_API size_t quelmarn_describe_memory(const void* bytes, size_t n,
                                                        const char* name, const char* from,
                                                        const char* to, char* json,
                                                        size_t size) noexcept;

namespace {

std::string quoted(const char* text, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        // Unsigned, because a plain char may be negative: 0xe9 would then reach "%04x"
        // sign-extended, as eight hex digits.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string quoted(const char* text) { return quoted(text, std::strlen(text)); }

// JSON has no NaN or infinity, hence null. 17 significant digits are enough for a double to read
// back to the same bits.
std::string number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string bounds(const ntv2_subgrid& s) {
    return "{\"south\": " + number(lat_to_host(s.s_lat)) +
           ", \"north\": " + number(lat_to_host(s.n_lat)) +
           ", \"west\": " + number(lon_to_host(s.w_long)) +
           ", \"east\": " + number(lon_to_host(s.e_long)) + "}";
}

std::string describe(const void* bytes, size_t n, const char* name, const char* from,
                     const char* to) {
    // Opened only for the result code, which becomes module.loads and module.reason below; the
    // headers come from the separate walk. Null at first, so the close never gets an uninitialised
    // pointer.
    quelmarn_grid* opened = nullptr;
    const int code = quelmarn_grid_open_memory(bytes, n, from, to, &opened);
    quelmarn_grid_close(opened);
    ntv2_walk_report report;
    // Null when the walk kept nothing; otherwise held until ntv2_free at the end, since the names
    // and sub-grids are read in place.
    ntv2_grid* g = ntv2_walk_memory(bytes, static_cast<int64_t>(n), from, to, 1, &report);
    std::string out =
        "{\n  \"file\": " + quoted(name ? name : "") + ",\n  \"size\": " + std::to_string(n);
    // With no grid the count is 0, so none of the loops below touches `g`.
    const int count = g ? g->num_file : 0;
    // An overview cut short has fields that were never read, so the whole member is left out.
    // NUM_FILE is the number stored in the file, which may differ from `count`, the sub-grids
    // listed.
    if (g && report.refusal != NTV2_OVERVIEW_SHORT) {
        out += ",\n  \"overview\": {\"NUM_OREC\": " + std::to_string(g->num_orec) +
               ", \"NUM_SREC\": " + std::to_string(g->num_srec) +
               ", \"NUM_FILE\": " + std::to_string(report.stored_num_file) +
               ", \"GS_TYPE\": " + quoted(g->gs_type) + ", \"VERSION\": " + quoted(g->version) +
               ", \"SYSTEM_F\": " + quoted(g->system_f) + ", \"SYSTEM_T\": " + quoted(g->system_t) +
               ", \"MAJOR_F\": " + number(g->major_f) + ", \"MINOR_F\": " + number(g->minor_f) +
               ", \"MAJOR_T\": " + number(g->major_t) + ", \"MINOR_T\": " + number(g->minor_t) +
               "}";
    }
    // Nesting as the search descends: the parent "NONE" at the top, below a
    // sub-grid the first other one whose name its parent agrees with.
    std::vector<int> parent(count, -1), depth(count, -1);
    for (int i = 0; i < count; ++i) {
        // A lone sub-grid is top level whatever its parent says. A top-level one skips the parent
        // search, so its parent_index is null.
        if (count == 1 || ntv2_names_agree(g->subgrids[i].parent, "NONE", NTV2_PARENT_MATCH)) {
            depth[i] = 0;
            continue;
        }
        // The loop ends at the first match in file order. A sub-grid naming only itself finds none
        // and stays at -1.
        for (int p = 0; p < count && parent[i] < 0; ++p)
            if (p != i &&
                ntv2_names_agree(g->subgrids[i].parent, g->subgrids[p].sub_name, NTV2_PARENT_MATCH))
                parent[i] = p;
    }
    // A child may stand before its parent in the file, so passes repeat until one changes nothing.
    // If 0 hangs below 2, and 2 below the top-level 1, the first pass gives 2 depth 1, the second
    // gives 0 depth 2, the third ends it. Cycles and whatever hangs below them keep -1, printed as
    // null.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < count; ++i)
            if (depth[i] < 0 && parent[i] >= 0 && depth[parent[i]] >= 0) {
                depth[i] = depth[parent[i]] + 1;
                changed = true;
            }
    }
    out += ",\n  \"subgrids\": [";
    for (int i = 0; i < count; ++i) {
        const ntv2_subgrid& s = g->subgrids[i];
        std::string children;
        for (int c = 0; c < count; ++c)
            if (parent[c] == i) children += (children.empty() ? "" : ", ") + std::to_string(c);
        out += std::string(i ? ",\n    " : "\n    ") + "{\"index\": " + std::to_string(i) +
               ", \"SUB_NAME\": " + quoted(s.sub_name, 8) + ", \"PARENT\": " + quoted(s.parent, 8) +
               ", \"S_LAT\": " + number(s.s_lat) + ", \"N_LAT\": " + number(s.n_lat) +
               ", \"E_LONG\": " + number(s.e_long) + ", \"W_LONG\": " + number(s.w_long) +
               ", \"LAT_INC\": " + number(s.lat_inc) + ", \"LONG_INC\": " + number(s.long_inc) +
               ", \"GS_COUNT\": " + std::to_string(s.gs_count) + ", \"bounds_deg\": " + bounds(s) +
               ", \"depth\": " + (depth[i] >= 0 ? std::to_string(depth[i]) : "null") +
               ", \"parent_index\": " + (parent[i] >= 0 ? std::to_string(parent[i]) : "null") +
               ", \"children\": [" + children + "]}";
    }
    out += count ? "\n  ]" : "]";
    // The verdict is that of the open, not of the walk: sub-grids can be listed above while loads
    // is false.
    out +=
        ",\n  \"module\": {\"loads\": " + std::string(code == 0 ? "true" : "false") +
        ", \"reason\": " + (code == 0 ? std::string("null") : quoted(quelmarn_error_text(code))) +
        "},\n  \"warnings\": []\n}\n";
    if (g) ntv2_free(g);
    return out;
}

}  // namespace

// Works as snprintf does: the length returned is that of the whole document without its NUL,
// however little was written. For a text of 500 bytes and a size of 100, 99 bytes and a NUL are
// stored and 500 is returned; a null `json` just asks for the length.
size_t quelmarn_describe_memory(const void* bytes, size_t n, const char* name, const char* from,
                                const char* to, char* json, size_t size) noexcept {
    const std::string text = describe(bytes, n, name, from, to);
    // Size 0 must be kept out, as size - 1 would wrap round to the largest size_t.
    if (json != nullptr && size > 0) {
        const size_t k = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(json, text.data(), k);
        json[k] = '\0';
    }
    return text.size();
}
