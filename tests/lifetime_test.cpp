// The reference-counted life of the module's shared grid, seen from a host.
//
// Every scenario runs in a child process of its own: the child loads the built
// module by its file name with dlopen, resolves the entry points by name with
// dlsym and drives them; its failed checks become the test's
// (child_scenario.h). So every scenario starts from the state the module has
// when it is loaded (count 0, no grid), and this process never loads the
// module itself.
//
// The states of the module, as the host can observe them:
//   empty          the next init loads the grid; the close matching it releases
//   held n         the grid file is open; the n-th close from now releases it
//   over-released  more closes than inits: init fails until one more close
//   blocked        init fails; one close makes the module empty again
// A state is checked by driving the module out of it and back to empty, with
// the grid file's descriptors counted at every step.
#include "plugin/dyn_nad.h"
#include "testkit/byte_patches.h"
#include "testkit/child_scenario.h"
#include "testkit/descriptors.h"
#include "testkit/fixture_grids.h"
#include "testkit/module_host.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t PROCESS_DETACH = 0, PROCESS_ATTACH = 1, THREAD_ATTACH = 2, THREAD_DETACH = 3;

void* const NONE = nullptr;
// A handle that no call may read: nothing is mapped there, so a read faults
// and the child dies with SIGSEGV.
void* const UNMAPPED = reinterpret_cast<void*>(uintptr_t{0xdead0000});

// --- the parent's side ------------------------------------------------------

