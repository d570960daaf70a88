// libquelmarn: the public C interface over the engine. A quelmarn_grid holds
// one loaded ntv2_grid, which no conversion writes; a quelmarn_context holds
// one ntv2_context, the state one thread's conversions leave for each other.
// Each point goes through shift_host_point, the module's own step from
// degrees to the engine and back, so its bits are the module's.
#include "library/quelmarn.h"

#include "ntv2/host_point.h"
#include "ntv2/ntv2.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Marks of a live handle, and of one given up: a handle that holds neither
// is none of ours.
constexpr uint32_t GRID_OPEN = 0x51474F50u;      // "QGOP"
constexpr uint32_t GRID_CLOSED = 0x5147434Cu;    // "QGCL"
constexpr uint32_t CONTEXT_LIVE = 0x51434C56u;   // "QCLV"
constexpr uint32_t CONTEXT_FREED = 0x51434652u;  // "QCFR"

constexpr unsigned KNOWN_OPTIONS = QUELMARN_WRAP_LONGITUDE;

}  // namespace

struct quelmarn_grid {
    std::atomic<uint32_t> mark;
    // Holds on the grid: the caller's until it closes it, and one per
    // context. The last to go releases the grid.
    std::atomic<int64_t> holds;
    ntv2_grid* engine;
};

struct quelmarn_context {
    uint32_t mark;
    unsigned options;
    quelmarn_grid* grid;
    ntv2_context engine;
};

// The library's codes are the walk's refusals, by number.
constexpr bool same_code(int code, ntv2_refusal refusal) { return code == int{refusal}; }
static_assert(same_code(QUELMARN_E_NOT_OPENED, NTV2_NOT_OPENED) &&
                  same_code(QUELMARN_E_OVERVIEW_SHORT, NTV2_OVERVIEW_SHORT) &&
                  same_code(QUELMARN_E_SOURCE_DATUM, NTV2_WRONG_SOURCE) &&
                  same_code(QUELMARN_E_TARGET_DATUM, NTV2_WRONG_TARGET) &&
                  same_code(QUELMARN_E_NEGATIVE_COUNT, NTV2_NEGATIVE_COUNT) &&
                  same_code(QUELMARN_E_SIZE_UNKNOWN, NTV2_SIZE_UNKNOWN) &&
                  same_code(QUELMARN_E_TOO_MANY_SUBGRIDS, NTV2_TOO_MANY_SUBGRIDS) &&
                  same_code(QUELMARN_E_NO_MEMORY, NTV2_NO_MEMORY) &&
                  same_code(QUELMARN_E_HEADER_SHORT, NTV2_HEADER_SHORT) &&
                  same_code(QUELMARN_E_NOT_SUB_NAME, NTV2_NOT_SUB_NAME) &&
                  same_code(QUELMARN_E_BEYOND_INDEX, NTV2_BEYOND_INDEX),
              "the library's codes are the walk's refusals");

// The public header's datum pair is the module's.
constexpr bool same_text(const char* a, const char* b) {
    return *a == *b && (*a == '\0' || same_text(a + 1, b + 1));
}
static_assert(same_text(QUELMARN_SOURCE_DATUM, SOURCE_DATUM) &&
                  same_text(QUELMARN_TARGET_DATUM, TARGET_DATUM),
              "the library's datum pair is the module's");

