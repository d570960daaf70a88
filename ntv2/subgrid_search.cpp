// Choosing the sub-grid for a point: a descent from the top-level sub-grids
// (parent "NONE") one level of nesting at a time, to the densest sub-grid of
// the chain that holds the point.
//
// Nesting is taken from the names alone. A level's candidates are the
// sub-grids whose parent agrees with the name chosen at the level before on
// 6 characters; a file of one sub-grid makes it a candidate at every level.
// Bounds are compared exactly, with no tolerance.
//
// The index built at load time lists, for "NONE" and for every sub-grid's
// name, the sub-grids whose parent agrees with it, so a level looks at its
// own candidates only: the same sub-grids that pass the level's name test
// below, which is made where there is no index. A list is ordered by south
// bound, so a level stops at the first candidate whose south bound lies north
// of the point: none after it can hold the point. The order of a level's
// candidates does not change its choice (a second candidate of a category
// fails the search, whichever comes first).
//
// The memo spares successive points the descent where the last one proved its
// answer. Take a descent for a point P0 that chose c0, ..., cm = L on levels
// 0 .. m and ended with L (in any category), and let R be the intersection
// of the OPEN boxes (s_lat, n_lat) x (e_long, w_long) of c0 .. cm. Suppose
// that
//  (a) every ck is ISOLATED: its bounds are proper (s_lat < n_lat and
//      e_long < w_long, so none is NaN) and no other sub-grid whose parent
//      agrees with ck's on 6 characters can hold a point of ck's open box.
//      Those sub-grids are exactly the candidates of any level that has ck
//      among its candidates (a level's candidates agree with its name, so
//      with each other), and, in a file of one sub-grid, there are none;
//  (b) L is CLEAR BELOW: no candidate of the level after L (the sub-grids
//      whose parent agrees with L's name) other than L itself can hold a
//      point of L's open box.
// Then the descent for any point P of R chooses the same c0 .. cm and ends
// with L in EDGE_INTERIOR. By induction on k: level k has the candidates of
// P0's level k (its name is c(k-1)'s, or "NONE"); P lies in ck's open box, so
// ck holds it in EDGE_INTERIOR, and by (a) no other candidate holds it at
// all, so the level chooses ck with no tie. Whether the descent goes on
// after ck is decided by names alone, as it was for P0. After L, the level
// after it, if P0's descent made one, holds by (b) only L itself or nothing:
// it chooses L again, whose name is the level's, or nothing; either way the
// descent ends with L in EDGE_INTERIOR after as many levels as P0's, which
// ended within the num_file + 1 bound. The comparisons are exact and a NaN
// coordinate lies in no open box.
//
// The flags of (a) and (b) are worked out at load, with the index; a descent
// keeps the intersection of its chosen boxes as it goes, and when it ends in
// a way the proof covers, it records L and R in the memo. A point strictly
// inside the memo's region then gets L at once. What the memo holds depends on
// the headers alone, never on the points searched since, so it stays true for
// the grid's life; a descent that proves nothing leaves it as it was.
#include "ntv2/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// Candidate lists: `order` holds every sub-grid index once, grouped by the
// parent name cut to PARENT_MATCH characters, each group by ascending south
// bound (NaN last), then in file order. A level after sub-grid i looks at
// order[child_first[i]] and the child_count[i] entries after it; the first
// level at the group of "NONE".
// With one sub-grid, every list is that sub-grid. `name_key` holds each
// sub-grid's name as a key (see name_key below), and `bounds` a copy of the
// bounds of sub-grid order[k] at k, so that a level reads its candidates'
// bounds one after the other.
struct search_bounds {
    double s_lat, n_lat, e_long, w_long;  // as in ntv2_subgrid
};

struct ntv2_search_index {
    int32_t top_first;
    int32_t top_count;
    int32_t* child_first;  // num_file entries
    int32_t* child_count;  // num_file entries
    int32_t* order;        // num_file entries
    uint64_t* name_key;    // num_file entries
    search_bounds* bounds; // num_file entries, in the order of `order`
    uint8_t* memo_flags;   // num_file entries, by sub-grid: MEMO_ISOLATED etc.
};

// The sub-grid the search is bound to choose for every point strictly inside
// `region` (an open box, in the units of ntv2_subgrid), or -1 with a region
// of NaN bounds, which holds no point.
struct ntv2_search_memo {
    search_bounds region;
    int32_t subgrid;
};

