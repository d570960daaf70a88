// Loading and releasing NTv2 grid files: which files load, with which header
// values, and which are refused, and where and why the walk over the headers
// stops. Every refusal must leave no descriptor open and no memory held;
// every loaded grid holds its file open until it is released.
//
// The fixture files are written by the test writer and then patched byte by
// byte. In a file of the published layout the overview is records 0 to 10,
// the first sub-grid header records 11 to 21 (SUB_NAME 11, PARENT 12,
// S_LAT 15 ... LONG_INC 20, GS_COUNT 21) and its first node record 22.
#include "ntv2/ntv2.h"
#include "ntv2/speedups.h"
#include "testkit/byte_patches.h"
#include "testkit/descriptors.h"
#include "testkit/fixture_grids.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"
#include "ntv2/owned.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using bytes = std::vector<unsigned char>;
using patch_fn = std::function<void(bytes&)>;
using check_fn = std::function<void(const ntv2_grid&)>;

constexpr int32_t LARGEST = std::numeric_limits<int32_t>::max();
constexpr int32_t MOST_NEGATIVE = std::numeric_limits<int32_t>::min();

// Record positions of the overview header.
constexpr int64_t NUM_OREC = 0, NUM_SREC = 1, NUM_FILE = 2, GS_TYPE = 3, VERSION = 4, SYSTEM_F = 5,
                  SYSTEM_T = 6, MAJOR_F = 7, MINOR_T = 10;
// Offsets within a sub-grid header.
constexpr int64_t SUB_NAME = 0, PARENT = 1, CREATED = 2, S_LAT = 4, W_LONG = 7, LAT_INC = 8,
                  GS_COUNT = 10;

// Bytes in use on the heap, to show that a load leaves nothing allocated.
// glibc counts the chunks its per-thread cache keeps as in use, so the count
// is exact only with that cache off (GLIBC_TUNABLES=glibc.malloc.tcache_count=0,
// which CTest sets); heap_exact() tells whether it is.
long heap_in_use() {
#if defined(__GLIBC__)
    return static_cast<long>(mallinfo2().uordblks);
#else
    return 0;
#endif
}

bool heap_exact() {
#if defined(__GLIBC__)
    static const bool exact = [] {
        // Through volatile pointers, so that the pair is not optimised away.
        void* (*volatile allocate)(size_t) = std::malloc;
        void (*volatile release)(void*) = std::free;
        void* p = allocate(200);
        const long held = heap_in_use();
        release(p);
        return heap_in_use() < held;
    }();
    return exact;
#else
    return false;
#endif
}

// One sub-grid of 3 x 3 nodes: records 0-10 overview, 11-21 header, 22-30
// nodes, 31 END.
fixture::grid_file one_subgrid() {
    fixture::grid_file g;
    g.subgrids.push_back(
        fixture::make_subgrid("ONLY", "NONE", 180000, 187200, 252000, 259200, 3600, 3600));
    return g;
}

// Two nested sub-grids of 9 nodes each: OUTER's header at record 11 (nodes
// 22-30), INNER's at 31 (GS_COUNT 41, nodes 42-50), END at 51.
fixture::grid_file two_subgrids() {
    fixture::grid_file g = one_subgrid();
    g.subgrids[0].name = "OUTER";
    g.subgrids.push_back(
        fixture::make_subgrid("INNER", "OUTER", 181800, 185400, 253800, 257400, 1800, 1800));
    return g;
}
constexpr int64_t SECOND = 31;  // header record of INNER in two_subgrids()

// As two_subgrids(), with OUTER holding no node records (GS_COUNT 0): INNER's
// header follows at record 22, its nodes at 33.
fixture::grid_file empty_first_subgrid() {
    fixture::grid_file g = two_subgrids();
    g.subgrids[0].nodes.clear();
    return g;
}

// A name as the 8 bytes of a field: cut to 8, padded with NULs.
std::string name8(const std::string& s) {
    std::string out = s.substr(0, 8);
    out.resize(8, '\0');
    return out;
}
std::string field8(const char* f) { return std::string(f, 8); }

// --- byte patches ----------------------------------------------------------