// Runs the scenario in a child, whose checks become this test's, as do a
// crash and a hang (ended after 60 seconds). Call it last in a test: a skip
// in the child ends the test.
void expect_scenario(const std::function<void()>& scenario) {
    // Were the module loaded here, every child would inherit its state.
    ASSERT_EQ(dlopen(QUELMARN_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the test process itself has the module loaded";
    fixture::in_child(scenario, 60);
}

// --- the module, as the child loads it ---------------------------------------

// The module with its four entry points and DllMain, unloaded at
// the scenario's end; the child fails and ends when it does not load or lacks
// any of them.
struct module : fixture::hosted_module {
    module() :hosted_module(QUELMARN_MODULE_PATH) {
        if (!loaded()) _exit(fixture::CHILD_FAILED);  // the failure is reported
    }
};

// --- grid files -------------------------------------------------------------

// A valid NAD27 -> NAD83 file: one sub-grid over 40..42 N, 70..72 W.
fixture::grid_file good_grid() {
    fixture::grid_file g;
    g.subgrids.push_back(fixture::make_subgrid_deg("ONLY", "NONE", 40, 42, 70, 72, 0.5));
    return g;
}

// A host point inside good_grid(): degrees, longitude positive east.
constexpr double INSIDE_LON = -71.1, INSIDE_LAT = 41.3;

// A directory holding the valid grid as NTV2_0.GSB, made by the parent before
// the child starts and removed after it ends.
struct grid_home {
    fixture::temp_dir dir;
    std::string grid_file;
    grid_home() : grid_file(dir.put("NTV2_0.GSB", fixture::write(good_grid()))) {}
};

void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
}

// --- the child's view of the module and its states --------------------------

struct host {
    module m;
    std::string good_dir;   // a ZERNDATUM value that names the valid grid
    std::string grid_file;  // the grid file in it

    explicit host(const grid_home& home) : good_dir(home.dir.path), grid_file(home.grid_file) {}

    void use_good_dir() const { setenv("ZERNDATUM", good_dir.c_str(), 1); }
    int grid_fds() const { return fixture::descriptors_open_on(grid_file); }

    // An init with the handle location preset to a value it must overwrite.
    int init(void** handle) const {
        *handle = UNMAPPED;
        return m.init(handle);
    }
};

enum class kind {
    empty,
    held,
    over_released,
    blocked
};

struct state {
    kind k;
    int n;  // held: references; over-released: closes beyond 0
};

const state EMPTY{kind::empty, 0};
const state BLOCKED{kind::blocked, 0};
state held(int n) { return {kind::held, n}; }
state over_released(int n) { return {kind::over_released, n}; }

std::string state_name(const state& s) {
    switch (s.k) {
    case kind::empty: return "Empty";
    case kind::held: return "Held" + std::to_string(s.n);
    case kind::over_released: return "OverReleased" + std::to_string(s.n);
    case kind::blocked: return "Blocked";
    }
    return "?";
}

// Drives a freshly loaded module into state `s`; returns the handle for held.
void* enter(const host& h, const state& s) {
    void* handle = NONE;
    switch (s.k) {
    case kind::empty: break;
    case kind::held:
        h.use_good_dir();
        for (int i = 0; i < s.n; ++i) {
            void* got;
            EXPECT_EQ(h.init(&got), 1);
            if (i == 0) handle = got;
            EXPECT_EQ(got, handle);
        }
        EXPECT_TRUE(handle != NONE);
        break;
    case kind::over_released:
        for (int i = 0; i < s.n; ++i) EXPECT_EQ(h.m.close(UNMAPPED), 1);
        break;
    case kind::blocked: {
        EXPECT_EQ(h.m.close(UNMAPPED), 1);
        h.use_good_dir();
        void* got;
        EXPECT_EQ(h.init(&got), 0);
        break;
    }
    }
    return handle;
}

// Checks that the module is empty: the next init loads the grid anew, and the
// close that matches it releases the grid. Leaves the module empty.
void expect_empty(const host& h) {
    EXPECT_EQ(h.grid_fds(), 0);
    h.use_good_dir();
    const int fds = fixture::open_descriptors();
    void* handle;
    EXPECT_EQ(h.init(&handle), 1);
    EXPECT_TRUE(handle != NONE && handle != UNMAPPED);
    EXPECT_EQ(h.grid_fds(), 1);
    EXPECT_EQ(h.m.close(UNMAPPED), 1);
    EXPECT_EQ(h.grid_fds(), 0);
    EXPECT_EQ(fixture::open_descriptors(), fds);
}

// Checks that the module is in state `s`, by driving it back to empty.
void expect_state(const host& h, const state& s) {
    switch (s.k) {
    case kind::empty: break;
    case kind::held:
        EXPECT_EQ(h.grid_fds(), 1);
        for (int i = 1; i < s.n; ++i) {
            EXPECT_EQ(h.m.close(UNMAPPED), 1);
            EXPECT_EQ(h.grid_fds(), 1);
        }
        EXPECT_EQ(h.m.close(UNMAPPED), 1);  // the last reference
        break;
    case kind::over_released: {
        // One more close leaves it over-released, so init still fails.
        EXPECT_EQ(h.grid_fds(), 0);
        EXPECT_EQ(h.m.close(UNMAPPED), 1);
        h.use_good_dir();
        void* handle;
        EXPECT_EQ(h.init(&handle), 0);
        EXPECT_EQ(handle, NONE);
        EXPECT_EQ(h.grid_fds(), 0);
        EXPECT_EQ(h.m.close(UNMAPPED), 1);  // blocked -> empty
        break;
    }
    case kind::blocked:
        // One close makes it empty.
        EXPECT_EQ(h.grid_fds(), 0);
        EXPECT_EQ(h.m.close(UNMAPPED), 1);
        break;
    }
    expect_empty(h);
}

// --- every transition of the count and the grid -----------------------------

enum class event {
    init,
    close,
    dll_main,
    forward,
    reverse
};

struct transition {
    state from;
    event ev;
    uint32_t reason;  // for dll_main
    int result;
    state to;
};

std::string transition_name(const transition& t) {
    std::string e;
    switch (t.ev) {
    case event::init: e = "Init"; break;
    case event::close: e = "Close"; break;
    case event::dll_main: e = "DllMainReason" + std::to_string(t.reason); break;
    case event::forward: e = "Forward"; break;
    case event::reverse: e = "Reverse"; break;
    }
    return state_name(t.from) + "_" + e + "_" + state_name(t.to);
}

void PrintTo(const transition& t, std::ostream* os) { *os << transition_name(t); }

std::vector<transition> transitions() {
    std::vector<transition> rows = {
        {EMPTY, event::init, 0, 1, held(1)},
        {held(1), event::init, 0, 1, held(2)},
        {held(3), event::init, 0, 1, held(4)},
        {held(2), event::close, 0, 1, held(1)},
        {held(4), event::close, 0, 1, held(3)},
        {held(1), event::close, 0, 1, EMPTY},
        {EMPTY, event::close, 0, 1, over_released(1)},
        {over_released(1), event::close, 0, 1, over_released(2)},
        {over_released(1), event::init, 0, 0, BLOCKED},
        {over_released(5), event::init, 0, 0, BLOCKED},
        {BLOCKED, event::init, 0, 0, BLOCKED},
        {BLOCKED, event::close, 0, 1, EMPTY},
    };
    const state all[] = {EMPTY, held(1), held(3), over_released(2), BLOCKED};
    // Process detach releases the grid whatever the count, which ends at 0.
    for (const state& s : all) rows.push_back({s, event::dll_main, PROCESS_DETACH, 1, EMPTY});
    // The other notifications, and the conversions, change nothing.
    for (const state& s : all) {
        for (uint32_t reason : {PROCESS_ATTACH, THREAD_ATTACH, THREAD_DETACH})
            rows.push_back({s, event::dll_main, reason, 1, s});
        rows.push_back({s, event::forward, 0, 1, s});
        rows.push_back({s, event::reverse, 0, 1, s});
    }
    return rows;
}

class Transition : public testing::TestWithParam<transition> {};

TEST_P(Transition, ResultAndNextState) {
    const transition t = GetParam();
    grid_home home;
    expect_scenario([&] {
        host h(home);
        void* const handle = enter(h, t.from);
        h.use_good_dir();
        const int fds = fixture::open_descriptors();
        switch (t.ev) {
        case event::init: {
            void* got;
            EXPECT_EQ(h.init(&got), t.result);
            if (t.result == 0) {
                EXPECT_EQ(got, NONE);
                EXPECT_EQ(fixture::open_descriptors(), fds);  // nothing opened
            } else if (t.from.k == kind::held) {
                EXPECT_EQ(got, handle);
                EXPECT_EQ(fixture::open_descriptors(), fds);  // not opened again
            } else {
                EXPECT_TRUE(got != NONE && got != UNMAPPED);
            }
            break;
        }
        case event::close: EXPECT_EQ(h.m.close(UNMAPPED), t.result); break;
        case event::dll_main:
            EXPECT_EQ(h.m.dll_main(UNMAPPED, t.reason, UNMAPPED), t.result);
            break;
        case event::forward:
        case event::reverse: {
            double lon = INSIDE_LON, lat = INSIDE_LAT;
            const auto convert = t.ev == event::forward ? h.m.forward : h.m.reverse;
            EXPECT_EQ(convert(UNMAPPED, &lon, &lat), t.result);
            if (t.from.k == kind::held) {
                EXPECT_TRUE(lon != INSIDE_LON && lat != INSIDE_LAT);
            } else {
                EXPECT_EQ(lon, INSIDE_LON);
                EXPECT_EQ(lat, INSIDE_LAT);
            }
            break;
        }
        }
        expect_state(h, t.to);
    });
}

INSTANTIATE_TEST_SUITE_P(Lifetime, Transition, testing::ValuesIn(transitions()),
                         [](const testing::TestParamInfo<transition>& info) {
                             return transition_name(info.param);
                         });

// --- the first reference ----------------------------------------------------

// The second init takes a reference on the grid already held: it neither reads
// ZERNDATUM nor opens the file. A new value takes effect after the release.
TEST(FirstReference, LaterInitsReadNeitherVariableNorFile) {
    grid_home home, other;
    expect_scenario([&] {
        host h(home);
        h.use_good_dir();
        void* first;
        EXPECT_EQ(h.init(&first), 1);
        EXPECT_TRUE(first != NONE);
        EXPECT_EQ(h.grid_fds(), 1);
        const int fds = fixture::open_descriptors();

        // With the variable gone and the file no longer under its name, later
        // inits still succeed with the same handle and open nothing.
        unsetenv("ZERNDATUM");
        const std::string moved = h.grid_file + ".moved";
        EXPECT_EQ(std::rename(h.grid_file.c_str(), moved.c_str()), 0);
        void* second;
        EXPECT_EQ(h.init(&second), 1);
        EXPECT_EQ(second, first);
        setenv("ZERNDATUM", other.dir.path.c_str(), 1);
        void* third;
        EXPECT_EQ(h.init(&third), 1);
        EXPECT_EQ(third, first);
        EXPECT_EQ(fixture::open_descriptors(), fds);
        EXPECT_EQ(fixture::descriptors_open_on(other.grid_file), 0);

        EXPECT_EQ(h.m.close(first), 1);
        EXPECT_EQ(h.m.close(first), 1);
        EXPECT_EQ(fixture::descriptors_open_on(moved), 1);
        EXPECT_EQ(h.m.close(first), 1);
        EXPECT_EQ(fixture::descriptors_open_on(moved), 0);

        // Released: the next init reads the variable again.
        void* again;
        EXPECT_EQ(h.init(&again), 1);
        EXPECT_EQ(fixture::descriptors_open_on(other.grid_file), 1);
        EXPECT_EQ(h.m.close(again), 1);
        EXPECT_EQ(fixture::descriptors_open_on(other.grid_file), 0);
    });
}

// With no memory for the path, the first reference fails and the count is
// back at 0. The value is made larger than what the address-space limit still
// allows the process to allocate.
// GCC and clang tell an AddressSanitizer build in different ways.
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZED 1
#endif
#endif

TEST(FirstReference, NoMemoryForThePath) {
#if defined(ADDRESS_SANITIZED)
    GTEST_SKIP() << "an address-space limit leaves AddressSanitizer no room for its shadow "
                    "memory; the no-memory case runs in the ordinary build";
#endif
    grid_home home;
    expect_scenario([&] {
        host h(home);
        const size_t big = size_t{64} << 20;
        setenv("ZERNDATUM", std::string(big, 'x').c_str(), 1);
        rlimit old_limit{};
        EXPECT_EQ(getrlimit(RLIMIT_AS, &old_limit), 0);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0)
            GTEST_SKIP() << "cannot read /proc/self/statm; the no-memory case is not run";
        rlimit tight = old_limit;
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         (rlim_t{16} << 20);
        if (setrlimit(RLIMIT_AS, &tight) != 0)
            GTEST_SKIP() << "setrlimit: " << std::strerror(errno)
                         << "; the no-memory case is not run";
        // The module's allocation of the path (value + 12 bytes) cannot succeed.
        void* (*volatile allocate)(size_t) = std::malloc;
        void* probe = allocate(big + 12);
        if (probe != nullptr) {
            std::free(probe);
            setrlimit(RLIMIT_AS, &old_limit);
            GTEST_SKIP() << "the address-space limit does not stop a large allocation here; "
                            "the no-memory case is not run";
        }
        const int fds = fixture::open_descriptors();
        void* handle;
        const int result = h.init(&handle);
        EXPECT_EQ(setrlimit(RLIMIT_AS, &old_limit), 0);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(handle, NONE);
        EXPECT_EQ(fixture::open_descriptors(), fds);
        expect_empty(h);
    });
}