namespace {

bool grid_open(const quelmarn_grid* grid) {
    return grid != nullptr && grid->mark.load(std::memory_order_relaxed) == GRID_OPEN;
}

bool context_live(const quelmarn_context* ctx) {
    return ctx != nullptr && ctx->mark == CONTEXT_LIVE;
}

void drop_hold(quelmarn_grid* grid) {
    if (grid->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ntv2_free(grid->engine);
    grid->mark.store(0, std::memory_order_relaxed);
    grid->~quelmarn_grid();
    std::free(grid);
}

// The result code of a walk that gave no grid.
int refusal_code(const ntv2_walk_report& report) {
    if (report.refusal == NTV2_ACCEPTED) return QUELMARN_E_NO_MEMORY;
    // A file refused whose first key is not NTv2's is no NTv2 file at all;
    // one that could not be opened, or met a shortage, says so.
    const bool looked = report.refusal != NTV2_NOT_OPENED && report.refusal != NTV2_NO_MEMORY;
    if (looked && (report.first_key_read == 0 ||
                   std::memcmp(report.first_key, NTV2_FIRST_KEY, sizeof NTV2_FIRST_KEY) != 0))
        return QUELMARN_E_NOT_NTV2;
    return report.refusal;
}

// Wraps a loaded engine grid, or releases it when memory is short.
int give_grid(ntv2_grid* engine, quelmarn_grid** out) {
    void* memory = std::malloc(sizeof(quelmarn_grid));
    if (memory == nullptr) {
        ntv2_free(engine);
        return QUELMARN_E_NO_MEMORY;
    }
    auto* grid = new (memory) quelmarn_grid;
    grid->holds.store(1, std::memory_order_relaxed);
    grid->engine = engine;
    grid->mark.store(GRID_OPEN, std::memory_order_release);
    *out = grid;
    return QUELMARN_OK;
}

// The loaded grid, or the result code of its walk.
int finish_open(ntv2_grid* engine, const ntv2_walk_report& report, quelmarn_grid** out) {
    if (engine == nullptr) return refusal_code(report);
    return give_grid(engine, out);
}

size_t convert(quelmarn_context* ctx, shift_direction direction, size_t n, double* lon, double* lat,
               unsigned char* status) {
    if (!context_live(ctx) || (n > 0 && (lon == nullptr || lat == nullptr))) return 0;
    const ntv2_grid* grid = ctx->grid->engine;
    ntv2_context* engine = &ctx->engine;
    const bool wrap = (ctx->options & QUELMARN_WRAP_LONGITUDE) != 0;
    size_t converted = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = wrap ? wrap_longitude(lon[i]) : lon[i];
        double y = lat[i];
        unsigned char s = QUELMARN_INVALID;
        if (host_point_kind_of(x, y) == HOST_POINT_VALID) {
            s = QUELMARN_OUTSIDE;
            if (shift_host_point(grid, engine, direction, &x, &y) == 0) {
                lon[i] = x;
                lat[i] = y;
                s = QUELMARN_CONVERTED;
                ++converted;
            }
        }
        if (status != nullptr) status[i] = s;
    }
    return converted;
}

}  // namespace

