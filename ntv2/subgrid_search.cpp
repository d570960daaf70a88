// Choosing the sub-grid for a point: a descent from the top-level sub-grids
// (parent "NONE") one level of nesting at a time, to the densest sub-grid of
// the chain that holds the point.
//
// Nesting is taken from the names alone. A level's candidates are the
// sub-grids whose parent agrees with the name chosen at the level before on
// 6 characters; a file of one sub-grid makes it a candidate at every level.
// Bounds are compared exactly, with no tolerance. The order of a level's
// candidates does not change its choice (a second candidate of a category
// fails the search, whichever comes first), so a grid's search index may
// list them by south bound and stop at the first that lies north of the
// point; without the index a level scans the whole table.
//
// The memo: a descent whose chosen sub-grids are all isolated, and whose
// last is clear below, has the same answer, in EDGE_INTERIOR, for every
// point strictly inside the intersection of their boxes; the proof is in
// docs/search-memo.md.
#include "ntv2/interpolate_internal.h"
#include "ntv2/search_index.h"
#include "ntv2/speedups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int PARENT_MATCH = NTV2_PARENT_MATCH;

// All four bounds belong to the sub-grid; a NaN coordinate fails every test.
// (Of an ntv2_subgrid or of an ntv2_bounds.)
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

// ---- One level's choice ---------------------------------------------------------

// The candidate of the lowest edge category among those that hold the point.
struct level_choice {
    unsigned seen = 0;               // bit c: a candidate of category c was found
    int chosen = -1;                 // sub-grid index; -1: no candidate holds it
    int category = EDGE_CORNER + 1;  // the point's category on `chosen`
};

// Takes candidate `i`, of bounds `b`, into the level's choice. False when the
// point lies in it in a category already seen: two candidates of one
// category leave the level undecided, and the search fails.
template <class Bounds>
bool consider(level_choice* choice, int i, const Bounds& b, double lat, double lon) {
    if (!contains(b, lat, lon)) return true;
    const int c = classify(b, lat, lon);
    if (choice->seen & (1u << c)) return false;
    choice->seen |= 1u << c;
    if (c < choice->category) {
        choice->chosen = i;
        choice->category = c;
    }
    return true;
}

// The level's choice among the `count` candidates the index lists from
// position `first`, by south bound. False: undecided.
bool choose_listed(const ntv2_search_index* index, int first, int count, double lat, double lon,
                   level_choice* choice) {
    for (int k = first; k < first + count; ++k) {
        const ntv2_bounds& b = index->bounds[k];
        if (b.s_lat > lat) break;  // and so is every one after
        if (!consider(choice, index->order[k], b, lat, lon)) return false;
    }
    return true;
}

// The level's choice among the sub-grids whose parent agrees with
// `level_name` (all of them when there is one), by a scan of the table.
// False: undecided.
bool choose_scanned(const ntv2_grid* grid, const char* level_name, double lat, double lon,
                    level_choice* choice) {
    const bool single = grid->num_file == 1;
    for (int i = 0; i < grid->num_file; ++i) {
        const ntv2_subgrid& s = grid->subgrids[i];
        if (!single && !ntv2_names_agree(s.parent, level_name, PARENT_MATCH)) continue;
        if (!consider(choice, i, s, lat, lon)) return false;
    }
    return true;
}

// ---- The descent's bookkeeping ------------------------------------------------------

// Where the descent stands between levels.
struct descent {
    const ntv2_search_index* index;  // null: each level scans the table
    const char* level_name;          // "NONE", then the sub_name chosen last
    uint64_t level_key;              // ntv2_name_key(level_name)
    int first;                       // the level's candidates: position in
    int count;                       //   index->order and count; without an
                                     //   index, 0 and num_file
    int result;                      // the sub-grid chosen last, or -1
};

descent descent_begin(const ntv2_grid* grid, const ntv2_search_index* index) {
    return {index,
            NTV2_TOP_LEVEL,
            ntv2_name_key(NTV2_TOP_LEVEL),
            index ? index->top_first : 0,
            index ? index->top_count : grid->num_file,
            -1};
}

