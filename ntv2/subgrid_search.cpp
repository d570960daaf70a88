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
// own candidates only: the same sub-grids, in the same order, that pass the
// level's name test below, which is made where there is no index.
#include "ntv2/ntv2.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Candidate lists: `order` holds every sub-grid index once, grouped by the
// parent name cut to PARENT_MATCH characters, each group in file order. A
// level after sub-grid i looks at order[child_first[i]] and the
// child_count[i] entries after it; the first level at the group of "NONE".
// With one sub-grid, every list is that sub-grid.
struct ntv2_search_index {
    int32_t top_first;
    int32_t top_count;
    int32_t* child_first;  // num_file entries
    int32_t* child_count;  // num_file entries
    int32_t* order;        // num_file entries
};

namespace {

constexpr int NAME_LENGTH = 8;     // stored length of sub_name and parent
constexpr int PARENT_MATCH = 6;    // characters a parent must agree on
constexpr char TOP_LEVEL[NAME_LENGTH] = {'N', 'O', 'N', 'E'};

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
bool contains(const ntv2_subgrid& s, double lat, double lon) {
    return s.s_lat <= lat && lat <= s.n_lat && s.e_long <= lon && lon <= s.w_long;
}

// Category of a contained point, tested in rank order.
int classify(const ntv2_subgrid& s, double lat, double lon) {
    if (lat < s.n_lat && lon < s.w_long) return EDGE_INTERIOR;
    if (lat == s.n_lat && lon < s.w_long) return EDGE_NORTH;
    if (lat < s.n_lat && lon == s.w_long) return EDGE_WEST;
    return EDGE_CORNER;
}

}  // namespace

ntv2_search_index* ntv2_search_index_build(const ntv2_grid* grid) noexcept {
    const int32_t n = grid->num_file;
    if (n <= 0 || grid->subgrids == nullptr) return nullptr;
    const size_t entries = static_cast<size_t>(n);
    auto* index = static_cast<ntv2_search_index*>(std::malloc(sizeof(ntv2_search_index)));
    auto* lists = static_cast<int32_t*>(std::malloc(3 * entries * sizeof(int32_t)));
    if (index == nullptr || lists == nullptr) {
        std::free(index);
        std::free(lists);
        return nullptr;
    }
    index->order = lists;
    index->child_first = lists + entries;
    index->child_count = lists + 2 * entries;
    for (int32_t i = 0; i < n; ++i) index->order[i] = i;
    if (n == 1) {
        // The one sub-grid is the candidate of every level, whatever its names.
        index->top_first = 0;
        index->top_count = 1;
        index->child_first[0] = 0;
        index->child_count[0] = 0;  // see below: it is its own only candidate
        return index;
    }
    const ntv2_subgrid* subs = grid->subgrids;
    std::sort(index->order, index->order + n, [subs](int32_t a, int32_t b) {
        const int c = compare_names(subs[a].parent, subs[b].parent, PARENT_MATCH);
        return c < 0 || (c == 0 && a < b);
    });
    find_group(grid, index->order, TOP_LEVEL, &index->top_first, &index->top_count);
    for (int32_t i = 0; i < n; ++i) {
        find_group(grid, index->order, subs[i].sub_name, &index->child_first[i],
                   &index->child_count[i]);
        // A level whose only candidate is the sub-grid chosen before chooses
        // it again (the point lies in it, in the same category) and so ends
        // the descent, as a level with no candidates does: it gets none.
        if (index->child_count[i] == 1 && index->order[index->child_first[i]] == i)
            index->child_count[i] = 0;
    }
    return index;
}

void ntv2_search_index_release(ntv2_search_index* index) noexcept {
    if (index == nullptr) return;
    std::free(index->order);
    std::free(index);
}

int ntv2_find_subgrid(ntv2_grid* grid, double lat, double lon) noexcept {
    const int n = grid->num_file;
    const bool single = (n == 1);

    char search_name[NAME_LENGTH];
    std::memcpy(search_name, TOP_LEVEL, NAME_LENGTH);
    int result = -1;

    // This level's candidates: a list from the index, or every sub-grid.
    const ntv2_search_index* index = grid->index;
    const int32_t* candidates = index ? index->order + index->top_first : nullptr;
    int count = index ? index->top_count : n;

    // A descent that ends by itself makes at most num_file + 1 levels (the
    // last chooses nothing new). Names that lead back to an earlier sub-grid
    // would repeat levels without end: such a search fails once the bound is
    // reached.
    const long long max_levels = static_cast<long long>(n) + 1;
    for (long long level = 0; level < max_levels; ++level) {
        // A level without candidates chooses nothing: the descent ends.
        if (count == 0) return result;
        char level_name[NAME_LENGTH];
        std::memcpy(level_name, search_name, NAME_LENGTH);
        int slot[4] = {-1, -1, -1, -1};  // one candidate per edge category

        for (int k = 0; k < count; ++k) {
            const int i = candidates ? candidates[k] : k;
            const ntv2_subgrid& s = grid->subgrids[i];
            // An index lists just the sub-grids whose parent agrees with the
            // level's name (all of them when there is one); without it, every
            // sub-grid comes here and takes the test.
            if (!candidates && !single && !names_agree(s.parent, level_name, PARENT_MATCH))
                continue;
            if (!contains(s, lat, lon)) continue;
            const int category = classify(s, lat, lon);
            // Two candidates of one category leave the choice undecided.
            if (slot[category] >= 0) return -1;
            slot[category] = i;
        }

        for (int category = EDGE_INTERIOR; category <= EDGE_CORNER; ++category) {
            if (slot[category] < 0) continue;
            result = slot[category];
            grid->edge_case = category;
            std::memcpy(search_name, grid->subgrids[result].sub_name, NAME_LENGTH);
            break;
        }

        // No new sub-grid chosen (or the same name again): the descent ends.
        if (names_agree(search_name, level_name, NAME_LENGTH)) return result;
        if (index) {
            candidates = index->order + index->child_first[result];
            count = index->child_count[result];
        }
    }
    return -1;
}