namespace {

constexpr int NAME_LENGTH = 8;     // stored length of sub_name and parent
constexpr int PARENT_MATCH = NTV2_PARENT_MATCH;
constexpr char TOP_LEVEL[NAME_LENGTH] = {'N', 'O', 'N', 'E'};

// Flags of a sub-grid for the memo, conditions (a) and (b) at the top.
constexpr uint8_t MEMO_ISOLATED = 1;
constexpr uint8_t MEMO_CLEAR_BELOW = 2;

// Largest group of candidates whose members are compared pairwise for the
// memo flags; the members of a larger group are not isolated, and a sub-grid
// with more candidates below it is not clear below. This keeps the work at
// load within 2 * 256 * num_file box tests for any file.
constexpr int32_t MEMO_GROUP_LIMIT = 256;

// Two names of up to 8 characters (ended by a NUL or by the 8th character)
// agree on n characters when their texts cut to n characters are equal; a text
// that ends earlier agrees only with one that ends at the same place.
bool names_agree(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

// A name of up to 8 characters as one number: its characters up to the first
// NUL, the rest zero. Two names agree on all 8 characters exactly when their
// keys are equal.
constexpr uint64_t name_key(const char* name) {
    uint64_t key = 0;
    for (int i = 0; i < NAME_LENGTH && name[i] != '\0'; ++i)
        key |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return key;
}

// The order of names cut to n characters that names_agree's equality
// belongs to: negative, 0 (they agree) or positive, as strncmp.
int compare_names(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == '\0') return 0;
    }
    return 0;
}

// The group of `order` whose parent agrees with `name`: first position and
// count.
void find_group(const ntv2_grid* grid, const int32_t* order, const char* name,
                int32_t* first, int32_t* count) {
    const int32_t* end = order + grid->num_file;
    const ntv2_subgrid* subs = grid->subgrids;
    const int32_t* lo = std::lower_bound(order, end, name, [subs](int32_t i, const char* key) {
        return compare_names(subs[i].parent, key, PARENT_MATCH) < 0;
    });
    const int32_t* hi = std::upper_bound(lo, end, name, [subs](const char* key, int32_t i) {
        return compare_names(key, subs[i].parent, PARENT_MATCH) < 0;
    });
    *first = static_cast<int32_t>(lo - order);
    *count = static_cast<int32_t>(hi - lo);
}

// All four bounds belong to the sub-grid; a NaN coordinate fails every test.
// (Of an ntv2_subgrid or of its search_bounds.)
template <class Bounds>
bool contains(const Bounds& s, double lat, double lon) {
    // Evaluated in full, with no early exit: one branch per candidate.
    return (s.s_lat <= lat) & (lat <= s.n_lat) & (s.e_long <= lon) & (lon <= s.w_long);
}

// Category of a contained point, tested in rank order.
template <class Bounds>
int classify(const Bounds& s, double lat, double lon) {
    if (lat < s.n_lat && lon < s.w_long) return EDGE_INTERIOR;
    if (lat == s.n_lat && lon < s.w_long) return EDGE_NORTH;
    if (lat < s.n_lat && lon == s.w_long) return EDGE_WEST;
    return EDGE_CORNER;
}

// False proves that sub-grid `d` holds no point of the open box of `c`: a
// point P with c.s_lat < lat < c.n_lat, c.e_long < lon < c.w_long that d
// holds (d.s_lat <= lat <= d.n_lat, d.e_long <= lon <= d.w_long) makes all
// four comparisons true. (A NaN bound of d gives false; such a d holds no
// point.)
bool may_share(const search_bounds& d, const search_bounds& c) {
    return d.s_lat < c.n_lat && d.n_lat > c.s_lat && d.e_long < c.w_long && d.w_long > c.e_long;
}

// Bounds whose open box is not empty; false for any NaN bound. (A chosen
// sub-grid has no NaN bound, and an empty region would hold no point; the
// test keeps such a region from replacing a memo that holds some.)
bool proper(const search_bounds& c) {
    return c.s_lat < c.n_lat && c.e_long < c.w_long;
}