patch_fn raw(int64_t record, const char (&value)[9]) {
    unsigned char v[8];
    std::memcpy(v, value, 8);
    std::vector<unsigned char> copy(v, v + 8);
    return [record, copy](bytes& b) {
        unsigned char u[8];
        std::memcpy(u, copy.data(), 8);
        fixture::patch_raw(b, record, u);
    };
}
patch_fn text(int64_t record, const std::string& t) {
    return [=](bytes& b) { fixture::patch_text(b, record, t); };
}
patch_fn key(int64_t record, const std::string& k) {
    return [=](bytes& b) { fixture::patch_key(b, record, k); };
}
patch_fn integer(int64_t record, int32_t v) {
    return [=](bytes& b) { fixture::patch_int(b, record, v); };
}
patch_fn real(int64_t record, double v) {
    return [=](bytes& b) { fixture::patch_real(b, record, v); };
}
patch_fn both(patch_fn a, patch_fn b) {
    return [=](bytes& f) {
        a(f);
        b(f);
    };
}
// Inserts `count` records keyed `k` before record `at`, all with the value of
// a "SYSTEM_F" of "OTHER".
patch_fn insert_records(int64_t at, int count, const std::string& k) {
    return [=](bytes& b) {
        bytes rec(16, ' ');
        std::memcpy(rec.data(), k.data(), std::min<size_t>(8, k.size()));
        std::memcpy(rec.data() + 8, "OTHER", 5);
        for (int i = 0; i < count; ++i) b.insert(b.begin() + at * 16, rec.begin(), rec.end());
    };
}
patch_fn truncate_to_records(int64_t records) {
    return [=](bytes& b) { b.resize(static_cast<size_t>(records * 16)); };
}

// --- checks of a loaded grid -------------------------------------------------