// The real grid, its datums set to NAD27 and NAD83, loads through the module.
TEST(FirstReference, RealGridLoads) {
    const std::vector<unsigned char> b = fixture::shared_test_grid_for_module();
    if (b.empty()) GTEST_SKIP() << fixture::shared_test_grid_missing();
    fixture::temp_dir dir;
    const std::string grid = dir.put("NTV2_0.GSB", b);
    expect_scenario([&] {
        const module m;
        setenv("ZERNDATUM", dir.path.c_str(), 1);
        void* handle = UNMAPPED;
        EXPECT_EQ(m.init(&handle), 1);
        EXPECT_TRUE(handle != NONE && handle != UNMAPPED);
        EXPECT_EQ(fixture::descriptors_open_on(grid), 1);
        double lon = -75.0, lat = 45.0;  // inside CAeast
        EXPECT_EQ(m.forward(handle, &lon, &lat), 1);
        EXPECT_TRUE(lon != -75.0 && lat != 45.0);
        EXPECT_EQ(m.close(handle), 1);
        EXPECT_EQ(fixture::descriptors_open_on(grid), 0);
    });
}

// A first reference that fails: the result is 0, the handle null, no file is
// left open, and the count is back at 0, so once the variable names a valid
// grid the next init loads it.
struct refusal {
    const char* name;
    // Arranges files under `root` and returns the ZERNDATUM value, or nullopt to
    // leave the variable unset.
    std::function<std::optional<std::string>(const std::string& root)> arrange;
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.name; }

