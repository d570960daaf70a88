// The search index and the search memo (search_index.cpp): what ntv2_load
// builds so that each level of the descent (subgrid_search.cpp) looks at its
// own candidates only, and so that a point inside the region the last
// descent proved gets that descent's answer at once. Neither changes a
// result: the memo's proof is in docs/search-memo.md.
#pragma once

#include "ntv2/ntv2.h"

#include <cstdint>

// Bounds as in ntv2_subgrid: arc-seconds, latitude positive north, longitude
// positive west (e_long the smaller).
struct ntv2_bounds {
    double s_lat, n_lat, e_long, w_long;
};

// The parent name of the top level, as an 8-character field.
constexpr char NTV2_TOP_LEVEL[8] = {'N', 'O', 'N', 'E'};

// A name of up to 8 characters (ended by a NUL or by the 8th) as one number:
// its characters up to the first NUL, the rest zero. Two names agree on all 8
// characters exactly when their keys are equal.
constexpr uint64_t ntv2_name_key(const char* name) {
    uint64_t key = 0;
    for (int i = 0; i < 8 && name[i] != '\0'; ++i)
        key |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return key;
}

// The order of names cut to `n` characters (ended as in ntv2_names_agree):
// negative, 0 or positive, as strncmp; 0 exactly when ntv2_names_agree.
inline int ntv2_compare_names(const char* a, const char* b, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == '\0') return 0;
    }
    return 0;
}

// ---- The index --------------------------------------------------------------

// Flags of a sub-grid for the memo: conditions (a) and (b) of
// docs/search-memo.md.
constexpr uint8_t NTV2_MEMO_ISOLATED = 1;     // (a): no candidate of its level
                                              // but itself may share a point of
                                              // its open box
constexpr uint8_t NTV2_MEMO_CLEAR_BELOW = 2;  // (b): no candidate of the level
                                              // after it but itself may

// The candidates of every level, for a table of num_file > 0 sub-grids.
//
// `order` holds every sub-grid index once, grouped by the parent name cut
// to NTV2_PARENT_MATCH characters, each group by ascending south bound (NaN
// last), then in file order. The first level looks at the top_count entries
// from order[top_first] (the group of "NONE"); the level after sub-grid i at
// the child_count[i] entries from order[child_first[i]]. With one sub-grid,
// every level's list is that sub-grid.
//
// One allocation: this record, then six arrays of num_file entries each, in
// the order of the fields below (largest alignment first, so each array
// begins aligned); the pointers are set once, when it is built, and one
// free releases it all.
struct ntv2_search_index {
    int32_t top_first;
    int32_t top_count;
    ntv2_bounds* bounds;   // by position in `order`: the bounds of order[k]
    uint64_t* name_key;    // by sub-grid: ntv2_name_key of its sub_name
    int32_t* order;        // by position: a sub-grid index
    int32_t* child_first;  // by sub-grid: the level after it, position in
    int32_t* child_count;  //   `order` and count (0: the descent ends)
    uint8_t* memo_flags;   // by sub-grid: NTV2_MEMO_* bits
};

// The index for the sub-grids of `grid`; null when the table is empty or
// memory is short (the search then looks at every sub-grid). It copies
// header values: built after the table is final.
ntv2_search_index* ntv2_search_index_build(const ntv2_grid* grid) noexcept;

// Releases an index; null is ignored.
void ntv2_search_index_release(ntv2_search_index* index) noexcept;

// ---- The memo -----------------------------------------------------------------

// The memo (ntv2_search_memo, in each context) holds the sub-grid the search
// is bound to choose, in EDGE_INTERIOR, for every point strictly inside its
// region (an open box); an empty memo has subgrid -1 and NaN bounds, which
// hold no point. A memo belongs to the grid its context last met.

// Makes `memo` empty.
void ntv2_search_memo_clear(ntv2_search_memo* memo) noexcept;

// The sub-grid the memo holds for (lat, lon), or -1 when the point is not
// strictly inside its region (NaN never is). `memo` is not null.
inline int ntv2_search_memo_lookup(const ntv2_search_memo* memo, double lat, double lon) noexcept {
    const ntv2_search_memo& r = *memo;
    // Evaluated in full, with no early exit: one branch.
    const bool inside = (r.s_lat < lat) & (lat < r.n_lat) & (r.e_long < lon) & (lon < r.w_long);
    return inside ? memo->subgrid : -1;
}
