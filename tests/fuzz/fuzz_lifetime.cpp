// Fuzz target: the module's lifetime entry points in any order.
//
// Each input byte is one step: dyn_nad_init, dyn_nad_close, the process
// detach through DllMain, a shift through the host entry points, a change of
// "ZERNDATUM" (a directory with a valid grid, one with a refused grid, one
// without a file, the real grid, the empty text, unset, a value ending in a
// separator), or a change of a grid file while it may be open (truncated,
// rewritten). A model of the reference count follows every step and the
// module's state must agree with it; no grid held means no file open.
#include "fuzz_support.h"

#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"
#include "testkit/io_counts.h"
#include "testkit/byte_patches.h"
#include "testkit/fixture_grids.h"
#include "testkit/hostile_grids.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int DllMain(void* module, uint32_t reason, void* reserved) noexcept;

namespace {

// Where ZERNDATUM may point.
enum env_kind {
    ENV_VALID,
    ENV_REFUSED,
    ENV_NO_FILE,
    ENV_MUTABLE,
    ENV_REAL,
    ENV_EMPTY,
    ENV_UNSET,
    ENV_TRAILING_SEPARATOR,
    ENV_KINDS
};

struct environment {
    fixture::temp_dir* root = nullptr;
    std::string valid, refused, no_file, mutable_dir, real;
    std::vector<unsigned char> valid_bytes;
};
environment env;

// Whether a first reference taken now must succeed (1), fail (0), or may do
// either (-1: the mutable file may be cut short).
int expected_load = 0;

void set_environment(env_kind kind) {
    switch (kind) {
    case ENV_VALID:
        setenv("ZERNDATUM", env.valid.c_str(), 1);
        expected_load = 1;
        break;
    case ENV_REFUSED:
        setenv("ZERNDATUM", env.refused.c_str(), 1);
        expected_load = 0;
        break;
    case ENV_NO_FILE:
        setenv("ZERNDATUM", env.no_file.c_str(), 1);
        expected_load = 0;
        break;
    case ENV_MUTABLE:
        setenv("ZERNDATUM", env.mutable_dir.c_str(), 1);
        expected_load = -1;
        break;
    case ENV_REAL:
        if (env.real.empty()) return set_environment(ENV_VALID);
        setenv("ZERNDATUM", env.real.c_str(), 1);
        expected_load = 1;
        break;
    case ENV_EMPTY:  // the path becomes "/NTV2_0.GSB"
        setenv("ZERNDATUM", "", 1);
        expected_load = -1;
        break;
    case ENV_UNSET:
        unsetenv("ZERNDATUM");
        expected_load = 0;
        break;
    default:  // "dir/" + "/NTV2_0.GSB": two separators, the same file
        setenv("ZERNDATUM", (env.valid + "/").c_str(), 1);
        expected_load = 1;
        break;
    }
}

void write_mutable(const std::vector<unsigned char>& bytes) {
    env.root->put("mutable/NTV2_0.GSB", bytes);
}

// The reference count as the host sees it.
struct model_state {
    int32_t count = 0;
    bool held = false;
};
model_state model;

void check_state() {
    FUZZ_CHECK(ref_count == model.count);
    FUZZ_CHECK((shared_grid != nullptr) == model.held);
    if (ref_count <= 0) FUZZ_CHECK(shared_grid == nullptr);
    if (shared_grid != nullptr) FUZZ_CHECK(ref_count >= 1);
    FUZZ_CHECK(fixture::io_counts.opens - fixture::io_counts.closes == (model.held ? 1u : 0u));
}

void step_init() {
    void* handle = reinterpret_cast<void*>(0x1);
    const int result = dyn_nad_init(&handle);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(result == 1 ? handle == shared_grid && handle != nullptr : handle == nullptr);
    model.count += 1;
    if (model.count != 1) {
        FUZZ_CHECK(result == (model.held ? 1 : 0));
        if (!model.held) model.count = 1;  // blocked
        return;
    }
    if (expected_load >= 0) FUZZ_CHECK(result == expected_load);
    if (result == 1) {
        model.held = true;
        fuzz::check_loaded_grid(static_cast<ntv2_grid*>(handle));
    } else {
        model.count = 0;
    }
}

void step_close(const uint8_t* arg) {
    // The handle is never read: any value will do.
    void* handle = reinterpret_cast<void*>(uintptr_t{arg[0]} * 0x1001);
    FUZZ_CHECK(dyn_nad_close(handle) == 1);
    model.count -= 1;
    if (model.count <= 0) model.held = false;
}

void step_dllmain(uint32_t reason) {
    FUZZ_CHECK(DllMain(nullptr, reason, nullptr) == 1);
    if (reason == 0) model = {};
}

void step_shift(bool reverse, const uint8_t* arg) {
    // Degrees: within the fixtures' coverage, or beyond it, or not a number.
    const double lons[] = {-72.02, -71.3, -73.5, -75.0, -140.0, 0.0, -1e300, __builtin_nan("")};
    const double lats[] = {42.01, 41.2, 40.7, 45.0, 60.0, 90.0, -91.0, __builtin_inf()};
    const double lon0 = lons[arg[0] & 7], lat0 = lats[(arg[0] >> 3) & 7];
    double lon = lon0, lat = lat0;
    const int result =
        reverse ? dyn_nad_reverse(nullptr, &lon, &lat) : dyn_nad_forward(nullptr, &lon, &lat);
    FUZZ_CHECK(result == 1);
    if (!model.held) {
        FUZZ_CHECK(std::memcmp(&lon, &lon0, 8) == 0 && std::memcmp(&lat, &lat0, 8) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    env.root = new fixture::temp_dir();
    // libFuzzer ends a bounded run with exit(): the directories go with it.
    std::atexit([] { delete env.root; });
    const std::string root = env.root->path;
    env.valid_bytes = fixture::write(fixture::nested_grid());
    env.valid = root + "/valid";
    env.refused = root + "/refused";
    env.no_file = root + "/empty";
    env.mutable_dir = root + "/mutable";
    for (const std::string* d : {&env.valid, &env.refused, &env.no_file, &env.mutable_dir})
        mkdir(d->c_str(), 0700);
    env.root->put("valid/NTV2_0.GSB", env.valid_bytes);
    auto swapped = fixture::nested_grid();
    std::swap(swapped.system_f, swapped.system_t);
    env.root->put("refused/NTV2_0.GSB", fixture::write(swapped));
    write_mutable(env.valid_bytes);

    const std::string real = fixture::shared_test_grid("ntv2_0_downsampled.gsb");
    if (!real.empty()) {
        auto bytes = fixture::read_file(real);
        if (bytes.size() >= 11 * 16) {
            fixture::patch_text(bytes, 5, "NAD27");
            fixture::patch_text(bytes, 6, "NAD83");
            env.real = root + "/real";
            mkdir(env.real.c_str(), 0700);
            env.root->put("real/NTV2_0.GSB", bytes);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from a loaded module's state.
    DllMain(nullptr, 0, nullptr);
    model = {};
    set_environment(ENV_VALID);
    write_mutable(env.valid_bytes);
    check_state();

    for (size_t i = 0; i < size; ++i) {
        const uint8_t op = data[i];
        const uint8_t arg[1] = {i + 1 < size ? data[i + 1] : uint8_t{0}};
        switch (op % 12) {
        case 0:
        case 1: step_init(); break;
        case 2:
        case 3: step_close(arg); break;
        case 4: step_dllmain(0); break;
        case 5:
            step_dllmain(1 + arg[0] % 4);  // 1 to 3, and one value beyond
            ++i;
            break;
        case 6:
            step_shift(false, arg);
            ++i;
            break;
        case 7:
            step_shift(true, arg);
            ++i;
            break;
        case 8: set_environment(static_cast<env_kind>((op / 12) % ENV_KINDS)); break;
        case 9: {
            // The mutable file cut at any record boundary (or inside one),
            // while the grid made from it may be open.
            const size_t cut = std::min<size_t>(env.valid_bytes.size(), size_t{arg[0]} * 24);
            write_mutable({env.valid_bytes.begin(), env.valid_bytes.begin() + cut});
            ++i;
            break;
        }
        case 10: write_mutable(env.valid_bytes); break;
        default: set_environment(ENV_MUTABLE); break;
        }
        check_state();
    }
    DllMain(nullptr, 0, nullptr);
    model = {};
    check_state();
    return 0;
}