// Takes the level's choice `chosen` as the result. True when the descent
// goes on, with the level after it; false when the chosen sub-grid is named
// as the level (compared on 8 characters), which ends the descent.
bool descend_to(const ntv2_grid* grid, descent* d, int chosen) {
    d->result = chosen;
    const char* name = grid->subgrids[chosen].sub_name;
    const uint64_t key = d->index ? d->index->name_key[chosen] : ntv2_name_key(name);
    if (key == d->level_key) return false;
    d->level_name = name;
    d->level_key = key;
    if (d->index) {
        d->first = d->index->child_first[chosen];
        d->count = d->index->child_count[chosen];
    }
    return true;
}

// What the memo may learn from a descent: while every sub-grid chosen so far
// is isolated, the intersection of their open boxes.
struct memo_proof {
    ntv2_search_memo* memo;  // null: nothing is recorded
    bool provable;
    ntv2_bounds region;
};

memo_proof proof_begin(ntv2_search_memo* memo) {
    return {memo, memo != nullptr, {-INFINITY, INFINITY, -INFINITY, INFINITY}};
}

// Takes the chosen sub-grid `chosen` into the proof. (A chosen sub-grid
// holds the point, so no bound of it is NaN.)
void proof_narrow(memo_proof* p, const ntv2_grid* grid, const ntv2_search_index* index,
                  int chosen) {
    if (!p->provable) return;
    p->provable = (index->memo_flags[chosen] & NTV2_MEMO_ISOLATED) != 0;
    const ntv2_subgrid& s = grid->subgrids[chosen];
    p->region.s_lat = std::max(p->region.s_lat, s.s_lat);
    p->region.n_lat = std::min(p->region.n_lat, s.n_lat);
    p->region.e_long = std::max(p->region.e_long, s.e_long);
    p->region.w_long = std::min(p->region.w_long, s.w_long);
}

// Ends a descent that chose `result` (or -1): records it with its region in
// the memo when the proof covers it, and returns it.
int descent_end(const memo_proof& p, const ntv2_search_index* index, int result) {
    if (p.provable && result >= 0 && (index->memo_flags[result] & NTV2_MEMO_CLEAR_BELOW) != 0) {
        p.memo->s_lat = p.region.s_lat;
        p.memo->n_lat = p.region.n_lat;
        p.memo->e_long = p.region.e_long;
        p.memo->w_long = p.region.w_long;
        p.memo->subgrid = result;
    }
    return result;
}

}  // namespace

// The index orders names by ntv2_compare_names, so agreement is its 0.
bool ntv2_names_agree(const char* a, const char* b, int n) noexcept {
    return ntv2_compare_names(a, b, n) == 0;
}

int ntv2_find_subgrid(const ntv2_grid* grid, ntv2_context* ctx, double lat, double lon) noexcept {
    ntv2_context_meet(ctx, grid);
    return ntv2_find_subgrid_met(grid, ctx, lat, lon);
}

int ntv2_find_subgrid_met(const ntv2_grid* grid, ntv2_context* ctx, double lat,
                          double lon) noexcept {
    const ntv2_speedups* speedups = grid->speedups;
    const ntv2_search_index* index = speedups ? speedups->index : nullptr;
    // The memo is written only by a search that has the index.
    ntv2_search_memo* memo = index ? &ctx->memo : nullptr;

    // A point where the last proven descent's answer holds: that answer.
    if (memo != nullptr) {
        const int known = ntv2_search_memo_lookup(memo, lat, lon);
        if (known >= 0) {
            ctx->edge_case = EDGE_INTERIOR;
            return known;
        }
    }

    descent d = descent_begin(grid, index);
    memo_proof proof = proof_begin(memo);
    // A descent that ends by itself makes at most num_file + 1 levels (the
    // last chooses nothing new). Names that lead back to an earlier sub-grid
    // would repeat levels without end: such a search fails once the bound is
    // reached.
    const long long max_levels = static_cast<long long>(grid->num_file) + 1;
    for (long long level = 0; level < max_levels; ++level) {
        // A level without candidates chooses nothing: the descent ends.
        if (d.count == 0) return descent_end(proof, index, d.result);
        level_choice choice;
        const bool decided = index ? choose_listed(index, d.first, d.count, lat, lon, &choice)
                                   : choose_scanned(grid, d.level_name, lat, lon, &choice);
        if (!decided) return -1;
        // No new sub-grid chosen: the descent ends.
        if (choice.chosen < 0) return descent_end(proof, index, d.result);
        ctx->edge_case = choice.category;
        proof_narrow(&proof, grid, index, choice.chosen);
        if (!descend_to(grid, &d, choice.chosen)) return descent_end(proof, index, d.result);
    }
    return -1;
}
