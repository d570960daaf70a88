#include "testkit/hostile_grids.h"

#include "testkit/byte_patches.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace fixture {

namespace {

constexpr double DEG = 3600.0;  // arc-seconds per degree
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr int32_t INT_MAX32 = std::numeric_limits<int32_t>::max();
constexpr int32_t INT_MIN32 = std::numeric_limits<int32_t>::min();

// Sub-grids of nested_grid(), in file order.
enum {
    TOP,
    CHILD,
    GRAND
};

// Record offsets within a sub-grid header.
enum {
    SUB_NAME = 0,
    PARENT = 1,
    S_LAT = 4,
    N_LAT = 5,
    E_LONG = 6,
    W_LONG = 7,
    LAT_INC = 8,
    LONG_INC = 9,
    GS_COUNT = 10
};

// Overview records.
enum {
    NUM_OREC = 0,
    NUM_FILE = 2,
    SYSTEM_F = 5,
    SYSTEM_T = 6
};

// Where the walk stops in a file of the nested grid: TOP's header is record
// 11, CHILD's 103, GRAND's 195, and the closing record 287 (END).
walk_stop in_overview(ntv2_refusal why, int64_t record, int32_t read_on_headers = 0) {
    return {why, record, -1, -1, "", read_on_headers};
}
walk_stop in_header(ntv2_refusal why, int64_t record, int32_t subgrid, int64_t header,
                    std::string key = "") {
    // With read_on the walk stops at the same header: it reads on only past
    // the datum names and NUM_FILE.
    return {why, record, subgrid, header, std::move(key), subgrid};
}

// Expected outcomes per probe: GRAND, CHILD, TOP, outside, NaN.
const std::vector<bool> ALL_INSIDE = {true, true, true, false, false};
const std::vector<bool> NONE_CONVERT = {false, false, false, false, false};

}  // namespace

grid_file nested_grid() {
    grid_file g;
    g.subgrids.push_back(make_subgrid_deg("TOP", "NONE", 40, 44, 70, 74, 0.5));
    g.subgrids.push_back(make_subgrid_deg("CHILD", "TOP", 41, 43, 71, 73, 0.25));
    g.subgrids.push_back(make_subgrid_deg("GRAND", "CHILD", 41.5, 42.5, 71.5, 72.5, 0.125));
    return g;
}

const std::vector<probe>& nested_probes() {
    static const std::vector<probe> probes = {
        {"in_grand", 42.01 * DEG, 72.02 * DEG},  {"in_child_only", 41.2 * DEG, 72.3 * DEG},
        {"in_top_only", 40.5 * DEG, 73.6 * DEG}, {"outside", 45.5 * DEG, 72.0 * DEG},
        {"nan_latitude", NaN, 72.0 * DEG},
    };
    return probes;
}

