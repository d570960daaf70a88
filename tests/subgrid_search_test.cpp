// The sub-grid search on header tables built in memory: which sub-grid a point
// gets and its edge category there, for siblings that share bounds, nesting in
// any file order, 6-character parent matching, and files whose names lead
// nowhere or round in a circle.
//
// Bounds are given in degrees (latitude north, longitude WEST positive) and
// held in arc-seconds, as the engine holds them. Each table is searched on
// the plain paths and with the speed-ups ntv2_load would build for it.
#include "ntv2/internal.h"
#include "testkit/owners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double S = 3600.0;  // arc-seconds per degree

struct box {
    const char* name;
    const char* parent;
    double s, n, e, w;  // degrees
};

struct probe {
    double lat, lon;     // arc-seconds
    const char* expect;  // name of the sub-grid chosen, or nullptr for -1
    int edge;            // its category (ignored for -1)
};

struct search_case {
    const char* title;
    std::vector<box> boxes;
    std::vector<probe> probes;
};

// Copies a name into an 8-character field, NUL padded and unterminated when
// all 8 are used, as the loader leaves it.
void set_name(char (&field)[8], const char* text) {
    std::memset(field, 0, 8);
    std::memcpy(field, text, std::min<size_t>(8, std::strlen(text)));
}

struct table {
    std::vector<ntv2_subgrid> subs;
    ntv2_grid grid{};
    ntv2_context ctx = {};  // the searches' context
    fixture::speedups_ptr speedups;  // built on request

    explicit table(const std::vector<box>& boxes, bool with_speedups = false) {
        for (const box& b : boxes) {
            ntv2_subgrid s{};
            set_name(s.sub_name, b.name);
            set_name(s.parent, b.parent);
            s.s_lat = b.s * S;
            s.n_lat = b.n * S;
            s.e_long = b.e * S;
            s.w_long = b.w * S;
            s.lat_inc = s.long_inc = 0.25 * S;
            subs.push_back(s);
        }
        grid.num_file = static_cast<int32_t>(subs.size());
        grid.subgrids = subs.empty() ? nullptr : subs.data();
        if (with_speedups) {
            speedups.reset(ntv2_speedups_build(&grid));
            grid.speedups = speedups.get();
        }
    }
    int index_of(const char* name) const {
        for (size_t i = 0; i < subs.size(); ++i)
            if (std::strncmp(subs[i].sub_name, name, 8) == 0) return static_cast<int>(i);
        return -2;
    }
};

double below(double v) { return std::nextafter(v, -INFINITY); }
double above(double v) { return std::nextafter(v, INFINITY); }

