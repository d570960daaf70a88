// libquelmarn as its users call it: the opens and their result codes (from a
// file and from memory, every hostile file of the table, every cut of a
// file), contexts and the lifetime of a grid that still has them, the
// per-point statuses, the options, bad arguments, and two grids in one
// thread.
#include "library/quelmarn.h"
#include "ntv2/host_point.h"
#include "testkit/descriptors.h"
#include "testkit/hostile_grids.h"
#include "testkit/shared_grids.h"
#include "tests/library/library_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using libtest::context_ptr;
using libtest::grid_ptr;
using libtest::same_bits;

grid_ptr open_path(const std::string& path, const char* from = "NAD27", const char* to = "NAD83") {
    quelmarn_grid* g = nullptr;
    const int code = quelmarn_grid_open(path.c_str(), from, to, &g);
    EXPECT_EQ(code == QUELMARN_OK, g != nullptr) << code;
    return grid_ptr(g);
}

int open_code(const std::vector<unsigned char>& bytes, const char* from = "NAD27",
              const char* to = "NAD83") {
    quelmarn_grid* g = reinterpret_cast<quelmarn_grid*>(&g);  // overwritten either way
    const int code = quelmarn_grid_open_memory(bytes.data(), bytes.size(), from, to, &g);
    EXPECT_EQ(code == QUELMARN_OK, g != nullptr) << code;
    quelmarn_grid_close(g);
    return code;
}

// ---- Opens ------------------------------------------------------------------

// Every hostile file of the table, from memory and from its file: it opens
// exactly when the module loads it, and a refusal names the walk's reason
// (or says the file is no NTv2 file when it does not begin as one).
TEST(LibraryOpen, EveryHostileFileAsTheModuleTakesIt) {
    fixture::temp_dir dir;
    for (const fixture::hostile_case& h : fixture::hostile_cases()) {
        SCOPED_TRACE(h.name);
        const bool ntv2_start =
            h.bytes.size() >= 16 && std::memcmp(h.bytes.data(), NTV2_FIRST_KEY, 8) == 0;
        const int want = h.loads      ? QUELMARN_OK
                         : ntv2_start ? static_cast<int>(h.stop.refusal)
                                      : static_cast<int>(QUELMARN_E_NOT_NTV2);
        EXPECT_EQ(open_code(h.bytes), want);
        quelmarn_grid* g = nullptr;
        const std::string path = dir.put(h.name + ".gsb", h.bytes);
        EXPECT_EQ(quelmarn_grid_open(path.c_str(), "NAD27", "NAD83", &g), want);
        const grid_ptr by_path(g);
        if (!h.loads) continue;
        // Loaded: each probe converts, or not, as the module's table says,
        // from the file and from memory alike.
        ASSERT_EQ(quelmarn_grid_open_memory(h.bytes.data(), h.bytes.size(), "NAD27", "NAD83", &g),
                  QUELMARN_OK);
        const grid_ptr by_bytes(g);
        for (const grid_ptr* grid : {&by_path, &by_bytes}) {
            const context_ptr ctx(quelmarn_context_new(grid->get()));
            const std::vector<fixture::probe>& probes = fixture::nested_probes();
            for (size_t i = 0; i < probes.size(); ++i) {
                double lon = lon_to_host(probes[i].lon), lat = lat_to_host(probes[i].lat);
                unsigned char status = 9;
                quelmarn_forward(ctx.get(), 1, &lon, &lat, &status);
                EXPECT_EQ(status == QUELMARN_CONVERTED, h.converts[i])
                    << probes[i].name << (grid == &by_path ? " from the file" : " from memory");
            }
        }
    }
}

// A file cut at every byte: each prefix opens or is refused with a code,
// never anything worse; a cut inside the headers is refused, one inside the
// last sub-grid's nodes opens and its points there are outside.
TEST(LibraryOpen, FileCutAnywhere) {
    const std::vector<unsigned char> whole = fixture::write(fixture::nested_grid());
    const int64_t last_header_end = fixture::header_record(fixture::nested_grid(), 2) * 16 + 176;
    for (size_t n = 0; n <= whole.size(); n += (n < 400 ? 1 : 37)) {
        const std::vector<unsigned char> cut(whole.begin(), whole.begin() + n);
        const int code = open_code(cut);
        SCOPED_TRACE(n);
        if (static_cast<int64_t>(n) < last_header_end)
            EXPECT_NE(code, QUELMARN_OK);
        else
            EXPECT_EQ(code, QUELMARN_OK);
    }
}