std::vector<hostile_case> hostile_cases() {
    const grid_file g = nested_grid();
    const std::vector<unsigned char> base = write(g);
    const int64_t records = static_cast<int64_t>(base.size()) / 16;
    auto header = [&](int sub, int offset) { return header_record(g, sub) + offset; };

    std::vector<hostile_case> out;
    auto refused = [&](std::string name, std::vector<unsigned char> bytes, walk_stop stop) {
        out.push_back({std::move(name), std::move(bytes), false, {}, std::move(stop)});
    };
    auto loads = [&](std::string name, std::vector<unsigned char> bytes,
                     std::vector<bool> converts) {
        out.push_back({std::move(name), std::move(bytes), true, std::move(converts), {}});
    };
    auto with_int = [&](int64_t record, int32_t v) {
        auto b = base;
        patch_int(b, record, v);
        return b;
    };
    auto with_real = [&](int64_t record, double v) {
        auto b = base;
        patch_real(b, record, v);
        return b;
    };
    auto with_text = [&](int64_t record, const std::string& v) {
        auto b = base;
        patch_text(b, record, v);
        return b;
    };

    loads("valid", base, ALL_INSIDE);

    // Counts and positions of the overview.
    // With read_on, the walk reads on past an excessive NUM_FILE while the
    // file holds headers: the three, then the closing record.
    refused("num_file_int32_max", with_int(NUM_FILE, INT_MAX32),
            in_overview(NTV2_TOO_MANY_SUBGRIDS, NUM_FILE, 3));
    refused("num_file_beyond_file_size", with_int(NUM_FILE, int32_t(records / 11 + 1)),
            in_overview(NTV2_TOO_MANY_SUBGRIDS, NUM_FILE, 3));
    refused("num_file_one_more_than_written", with_int(NUM_FILE, 4),
            in_header(NTV2_NOT_SUB_NAME, 287, 3, 287, "END     "));
    refused("num_file_minus_one", with_int(NUM_FILE, -1),
            in_overview(NTV2_NEGATIVE_COUNT, NUM_FILE));
    refused("num_file_int32_min", with_int(NUM_FILE, INT_MIN32),
            in_overview(NTV2_NEGATIVE_COUNT, NUM_FILE));
    loads("num_file_zero", with_int(NUM_FILE, 0), NONE_CONVERT);
    // GRAND is not read; its points fall to CHILD.
    loads("num_file_one_less", with_int(NUM_FILE, 2), ALL_INSIDE);
    refused("num_orec_minus_one", with_int(NUM_OREC, -1), in_header(NTV2_HEADER_SHORT, -1, 0, -1));
    refused("num_orec_int32_min", with_int(NUM_OREC, INT_MIN32),
            in_header(NTV2_HEADER_SHORT, INT_MIN32, 0, INT_MIN32));
    refused("num_orec_int32_max", with_int(NUM_OREC, INT_MAX32),
            in_header(NTV2_HEADER_SHORT, INT_MAX32, 0, INT_MAX32));
    refused("num_orec_int32_max_less_11", with_int(NUM_OREC, INT_MAX32 - 11),
            in_header(NTV2_HEADER_SHORT, INT_MAX32 - 11, 0, INT_MAX32 - 11));
    refused("num_orec_zero", with_int(NUM_OREC, 0),
            in_header(NTV2_NOT_SUB_NAME, 0, 0, 0, "NUM_OREC"));
    refused("num_orec_ten", with_int(NUM_OREC, 10),
            in_header(NTV2_NOT_SUB_NAME, 10, 0, 10, "MINOR_T "));
    refused("num_orec_twelve", with_int(NUM_OREC, 12),
            in_header(NTV2_NOT_SUB_NAME, 12, 0, 12, "PARENT  "));
    refused("num_orec_past_end", with_int(NUM_OREC, int32_t(records)),
            in_header(NTV2_HEADER_SHORT, records, 0, records));

    // GS_COUNT of a sub-grid that is followed by another header places that
    // header; of the last one it only bounds the nodes that may be read.
    // TOP's nodes begin at record 22: the next header is placed at 22 plus
    // TOP's GS_COUNT.
    auto next_after_top = [](int64_t gs_count) { return 22 + gs_count; };
    refused("gs_count_top_minus_one", with_int(header(TOP, GS_COUNT), -1),
            in_header(NTV2_NOT_SUB_NAME, 21, 1, 21, "GS_COUNT"));
    refused("gs_count_top_below_record_zero", with_int(header(TOP, GS_COUNT), -1000),
            in_header(NTV2_HEADER_SHORT, next_after_top(-1000), 1, next_after_top(-1000)));
    refused("gs_count_top_int32_min", with_int(header(TOP, GS_COUNT), INT_MIN32),
            in_header(NTV2_HEADER_SHORT, next_after_top(INT_MIN32), 1, next_after_top(INT_MIN32)));
    refused("gs_count_top_int32_max", with_int(header(TOP, GS_COUNT), INT_MAX32),
            in_header(NTV2_HEADER_SHORT, next_after_top(INT_MAX32), 1, next_after_top(INT_MAX32)));
    {
        // Record 102 is TOP's last node: its first 8 bytes are its latitude
        // and longitude shifts.
        const std::vector<unsigned char> node = with_int(header(TOP, GS_COUNT), 80);
        refused("gs_count_top_one_short", node,
                in_header(NTV2_NOT_SUB_NAME, 102, 1, 102,
                          std::string(node.begin() + 102 * 16, node.begin() + 102 * 16 + 8)));
    }
    refused("gs_count_top_one_over", with_int(header(TOP, GS_COUNT), 82),
            in_header(NTV2_NOT_SUB_NAME, 104, 1, 104, "PARENT  "));
    loads("gs_count_last_zero", with_int(header(GRAND, GS_COUNT), 0),
          {false, true, true, false, false});
    loads("gs_count_last_minus_one", with_int(header(GRAND, GS_COUNT), -1),
          {false, true, true, false, false});
    loads("gs_count_last_int32_min", with_int(header(GRAND, GS_COUNT), INT_MIN32),
          {false, true, true, false, false});
    loads("gs_count_last_int32_max", with_int(header(GRAND, GS_COUNT), INT_MAX32), ALL_INSIDE);

    // The one checked key.
    {
        auto b = base;
        patch_key(b, header(CHILD, SUB_NAME), "sub_name");
        refused("sub_name_key_lower_case", b,
                in_header(NTV2_NOT_SUB_NAME, 103, 1, 103, "sub_name"));
        patch_key(b, header(CHILD, SUB_NAME), "");
        refused("sub_name_key_blank", b, in_header(NTV2_NOT_SUB_NAME, 103, 1, 103, "        "));
    }

    // Datum names.
    // With read_on, the walk reads on past the datum names: all three headers.
    refused("system_f_lower_case", with_text(SYSTEM_F, "nad27"),
            in_overview(NTV2_WRONG_SOURCE, SYSTEM_F, 3));
    refused("system_t_one_letter_more", with_text(SYSTEM_T, "NAD83X"),
            in_overview(NTV2_WRONG_TARGET, SYSTEM_T, 3));
    {
        auto b = with_text(SYSTEM_F, "NAD83");
        patch_text(b, SYSTEM_T, "NAD27");
        refused("systems_swapped", b, in_overview(NTV2_WRONG_SOURCE, SYSTEM_F, 3));
    }

    // Files too short for the overview or the first header.
    refused("empty_file", {}, in_overview(NTV2_OVERVIEW_SHORT, 0));
    refused("one_byte", {base.begin(), base.begin() + 1}, in_overview(NTV2_OVERVIEW_SHORT, 0));
    refused("one_record_less_one_byte", {base.begin(), base.begin() + 15},
            in_overview(NTV2_OVERVIEW_SHORT, 0));
    // 11 records hold one header at most; with read_on the walk tries it.
    refused("overview_only", {base.begin(), base.begin() + 11 * 16},
            in_overview(NTV2_TOO_MANY_SUBGRIDS, NUM_FILE, 0));
    {
        std::vector<unsigned char> b(base.begin(), base.begin() + 11 * 16);
        patch_int(b, NUM_FILE, 0);
        loads("overview_only_no_subgrids", b, NONE_CONVERT);
    }

    // Increments the node arithmetic cannot use: CHILD's points stay
    // unconverted; GRAND, chosen below it, and TOP still shift.
    const std::vector<bool> child_fails = {true, false, true, false, false};
    const struct {
        const char* name;
        double v;
    } bad_increments[] = {
        {"zero", 0.0},       {"negative", -900.0},    {"nan", NaN},          {"plus_inf", INF},
        {"minus_inf", -INF}, {"negative_zero", -0.0}, {"subnormal", 5e-324}, {"tiny", 1e-300},
    };
    for (const auto& inc : bad_increments) {
        loads(std::string("lat_inc_") + inc.name, with_real(header(CHILD, LAT_INC), inc.v),
              child_fails);
        loads(std::string("long_inc_") + inc.name, with_real(header(CHILD, LONG_INC), inc.v),
              child_fails);
    }

    // Bounds. A TOP that contains nothing leaves every point unconverted; a
    // CHILD that contains nothing hands its points to TOP (and cuts GRAND
    // off, whose parent is never chosen).
    loads("top_s_lat_nan", with_real(header(TOP, S_LAT), NaN), NONE_CONVERT);
    loads("top_w_long_nan", with_real(header(TOP, W_LONG), NaN), NONE_CONVERT);
    {
        auto b = with_real(header(TOP, S_LAT), 44 * DEG);
        patch_real(b, header(TOP, N_LAT), 40 * DEG);
        loads("top_latitudes_reversed", b, NONE_CONVERT);
        b = with_real(header(TOP, E_LONG), 74 * DEG);
        patch_real(b, header(TOP, W_LONG), 70 * DEG);
        loads("top_longitudes_reversed", b, NONE_CONVERT);
    }
    loads("child_n_lat_nan", with_real(header(CHILD, N_LAT), NaN), ALL_INSIDE);
    {
        auto b = with_real(header(CHILD, E_LONG), 73 * DEG);
        patch_real(b, header(CHILD, W_LONG), 71 * DEG);
        loads("child_longitudes_reversed", b, ALL_INSIDE);
    }
    // Bounds so far apart that a node index leaves the 32-bit range: the
    // points that need TOP's nodes stay unconverted.
    const std::vector<bool> top_fails = {true, true, false, false, false};
    loads("top_s_lat_minus_inf", with_real(header(TOP, S_LAT), -INF), top_fails);
    loads("top_s_lat_lowest", with_real(header(TOP, S_LAT), std::numeric_limits<double>::lowest()),
          top_fails);
    loads("top_e_long_minus_inf", with_real(header(TOP, E_LONG), -INF), top_fails);
    loads("top_w_long_huge", with_real(header(TOP, W_LONG), 1e300), top_fails);
    loads("top_w_long_plus_inf", with_real(header(TOP, W_LONG), INF), top_fails);

    // Names that lead the descent back to a sub-grid chosen before: the
    // search gives up on the points caught in the loop.
    {
        auto b = with_text(header(CHILD, SUB_NAME), "NONE");
        loads("parent_cycle_child_named_none", b, {false, false, true, false, false});
        b = with_text(header(GRAND, SUB_NAME), "TOP");
        loads("parent_cycle_grand_named_top", b, {false, true, true, false, false});
        // Not a loop: CHILD is never a candidate, and TOP serves its points.
        b = with_text(header(CHILD, PARENT), "CHILD");
        loads("child_is_its_own_parent", b, ALL_INSIDE);
    }

    // Names that use all 8 bytes, hold inner blanks, or bytes outside ASCII.
    {
        auto b = with_text(header(TOP, SUB_NAME), "TOPTOPTO");
        patch_text(b, header(CHILD, PARENT), "TOPTOPTO");
        patch_text(b, header(CHILD, SUB_NAME), "CHILDCHI");
        patch_text(b, header(GRAND, PARENT), "CHILDCHI");
        loads("names_of_eight_letters", b, ALL_INSIDE);

        b = with_text(header(CHILD, SUB_NAME), "C H I");
        patch_text(b, header(GRAND, PARENT), "C H I");
        loads("names_with_inner_blanks", b, ALL_INSIDE);

        const unsigned char high[8] = {0xff, 0xfe, 0x80, 0x01, 0x7f, 0xc3, 0xa9, 0x20};
        b = base;
        patch_raw(b, header(CHILD, SUB_NAME), high);
        patch_raw(b, header(GRAND, PARENT), high);
        loads("names_of_high_bytes", b, ALL_INSIDE);

        const unsigned char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        b = base;
        patch_raw(b, header(TOP, PARENT), blanks);
        loads("top_parent_blank", b, NONE_CONVERT);

        const unsigned char nuls[8] = {};
        b = base;
        patch_raw(b, header(CHILD, SUB_NAME), nuls);
        loads("child_name_empty", b, ALL_INSIDE);

        const unsigned char tabbed[8] = {'N', 'O', 'N', 'E', '\t', ' ', ' ', ' '};
        b = base;
        patch_raw(b, header(TOP, PARENT), tabbed);
        loads("top_parent_with_tab", b, NONE_CONVERT);
    }
    return out;
}

}  // namespace fixture