const double NaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<search_case>& cases() {
    static const std::vector<search_case> all = {
        {"one sub-grid",
         {{"ONLY", "NONE", 40, 42, 70, 72}},
         {{41 * S, 71 * S, "ONLY", EDGE_INTERIOR},
          {42 * S, 72 * S, "ONLY", EDGE_CORNER},
          {42 * S, 71 * S, "ONLY", EDGE_NORTH},
          {41 * S, 72 * S, "ONLY", EDGE_WEST},
          {40 * S, 70 * S, "ONLY", EDGE_INTERIOR},  // south-east corner
          {40 * S, 71 * S, "ONLY", EDGE_INTERIOR},  // south bound
          {41 * S, 70 * S, "ONLY", EDGE_INTERIOR},  // east bound
          {40 * S, 72 * S, "ONLY", EDGE_WEST},      // south-west corner
          {42 * S, 70 * S, "ONLY", EDGE_NORTH},     // north-east corner
          {below(42 * S), 71 * S, "ONLY", EDGE_INTERIOR},
          {above(42 * S), 71 * S, nullptr, 0},
          {41 * S, above(72 * S), nullptr, 0},
          {below(40 * S), 71 * S, nullptr, 0},
          {41 * S, below(70 * S), nullptr, 0},
          {NaN, 71 * S, nullptr, 0},
          {41 * S, NaN, nullptr, 0}}},
        {"one sub-grid whose parent is not NONE is found all the same",
         {{"ONLY", "none", 40, 42, 70, 72}},
         {{41 * S, 71 * S, "ONLY", EDGE_INTERIOR}, {42 * S, 72 * S, "ONLY", EDGE_CORNER}}},
        {"one sub-grid that names itself as parent",
         {{"ONLY", "ONLY", 40, 42, 70, 72}},
         {{41 * S, 71 * S, "ONLY", EDGE_INTERIOR}}},
        {"two sub-grids, neither with parent NONE",
         {{"FIRST", "none", 40, 42, 70, 72}, {"SECOND", "FIRST", 40, 42, 70, 72}},
         {{41 * S, 71 * S, nullptr, 0}}},
        {"a parent NONE followed by a fifth character is not top level",
         {{"FIRST", "NONEX", 40, 42, 70, 72}, {"SECOND", "NONE", 50, 52, 70, 72}},
         {{41 * S, 71 * S, nullptr, 0}, {51 * S, 71 * S, "SECOND", EDGE_INTERIOR}}},
        {"siblings side by side",
         {{"EAST", "NONE", 40, 42, 70, 72}, {"WEST", "NONE", 40, 42, 72, 74}},
         {{41 * S, 72 * S, "WEST", EDGE_INTERIOR},
          {42 * S, 72 * S, "WEST", EDGE_NORTH},
          {41 * S, 71 * S, "EAST", EDGE_INTERIOR},
          {41 * S, 74 * S, "WEST", EDGE_WEST}}},
        {"siblings one above the other",
         {{"SOUTH", "NONE", 40, 42, 70, 72}, {"NORTH", "NONE", 42, 44, 70, 72}},
         {{42 * S, 71 * S, "NORTH", EDGE_INTERIOR},
          {42 * S, 72 * S, "NORTH", EDGE_WEST},
          {44 * S, 71 * S, "NORTH", EDGE_NORTH}}},
        {"four sub-grids meeting at a point",
         {{"SE", "NONE", 40, 42, 70, 72},
          {"SW", "NONE", 40, 42, 72, 74},
          {"NE", "NONE", 42, 44, 70, 72},
          {"NW", "NONE", 42, 44, 72, 74}},
         {{42 * S, 72 * S, "NW", EDGE_INTERIOR},
          {42 * S, 71 * S, "NE", EDGE_INTERIOR},
          {41 * S, 72 * S, "SW", EDGE_INTERIOR},
          {44 * S, 72 * S, "NW", EDGE_NORTH}}},
        {"overlapping siblings",
         {{"ONE", "NONE", 40, 42, 70, 72}, {"TWO", "NONE", 41, 43, 71, 73}},
         {{41.5 * S, 71.5 * S, nullptr, 0},
          {40.5 * S, 70.5 * S, "ONE", EDGE_INTERIOR},
          {42.5 * S, 72.5 * S, "TWO", EDGE_INTERIOR},
          {42 * S, 71.5 * S, "TWO", EDGE_INTERIOR}}},  // north bound of ONE only
        {"two siblings on their west bound while a third holds the point inside",
         {{"ONE", "NONE", 40, 42, 70, 72},
          {"TWO", "NONE", 41, 43, 71, 72},
          {"THREE", "NONE", 40, 44, 70, 74}},
         {{41.5 * S, 72 * S, nullptr, 0}}},
        {"nesting to three levels",
         {{"TOP", "NONE", 40, 44, 70, 74},
          {"CHILD", "TOP", 41, 43, 71, 73},
          {"GRAND", "CHILD", 41.5, 42.5, 71.5, 72.5}},
         // The first needs four levels, num_file + 1: the bound still lets it end.
         {{42 * S, 72 * S, "GRAND", EDGE_INTERIOR},
          {41.2 * S, 72 * S, "CHILD", EDGE_INTERIOR},
          {40.5 * S, 72 * S, "TOP", EDGE_INTERIOR},
          {43 * S, 73 * S, "CHILD", EDGE_CORNER},
          {42.5 * S, 72.5 * S, "GRAND", EDGE_CORNER},
          {44 * S, 74 * S, "TOP", EDGE_CORNER},
          {45 * S, 72 * S, nullptr, 0}}},
        {"a child reaching beyond its parent is found where the parent holds the point",
         {{"TOP", "NONE", 40, 42, 70, 72}, {"CHILD", "TOP", 41, 43, 71, 73}},
         {{41.5 * S, 71.5 * S, "CHILD", EDGE_INTERIOR}, {42.5 * S, 72.5 * S, nullptr, 0}}},
        {"parents that agree on 6 characters, siblings",
         {{"ABCDEF01", "NONE", 42, 44, 70, 72},
          {"ABCDEF02", "NONE", 40, 42, 70, 72},
          {"GHIJKL01", "ABCDEF01", 43, 43.5, 70.5, 71.5},
          {"GHIJKL02", "ABCDEF02", 41, 42, 70.5, 71.5}},
         {{42 * S, 71 * S, "GHIJKL02", EDGE_NORTH},
          {43.2 * S, 71 * S, "GHIJKL01", EDGE_INTERIOR},
          {41.5 * S, 71 * S, "GHIJKL02", EDGE_INTERIOR},
          {42.5 * S, 70.2 * S, "ABCDEF01", EDGE_INTERIOR}}},
        {"parents that agree on 6 characters, nested",
         {{"ABCDEF01", "NONE", 40, 44, 70, 74},
          {"ABCDEF11", "ABCDEF01", 41, 43, 71, 73},
          {"MNOPQR01", "ABCDEF11", 41.5, 42.5, 71.5, 72.5}},
         {{42 * S, 72 * S, nullptr, 0},
          {42.5 * S, 72 * S, "ABCDEF11", EDGE_INTERIOR},
          {41.2 * S, 72 * S, "ABCDEF11", EDGE_INTERIOR},
          {40.5 * S, 72 * S, "ABCDEF01", EDGE_INTERIOR}}},
        {"names that lead round in a circle",
         // AAAAAA1 -> BBBBBB1 -> AAAAAA2 -> BBBBBB1 -> ... : never ends by
         // itself, so it fails at the bound of num_file + 1 levels.
         {{"AAAAAA1", "NONE", 40, 44, 70, 74},
          {"BBBBBB1", "AAAAAA1", 41, 43, 71, 73},
          {"AAAAAA2", "BBBBBB1", 41.5, 42.5, 71.5, 72.5}},
         {{42 * S, 72 * S, nullptr, 0},
          {41.2 * S, 72 * S, "BBBBBB1", EDGE_INTERIOR},
          {40.5 * S, 72 * S, "AAAAAA1", EDGE_INTERIOR}}},
        {"no sub-grids", {}, {{41 * S, 71 * S, nullptr, 0}}},
    };
    return all;
}