check_fn names(std::vector<std::pair<std::string, std::string>> expected) {
    return [=](const ntv2_grid& g) {
        ASSERT_EQ(g.num_file, static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(field8(g.subgrids[i].sub_name), name8(expected[i].first)) << "sub-grid " << i;
            EXPECT_EQ(field8(g.subgrids[i].parent), name8(expected[i].second)) << "sub-grid " << i;
        }
    };
}
// No sub-grid, so no node to read: the speed-ups hold no block cache.
void empty_table(const ntv2_grid& g) {
    EXPECT_EQ(g.num_file, 0);
    ASSERT_NE(g.speedups, nullptr);
    EXPECT_EQ(g.speedups->blocks, nullptr);
}
check_fn first_nodes(std::vector<int32_t> expected) {
    return [=](const ntv2_grid& g) {
        ASSERT_EQ(g.num_file, static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(g.subgrids[i].first_node, expected[i]) << "sub-grid " << i;
    };
}
check_fn gs_counts(std::vector<int32_t> expected) {
    return [=](const ntv2_grid& g) {
        ASSERT_EQ(g.num_file, static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(g.subgrids[i].gs_count, expected[i]) << "sub-grid " << i;
    };
}
// The four text fields of the overview, each terminated within its 10 bytes.
check_fn overview_texts(const std::string& gs_type, const std::string& version,
                        const std::string& system_f, const std::string& system_t) {
    return [=](const ntv2_grid& g) {
        // Each field holds the trimmed text with NULs up to its tenth byte.
        auto as10 = [](const std::string& s) {
            std::string o = s;
            o.resize(10, '\0');
            return o;
        };
        EXPECT_EQ(std::string(g.gs_type, 10), as10(gs_type));
        EXPECT_EQ(std::string(g.version, 10), as10(version));
        EXPECT_EQ(std::string(g.system_f, 10), as10(system_f));
        EXPECT_EQ(std::string(g.system_t, 10), as10(system_t));
    };
}
check_fn sub_name_is(const std::string& want8) {
    return [=](const ntv2_grid& g) {
        ASSERT_GE(g.num_file, 1);
        EXPECT_EQ(field8(g.subgrids[0].sub_name), want8);
        EXPECT_EQ(field8(g.subgrids[0].parent), name8("NONE"));
    };
}
check_fn parent_is(const std::string& want8) {
    return [=](const ntv2_grid& g) {
        ASSERT_GE(g.num_file, 1);
        EXPECT_EQ(field8(g.subgrids[0].parent), want8);
    };
}
// The first sub-grid's bounds and increments are those written, untouched.
check_fn bounds_as_written(const fixture::subgrid& s) {
    return [=](const ntv2_grid& g) {
        ASSERT_GE(g.num_file, 1);
        const ntv2_subgrid& sub = g.subgrids[0];
        EXPECT_EQ(sub.s_lat, s.s_lat);
        EXPECT_EQ(sub.n_lat, s.n_lat);
        EXPECT_EQ(sub.e_long, s.e_long);
        EXPECT_EQ(sub.w_long, s.w_long);
        EXPECT_EQ(sub.lat_inc, s.lat_inc);
        EXPECT_EQ(sub.long_inc, s.long_inc);
    };
}
check_fn all_of(std::vector<check_fn> checks) {
    return [=](const ntv2_grid& g) {
        for (const check_fn& c : checks) c(g);
    };
}

// Every header value of the published one-sub-grid file, from its position.
void check_published_layout(const ntv2_grid& g) {
    const fixture::grid_file model = one_subgrid();
    EXPECT_EQ(g.num_orec, 11);
    EXPECT_EQ(g.num_srec, 11);
    ASSERT_EQ(g.num_file, 1);
    ASSERT_NE(g.subgrids, nullptr);
    overview_texts("SECONDS", "NTv2.0", "NAD27", "NAD83")(g);
    EXPECT_EQ(g.major_f, model.major_f);
    EXPECT_EQ(g.minor_f, model.minor_f);
    EXPECT_EQ(g.major_t, model.major_t);
    EXPECT_EQ(g.minor_t, model.minor_t);
    const ntv2_subgrid& sub = g.subgrids[0];
    bounds_as_written(model.subgrids[0])(g);
    EXPECT_EQ(sub.gs_count, 9);
    EXPECT_EQ(sub.first_node, 22);
    EXPECT_EQ(field8(sub.sub_name), name8("ONLY"));
    EXPECT_EQ(field8(sub.parent), name8("NONE"));
}

struct load_case {
    std::string name;
    fixture::grid_file (*model)();
    patch_fn patch;  // null: the file as written
    bool loads;
    check_fn check = nullptr;  // for a file that loads
    std::string from = "NAD27";
    std::string to = "NAD83";
};

void PrintTo(const load_case& c, std::ostream* os) { *os << c.name; }

const bool LOADS = true, FAILS = false;

std::vector<load_case> load_cases() {
    const fixture::subgrid only = one_subgrid().subgrids[0];
    return {
        // The published layout.
        {"PublishedLayoutOneSubgrid", one_subgrid, nullptr, LOADS, check_published_layout},
        {"TwoSubgridsInFileOrder", two_subgrids, nullptr, LOADS,
         all_of({names({{"OUTER", "NONE"}, {"INNER", "OUTER"}}), first_nodes({22, 42})})},
        {"NoClosingRecord",
         [] {
             auto g = one_subgrid();
             g.end_record = false;
             return g;
         },
         nullptr, LOADS, first_nodes({22})},

        // The overview is records 0 to 10 whatever NUM_OREC says; NUM_OREC
        // only places the first sub-grid header.
        {"NumOrec12WithARecordBeforeTheHeader", one_subgrid,
         both(insert_records(11, 1, "SYSTEM_F"), integer(NUM_OREC, 12)), LOADS,
         all_of({first_nodes({23}), overview_texts("SECONDS", "NTv2.0", "NAD27", "NAD83"),
                 names({{"ONLY", "NONE"}})})},
        {"NumOrec16WithFiveRecordsBeforeTheHeader", two_subgrids,
         both(insert_records(11, 5, "EXTRA"), integer(NUM_OREC, 16)), LOADS, first_nodes({27, 47})},
        {"NumOrec10", one_subgrid, integer(NUM_OREC, 10), FAILS},
        {"NumOrec12", one_subgrid, integer(NUM_OREC, 12), FAILS},
        {"NumOrec0", one_subgrid, integer(NUM_OREC, 0), FAILS},
        {"NumOrecNegative", one_subgrid, integer(NUM_OREC, -1), FAILS},
        {"NumOrecPastTheEnd", one_subgrid, integer(NUM_OREC, 1000), FAILS},

        // Datum names match over at most 8 characters.
        {"SystemFPaddedWithBlanks", one_subgrid, raw(SYSTEM_F, "NAD27   "), LOADS},
        {"SystemFPaddedWithNuls", one_subgrid, raw(SYSTEM_F, "NAD27\0\0\0"), LOADS},
        {"SystemFNulThenOtherCharacters", one_subgrid, raw(SYSTEM_F, "NAD27\0XY"), LOADS,
         overview_texts("SECONDS", "NTv2.0", "NAD27", "NAD83")},
        {"SystemTPaddedWithNuls", one_subgrid, raw(SYSTEM_T, "NAD83\0\0\0"), LOADS},
        {"SystemTNulThenOtherCharacters", one_subgrid, raw(SYSTEM_T, "NAD83\0 Q"), LOADS},
        {"SystemFLowerCase", one_subgrid, text(SYSTEM_F, "nad27"), FAILS},
        {"SystemFLeadingBlank", one_subgrid, text(SYSTEM_F, " NAD27"), FAILS},
        {"SystemFOneMoreLetter", one_subgrid, text(SYSTEM_F, "NAD27A"), FAILS},
        {"SystemFEndsInTab", one_subgrid, text(SYSTEM_F, "NAD27\t"), FAILS},
        {"SystemFOneLetterShort", one_subgrid, text(SYSTEM_F, "NAD2"), FAILS},
        {"SystemTOneMoreLetter", one_subgrid, text(SYSTEM_T, "NAD83A"), FAILS},
        {"SystemTLowerCase", one_subgrid, text(SYSTEM_T, "nad83"), FAILS},
        {"DatumsSwapped", one_subgrid, both(text(SYSTEM_F, "NAD83"), text(SYSTEM_T, "NAD27")),
         FAILS},
        {"BothDatumsSame", one_subgrid, text(SYSTEM_T, "NAD27"), FAILS},
        {"ExpectedNameLongerThanEight", one_subgrid,
         both(text(SYSTEM_F, "ABCDEFGH"), text(SYSTEM_T, "IJKLMNOP")), LOADS, nullptr,
         "ABCDEFGHXYZ", "IJKLMNOP"},
        {"FieldShorterThanEightCharacterName", one_subgrid, text(SYSTEM_F, "ABCDEFG"), FAILS,
         nullptr, "ABCDEFGH"},
        {"BlankDatumsMatchEmptyNames", one_subgrid, both(text(SYSTEM_F, ""), text(SYSTEM_T, "")),
         LOADS, overview_texts("SECONDS", "NTv2.0", "", ""), "", ""},
        {"BlankDatumRefusedForNad27", one_subgrid, text(SYSTEM_F, ""), FAILS},
        {"NamedDatumRefusedForEmptyName", one_subgrid, nullptr, FAILS, nullptr, "", "NAD83"},

        // Text values: cut at the first NUL, trailing blanks and NULs cleared;
        // inner and leading blanks stay, a tab ends the scan.
        {"InnerBlanksStay", one_subgrid, text(GS_TYPE, "A B  C"), LOADS,
         overview_texts("A B  C", "NTv2.0", "NAD27", "NAD83")},
        {"LeadingBlanksStay", one_subgrid, text(VERSION, "  V2"), LOADS,
         overview_texts("SECONDS", "  V2", "NAD27", "NAD83")},
        {"TabEndsTheScan", one_subgrid, raw(VERSION, "V2\t     "), LOADS,
         overview_texts("SECONDS", "V2\t", "NAD27", "NAD83")},
        {"AllBlanksBecomeEmpty", one_subgrid, text(GS_TYPE, ""), LOADS,
         overview_texts("", "NTv2.0", "NAD27", "NAD83")},
        {"BlankBeforeNulBecomesEmpty", one_subgrid, raw(VERSION, " \0XYZW  "), LOADS,
         overview_texts("SECONDS", "", "NAD27", "NAD83")},
        {"EightCharacterSubNameFillsTheField", one_subgrid, text(11 + SUB_NAME, "ABCDEFGH"), LOADS,
         sub_name_is("ABCDEFGH")},
        {"SubNameCutAtNul", one_subgrid, raw(11 + SUB_NAME, "AB\0CDEFG"), LOADS,
         sub_name_is(std::string("AB\0\0\0\0\0\0", 8))},
        {"ParentNoneWithFourBlanks", one_subgrid, raw(11 + PARENT, "NONE    "), LOADS,
         parent_is(std::string("NONE\0\0\0\0", 8))},
        {"ParentWithInnerBlank", one_subgrid, raw(11 + PARENT, "A B     "), LOADS,
         parent_is(std::string("A B\0\0\0\0\0", 8))},

        // NUM_FILE.
        {"NumFileZero", one_subgrid, integer(NUM_FILE, 0), LOADS, empty_table},
        {"NumFileZeroOverviewOnly", one_subgrid,
         both(integer(NUM_FILE, 0), truncate_to_records(11)), LOADS, empty_table},
        {"NumFileMinusOne", one_subgrid, integer(NUM_FILE, -1), FAILS},
        {"NumFileMostNegative", one_subgrid, integer(NUM_FILE, MOST_NEGATIVE), FAILS},
        {"NumFileOneMoreThanWritten", one_subgrid, integer(NUM_FILE, 2), FAILS},
        {"NumFileOneOfTwoReadsOnlyTheFirst", two_subgrids,
         both(integer(NUM_FILE, 1), key(SECOND + SUB_NAME, "BROKEN")), LOADS,
         names({{"OUTER", "NONE"}})},

        // Only the SUB_NAME key is checked, all 8 bytes of it.
        {"SubNameKeyLowerCase", one_subgrid, key(11 + SUB_NAME, "sub_name"), FAILS},
        {"SubNameKeyOneLetterShort", one_subgrid, key(11 + SUB_NAME, "SUB_NAM"), FAILS},
        {"SecondSubNameKeyLowerCase", two_subgrids, key(SECOND + SUB_NAME, "Sub_Name"), FAILS},
        {"MisspeltParentKey", one_subgrid, key(11 + PARENT, "PARNET"), LOADS,
         names({{"ONLY", "NONE"}})},
        {"MisspeltSLatKey", one_subgrid, key(11 + S_LAT, "S_LTA"), LOADS, bounds_as_written(only)},
        {"MisspeltOtherKeys", two_subgrids,
         both(both(key(11 + CREATED, "XXXXXXXX"), key(11 + GS_COUNT, "GS_CUONT")),
              both(key(NUM_FILE, "NUMFILE"), key(SYSTEM_F, "SYSTEM_T"))),
         LOADS, first_nodes({22, 42})},
        {"OverviewKeysBlank", one_subgrid,
         both(key(NUM_OREC, ""), both(key(MAJOR_F, ""), key(MINOR_T, ""))), LOADS,
         check_published_layout},

        // Values kept but not used.
        {"NumSrecZero", one_subgrid, integer(NUM_SREC, 0), LOADS,
         [](const ntv2_grid& g) { EXPECT_EQ(g.num_srec, 0); }},
        {"NumSrecNegative", two_subgrids, integer(NUM_SREC, -5), LOADS, first_nodes({22, 42})},
        {"GsTypeMinutesStillSeconds", one_subgrid, text(GS_TYPE, "MINUTES"), LOADS,
         bounds_as_written(only)},
        {"GsTypeAnyText", one_subgrid, raw(GS_TYPE, "\x01\xff?#\0\0\0\0"), LOADS,
         bounds_as_written(only)},
        // Bounds and increments are taken as they stand, however odd.
        {"BoundsAndIncrementsUnchecked", one_subgrid,
         both(real(11 + W_LONG, -1e300), real(11 + LAT_INC, -0.0)), LOADS,
         [](const ntv2_grid& g) {
             EXPECT_EQ(g.subgrids[0].w_long, -1e300);
             EXPECT_EQ(g.subgrids[0].lat_inc, 0.0);
             EXPECT_TRUE(std::signbit(g.subgrids[0].lat_inc));
         }},

        // GS_COUNT places the next header at R + 11 + GS_COUNT.
        // OUTER's bounds imply 9 nodes; its GS_COUNT of 0 is what counts.
        {"GsCountZero", empty_first_subgrid, nullptr, LOADS,
         all_of({first_nodes({22, 33}), gs_counts({0, 9})})},
        {"GsCountOneTooMany", two_subgrids, integer(11 + GS_COUNT, 10), FAILS},
        {"GsCountOneTooFew", two_subgrids, integer(11 + GS_COUNT, 8), FAILS},
        {"GsCountSendsNextHeaderToRecordZero", two_subgrids, integer(11 + GS_COUNT, -22), FAILS},
        {"GsCountSendsNextHeaderBelowZero", two_subgrids, integer(11 + GS_COUNT, -23), FAILS},
        {"GsCountMostNegative", two_subgrids, integer(11 + GS_COUNT, MOST_NEGATIVE), FAILS},
        {"GsCountSendsNextHeaderToTheEnd", two_subgrids, integer(11 + GS_COUNT, 52 - 22), FAILS},
        {"GsCountLargest", two_subgrids, integer(11 + GS_COUNT, LARGEST), FAILS},
        // 2^28 records are 2^32 bytes: a byte offset kept in 32 bits would wrap
        // back onto the real second header and load.
        {"GsCountPlusTwoToThe28", two_subgrids, integer(11 + GS_COUNT, 9 + (1 << 28)), FAILS},
        {"GsCountMinusTwoToThe28", two_subgrids, integer(11 + GS_COUNT, 9 - (1 << 28)), FAILS},
        // After the last sub-grid no header is read, so its GS_COUNT is never
        // tried against the file.
        {"LastGsCountLargest", two_subgrids, integer(SECOND + GS_COUNT, LARGEST), LOADS,
         gs_counts({9, LARGEST})},
        {"LastGsCountMostNegative", two_subgrids, integer(SECOND + GS_COUNT, MOST_NEGATIVE), LOADS,
         gs_counts({9, MOST_NEGATIVE})},
        {"LastGsCountMinusOne", one_subgrid, integer(11 + GS_COUNT, -1), LOADS, gs_counts({-1})},
    };
}

class GridLoad : public testing::TestWithParam<load_case> {};

TEST_P(GridLoad, LoadsOrRefuses) {
    const load_case& c = GetParam();
    bytes file = fixture::write(c.model());
    if (c.patch) c.patch(file);
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", file);

    const int fds_before = fixture::open_descriptors();
    const long heap_before = heap_in_use();
    grid_ptr grid(ntv2_load(path.c_str(), c.from.c_str(), c.to.c_str()));
    if (!c.loads) {
        const long heap_after = heap_in_use();
        EXPECT_EQ(grid, nullptr) << "the file should be refused";
        EXPECT_EQ(fixture::open_descriptors(), fds_before) << "a refused file stays open";
        if (heap_exact()) {
            EXPECT_EQ(heap_after, heap_before) << "a refused load keeps memory";
        }
        return;
    }
    ASSERT_NE(grid, nullptr) << "the file should load";
    EXPECT_EQ(fixture::descriptors_open_on(path), 1) << "the grid holds its file open";
    EXPECT_EQ(fixture::open_descriptors(), fds_before + 1);
    if (c.check) c.check(*grid);
    grid.reset();
    EXPECT_EQ(fixture::descriptors_open_on(path), 0) << "the release closes the file";
    EXPECT_EQ(fixture::open_descriptors(), fds_before);
    if (heap_exact()) {
        EXPECT_EQ(heap_in_use(), heap_before) << "the release keeps memory";
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, GridLoad, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<load_case>& info) {
                             return info.param.name;
                         });

// A file cut short anywhere before the last sub-grid's first node record
// fails; one cut inside (or right before) the last sub-grid's nodes loads,
// since nodes are not read while loading.
TEST(GridLoadTruncated, FailsInsideAnyHeaderLoadsInsideTheLastNodes) {
    const bytes full = fixture::write(two_subgrids());
    const size_t last_first_node_byte = 42 * 16;
    fixture::temp_dir dir;
    const int fds_before = fixture::open_descriptors();
    for (size_t cut = 0; cut < full.size(); ++cut) {
        const bytes part(full.begin(), full.begin() + static_cast<long>(cut));
        const std::string path = dir.put("NTV2_0.GSB", part);
        grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
        const bool loads = cut >= last_first_node_byte;
        EXPECT_EQ(grid != nullptr, loads)
            << "file cut to " << cut << " bytes (record " << cut / 16 << " + " << cut % 16 << ")";
        if (grid != nullptr) {
            EXPECT_EQ(grid->subgrids[1].first_node, 42);
        }
        grid.reset();
        EXPECT_EQ(fixture::open_descriptors(), fds_before) << "after the cut at " << cut;
    }
}

// A path that names no file, or a directory, is not opened: the loader gives
// null and the walk, even one that reads on, says so.
TEST(GridLoadOpen, MissingFileOrDirectoryFails) {
    fixture::temp_dir dir;
    const int fds_before = fixture::open_descriptors();
    for (const std::string& path : {dir.path + "/NTV2_0.GSB", dir.path, std::string("")}) {
        SCOPED_TRACE("path '" + path + "'");
        EXPECT_EQ(grid_ptr(ntv2_load(path.c_str(), "NAD27", "NAD83")), nullptr);
        for (int read_on : {0, 1}) {
            ntv2_walk_report r;
            EXPECT_EQ(grid_ptr(ntv2_walk_headers(path.c_str(), "NAD27", "NAD83", read_on, &r)),
                      nullptr);
            EXPECT_EQ(r.refusal, NTV2_NOT_OPENED);
            EXPECT_EQ(r.record, -1);
            EXPECT_EQ(r.file_size, -1);
        }
        EXPECT_EQ(fixture::open_descriptors(), fds_before);
    }
}

// The path is used as given: one that reaches the file through extra
// separators and "." loads it.
TEST(GridLoadOpen, PathUsedAsGiven) {
    fixture::temp_dir dir;
    dir.put("NTV2_0.GSB", fixture::write(one_subgrid()));
    const std::string path = dir.path + "//./NTV2_0.GSB";
    const grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(fixture::descriptors_open_on(dir.path + "/NTV2_0.GSB"), 1);
}

// The file stays open, and the grid keeps working from it, even when its
// name is gone: the grid never opens it again. (Windows refuses to delete a
// file that the grid holds open; its own tests show that.)
#if !defined(_WIN32)
TEST(GridLoadOpen, FileStaysOpenUntilReleased) {
    ntv2_context ctx = {};
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", fixture::write(one_subgrid()));
    const int fds_before = fixture::open_descriptors();
    grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(fixture::descriptors_open_on(path), 1);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(fixture::open_descriptors(), fds_before + 1);
    double lat = 183600, lon = 255600;  // the middle node of ONLY
    EXPECT_EQ(ntv2_forward(grid.get(), &ctx, &lat, &lon), 0) << "nodes read from the open file";
    grid.reset();
    EXPECT_EQ(fixture::open_descriptors(), fds_before);
}
#endif

TEST(GridFree, NullIsIgnored) {
    const int fds_before = fixture::open_descriptors();
    ntv2_free(nullptr);
    EXPECT_EQ(fixture::open_descriptors(), fds_before);
}

// ---- the walk over the headers ----------------------------------------------

// Where and why ntv2_walk_headers stops on a file of two_subgrids() (OUTER's
// header at record 11, INNER's at 31, END at 51) after a patch, and how many
// headers a walk that reads on (read_on 1) reads.
struct walk_case {
    std::string name;
    patch_fn patch;  // null: the file as written
    ntv2_refusal refusal;
    int64_t record = -1;
    int32_t subgrid = -1;
    int64_t header_record = -1;
    std::string key = "";  // NTV2_NOT_SUB_NAME: the 8 bytes found
    int32_t read_on_headers = 2;
    const char* from = "NAD27";  // null: the file's own
    const char* to = "NAD83";
};

void PrintTo(const walk_case& c, std::ostream* os) { *os << c.name; }

std::vector<walk_case> walk_cases() {
    const auto wrong_source = text(SYSTEM_F, "NAD28");
    return {
        {"AcceptedFileReadsEveryHeader", nullptr, NTV2_ACCEPTED},
        {"NullDatumsAcceptTheFilesOwn", both(wrong_source, text(SYSTEM_T, "WGS84")), NTV2_ACCEPTED,
         -1, -1, -1, "", 2, nullptr, nullptr},
        // With read_on, the walk reads on past the datum names and past a
        // NUM_FILE the file cannot hold, as far as the file holds headers;
        // the report keeps the first refusal.
        {"WrongSource", wrong_source, NTV2_WRONG_SOURCE, SYSTEM_F},
        {"WrongTarget", text(SYSTEM_T, "WGS84"), NTV2_WRONG_TARGET, SYSTEM_T},
        {"BothDatumsWrongReportsTheSource", both(wrong_source, text(SYSTEM_T, "WGS84")),
         NTV2_WRONG_SOURCE, SYSTEM_F},
        // 52 records hold 4 headers at most: the walk reads OUTER and INNER,
        // then finds END where a third header should stand.
        {"NumFileBeyondTheFile", integer(NUM_FILE, 5), NTV2_TOO_MANY_SUBGRIDS, NUM_FILE},
        {"NumFileLargestBeyondTheFile", integer(NUM_FILE, LARGEST), NTV2_TOO_MANY_SUBGRIDS,
         NUM_FILE},
        {"WrongDatumAndNumFileBeyondTheFile", both(wrong_source, integer(NUM_FILE, 5)),
         NTV2_WRONG_SOURCE, SYSTEM_F},
        {"NegativeNumFileReadsNoHeader", integer(NUM_FILE, -1), NTV2_NEGATIVE_COUNT, NUM_FILE, -1,
         -1, "", 0},
        {"WrongDatumAndNegativeNumFile", both(wrong_source, integer(NUM_FILE, -1)),
         NTV2_WRONG_SOURCE, SYSTEM_F, -1, -1, "", 0},
        // A refusal inside a header names the header and the record; a walk
        // that reads on stops there too.
        {"SecondSubNameKeyWrong", key(SECOND + SUB_NAME, "Sub_Name"), NTV2_NOT_SUB_NAME, SECOND, 1,
         SECOND, "Sub_Name", 1},
        {"FirstSubNameKeyBlank", key(11 + SUB_NAME, ""), NTV2_NOT_SUB_NAME, 11, 0, 11, "        ",
         0},
        {"GsCountPlacesTheNextHeaderOnItsParentRecord", integer(11 + GS_COUNT, 10),
         NTV2_NOT_SUB_NAME, SECOND + 1, 1, SECOND + 1, "PARENT  ", 1},
        {"NumOrecOnTheOverview", integer(NUM_OREC, 3), NTV2_NOT_SUB_NAME, 3, 0, 3, "GS_TYPE ", 0},
        // A wrong key found after the first refusal is not the report's.
        {"WrongDatumThenWrongKey", both(wrong_source, key(SECOND + SUB_NAME, "Sub_Name")),
         NTV2_WRONG_SOURCE, SYSTEM_F, -1, -1, "", 1},
        {"CutInsideTheSecondHeader", truncate_to_records(SECOND + 5), NTV2_HEADER_SHORT, SECOND + 5,
         1, SECOND, "", 1},
        {"NumOrecPastTheEnd", integer(NUM_OREC, 1000), NTV2_HEADER_SHORT, 1000, 0, 1000, "", 0},
        {"CutInsideTheOverview", truncate_to_records(7), NTV2_OVERVIEW_SHORT, 7, -1, -1, "", 0},
    };
}

// NUM_FILE as the file stores it; 0 when the overview is not all there.
int32_t stored_num_file(const bytes& file) {
    if (file.size() < 11 * 16) return 0;
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | file[NUM_FILE * 16 + 8 + i];
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

class GridWalk : public testing::TestWithParam<walk_case> {};

TEST_P(GridWalk, ReportsWhereAndWhyItStops) {
    const walk_case& c = GetParam();
    bytes file = fixture::write(two_subgrids());
    if (c.patch) c.patch(file);
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", file);
    const bool accepted = c.refusal == NTV2_ACCEPTED;
    const std::string key = c.key.empty() ? std::string(8, '\0') : c.key;

    for (int read_on : {0, 1}) {
        SCOPED_TRACE(read_on ? "reading on" : "as the loader");
        const int fds_before = fixture::open_descriptors();
        ntv2_walk_report r;
        grid_ptr grid(ntv2_walk_headers(path.c_str(), c.from, c.to, read_on, &r));
        EXPECT_EQ(r.refusal, c.refusal);
        EXPECT_EQ(r.record, c.record);
        EXPECT_EQ(r.subgrid, c.subgrid);
        EXPECT_EQ(r.header_record, c.header_record);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.key), 8), key);
        EXPECT_EQ(r.file_size, static_cast<int64_t>(file.size()));
        EXPECT_EQ(r.stored_num_file, stored_num_file(file));
        if (read_on == 0 && !accepted) {
            EXPECT_EQ(grid, nullptr);
            EXPECT_EQ(r.subgrids_read, c.subgrid >= 0 ? c.subgrid : 0);
            EXPECT_EQ(fixture::open_descriptors(), fds_before);
            continue;
        }
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(r.subgrids_read, read_on ? c.read_on_headers : 2);
        EXPECT_EQ(grid->num_file, r.subgrids_read) << "the table holds the headers read";
        EXPECT_EQ(grid->speedups, nullptr) << "the walk builds no speed-ups";
        const char* const written[2] = {"OUTER", "INNER"};
        for (int32_t i = 0; i < grid->num_file && i < 2; ++i)
            EXPECT_EQ(field8(grid->subgrids[i].sub_name), name8(written[i])) << "sub-grid " << i;
        EXPECT_EQ(fixture::descriptors_open_on(path), 1);
        grid.reset();
        EXPECT_EQ(fixture::open_descriptors(), fds_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, GridWalk, testing::ValuesIn(walk_cases()),
                         [](const testing::TestParamInfo<walk_case>& info) {
                             return info.param.name;
                         });

// CREATED and UPDATED, which the loader skips, come from records 2 and 3 of
// each sub-grid's own header.
TEST(GridWalk, SubgridDatesFromTheirOwnHeader) {
    bytes file = fixture::write(two_subgrids());
    fixture::patch_text(file, 11 + CREATED, "20260101");
    fixture::patch_text(file, 11 + CREATED + 1, "UPD 1");
    fixture::patch_text(file, SECOND + CREATED, "2027");
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", file);
    const grid_ptr grid(ntv2_load(path.c_str(), "NAD27", "NAD83"));
    ASSERT_NE(grid, nullptr);
    char created[8], updated[8];
    ASSERT_EQ(ntv2_read_subgrid_dates(grid.get(), 0, created, updated), 0);
    EXPECT_EQ(field8(created), "20260101");
    EXPECT_EQ(field8(updated), name8("UPD 1"));
    ASSERT_EQ(ntv2_read_subgrid_dates(grid.get(), 1, created, updated), 0);
    EXPECT_EQ(field8(created), name8("2027"));
    EXPECT_EQ(field8(updated), "01012026");
    for (int32_t index : {-1, 2}) {
        EXPECT_EQ(ntv2_read_subgrid_dates(grid.get(), index, created, updated), 1) << index;
        EXPECT_EQ(field8(created), std::string(8, '\0'));
        EXPECT_EQ(field8(updated), std::string(8, '\0'));
    }
}

// The real grid's header has blank SYSTEM_F and SYSTEM_T, so it loads with
// empty datum names, and is refused for NAD27 to NAD83 as the module asks.
TEST(RealGrid, LoadsSevenNestedSubgrids) {
    const std::string path = fixture::shared_grid();
    if (path.empty()) GTEST_SKIP() << fixture::shared_grid_missing();
    const int fds_before = fixture::open_descriptors();
    EXPECT_EQ(grid_ptr(ntv2_load(path.c_str(), "NAD27", "NAD83")), nullptr);
    EXPECT_EQ(fixture::open_descriptors(), fds_before);

    grid_ptr grid(ntv2_load(path.c_str(), "", ""));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(fixture::descriptors_open_on(path), 1);
    EXPECT_EQ(grid->num_orec, 11);
    overview_texts("SECONDS", "NTv2.0", "", "")(*grid);
    names({{"CAeast", "NONE"},
           {"CAwest", "NONE"},
           {"CAnorth", "NONE"},
           {"CAarctic", "NONE"},
           {"ONwinsor", "CAeast"},
           {"ALraymnd", "CAwest"},
           {"ALbanff", "CAwest"}})(*grid);
    if (grid->num_file == 7) {
        // Headers follow one another: each begins right after the previous
        // sub-grid's nodes, and every sub-grid has a node count of rows x cols.
        int64_t r = 11;
        for (int i = 0; i < 7; ++i) {
            const ntv2_subgrid& s = grid->subgrids[i];
            EXPECT_EQ(s.first_node, r + 11) << "sub-grid " << i;
            EXPECT_GT(s.gs_count, 0) << "sub-grid " << i;
            EXPECT_LT(s.e_long, s.w_long) << "sub-grid " << i;
            EXPECT_LT(s.s_lat, s.n_lat) << "sub-grid " << i;
            r = s.first_node + int64_t{s.gs_count};
        }
        EXPECT_EQ(grid->subgrids[4].gs_count, 10431);  // ONwinsor, 30" spacing
        EXPECT_EQ(grid->subgrids[4].lat_inc, 30.0);
    }
    grid.reset();
    EXPECT_EQ(fixture::open_descriptors(), fds_before);
}

}  // namespace
