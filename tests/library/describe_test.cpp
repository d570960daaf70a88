// quelmarn_describe_file and quelmarn_describe_memory: the document that
// `quelmarn info --json` prints, byte for byte, for every file of the hostile
// table and for files that are no NTv2 grid, through a path and through
// bytes; good grids as hosts read the document; the snprintf contract; 0
// when memory is short. The program runs once more under a locale with a
// decimal comma (quelmarn_add_locale_test), where the documents must still
// be the tool's, which runs in the C locale.
#include "library/quelmarn.h"
#include "testkit/child_process.h"
#include "testkit/hostile_grids.h"
#include "testkit/shared_grids.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// ---- Allocations that fail on demand ----------------------------------------

// The countdown to the allocation that fails: 0 fails none. Set only around
// one call of the library, which allocates through this operator new.
static int64_t fail_countdown = 0;
static bool failed_one = false;

// Not inlined, so that the compiler pairs no call of free with one of malloc.
[[gnu::noinline]] void* operator new(size_t size) {
    if (fail_countdown > 0 && --fail_countdown == 0) {
        failed_one = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size > 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using json = nlohmann::ordered_json;
using bytes = std::vector<unsigned char>;

// The whole document, asked for its length first.
std::string describe_file(const std::string& path, const char* from = "NAD27",
                          const char* to = "NAD83") {
    const size_t n = quelmarn_describe_file(path.c_str(), from, to, nullptr, 0);
    std::string doc(n + 1, '\0');
    EXPECT_EQ(quelmarn_describe_file(path.c_str(), from, to, &doc[0], doc.size()), n);
    doc.resize(n);
    return doc;
}

std::string describe_bytes(const bytes& b, const char* name, const char* from = "NAD27",
                           const char* to = "NAD83") {
    const size_t n = quelmarn_describe_memory(b.data(), b.size(), name, from, to, nullptr, 0);
    std::string doc(n + 1, '\0');
    EXPECT_EQ(quelmarn_describe_memory(b.data(), b.size(), name, from, to, &doc[0], doc.size()), n);
    doc.resize(n);
    return doc;
}

bytes of_text(const std::string& s) { return bytes(s.begin(), s.end()); }

// A GTX grid's header (south, west, increments in degrees, rows, columns;
// big-endian), then `floats` floats, one per node in a GTX grid.
bytes gtx_grid(uint32_t rows, uint32_t cols, size_t floats) {
    bytes b;
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    for (double d : {40.0, 260.0, 0.25, 0.25}) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        put(bits, 8);
    }
    put(rows, 4);
    put(cols, 4);
    b.resize(b.size() + 4 * floats, 0x3f);
    return b;
}

struct described_case {
    std::string name;
    bytes content;
};

// The hostile table, and files that are no NTv2 grid.
std::vector<described_case> described_cases() {
    std::vector<described_case> cases;
    for (fixture::hostile_case& h : fixture::hostile_cases())
        cases.push_back({h.name, std::move(h.bytes)});
    cases.push_back({"text", of_text("lon lat\n-75.6 45.4\n")});
    cases.push_back({"tiff", of_text(std::string("II*\0\x08\0\0\0", 8) + std::string(64, 'x'))});
    cases.push_back({"gtx", gtx_grid(3, 4, 12)});
    // Counts whose product of 4 x rows x columns overflows 64 bits.
    cases.push_back({"gtx_huge_counts", gtx_grid(0x7fffffff, 0x7fffffff, 13)});
    cases.push_back({"high_bytes", of_text("\xff\xfe\x80 not a grid")});
    // A warning's number with a decimal point ("%g").
    fixture::grid_file negative = fixture::nested_grid();
    negative.subgrids[1].lat_inc = -2.5;
    cases.push_back({"negative_increment", fixture::write(negative)});
    return cases;
}

#ifdef QUELMARN_TOOL_PATH
// What `quelmarn info --json` says of the file: its document when it prints
// one, else the sentence of its one line of error.
struct tool_says {
    std::string document;
    std::string sentence;
};

tool_says run_info(const std::string& path) {
    // The tool as a user runs it, without the locale this program may run in.
    fixture::program_options o;
    o.env = {{"LOCPATH", nullptr}, {"QUELMARN_TEST_LOCALE", nullptr}};
    const fixture::program_result r =
        fixture::run_program({QUELMARN_TOOL_PATH, "info", "--json", path}, o);
    tool_says s{r.out, ""};
    const std::string lead = "quelmarn: ";
    if (r.out.empty() && r.err.rfind(lead, 0) == 0 && !r.err.empty() && r.err.back() == '\n')
        s.sentence = r.err.substr(lead.size(), r.err.size() - lead.size() - 1);
    return s;
}
#endif

TEST(LibraryDescribe, EveryFileAsTheToolDescribesIt) {
    fixture::temp_dir dir;
    for (const described_case& c : described_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.put(c.name + ".gsb", c.content);
        const std::string from_file = describe_file(path);
        // Bytes called by the path are the same file.
        EXPECT_EQ(describe_bytes(c.content, path.c_str()), from_file);
        const json doc = json::parse(from_file);
        EXPECT_EQ(doc["file"], path);
        EXPECT_EQ(doc["size"], c.content.size());
        const bool loads = doc["module"]["loads"];
        EXPECT_EQ(doc["module"]["reason"].is_null(), loads);
        if (c.name == "negative_increment") {
            EXPECT_NE(from_file.find("has LAT_INC -2.5 and LONG_INC 900;"), std::string::npos);
        }
#ifdef QUELMARN_TOOL_PATH
        const tool_says tool = run_info(path);
        if (!tool.document.empty()) {
            EXPECT_EQ(from_file, tool.document);
        } else {
            EXPECT_FALSE(loads);
            EXPECT_EQ(doc["module"]["reason"], tool.sentence);
            EXPECT_TRUE(doc["subgrids"].empty());
        }
#endif
    }
}

TEST(LibraryDescribe, GoodGridsAsHostsReadThem) {
    const std::vector<std::string> members = {"file",     "size",   "overview", "coverage_deg",
                                              "subgrids", "module", "warnings"};
    auto member_names = [](const json& doc) {
        std::vector<std::string> names;
        for (auto it = doc.begin(); it != doc.end(); ++it) names.push_back(it.key());
        return names;
    };

    // TOP, CHILD below it, GRAND below CHILD.
    const json nested = json::parse(describe_bytes(fixture::write(fixture::nested_grid()), "n"));
    EXPECT_EQ(member_names(nested), members);
    EXPECT_EQ(nested["file"], "n");
    EXPECT_EQ(nested["overview"]["SYSTEM_F"], "NAD27");
    EXPECT_EQ(nested["overview"]["MAJOR_F"], 6378206.4);
    EXPECT_EQ(nested["coverage_deg"], json::parse(R"({"south": 40.0, "north": 44.0,
                                                      "west": -74.0, "east": -70.0})"));
    ASSERT_EQ(nested["subgrids"].size(), 3u);
    const json tree = json::parse(R"([[0, null, [1]], [1, 0, [2]], [2, 1, []]])");
    for (size_t i = 0; i < 3; ++i) {
        const json& s = nested["subgrids"][i];
        EXPECT_EQ(json::array({s["depth"], s["parent_index"], s["children"]}), tree[i]) << i;
    }
    EXPECT_EQ(nested["subgrids"][2]["bounds_deg"]["south"], 41.5);
    EXPECT_EQ(nested["subgrids"][1]["nodes_implied"], 81);
    EXPECT_EQ(nested["module"], json::parse(R"({"loads": true, "reason": null})"));
    EXPECT_TRUE(nested["warnings"].empty());

    // Canada's grid: four sub-grids at the top, three below them.
    const bytes canada = fixture::shared_test_grid_for_module();
    if (canada.empty()) GTEST_SKIP() << fixture::shared_test_grid_missing();
    const std::string text = describe_bytes(canada, "NTV2_0.GSB");
    const json doc = json::parse(text);
    EXPECT_EQ(member_names(doc), members);
    EXPECT_EQ(doc["module"]["loads"], true);
    ASSERT_EQ(doc["subgrids"].size(), 7u);
    int at_depth[2] = {0, 0};
    for (const json& s : doc["subgrids"]) {
        ASSERT_TRUE(s["depth"] == 0 || s["depth"] == 1) << s.dump();
        ++at_depth[s["depth"].get<int>()];
        if (s["depth"] == 1) {
            const json& parent = doc["subgrids"][s["parent_index"].get<size_t>()];
            EXPECT_EQ(parent["depth"], 0);
            EXPECT_NE(std::find(parent["children"].begin(), parent["children"].end(), s["index"]),
                      parent["children"].end());
        }
    }
    EXPECT_EQ(at_depth[0], 4);
    EXPECT_EQ(at_depth[1], 3);
    EXPECT_EQ(doc["coverage_deg"]["north"], 83.5875);
#ifdef QUELMARN_TOOL_PATH
    fixture::temp_dir dir;
    const std::string path = dir.put("NTV2_0.GSB", canada);
    EXPECT_EQ(describe_file(path), run_info(path).document);
#endif

    // The file as shared, with blank datum names: the file's own names are
    // taken when none are asked for; NAD27 is not one of them.
    bytes blank = canada;
    std::memset(&blank[88], ' ', 8);
    std::memset(&blank[104], ' ', 8);
    EXPECT_EQ(json::parse(describe_bytes(blank, "g", nullptr, nullptr))["module"]["loads"], true);
    EXPECT_EQ(json::parse(describe_bytes(blank, "g"))["module"]["reason"],
              "SYSTEM_F (the source datum, record 5) is \"\" where the module needs \"NAD27\"; "
              "SYSTEM_T is \"\".");
}

TEST(LibraryDescribe, WritesAsSnprintfDoes) {
    const bytes grid = fixture::write(fixture::nested_grid());
    const std::string whole = describe_bytes(grid, "g");
    const size_t n = whole.size();
    ASSERT_GT(n, 100u);
    for (const size_t size : {size_t{1}, size_t{2}, n / 2, n, n + 1, n + 100}) {
        SCOPED_TRACE(size);
        std::string buffer(size + 8, '#');
        EXPECT_EQ(quelmarn_describe_memory(grid.data(), grid.size(), "g", "NAD27", "NAD83",
                                           &buffer[0], size),
                  n);
        const size_t kept = std::min(n, size - 1);
        EXPECT_EQ(buffer.compare(0, kept, whole, 0, kept), 0);
        EXPECT_EQ(buffer[kept], '\0');
        EXPECT_EQ(buffer.find_first_not_of('#', size), std::string::npos);
    }
    // Nothing is written with size 0, nor through a null buffer.
    char untouched = '#';
    EXPECT_EQ(quelmarn_describe_memory(grid.data(), grid.size(), "g", "NAD27", "NAD83", &untouched,
                                       0),
              n);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(quelmarn_describe_memory(grid.data(), grid.size(), "g", "NAD27", "NAD83", nullptr,
                                       100),
              n);

    // No document without a path, or without bytes of a size above 0.
    EXPECT_EQ(quelmarn_describe_file(nullptr, "NAD27", "NAD83", nullptr, 0), 0u);
    EXPECT_EQ(quelmarn_describe_memory(nullptr, 5, "g", "NAD27", "NAD83", nullptr, 0), 0u);
    // No bytes are an empty file; no name is an empty one.
    const json empty = json::parse(describe_bytes(bytes(), nullptr));
    EXPECT_EQ(empty["file"], "");
    EXPECT_EQ(empty["size"], 0);
    EXPECT_EQ(empty["module"]["reason"],
              "The overview header is cut short: the file is 0 bytes long, so record 0 "
              "(NUM_OREC, bytes 0 to 15) cannot be read.");
}

TEST(LibraryDescribe, PathThatCannotBeOpened) {
    fixture::temp_dir dir;
    const std::string path = dir.path + "/missing.gsb";
    const json doc = json::parse(describe_file(path));
    EXPECT_EQ(doc["module"]["reason"], "\"" + path +
                                           "\" cannot be opened for reading (the system's error " +
                                           std::to_string(ENOENT) + ").");
    EXPECT_EQ(doc["size"], nullptr);
    EXPECT_TRUE(doc["subgrids"].empty());
}

TEST(LibraryDescribe, NoDocumentWhenMemoryIsShort) {
    const bytes grid = fixture::write(fixture::nested_grid());
    const std::string whole = describe_bytes(grid, "g");
    // Each allocation of the report in turn fails: no exception leaves the
    // call, which gives 0; with none failing, the whole document.
    int64_t k = 1;
    for (;; ++k) {
        std::string doc(whole.size() + 1, '\0');
        failed_one = false;
        fail_countdown = k;
        const size_t n = quelmarn_describe_memory(grid.data(), grid.size(), "g", "NAD27", "NAD83",
                                                  &doc[0], doc.size());
        fail_countdown = 0;
        if (!failed_one) {
            EXPECT_EQ(n, whole.size());
            EXPECT_EQ(doc.c_str(), whole);
            break;
        }
        EXPECT_EQ(n, 0u) << "allocation " << k;
    }
    EXPECT_GT(k, 10);
}

}  // namespace