// Sets each sub-grid's memo flags from the finished index: MEMO_ISOLATED when
// no other member of its group of parent names may share a point of its open
// box, MEMO_CLEAR_BELOW when no candidate of the level after it but itself
// may.
void mark_memo_flags(const ntv2_grid* grid, ntv2_search_index* index) {
    const int32_t n = grid->num_file;
    const ntv2_subgrid* subs = grid->subgrids;
    uint8_t* flags = index->memo_flags;
    std::fill(flags, flags + n, uint8_t{0});
    if (n == 1) {
        // Its own only candidate on every level: nothing else to compare.
        if (proper(index->bounds[0])) flags[0] = MEMO_ISOLATED;
        flags[0] |= MEMO_CLEAR_BELOW;
        return;
    }
    // The groups are the runs of `order` whose parents agree on 6 characters.
    for (int32_t first = 0, end; first < n; first = end) {
        const char* parent = subs[index->order[first]].parent;
        end = first + 1;
        while (end < n && compare_names(subs[index->order[end]].parent, parent, PARENT_MATCH) == 0)
            ++end;
        if (end - first > MEMO_GROUP_LIMIT) continue;
        for (int32_t k = first; k < end; ++k) {
            bool isolated = proper(index->bounds[k]);
            for (int32_t j = first; isolated && j < end; ++j)
                if (j != k && may_share(index->bounds[j], index->bounds[k])) isolated = false;
            if (isolated) flags[index->order[k]] |= MEMO_ISOLATED;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        // child_count is 0 also where the level after i holds i alone.
        const int32_t first = index->child_first[i], count = index->child_count[i];
        if (count > MEMO_GROUP_LIMIT) continue;
        const ntv2_subgrid& s = subs[i];
        const search_bounds own = {s.s_lat, s.n_lat, s.e_long, s.w_long};
        bool clear = true;
        for (int32_t k = first; clear && k < first + count; ++k)
            if (index->order[k] != i && may_share(index->bounds[k], own)) clear = false;
        if (clear) flags[i] |= MEMO_CLEAR_BELOW;
    }
}

// Sorts `order` into the groups of parent names and finds every level's
// group; num_file > 1.
void group_by_parent(const ntv2_grid* grid, ntv2_search_index* index) {
    const ntv2_subgrid* subs = grid->subgrids;
    std::sort(index->order, index->order + grid->num_file, [subs](int32_t a, int32_t b) {
        const int c = compare_names(subs[a].parent, subs[b].parent, PARENT_MATCH);
        if (c != 0) return c < 0;
        const double sa = subs[a].s_lat, sb = subs[b].s_lat;
        if (sa != sb && !(std::isnan(sa) && std::isnan(sb)))
            return std::isnan(sb) || sa < sb;  // a NaN bound holds no point: last
        return a < b;
    });
    find_group(grid, index->order, TOP_LEVEL, &index->top_first, &index->top_count);
    for (int32_t i = 0; i < grid->num_file; ++i) {
        find_group(grid, index->order, subs[i].sub_name, &index->child_first[i],
                   &index->child_count[i]);
        // A level whose only candidate is the sub-grid chosen before chooses
        // it again (the point lies in it, in the same category) and so ends
        // the descent, as a level with no candidates does: it gets none.
        if (index->child_count[i] == 1 && index->order[index->child_first[i]] == i)
            index->child_count[i] = 0;
    }
}

}  // namespace

ntv2_search_index* ntv2_search_index_build(const ntv2_grid* grid) noexcept {
    const int32_t n = grid->num_file;
    if (n <= 0 || grid->subgrids == nullptr) return nullptr;
    const size_t entries = static_cast<size_t>(n);
    auto* index = static_cast<ntv2_search_index*>(std::malloc(sizeof(ntv2_search_index)));
    auto* lists = static_cast<int32_t*>(std::malloc(3 * entries * sizeof(int32_t)));
    auto* keys = static_cast<uint64_t*>(std::malloc(entries * sizeof(uint64_t)));
    auto* bounds = static_cast<search_bounds*>(std::malloc(entries * sizeof(search_bounds)));
    auto* flags = static_cast<uint8_t*>(std::malloc(entries));
    if (index == nullptr || lists == nullptr || keys == nullptr || bounds == nullptr ||
        flags == nullptr) {
        std::free(index);
        std::free(lists);
        std::free(keys);
        std::free(bounds);
        std::free(flags);
        return nullptr;
    }
    index->bounds = bounds;
    index->memo_flags = flags;
    index->order = lists;
    index->child_first = lists + entries;
    index->child_count = lists + 2 * entries;
    index->name_key = keys;
    for (int32_t i = 0; i < n; ++i) {
        index->order[i] = i;
        index->name_key[i] = name_key(grid->subgrids[i].sub_name);
    }
    if (n == 1) {
        // The one sub-grid is the candidate of every level, whatever its names.
        index->top_first = 0;
        index->top_count = 1;
        index->child_first[0] = 0;
        index->child_count[0] = 0;  // see below: it is its own only candidate
    } else {
        group_by_parent(grid, index);
    }
    for (int32_t k = 0; k < n; ++k) {
        const ntv2_subgrid& s = grid->subgrids[index->order[k]];
        index->bounds[k] = {s.s_lat, s.n_lat, s.e_long, s.w_long};
    }
    mark_memo_flags(grid, index);
    return index;
}

void ntv2_search_index_release(ntv2_search_index* index) noexcept {
    if (index == nullptr) return;
    std::free(index->order);
    std::free(index->name_key);
    std::free(index->bounds);
    std::free(index->memo_flags);
    std::free(index);
}

ntv2_search_memo* ntv2_search_memo_create() noexcept {
    auto* memo = static_cast<ntv2_search_memo*>(std::malloc(sizeof(ntv2_search_memo)));
    if (memo == nullptr) return nullptr;
    const double none = std::numeric_limits<double>::quiet_NaN();
    memo->region = {none, none, none, none};
    memo->subgrid = -1;
    return memo;
}