TEST(LibraryOpen, DatumNamesAndTheFilesOwn) {
    const std::vector<unsigned char> bytes = fixture::write(fixture::nested_grid());
    const struct {
        const char *from, *to;
        int code;
    } rows[] = {
        {"NAD27", "NAD83", QUELMARN_OK},
        {nullptr, nullptr, QUELMARN_OK},  // the file's own names
        {"NAD83", "NAD27", QUELMARN_E_SOURCE_DATUM},
        {"NAD27", "WGS84", QUELMARN_E_TARGET_DATUM},
        {"nad27", nullptr, QUELMARN_E_SOURCE_DATUM},
        {nullptr, "NAD83   ", QUELMARN_E_TARGET_DATUM},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.from ? r.from : "(null)") + " " + (r.to ? r.to : "(null)"));
        EXPECT_EQ(open_code(bytes, r.from, r.to), r.code);
    }
    quelmarn_grid* g = nullptr;
    ASSERT_EQ(quelmarn_grid_open_memory(bytes.data(), bytes.size(), nullptr, nullptr, &g), 0);
    const grid_ptr owned(g);
    EXPECT_STREQ(quelmarn_grid_source_datum(g), "NAD27");
    EXPECT_STREQ(quelmarn_grid_target_datum(g), "NAD83");
    EXPECT_EQ(quelmarn_grid_subgrid_count(g), 3);
}