// Writes the valid grid, patched, as `dir`/`file`, making `dir`.
void put_grid(const std::string& dir, const std::string& file = "NTV2_0.GSB",
              const std::function<void(std::vector<unsigned char>&)>& patch = nullptr) {
    make_dir(dir);
    std::vector<unsigned char> b = fixture::write(good_grid());
    if (patch) patch(b);
    FILE* f = std::fopen((dir + "/" + file).c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write the grid in " + dir);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

std::optional<std::string> grid_in(const std::string& root, const std::string& sub,
                                   const std::function<void(std::vector<unsigned char>&)>& patch) {
    put_grid(root + "/" + sub, "NTV2_0.GSB", patch);
    return root + "/" + sub;
}

std::vector<refusal> refusals() {
    return {
        {"VariableUnset", [](const std::string&) { return std::nullopt; }},
        {"DirectoryMissing",
         [](const std::string& root) { return std::optional<std::string>(root + "/nowhere"); }},
        {"FileMissing",
         [](const std::string& root) {
             make_dir(root + "/empty");
             return std::optional<std::string>(root + "/empty");
         }},
        {"GridNameIsADirectory",
         [](const std::string& root) {
             make_dir(root + "/d");
             make_dir(root + "/d/NTV2_0.GSB");
             return std::optional<std::string>(root + "/d");
         }},
        {"DatumsSwapped",
         [](const std::string& root) {
             return grid_in(root, "swapped", [](std::vector<unsigned char>& b) {
                 fixture::patch_text(b, 5, "NAD83");
                 fixture::patch_text(b, 6, "NAD27");
             });
         }},
        {"DatumsBlank",
         [](const std::string& root) {
             return grid_in(root, "blank", [](std::vector<unsigned char>& b) {
                 fixture::patch_text(b, 5, "");
                 fixture::patch_text(b, 6, "");
             });
         }},
        {"NumFileNegative",
         [](const std::string& root) {
             return grid_in(root, "numfile",
                            [](std::vector<unsigned char>& b) { fixture::patch_int(b, 2, -1); });
         }},
        {"CutInsideTheHeader",
         [](const std::string& root) {
             return grid_in(root, "cut", [](std::vector<unsigned char>& b) { b.resize(20 * 16); });
         }},
        {"SubNameKeyWrong",
         [](const std::string& root) {
             return grid_in(root, "key", [](std::vector<unsigned char>& b) {
                 fixture::patch_key(b, 11, "sub_name");
             });
         }},
    };
}

class FirstReferenceFails : public testing::TestWithParam<refusal> {};

TEST_P(FirstReferenceFails, NothingHeldAndCountBackAtZero) {
    grid_home home;
    fixture::temp_dir root;
    const std::optional<std::string> value = GetParam().arrange(root.path);
    expect_scenario([&] {
        host h(home);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (value)
                setenv("ZERNDATUM", value->c_str(), 1);
            else
                unsetenv("ZERNDATUM");
            const int fds = fixture::open_descriptors();
            void* handle;
            EXPECT_EQ(h.init(&handle), 0);
            EXPECT_EQ(handle, NONE);
            EXPECT_EQ(fixture::open_descriptors(), fds);
        }
        expect_empty(h);  // the variable now names the valid grid
    });
}

INSTANTIATE_TEST_SUITE_P(Lifetime, FirstReferenceFails, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<refusal>& info) {
                             return std::string(info.param.name);
                         });

