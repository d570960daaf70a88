// Choosing the sub-grid for a point: a descent from the top-level sub-grids
// (parent "NONE") one level of nesting at a time, to the densest sub-grid of
// the chain that holds the point.
//
// Nesting is taken from the names alone. A level's candidates are the
// sub-grids whose parent agrees with the name chosen at the level before on
// 6 characters; a file of one sub-grid makes it a candidate at every level.
// Bounds are compared exactly, with no tolerance.
#include "ntv2/ntv2.h"

#include <cstring>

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

int ntv2_find_subgrid(ntv2_grid* grid, double lat, double lon) noexcept {
    const int n = grid->num_file;
    const bool single = (n == 1);

    char search_name[NAME_LENGTH];
    std::memcpy(search_name, TOP_LEVEL, NAME_LENGTH);
    int result = -1;

    // A descent that ends by itself makes at most num_file + 1 levels (the
    // last chooses nothing new). Names that lead back to an earlier sub-grid
    // would repeat levels without end: such a search fails once the bound is
    // reached.
    const long long max_levels = static_cast<long long>(n) + 1;
    for (long long level = 0; level < max_levels; ++level) {
        char level_name[NAME_LENGTH];
        std::memcpy(level_name, search_name, NAME_LENGTH);
        int slot[4] = {-1, -1, -1, -1};  // one candidate per edge category

        for (int i = 0; i < n; ++i) {
            const ntv2_subgrid& s = grid->subgrids[i];
            if (!single && !names_agree(s.parent, level_name, PARENT_MATCH)) continue;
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
    }
    return -1;
}