void ntv2_search_memo_release(ntv2_search_memo* memo) noexcept {
    std::free(memo);
}

int ntv2_search_memo_lookup(const ntv2_search_memo* memo, double lat, double lon) noexcept {
    const search_bounds& r = memo->region;
    const bool inside = (r.s_lat < lat) & (lat < r.n_lat) & (r.e_long < lon) & (lon < r.w_long);
    return inside ? memo->subgrid : -1;
}

bool ntv2_names_agree(const char* a, const char* b, int n) noexcept {
    return names_agree(a, b, n);
}

int ntv2_find_subgrid(ntv2_grid* grid, double lat, double lon) noexcept {
    const int n = grid->num_file;
    const bool single = (n == 1);
    const ntv2_search_index* index = grid->speedups ? grid->speedups->index : nullptr;
    ntv2_search_memo* memo = index ? grid->speedups->memo : nullptr;

    // A point where the last proven descent's answer holds: that answer.
    if (memo != nullptr) {
        const int known = ntv2_search_memo_lookup(memo, lat, lon);
        if (known >= 0) {
            grid->edge_case = EDGE_INTERIOR;
            return known;
        }
    }

    // The level's name ("NONE", then the name of the sub-grid chosen last),
    // and its candidates: a list from the index, or every sub-grid.
    const char* level_name = TOP_LEVEL;
    uint64_t level_key = name_key(TOP_LEVEL);
    int first = index ? index->top_first : 0;  // position in index->order
    int count = index ? index->top_count : n;
    int result = -1;

    // While every sub-grid chosen so far is isolated: the intersection of
    // their open boxes. When the descent ends with a sub-grid the memo's
    // proof covers, it is recorded with that region.
    bool provable = memo != nullptr;
    search_bounds region = {-INFINITY, INFINITY, -INFINITY, INFINITY};
    auto end_descent = [&]() {
        if (provable && result >= 0 && (index->memo_flags[result] & MEMO_CLEAR_BELOW) != 0) {
            memo->region = region;
            memo->subgrid = result;
        }
        return result;
    };

    // A descent that ends by itself makes at most num_file + 1 levels (the
    // last chooses nothing new). Names that lead back to an earlier sub-grid
    // would repeat levels without end: such a search fails once the bound is
    // reached.
    const long long max_levels = static_cast<long long>(n) + 1;
    for (long long level = 0; level < max_levels; ++level) {
        // A level without candidates chooses nothing: the descent ends.
        if (count == 0) return end_descent();

        // The level's choice: the candidate of the lowest edge category.
        // Two candidates of one category leave the choice undecided.
        unsigned seen = 0;  // bit c: a candidate of category c was found
        int chosen = -1;
        int chosen_category = EDGE_CORNER + 1;
        auto consider = [&](int i, const auto& bounds) {
            if (!contains(bounds, lat, lon)) return true;
            const int category = classify(bounds, lat, lon);
            if (seen & (1u << category)) return false;
            seen |= 1u << category;
            if (category < chosen_category) chosen = i, chosen_category = category;
            return true;
        };
        if (index) {
            // Just the sub-grids whose parent agrees with the level's name
            // (all of them when there is one), by south bound.
            for (int k = first; k < first + count; ++k) {
                const search_bounds& b = index->bounds[k];
                if (b.s_lat > lat) break;  // and so is every one after
                if (!consider(index->order[k], b)) return -1;
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const ntv2_subgrid& s = grid->subgrids[i];
                if (!single && !names_agree(s.parent, level_name, PARENT_MATCH)) continue;
                if (!consider(i, s)) return -1;
            }
        }

        // No new sub-grid chosen, or one named as the level: the descent ends.
        if (chosen < 0) return end_descent();
        result = chosen;
        grid->edge_case = chosen_category;
        if (provable) {
            // A chosen sub-grid holds the point: none of its bounds is NaN.
            provable = (index->memo_flags[chosen] & MEMO_ISOLATED) != 0;
            const ntv2_subgrid& s = grid->subgrids[chosen];
            region.s_lat = std::max(region.s_lat, s.s_lat);
            region.n_lat = std::min(region.n_lat, s.n_lat);
            region.e_long = std::max(region.e_long, s.e_long);
            region.w_long = std::min(region.w_long, s.w_long);
        }
        const char* name = grid->subgrids[chosen].sub_name;
        const uint64_t key = index ? index->name_key[chosen] : name_key(name);
        if (key == level_key) return end_descent();
        level_name = name;
        level_key = key;
        if (index) {
            first = index->child_first[chosen];
            count = index->child_count[chosen];
        }
    }
    return -1;
}