// --- the path: the value exactly as set, then "/NTV2_0.GSB" -----------------

struct path_case {
    const char* name;
    // Arranges files under `root` and returns the ZERNDATUM value; the child
    // runs with `root` as its working directory.
    std::function<std::string(const std::string& root)> arrange;
    bool loads;
};

void PrintTo(const path_case& c, std::ostream* os) { *os << c.name; }

// A value of exactly `length` bytes that names `root`/g: `root`, as many
// separators as it takes, "g", then `tail`.
std::string value_of_length(const std::string& root, size_t length, const std::string& tail) {
    const size_t separators = length - root.size() - 1 - tail.size();
    return root + std::string(separators, '/') + "g" + tail;
}

std::vector<path_case> path_cases() {
    const bool LOADS = true, FAILS = false;
    return {
        {"ValueThenSuffix",
         [](const std::string& r) {
             put_grid(r + "/g");
             return r + "/g";
         },
         LOADS},
        {"TrailingSeparatorGivesTwo",
         [](const std::string& r) {
             put_grid(r + "/g");
             return r + "/g/";
         },
         LOADS},
        {"RelativeValue",
         [](const std::string& r) {
             put_grid(r + "/g");
             return std::string("g");
         },
         LOADS},
        {"DotValue",
         [](const std::string& r) {
             put_grid(r);
             return std::string(".");
         },
         LOADS},
        // The kernel opens a path of at most PATH_MAX - 1 bytes and refuses a
        // longer one: a ruler that shows the path is exactly the value's
        // length plus 11, with no separator added or dropped.
        {"LongestPathThatOpens",
         [](const std::string& r) {
             put_grid(r + "/g");
             return value_of_length(r, PATH_MAX - 12, "");
         },
         LOADS},
        {"OneByteTooLong",
         [](const std::string& r) {
             put_grid(r + "/g");
             return value_of_length(r, PATH_MAX - 11, "");
         },
         FAILS},
        {"LongestPathWithTrailingSeparator",
         [](const std::string& r) {
             put_grid(r + "/g");
             return value_of_length(r, PATH_MAX - 12, "/");
         },
         LOADS},
        {"TrailingSeparatorNotDropped",
         [](const std::string& r) {
             put_grid(r + "/g");
             return value_of_length(r, PATH_MAX - 11, "/");
         },
         FAILS},
        // Nothing is trimmed: a trailing blank names another directory.
        {"TrailingBlankKept",
         [](const std::string& r) {
             put_grid(r + "/g ");
             return r + "/g ";
         },
         LOADS},
        {"TrailingBlankNotTrimmed",
         [](const std::string& r) {
             put_grid(r + "/g");
             return r + "/g ";
         },
         FAILS},
        // Nothing is converted: a backslash is part of the directory's name.
        {"BackslashKept",
         [](const std::string& r) {
             put_grid(r + "/g\\");
             return r + "/g\\";
         },
         LOADS},
        {"BackslashNotConverted",
         [](const std::string& r) {
             put_grid(r + "/g");
             return r + "/g\\";
         },
         FAILS},
        // The separator is part of the suffix, always added.
        {"SeparatorAlwaysAdded",
         [](const std::string& r) {
             make_dir(r + "/g");
             put_grid(r, "gNTV2_0.GSB");
             return r + "/g";
         },
         FAILS},
        {"ValueNamingTheFileItself",
         [](const std::string& r) {
             put_grid(r + "/g");
             return r + "/g/NTV2_0.GSB";
         },
         FAILS},
        {"FileNameCaseMatters",
         [](const std::string& r) {
             put_grid(r + "/g", "ntv2_0.gsb");
             return r + "/g";
         },
         FAILS},
    };
}