void check_probes(const search_case& c, const std::vector<box>& order, bool with_speedups) {
    table t(order, with_speedups);
    if (with_speedups && !order.empty()) {
        ASSERT_NE(t.grid.speedups, nullptr);
        ASSERT_NE(t.grid.speedups->index, nullptr);
    }
    for (const probe& p : c.probes) {
        SCOPED_TRACE(testing::Message() << "point " << p.lat / S << " N, " << p.lon / S << " W");
        t.ctx.edge_case = 7;  // a value no search writes
        const int got = ntv2_find_subgrid(&t.grid, &t.ctx, p.lat, p.lon);
        if (p.expect == nullptr) {
            EXPECT_EQ(got, -1);
            continue;
        }
        EXPECT_EQ(got, t.index_of(p.expect));
        EXPECT_EQ(t.ctx.edge_case, p.edge);
    }
}

TEST(SubgridSearch, TableOfCasesInEveryFileOrder) {
    for (const search_case& c : cases()) {
        SCOPED_TRACE(c.title);
        // The result does not depend on the order the file lists its
        // sub-grids in: every permutation gives the same choice.
        std::vector<size_t> order(c.boxes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        do {
            std::vector<box> boxes;
            std::string names;
            for (size_t i : order) {
                boxes.push_back(c.boxes[i]);
                names += std::string(c.boxes[i].name) + " ";
            }
            SCOPED_TRACE("file order: " + names);
            for (bool with_speedups : {false, true}) {
                SCOPED_TRACE(with_speedups ? "with the speed-ups" : "plain");
                check_probes(c, boxes, with_speedups);
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(SubgridSearch, HeadersAreLeftAsLoaded) {
    table t({{"TOP", "NONE", 40, 44, 70, 74}, {"CHILD", "TOP", 41, 43, 71, 73}});
    const std::vector<ntv2_subgrid> before = t.subs;
    ntv2_find_subgrid(&t.grid, &t.ctx, 42 * S, 72 * S);
    ASSERT_EQ(std::memcmp(before.data(), t.subs.data(), before.size() * sizeof(ntv2_subgrid)), 0);
}

// What a failed search leaves in edge_case: unchanged when the first level
// fails, the category chosen at the level before when a later one does.
TEST(SubgridSearch, EdgeCaseAfterAFailure) {
    struct fail_case {
        const char* title;
        std::vector<box> boxes;
        double lat, lon;
        int edge_after;
    } const fails[] = {
        {"two overlapping children of a top-level sub-grid",
         {{"TOP", "NONE", 40, 44, 70, 72},
          {"KID1", "TOP", 41, 43, 71, 73},
          {"KID2", "TOP", 41.5, 43, 71.5, 73}},
         42 * S,
         72 * S,
         EDGE_WEST},  // on TOP's west bound, inside both children
        {"two overlapping top-level sub-grids",
         {{"ONE", "NONE", 40, 42, 70, 72}, {"TWO", "NONE", 41, 43, 71, 73}},
         41.5 * S,
         71.5 * S,
         7},
        {"outside every sub-grid", {{"ONE", "NONE", 40, 42, 70, 72}}, 45 * S, 71 * S, 7},
        {"not a number", {{"ONE", "NONE", 40, 42, 70, 72}}, NaN, NaN, 7},
    };
    for (const fail_case& f : fails) {
        for (bool with_speedups : {false, true}) {
            SCOPED_TRACE(std::string(f.title) + (with_speedups ? ", with the speed-ups" : ""));
            table t(f.boxes, with_speedups);
            t.ctx.edge_case = 7;
            EXPECT_EQ(ntv2_find_subgrid(&t.grid, &t.ctx, f.lat, f.lon), -1);
            EXPECT_EQ(t.ctx.edge_case, f.edge_after);
        }
    }
}

// Names of 8 characters carry no terminator: the comparisons must stop after
// the 8th character, whatever follows the field in memory.
TEST(SubgridSearch, EightCharacterNamesWithoutTerminator) {
    for (bool with_speedups : {false, true}) {
        SCOPED_TRACE(with_speedups ? "with the speed-ups" : "plain");
        table t({{"PARENT01", "NONE", 40, 44, 70, 74}, {"CHILD001", "PARENT01", 41, 43, 71, 73}},
                with_speedups);
        // The parent field is followed directly by the next entry's bounds;
        // no terminator anywhere in the 8 characters.
        EXPECT_EQ(ntv2_find_subgrid(&t.grid, &t.ctx, 42 * S, 72 * S), 1);
        EXPECT_EQ(t.ctx.edge_case, EDGE_INTERIOR);
        EXPECT_EQ(ntv2_find_subgrid(&t.grid, &t.ctx, 40.5 * S, 72 * S), 0);
    }
}

}  // namespace