TEST(LibraryOpen, BadArgumentsAndFilesThatAreNoGrid) {
    quelmarn_grid* g = reinterpret_cast<quelmarn_grid*>(&g);
    EXPECT_EQ(quelmarn_grid_open(nullptr, nullptr, nullptr, &g), QUELMARN_E_ARGUMENT);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(quelmarn_grid_open("x", nullptr, nullptr, nullptr), QUELMARN_E_ARGUMENT);
    EXPECT_EQ(quelmarn_grid_open_memory(nullptr, 10, nullptr, nullptr, &g), QUELMARN_E_ARGUMENT);
    EXPECT_EQ(quelmarn_grid_open_memory(nullptr, 0, nullptr, nullptr, &g), QUELMARN_E_NOT_NTV2);
    EXPECT_EQ(quelmarn_grid_open_memory("", 0, nullptr, nullptr, nullptr), QUELMARN_E_ARGUMENT);
    fixture::temp_dir dir;
    const std::string text = dir.put("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(quelmarn_grid_open(text.c_str(), nullptr, nullptr, &g), QUELMARN_E_NOT_NTV2);
    EXPECT_EQ(quelmarn_grid_open((dir.path + "/missing.gsb").c_str(), nullptr, nullptr, &g),
              QUELMARN_E_NOT_OPENED);
    EXPECT_EQ(quelmarn_grid_open(dir.path.c_str(), nullptr, nullptr, &g), QUELMARN_E_NOT_OPENED);
    EXPECT_EQ(g, nullptr);
    for (int code = 0; code <= QUELMARN_E_ARGUMENT + 1; ++code) {
        ASSERT_NE(quelmarn_error_text(code), nullptr);
        EXPECT_GT(std::strlen(quelmarn_error_text(code)), 5u) << code;
    }
    EXPECT_STRNE(quelmarn_error_text(QUELMARN_E_NOT_NTV2), quelmarn_error_text(-1));
}

// ---- Contexts and the grid's lifetime ------------------------------------------

// A grid closed while a context holds it: the context goes on converting,
// no new context can be made, and the file is closed when the last context
// is freed.
TEST(LibraryLifetime, GridClosedWithContextsLeft) {
    libtest::grid_pair g;
    libtest::make_pair(g, false);
    const int fds_before = fixture::open_descriptors();
    quelmarn_grid* grid = nullptr;
    ASSERT_EQ(quelmarn_grid_open(g.path_a.c_str(), "NAD27", "NAD83", &grid), QUELMARN_OK);
    quelmarn_context* first = quelmarn_context_new(grid);
    quelmarn_context* second = quelmarn_context_new(grid);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    quelmarn_grid_close(grid);
    quelmarn_grid_close(grid);  // a second close is ignored while contexts hold it
    EXPECT_EQ(quelmarn_context_new(grid), nullptr) << "no new context for a closed grid";
    EXPECT_EQ(quelmarn_grid_subgrid_count(grid), -1);

    double lon = -72, lat = 42;
    EXPECT_EQ(quelmarn_forward(first, 1, &lon, &lat, nullptr), 1u) << "still converts";
    quelmarn_context_free(first);
    EXPECT_EQ(fixture::open_descriptors(), fds_before + 1) << "the second context holds it";
    lon = -72, lat = 42;
    EXPECT_EQ(quelmarn_reverse(second, 1, &lon, &lat, nullptr), 1u);
    quelmarn_context_free(second);
    EXPECT_EQ(fixture::open_descriptors(), fds_before) << "the last context let it go";
}

// Handles the library did not make, or made and gave up, convert nothing and
// write nothing; null is taken everywhere.
TEST(LibraryLifetime, NullAndForeignHandles) {
    quelmarn_grid_close(nullptr);
    quelmarn_context_free(nullptr);
    EXPECT_EQ(quelmarn_context_new(nullptr), nullptr);
    EXPECT_EQ(quelmarn_grid_source_datum(nullptr), nullptr);
    EXPECT_EQ(quelmarn_context_set_options(nullptr, 0), QUELMARN_E_ARGUMENT);
    double lon[2] = {-72, -72}, lat[2] = {42, 42};
    unsigned char status[2] = {9, 9};
    EXPECT_EQ(quelmarn_forward(nullptr, 2, lon, lat, status), 0u);
    alignas(64) unsigned char foreign[256] = {};
    auto* not_ours = reinterpret_cast<quelmarn_context*>(foreign);
    EXPECT_EQ(quelmarn_reverse(not_ours, 2, lon, lat, status), 0u);
    EXPECT_EQ(quelmarn_context_new(reinterpret_cast<quelmarn_grid*>(foreign)), nullptr);
    quelmarn_context_free(not_ours);
    quelmarn_grid_close(reinterpret_cast<quelmarn_grid*>(foreign));
    EXPECT_EQ(status[0], 9);
    EXPECT_EQ(lon[0], -72);
}

// ---- Points --------------------------------------------------------------------

// Each point's status, and its values: replaced when converted, exactly as
// given otherwise; null arrays and n = 0 convert nothing and write nothing.
TEST(LibraryPoints, StatusesAndWhatIsLeft) {
    libtest::grid_pair g;
    libtest::make_pair(g, false);
    const grid_ptr grid = open_path(g.path_a);
    ASSERT_NE(grid, nullptr);
    const context_ptr ctx(quelmarn_context_new(grid.get()));
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const struct {
        double lon, lat;
        int status;
    } rows[] = {
        {-72, 42, QUELMARN_CONVERTED},        {-72.0000001, 42.0000001, QUELMARN_CONVERTED},
        {-10, 42, QUELMARN_OUTSIDE},          {-72, 89.9, QUELMARN_OUTSIDE},
        {-72 + 360, 42, QUELMARN_OUTSIDE},  // not wrapped unless asked
        {nan, 42, QUELMARN_INVALID},          {-72, nan, QUELMARN_INVALID},
        {inf, 42, QUELMARN_INVALID},          {-72, -inf, QUELMARN_INVALID},
        {1e308, 1e308, QUELMARN_INVALID},     {-72, 95, QUELMARN_INVALID},
        {-72, -90.0000001, QUELMARN_INVALID}, {-72, 90, QUELMARN_OUTSIDE},  // the pole is a place
    };
    const size_t n = sizeof rows / sizeof rows[0];
    std::vector<double> lon(n), lat(n);
    std::vector<unsigned char> status(n, 9);
    for (size_t i = 0; i < n; ++i) lon[i] = rows[i].lon, lat[i] = rows[i].lat;
    EXPECT_EQ(quelmarn_forward(ctx.get(), n, lon.data(), lat.data(), status.data()), 2u);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(status[i], rows[i].status);
        if (rows[i].status != QUELMARN_CONVERTED) {
            EXPECT_TRUE(same_bits(lon[i], rows[i].lon) && same_bits(lat[i], rows[i].lat));
        } else {
            EXPECT_FALSE(lon[i] == rows[i].lon && lat[i] == rows[i].lat);
        }
    }
    // The same without statuses; n = 0; null arrays.
    for (size_t i = 0; i < n; ++i) lon[i] = rows[i].lon, lat[i] = rows[i].lat;
    EXPECT_EQ(quelmarn_reverse(ctx.get(), n, lon.data(), lat.data(), nullptr), 2u);
    EXPECT_EQ(quelmarn_forward(ctx.get(), 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(quelmarn_forward(ctx.get(), 3, nullptr, lat.data(), status.data()), 0u);
    EXPECT_EQ(quelmarn_forward(ctx.get(), 3, lon.data(), nullptr, status.data()), 0u);
}

// With QUELMARN_WRAP_LONGITUDE a longitude beyond +-180 converts as its
// equivalent in -180..180, which is written; a point left keeps the
// longitude given.
TEST(LibraryPoints, WrappedLongitudes) {
    libtest::grid_pair g;
    libtest::make_pair(g, false);
    const grid_ptr grid = open_path(g.path_a);
    ASSERT_NE(grid, nullptr);
    const context_ptr plain(quelmarn_context_new(grid.get()));
    const context_ptr wrapping(quelmarn_context_new(grid.get()));
    ASSERT_EQ(quelmarn_context_set_options(wrapping.get(), QUELMARN_WRAP_LONGITUDE), QUELMARN_OK);
    EXPECT_EQ(quelmarn_context_set_options(wrapping.get(), 2), QUELMARN_E_ARGUMENT);
    for (double given : {-72.25 + 360, -72.25 - 360, -72.25 + 720, 287.75}) {
        SCOPED_TRACE(given);
        double lon = given, lat = 42.5, want_lon = wrap_longitude(given), want_lat = 42.5;
        unsigned char s = 9, want_s = 9;
        quelmarn_forward(wrapping.get(), 1, &lon, &lat, &s);
        quelmarn_forward(plain.get(), 1, &want_lon, &want_lat, &want_s);
        EXPECT_EQ(s, QUELMARN_CONVERTED);
        EXPECT_EQ(want_s, QUELMARN_CONVERTED);
        EXPECT_TRUE(same_bits(lon, want_lon) && same_bits(lat, want_lat));
    }
    double lon = 350, lat = 42.5;  // -10: outside, left as given
    unsigned char s = 9;
    EXPECT_EQ(quelmarn_forward(wrapping.get(), 1, &lon, &lat, &s), 0u);
    EXPECT_EQ(s, QUELMARN_OUTSIDE);
    EXPECT_EQ(lon, 350);
    // The wrap is the exact remainder by 360.
    const double wraps[][2] = {{180, 180},  {-180, -180}, {180.5, -179.5},
                               {540, -180}, {-540, 180},  {1e20, std::remainder(1e20, 360.0)}};
    for (const auto& w : wraps) EXPECT_EQ(wrap_longitude(w[0]), w[1]) << w[0];
}

// Two grids in one thread, one context for both: grid B holds 1" more
// latitude shift at every node than grid A, so Ottawa shifted with A and
// then with B lies 1" further north, not at A's result.
TEST(LibraryPoints, TwoGridsInOneThread) {
    libtest::grid_pair g;
    libtest::make_pair(g, true);
    const grid_ptr a = open_path(g.path_a);
    quelmarn_grid* opened = nullptr;
    ASSERT_EQ(quelmarn_grid_open_memory(g.bytes_b.data(), g.bytes_b.size(), "NAD27", "NAD83",
                                        &opened),
              QUELMARN_OK);
    const grid_ptr b(opened);
    ASSERT_NE(a, nullptr);
    const context_ptr ca(quelmarn_context_new(a.get())), cb(quelmarn_context_new(b.get()));
    // Ottawa on the Canadian grid; a point of the nested fixture otherwise.
    const double lon0 = g.from_shared ? -75.6972 : -72.2, lat0 = g.from_shared ? 45.4215 : 42.1;
    double lon_a = lon0, lat_a = lat0, lon_b = lon0, lat_b = lat0;
    ASSERT_EQ(quelmarn_forward(ca.get(), 1, &lon_a, &lat_a, nullptr), 1u);
    ASSERT_EQ(quelmarn_forward(cb.get(), 1, &lon_b, &lat_b, nullptr), 1u);
    EXPECT_NEAR((lat_b - lat_a) * 3600, 1.0, 1e-6);
    EXPECT_NEAR((lon_b - lon_a) * 3600, 0.0, 1e-9);
    // The engine's one context going from grid to grid and back: each shift
    // is its grid's, whatever the context met before.
    const std::unique_ptr<ntv2_grid, void (*)(ntv2_grid*)> ea(ntv2_load(g.path_a.c_str(), "NAD27",
                                                                        "NAD83"),
                                                              [](ntv2_grid* x) { ntv2_free(x); });
    const std::unique_ptr<ntv2_grid, void (*)(ntv2_grid*)>
        eb(ntv2_load_memory(g.bytes_b.data(), static_cast<int64_t>(g.bytes_b.size()), "NAD27",
                            "NAD83"),
           [](ntv2_grid* x) { ntv2_free(x); });
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    ntv2_context one = {};
    for (int round = 0; round < 3; ++round) {
        for (const ntv2_grid* e : {ea.get(), eb.get()}) {
            double x = lon0, y = lat0;
            ASSERT_EQ(shift_host_point(e, &one, SHIFT_FORWARD, &x, &y), 0);
            const bool is_a = e == ea.get();
            EXPECT_TRUE(same_bits(x, is_a ? lon_a : lon_b) && same_bits(y, is_a ? lat_a : lat_b))
                << "round " << round << ", grid " << (is_a ? "A" : "B");
        }
    }
}

}  // namespace