class GridPath : public testing::TestWithParam<path_case> {};

TEST_P(GridPath, ValueFollowedBySuffix) {
    grid_home home;
    fixture::temp_dir root;
    const path_case& c = GetParam();
    const std::string value = c.arrange(root.path);
    expect_scenario([&] {
        host h(home);
        EXPECT_EQ(chdir(root.path.c_str()), 0);
        setenv("ZERNDATUM", value.c_str(), 1);
        const int fds = fixture::open_descriptors();
        void* handle;
        EXPECT_EQ(h.init(&handle), c.loads ? 1 : 0);
        EXPECT_EQ(fixture::open_descriptors(), fds + (c.loads ? 1 : 0));
        if (c.loads) {
            EXPECT_TRUE(handle != NONE);
            EXPECT_EQ(h.m.close(handle), 1);
            EXPECT_EQ(fixture::open_descriptors(), fds);
        } else {
            EXPECT_EQ(handle, NONE);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Lifetime, GridPath, testing::ValuesIn(path_cases()),
                         [](const testing::TestParamInfo<path_case>& info) {
                             return std::string(info.param.name);
                         });

// The empty value gives the path "/NTV2_0.GSB". The child makes a temporary
// directory its root (chroot, as root or inside a new user namespace), puts
// its working directory in an empty subdirectory, so a relative "NTV2_0.GSB"
// would not be found, and finds the grid at the root.
TEST(GridPathEmpty, OpensTheFileAtTheRoot) {
    grid_home home;
    fixture::temp_dir root;
    put_grid(root.path);
    make_dir(root.path + "/elsewhere");
    expect_scenario([&] {
        host h(home);  // the module is loaded before the root changes
        if (geteuid() != 0 && unshare(CLONE_NEWUSER) != 0)
            GTEST_SKIP() << "cannot change the root directory here (not root, and no user "
                            "namespace: "
                         << std::strerror(errno) << "); the empty ZERNDATUM case is not run";
        if (chroot(root.path.c_str()) != 0)
            GTEST_SKIP() << "chroot failed: " << std::strerror(errno)
                         << "; the empty ZERNDATUM case is not run";
        EXPECT_EQ(chdir("/elsewhere"), 0);
        setenv("ZERNDATUM", "", 1);
        void* handle;
        EXPECT_EQ(h.init(&handle), 1);
        EXPECT_TRUE(handle != NONE);
        EXPECT_EQ(h.m.close(handle), 1);

        // Without the file at the root, the empty value fails.
        EXPECT_EQ(std::rename("/NTV2_0.GSB", "/elsewhere/NTV2_0.GSB"), 0);
        EXPECT_EQ(h.init(&handle), 0);
        EXPECT_EQ(handle, NONE);
    });
}

// --- handles are never read -------------------------------------------------

// Close, forward and reverse work on the module's own grid whatever handle the
// host passes: null, small integers, unmapped or stale addresses, or memory
// full of garbage.
TEST(Handles, NeverRead) {
    grid_home home;
    expect_scenario([&] {
        host h(home);
        h.use_good_dir();
        void* stale;
        EXPECT_EQ(h.init(&stale), 1);
        EXPECT_EQ(h.m.close(stale), 1);

        void* handle;
        EXPECT_EQ(h.init(&handle), 1);
        EXPECT_EQ(h.init(&handle), 1);

        void* page =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_TRUE(page != MAP_FAILED);
        std::memset(page, 0xff, 4096);
        void* const garbage[] = {NONE,     reinterpret_cast<void*>(uintptr_t{1}),
                                 UNMAPPED, reinterpret_cast<void*>(~uintptr_t{0}),
                                 stale,    page};

        double want_lon = INSIDE_LON, want_lat = INSIDE_LAT;
        EXPECT_EQ(h.m.forward(handle, &want_lon, &want_lat), 1);
        double back_lon = want_lon, back_lat = want_lat;
        EXPECT_EQ(h.m.reverse(handle, &back_lon, &back_lat), 1);
        for (void* g : garbage) {
            double lon = INSIDE_LON, lat = INSIDE_LAT;
            EXPECT_EQ(h.m.forward(g, &lon, &lat), 1);
            EXPECT_EQ(lon, want_lon);
            EXPECT_EQ(lat, want_lat);
            EXPECT_EQ(h.m.reverse(g, &lon, &lat), 1);
            EXPECT_EQ(lon, back_lon);
            EXPECT_EQ(lat, back_lat);
        }
        EXPECT_EQ(h.m.close(page), 1);
        EXPECT_EQ(h.grid_fds(), 1);
        EXPECT_EQ(h.m.close(reinterpret_cast<void*>(uintptr_t{1})), 1);
        EXPECT_EQ(h.grid_fds(), 0);
        expect_empty(h);
    });
}

// --- unloading the module ---------------------------------------------------

// dlclose of the module while references are held releases the grid (the
// library's destructor does what the process detach does); the module loaded
// again starts empty.
TEST(Unload, DlcloseReleasesTheGrid) {
    grid_home home;
    expect_scenario([&] {
        host h(home);
        enter(h, held(3));
        EXPECT_EQ(h.grid_fds(), 1);
        const int fds = fixture::open_descriptors();
        EXPECT_EQ(dlclose(h.m.release()), 0);
        EXPECT_TRUE(dlopen(QUELMARN_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr);
        EXPECT_EQ(h.grid_fds(), 0);
        EXPECT_EQ(fixture::open_descriptors(), fds - 1);

        host again(home);
        expect_empty(again);
    });
}

// A process detach notification, then the unload: the grid is released once
// and nothing goes wrong the second time.
TEST(Unload, DetachThenDlclose) {
    grid_home home;
    expect_scenario([&] {
        host h(home);
        enter(h, held(2));
        EXPECT_EQ(h.m.dll_main(NONE, PROCESS_DETACH, NONE), 1);
        EXPECT_EQ(h.grid_fds(), 0);
        EXPECT_EQ(dlclose(h.m.release()), 0);
        host again(home);
        expect_empty(again);
    });
}

}  // namespace
