// Building the search index and its memo flags, and emptying a memo.
//
// A level's candidates are the sub-grids whose parent agrees with the level's
// name on NTV2_PARENT_MATCH characters, so the index sorts the sub-grids by
// parent name and finds, for "NONE" and for each sub-grid's name, the group
// that agrees with it: the same sub-grids the plain search's name test lets
// through. Sorting a group by south bound lets a level stop at the first
// candidate whose south bound lies north of the point. The memo flags are
// worked out here once; docs/search-memo.md proves what they allow.
#include "ntv2/search_index.h"

#include "ntv2/one_allocation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

constexpr int PARENT_MATCH = NTV2_PARENT_MATCH;

// Largest group of candidates whose members are compared pairwise for the
// memo flags; the members of a larger group are not isolated, and a sub-grid
// with more candidates below it is not clear below. This keeps the work at
// load within 2 * 256 * num_file box tests for any file.
constexpr int32_t MEMO_GROUP_LIMIT = 256;

// ---- The one block ----------------------------------------------------------

// At least the bytes before the first array (the record, rounded up to the
// arrays' alignment), for the check that the block's size fits size_t.
constexpr size_t RECORD_ROOM = 64;

// Byte offsets of the arrays in the block, for n entries, in the order of
// the fields of ntv2_search_index; `size` is the whole block.
struct block_layout {
    size_t bounds, name_key, order, child_first, child_count, memo_flags, size;
};

static_assert(ntv2_align_up(sizeof(ntv2_search_index), alignof(ntv2_bounds)) <= RECORD_ROOM,
              "the record fits the room allowed for it");
static_assert(alignof(ntv2_bounds) >= alignof(uint64_t) && alignof(uint64_t) >= alignof(int32_t),
              "arrays in order of falling alignment");

block_layout layout_for(size_t n) {
    block_layout l;
    l.bounds = ntv2_align_up(sizeof(ntv2_search_index), alignof(ntv2_bounds));
    l.name_key = l.bounds + n * sizeof(ntv2_bounds);
    l.order = l.name_key + n * sizeof(uint64_t);
    l.child_first = l.order + n * sizeof(int32_t);
    l.child_count = l.child_first + n * sizeof(int32_t);
    l.memo_flags = l.child_count + n * sizeof(int32_t);
    l.size = l.memo_flags + n * sizeof(uint8_t);
    return l;
}

// The block for n entries with its pointers set, or null when memory is short
// or its size does not fit size_t.
ntv2_search_index* allocate_index(int32_t n) {
    constexpr size_t PER_ENTRY =
        sizeof(ntv2_bounds) + sizeof(uint64_t) + 3 * sizeof(int32_t) + sizeof(uint8_t);
    const size_t entries = static_cast<size_t>(n);
    if (entries > (std::numeric_limits<size_t>::max() - RECORD_ROOM) / PER_ENTRY) return nullptr;
    const block_layout l = layout_for(entries);
    auto* block = static_cast<unsigned char*>(std::malloc(l.size));
    if (block == nullptr) return nullptr;
    auto* index = reinterpret_cast<ntv2_search_index*>(block);
    index->top_first = 0;
    index->top_count = 0;
    index->bounds = reinterpret_cast<ntv2_bounds*>(block + l.bounds);
    index->name_key = reinterpret_cast<uint64_t*>(block + l.name_key);
    index->order = reinterpret_cast<int32_t*>(block + l.order);
    index->child_first = reinterpret_cast<int32_t*>(block + l.child_first);
    index->child_count = reinterpret_cast<int32_t*>(block + l.child_count);
    index->memo_flags = block + l.memo_flags;
    return index;
}

// ---- Grouping by parent name --------------------------------------------------

// The group of `order` whose parent agrees with `name`: first position and
// count.
void find_group(const ntv2_grid* grid, const int32_t* order, const char* name, int32_t* first,
                int32_t* count) {
    const int32_t* end = order + grid->num_file;
    const ntv2_subgrid* subs = grid->subgrids;
    const int32_t* lo = std::lower_bound(order, end, name, [subs](int32_t i, const char* key) {
        return ntv2_compare_names(subs[i].parent, key, PARENT_MATCH) < 0;
    });
    const int32_t* hi = std::upper_bound(lo, end, name, [subs](const char* key, int32_t i) {
        return ntv2_compare_names(key, subs[i].parent, PARENT_MATCH) < 0;
    });
    *first = static_cast<int32_t>(lo - order);
    *count = static_cast<int32_t>(hi - lo);
}

// Sorts `order` into the groups of parent names and finds every level's
// group; num_file > 1.
void group_by_parent(const ntv2_grid* grid, ntv2_search_index* index) {
    const ntv2_subgrid* subs = grid->subgrids;
    std::sort(index->order, index->order + grid->num_file, [subs](int32_t a, int32_t b) {
        const int c = ntv2_compare_names(subs[a].parent, subs[b].parent, PARENT_MATCH);
        if (c != 0) return c < 0;
        const double sa = subs[a].s_lat, sb = subs[b].s_lat;
        if (sa != sb && !(std::isnan(sa) && std::isnan(sb)))
            return std::isnan(sb) || sa < sb;  // a NaN bound holds no point: last
        return a < b;
    });
    find_group(grid, index->order, NTV2_TOP_LEVEL, &index->top_first, &index->top_count);
    for (int32_t i = 0; i < grid->num_file; ++i) {
        find_group(grid, index->order, subs[i].sub_name, &index->child_first[i],
                   &index->child_count[i]);
        // A level whose only candidate is the sub-grid chosen before chooses
        // it again (the point lies in it, in the same category) and so ends
        // the descent, as a level with no candidates does: it gets no candidates.
        if (index->child_count[i] == 1 && index->order[index->child_first[i]] == i)
            index->child_count[i] = 0;
    }
}