extern "C" {

const char* quelmarn_version(void) noexcept { return QUELMARN_VERSION_TEXT; }

const char* quelmarn_error_text(int code) noexcept {
    switch (code) {
    case QUELMARN_OK: return "success";
    case QUELMARN_E_NOT_OPENED: return "the grid file cannot be opened, or is no regular file";
    case QUELMARN_E_OVERVIEW_SHORT:
        return "the file ends within its overview header (records 0 to 10)";
    case QUELMARN_E_SOURCE_DATUM: return "the grid's SYSTEM_F is not the source datum asked for";
    case QUELMARN_E_TARGET_DATUM: return "the grid's SYSTEM_T is not the target datum asked for";
    case QUELMARN_E_NEGATIVE_COUNT: return "the grid's NUM_FILE is below 0";
    case QUELMARN_E_SIZE_UNKNOWN: return "the grid file's size cannot be learnt";
    case QUELMARN_E_TOO_MANY_SUBGRIDS:
        return "the grid's NUM_FILE sub-grid headers do not fit in the file";
    case QUELMARN_E_NO_MEMORY: return "memory is short";
    case QUELMARN_E_HEADER_SHORT: return "a record of a sub-grid header cannot be read";
    case QUELMARN_E_NOT_SUB_NAME: return "a sub-grid header does not begin with SUB_NAME";
    case QUELMARN_E_BEYOND_INDEX:
        return "a sub-grid header lies beyond what node records can index";
    case QUELMARN_E_NOT_NTV2: return "the data is not an NTv2 grid file";
    case QUELMARN_E_ARGUMENT: return "an argument is null or out of range";
    default: return "unknown result code";
    }
}

int quelmarn_grid_open_budget(const char* path, const char* from_datum, const char* to_datum,
                              long long node_budget, quelmarn_grid** out) noexcept {
    if (out == nullptr) return QUELMARN_E_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return QUELMARN_E_ARGUMENT;
    ntv2_walk_report report;
    ntv2_grid* engine = ntv2_load_with_budget(path, from_datum, to_datum,
                                              node_budget > 0 ? node_budget : 0, &report);
    return finish_open(engine, report, out);
}

int quelmarn_grid_open(const char* path, const char* from_datum, const char* to_datum,
                       quelmarn_grid** out) noexcept {
    return quelmarn_grid_open_budget(path, from_datum, to_datum, NTV2_NODE_BUDGET_DEFAULT, out);
}

int quelmarn_grid_open_memory(const void* bytes, size_t size, const char* from_datum,
                              const char* to_datum, quelmarn_grid** out) noexcept {
    if (out == nullptr) return QUELMARN_E_ARGUMENT;
    *out = nullptr;
    if (bytes == nullptr && size > 0) return QUELMARN_E_ARGUMENT;
    // Beyond 2^63 bytes nothing can be addressed as one file.
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return QUELMARN_E_ARGUMENT;
    ntv2_walk_report report;
    ntv2_grid* engine =
        ntv2_load_memory(bytes, static_cast<int64_t>(size), from_datum, to_datum, &report);
    return finish_open(engine, report, out);
}

void quelmarn_grid_close(quelmarn_grid* grid) noexcept {
    if (grid == nullptr) return;
    uint32_t open = GRID_OPEN;
    // Only the first close gives up the caller's hold.
    if (!grid->mark.compare_exchange_strong(open, GRID_CLOSED, std::memory_order_acq_rel)) return;
    drop_hold(grid);
}

const char* quelmarn_grid_source_datum(const quelmarn_grid* grid) noexcept {
    return grid_open(grid) ? grid->engine->system_f : nullptr;
}

const char* quelmarn_grid_target_datum(const quelmarn_grid* grid) noexcept {
    return grid_open(grid) ? grid->engine->system_t : nullptr;
}

int quelmarn_grid_subgrid_count(const quelmarn_grid* grid) noexcept {
    return grid_open(grid) ? grid->engine->num_file : -1;
}

quelmarn_context* quelmarn_context_new(quelmarn_grid* grid) noexcept {
    if (!grid_open(grid)) return nullptr;
    auto* ctx = static_cast<quelmarn_context*>(std::malloc(sizeof(quelmarn_context)));
    if (ctx == nullptr) return nullptr;
    grid->holds.fetch_add(1, std::memory_order_relaxed);
    ctx->mark = CONTEXT_LIVE;
    ctx->options = 0;
    ctx->grid = grid;
    ntv2_context_init(&ctx->engine);
    return ctx;
}

void quelmarn_context_free(quelmarn_context* ctx) noexcept {
    if (!context_live(ctx)) return;
    ctx->mark = CONTEXT_FREED;
    quelmarn_grid* grid = ctx->grid;
    std::free(ctx);
    drop_hold(grid);
}

int quelmarn_context_set_options(quelmarn_context* ctx, unsigned options) noexcept {
    if (!context_live(ctx) || (options & ~KNOWN_OPTIONS) != 0) return QUELMARN_E_ARGUMENT;
    ctx->options = options;
    return QUELMARN_OK;
}

size_t quelmarn_forward(quelmarn_context* ctx, size_t n, double* lon, double* lat,
                        unsigned char* status) noexcept {
    return convert(ctx, SHIFT_FORWARD, n, lon, lat, status);
}

size_t quelmarn_reverse(quelmarn_context* ctx, size_t n, double* lon, double* lat,
                        unsigned char* status) noexcept {
    return convert(ctx, SHIFT_REVERSE, n, lon, lat, status);
}

}  // extern "C"