// The one sub-grid is the candidate of every level, whatever its names; the
// level after it holds only itself, so it gets no candidates (see above).
void single_group(ntv2_search_index* index) {
    index->top_first = 0;
    index->top_count = 1;
    index->child_first[0] = 0;
    index->child_count[0] = 0;
}

// ---- The memo flags -------------------------------------------------------------

// False proves that sub-grid `d` holds no point of the open box of `c`: a
// point P with c.s_lat < lat < c.n_lat, c.e_long < lon < c.w_long that d
// holds (d.s_lat <= lat <= d.n_lat, d.e_long <= lon <= d.w_long) makes all
// four comparisons true. (A NaN bound of d gives false; such a d holds no
// point.)
bool may_share(const ntv2_bounds& d, const ntv2_bounds& c) {
    return d.s_lat < c.n_lat && d.n_lat > c.s_lat && d.e_long < c.w_long && d.w_long > c.e_long;
}

// Bounds whose open box is not empty; false for any NaN bound. (A chosen
// sub-grid has no NaN bound, and an empty region would hold no point; the
// test keeps such a region from replacing a memo that holds some.)
bool proper(const ntv2_bounds& c) { return c.s_lat < c.n_lat && c.e_long < c.w_long; }

// NTV2_MEMO_ISOLATED for each sub-grid whose open box no other member of
// its group of parent names may share; num_file > 1. The groups are the
// runs of `order` whose parents agree on 6 characters.
void mark_isolated(const ntv2_grid* grid, ntv2_search_index* index) {
    const int32_t n = grid->num_file;
    const ntv2_subgrid* subs = grid->subgrids;
    for (int32_t first = 0, end; first < n; first = end) {
        const char* parent = subs[index->order[first]].parent;
        end = first + 1;
        while (end < n &&
               ntv2_compare_names(subs[index->order[end]].parent, parent, PARENT_MATCH) == 0)
            ++end;
        if (end - first > MEMO_GROUP_LIMIT) continue;
        for (int32_t k = first; k < end; ++k) {
            bool isolated = proper(index->bounds[k]);
            for (int32_t j = first; isolated && j < end; ++j)
                if (j != k && may_share(index->bounds[j], index->bounds[k])) isolated = false;
            if (isolated) index->memo_flags[index->order[k]] |= NTV2_MEMO_ISOLATED;
        }
    }
}

// NTV2_MEMO_CLEAR_BELOW for each sub-grid whose open box no candidate of
// the level after it but itself may share; num_file > 1.
void mark_clear_below(const ntv2_grid* grid, ntv2_search_index* index) {
    for (int32_t i = 0; i < grid->num_file; ++i) {
        // child_count is 0 also where the level after i holds i alone.
        const int32_t first = index->child_first[i], count = index->child_count[i];
        if (count > MEMO_GROUP_LIMIT) continue;
        const ntv2_subgrid& s = grid->subgrids[i];
        const ntv2_bounds own = {s.s_lat, s.n_lat, s.e_long, s.w_long};
        bool clear = true;
        for (int32_t k = first; clear && k < first + count; ++k)
            if (index->order[k] != i && may_share(index->bounds[k], own)) clear = false;
        if (clear) index->memo_flags[i] |= NTV2_MEMO_CLEAR_BELOW;
    }
}

// Sets each sub-grid's memo flags from the finished lists.
void mark_memo_flags(const ntv2_grid* grid, ntv2_search_index* index) {
    std::fill(index->memo_flags, index->memo_flags + grid->num_file, uint8_t{0});
    if (grid->num_file == 1) {
        // Its own only candidate on every level: nothing else to compare.
        if (proper(index->bounds[0])) index->memo_flags[0] = NTV2_MEMO_ISOLATED;
        index->memo_flags[0] |= NTV2_MEMO_CLEAR_BELOW;
        return;
    }
    mark_isolated(grid, index);
    mark_clear_below(grid, index);
}

}  // namespace

ntv2_search_index* ntv2_search_index_build(const ntv2_grid* grid) noexcept {
    const int32_t n = grid->num_file;
    if (n <= 0 || grid->subgrids == nullptr) return nullptr;
    ntv2_search_index* index = allocate_index(n);
    if (index == nullptr) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        index->order[i] = i;
        index->name_key[i] = ntv2_name_key(grid->subgrids[i].sub_name);
    }
    if (n == 1)
        single_group(index);
    else
        group_by_parent(grid, index);
    for (int32_t k = 0; k < n; ++k) {
        const ntv2_subgrid& s = grid->subgrids[index->order[k]];
        index->bounds[k] = {s.s_lat, s.n_lat, s.e_long, s.w_long};
    }
    mark_memo_flags(grid, index);
    return index;
}

void ntv2_search_index_release(ntv2_search_index* index) noexcept { std::free(index); }

void ntv2_search_memo_clear(ntv2_search_memo* memo) noexcept {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    *memo = {nan, nan, nan, nan, -1};
}
