// `quelmarn info` and `quelmarn check`: what a grid file holds, and what
// dyn_nad_init will do on this machine.
#include "tools/commands.h"

#include "ntv2/ntv2.h"
#include "tools/grid_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <string>

namespace tool {

namespace {

// Sorts the point where loading stops into a broken file or a sound one that merely serves another
// datum pair, and run_info takes its exit status from the answer. The default branch counts as
// malformed, so a new load_step that describes a well-formed file has to be listed above it.
bool malformed(load_step s) {
    switch (s) {
    case load_step::loaded:
    case load_step::system_f:
    case load_step::system_t:
        return false;
    default:
        return true;
    }
}

// The format must consume exactly one double, as nothing checks it against the argument. Output
// beyond 127 characters is cut off by snprintf, not written past the buffer, which matters for
// huge values from a damaged header printed with %.3f.
std::string fmt(const char* format, double v) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Latitude in degrees with its hemisphere: 45.500000°N.
std::string lat_deg(double arc_seconds) {
    // The sign moves into the letter, so the number itself is printed without one: 163800 gives
    // 45.500000°N and -163800 gives 45.500000°S. Zero counts as north.
    return fmt("%.6f", std::fabs(arc_seconds) / 3600.0) + "\u00b0" +
           (arc_seconds < 0 ? "S" : "N");
}

// Longitude (arc-seconds positive west) in degrees with its hemisphere.
std::string lon_deg(double arc_seconds_west) {
    // The letters are the reverse of the usual signed longitude because the file counts west as
    // positive: 270000 gives 75.000000°W and -3600 gives 1.000000°E.
    return fmt("%.6f", std::fabs(arc_seconds_west) / 3600.0) + "\u00b0" +
           (arc_seconds_west < 0 ? "E" : "W");
}

// The marker stands without quotes, so an empty field cannot be confused with one that really
// contains the text (blank), which would be quoted.
std::string text_or_blank(const std::string& s) { return s.empty() ? "(blank)" : quote_text(s); }

// Bounds of the top-level sub-grids together: south, north, east, west in
// arc-seconds (west positive). False when there is none.
bool coverage(const grid_report& r, double c[4]) {
    bool any = false;
    for (const subgrid_header& s : r.subgrids) {
        // Skips nested sub-grids as well as those the search never reaches, whose depth is -1.
        if (s.depth != 0) continue;
        // The first top-level sub-grid seeds the box. Starting from zeros would stretch the result
        // to the equator and the zero meridian. When none is found c stays unset, so callers must
        // test the result before reading it.
        if (!any) {
            c[0] = s.s_lat, c[1] = s.n_lat, c[2] = s.e_long, c[3] = s.w_long;
            any = true;
            continue;
        }
        c[0] = std::min(c[0], s.s_lat), c[1] = std::max(c[1], s.n_lat);
        // With west positive the eastern edge is the smaller number, hence min for E_LONG and max
        // for W_LONG. Sub-grids spanning 252000 to 288000 and 270000 to 306000 join to 252000 to
        // 306000, that is 70°W to 85°W.
        c[2] = std::min(c[2], s.e_long), c[3] = std::max(c[3], s.w_long);
    }
    return any;
}

// Takes the array in the order coverage() fills it and names the western edge, c[3], before the
// eastern one, c[2].
std::string coverage_text(const double c[4]) {
    return "latitude " + lat_deg(c[0]) + " to " + lat_deg(c[1]) + ", longitude " + lon_deg(c[3]) +
           " to " + lon_deg(c[2]);
}

// Yields -1 when there are no sub-grids or none is reachable, so that adding 1 gives the number of
// levels in every case.
int max_depth(const grid_report& r) {
    int d = -1;
    for (const subgrid_header& s : r.subgrids) d = std::max(d, s.depth);
    return d;
}

// Prints one sub-grid and then, indented one step further, those below it. The index i is used
// unchecked and counts from 0, while the printed position counts from 1.
void print_subgrid(const grid_report& r, int i, int indent) {
    const subgrid_header& s = r.subgrids[i];
    const std::string pad(static_cast<size_t>(indent) * 2, ' ');
    std::printf("%s%s  (parent %s, sub-grid %d of %zu, header at record %lld)\n", pad.c_str(),
                quote_text(s.sub_name).c_str(), quote_text(s.parent).c_str(), i + 1, r.subgrids.size(),
                static_cast<long long>(s.header_record));
    std::printf("%s    latitude   %s to %s   (S_LAT %s\", N_LAT %s\")\n", pad.c_str(),
                lat_deg(s.s_lat).c_str(), lat_deg(s.n_lat).c_str(), fmt("%.3f", s.s_lat).c_str(),
                fmt("%.3f", s.n_lat).c_str());
    std::printf("%s    longitude  %s to %s   (W_LONG %s\", E_LONG %s\")\n", pad.c_str(),
                lon_deg(s.w_long).c_str(), lon_deg(s.e_long).c_str(),
                fmt("%.3f", s.w_long).c_str(), fmt("%.3f", s.e_long).c_str());
    std::printf("%s    increments %s\" latitude x %s\" longitude\n", pad.c_str(),
                fmt("%.6g", s.lat_inc).c_str(), fmt("%.6g", s.long_inc).c_str());
    // Both values must be known before they are multiplied: two unknowns of -1 would otherwise
    // show as one node.
    if (s.rows >= 0 && s.cols >= 0)
        std::printf("%s    nodes      %lld rows x %lld columns = %lld (GS_COUNT %d)\n", pad.c_str(),
                    static_cast<long long>(s.rows), static_cast<long long>(s.cols),
                    static_cast<long long>(s.rows * s.cols), s.gs_count);
    else
        std::printf("%s    nodes      GS_COUNT %d (the bounds imply no node count)\n", pad.c_str(),
                    s.gs_count);
    // Going down only to a child exactly one level deeper makes depth rise with each call, so the
    // recursion ends even if the parent links form a loop. Below an unreached sub-grid, a child
    // that is also unreached has depth -1, not 0, and is left to the second loop in print_text.
    for (int c : s.children)
        if (r.subgrids[c].depth == s.depth + 1) print_subgrid(r, c, indent + 1);
}

void print_text(const grid_report& r) {
    const overview_header& o = r.overview;
    std::printf("File %s", r.path.c_str());
    if (r.file_size >= 0) std::printf(" (%lld bytes)", static_cast<long long>(r.file_size));
    std::printf("\n");
    // Without a complete overview the remaining fields may still hold their defaults, so only the
    // file line is printed.
    if (!r.overview_complete) return;
    std::printf("Overview header\n");
    std::printf("  NUM_OREC  %d\n  NUM_SREC  %d\n  NUM_FILE  %d\n", o.num_orec, o.num_srec,
                o.num_file);
    std::printf("  GS_TYPE   %s\n  VERSION   %s\n  SYSTEM_F  %s\n  SYSTEM_T  %s\n",
                text_or_blank(o.gs_type).c_str(), text_or_blank(o.version).c_str(),
                text_or_blank(o.system_f).c_str(), text_or_blank(o.system_t).c_str());
    std::printf("  MAJOR_F   %.3f\n  MINOR_F   %.3f\n  MAJOR_T   %.3f\n  MINOR_T   %.3f\n",
                o.major_f, o.minor_f, o.major_t, o.minor_t);
    double c[4];
    if (coverage(r, c)) std::printf("Coverage  %s\n", coverage_text(c).c_str());

    std::printf("Sub-grids (%zu), as the search nests them\n", r.subgrids.size());
    // Starts from the top-level sub-grids only, since print_subgrid brings in their descendants.
    for (size_t i = 0; i < r.subgrids.size(); ++i)
        if (r.subgrids[i].depth == 0) print_subgrid(r, static_cast<int>(i), 1);
    // Delays the heading until the first unreached sub-grid turns up, so a fully connected file
    // shows none.
    bool header = false;
    for (size_t i = 0; i < r.subgrids.size(); ++i) {
        if (r.subgrids[i].depth >= 0) continue;
        if (!header) std::printf("Sub-grids the search never reaches\n");
        header = true;
        print_subgrid(r, static_cast<int>(i), 1);
    }

    if (r.step == load_step::loaded)
        std::printf("Module    dyn_nad_init loads this file as NTV2_0.GSB.\n");
    else
        std::printf("Module    dyn_nad_init refuses this file as NTV2_0.GSB: %s\n",
                    r.failure.c_str());
    if (r.warnings.empty()) {
        std::printf("Warnings  none\n");
    } else {
        std::printf("Warnings (%zu)\n", r.warnings.size());
        for (const grid_warning& w : r.warnings)
            std::printf("  - %s\n", w.message.c_str());
    }
}

void print_json(const grid_report& r) {
    using json = nlohmann::ordered_json;
    // The ordered variant keeps keys in the order they are inserted, so the order of the
    // statements here is the order of the output.
    json j;
    j["file"] = r.path;
    // A default-constructed json value is null, which stands for unknown here and further down, in
    // place of the -1 used inside the report.
    j["size"] = r.file_size >= 0 ? json(r.file_size) : json();
    if (r.overview_complete) {
        const overview_header& o = r.overview;
        j["overview"] = {{"NUM_OREC", o.num_orec}, {"NUM_SREC", o.num_srec},
                         {"NUM_FILE", o.num_file}, {"GS_TYPE", o.gs_type},
                         {"VERSION", o.version},   {"SYSTEM_F", o.system_f},
                         {"SYSTEM_T", o.system_t}, {"MAJOR_F", o.major_f},
                         {"MINOR_F", o.minor_f},   {"MAJOR_T", o.major_t},
                         {"MINOR_T", o.minor_t}};
    }
    // Negating the longitudes turns west-positive into east-positive degrees: a W_LONG of 270000
    // becomes a west of -75. The key is left out altogether when there is no top-level sub-grid.
    double c[4];
    if (coverage(r, c))
        j["coverage_deg"] = {{"south", c[0] / 3600}, {"north", c[1] / 3600},
                             {"west", -c[3] / 3600}, {"east", -c[2] / 3600}};
    // Made an array explicitly so that a file without sub-grids gives [] and not null; the
    // children and warnings lists do the same.
    json subs = json::array();
    for (size_t i = 0; i < r.subgrids.size(); ++i) {
        const subgrid_header& s = r.subgrids[i];
        json children = json::array();
        for (int k : s.children) children.push_back(k);
        // The library turns a brace list into an object only if each item is a pair that starts
        // with a string, so a new entry must keep that shape.
        subs.push_back({
            {"index", i},
            {"SUB_NAME", s.sub_name},
            {"PARENT", s.parent},
            {"CREATED", s.created},
            {"UPDATED", s.updated},
            {"S_LAT", s.s_lat},
            {"N_LAT", s.n_lat},
            {"E_LONG", s.e_long},
            {"W_LONG", s.w_long},
            {"LAT_INC", s.lat_inc},
            {"LONG_INC", s.long_inc},
            {"GS_COUNT", s.gs_count},
            // Degrees with longitude positive east, as hosts use them.
            {"bounds_deg",
             {{"south", s.s_lat / 3600}, {"north", s.n_lat / 3600},
              {"west", -s.w_long / 3600}, {"east", -s.e_long / 3600}}},
            {"rows", s.rows >= 0 ? json(s.rows) : json()},
            {"columns", s.cols >= 0 ? json(s.cols) : json()},
            {"nodes_implied", s.rows >= 0 && s.cols >= 0 ? json(s.rows * s.cols) : json()},
            {"header_record", s.header_record},
            {"first_node", s.first_node},
            {"depth", s.depth >= 0 ? json(s.depth) : json()},
            {"parent_index", s.parent_index >= 0 ? json(s.parent_index) : json()},
            {"children", children},
        });
    }
    j["subgrids"] = subs;
    j["module"] = {{"loads", r.step == load_step::loaded},
                   {"reason", r.step == load_step::loaded ? json() : json(r.failure)}};
    json warnings = json::array();
    for (const grid_warning& w : r.warnings)
        warnings.push_back({{"code", w.code},
                            {"subgrid", w.subgrid >= 0 ? json(w.subgrid) : json()},
                            {"message", w.message}});
    j["warnings"] = warnings;
    // Names come straight from the file and may not be valid UTF-8. The default error handler
    // would throw on such bytes; this one puts the replacement character in their place.
    std::printf("%s\n", j.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

void say(const std::string& sentence) { std::printf("%s\n", sentence.c_str()); }

// File names are compared exactly: a grid saved as "ntv2_0.gsb" is not found.
void hint_other_case(const std::string& dir) {
    // The hint is optional, so a directory that cannot be opened is passed over in silence.
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        // Accepts a name that differs from the expected one in letter case alone; the second test
        // excludes the exact name.
        if (::strcasecmp(e->d_name, "NTV2_0.GSB") == 0 && std::strcmp(e->d_name, "NTV2_0.GSB") != 0) {
            say("The directory holds " + quote_text(e->d_name) +
                ", but the module looks for the name exactly as \"NTV2_0.GSB\", in upper case.");
            break;
        }
    }
    ::closedir(d);
}

}  // namespace

int run_info(const std::string& path, bool json) {
    const grid_report r = read_grid_report(path, "NAD27", "NAD83");
    // Nothing could be read in these cases, so the error replaces the report and standard output
    // stays empty, also with JSON.
    if (r.step == load_step::not_found || r.step == load_step::not_openable ||
        r.step == load_step::not_readable) {
        report_error(r.failure);
        return 1;
    }
    json ? print_json(r) : print_text(r);
    // The report is printed first even for a malformed file, to show what could be read. A datum
    // mismatch does not count as malformed and still ends with 0.
    if (malformed(r.step)) {
        // Writes out the buffered report before the error is reported, so the two keep their
        // order.
        std::fflush(stdout);
        report_error(path + " is not a well-formed NTv2 file: " + r.failure);
        return 1;
    }
    return 0;
}

int run_check(const grid_choice& choice) {
    std::string dir;
    // Tests the flag and not the text, so an empty directory given on purpose is still used
    // instead of the environment.
    if (choice.grid_dir_given) {
        dir = choice.grid_dir;
        say("Checking as if ZERNDATUM were set to " + quote_text(dir) + " (--grid-dir).");
    } else {
        const char* z = std::getenv("ZERNDATUM");
        // Unset and empty differ: unset ends the check here, while empty goes on and leads to the
        // path /NTV2_0.GSB.
        if (z == nullptr) {
            say("ZERNDATUM is not set, so dyn_nad_init will return 0 (failure) without opening "
                "any file; set it to the directory that holds NTV2_0.GSB.");
            return 1;
        }
        dir = z;
        say(dir.empty() ? std::string("ZERNDATUM is set but empty.")
                        : "ZERNDATUM is set to " + quote_text(dir) + ".");
    }
    // Joined without tidying, to show the path as the module forms it: /grids/ gives
    // /grids//NTV2_0.GSB.
    const std::string path = dir + "/NTV2_0.GSB";
    std::string open_sentence = "dyn_nad_init will open " + quote_text(path) +
                                ", the value exactly as set followed by \"/NTV2_0.GSB\"";
    if (dir.empty())
        open_sentence += ", which is at the root of the file system";
    else if (dir.back() == '/')
        open_sentence += ", with the value's own trailing separator doubled";
    say(open_sentence + ".");

    const grid_report r = read_grid_report(path, "NAD27", "NAD83");
    // The report supplies the explanation, but this real load decides the exit status. Only
    // whether a grid came back matters, so it is released at once.
    ntv2_grid* grid = ntv2_load(path.c_str(), "NAD27", "NAD83");
    const bool loads = grid != nullptr;
    ntv2_free(grid);

    if (r.step != load_step::loaded) {
        say(r.failure);
        if (r.step == load_step::not_found) {
            if (dir.empty()) {
                // the root is always there
            } else {
                // Reads the directory as if it were a grid file, merely to learn whether the path
                // exists: any outcome other than not_found means that it does, and then its
                // entries are searched for a differently cased name.
                const grid_report d = read_grid_report(dir, nullptr, nullptr);
                if (d.step == load_step::not_found)
                    say("The directory " + quote_text(dir) + " does not exist either.");
                else
                    hint_other_case(dir);
            }
        }
        if (r.step == load_step::system_f || r.step == load_step::system_t)
            say("The module shifts only from \"NAD27\" to \"NAD83\"; a file for another pair, or "
                "for this pair the other way round, is refused.");
    } else {
        const size_t n = r.subgrids.size();
        // A NUM_FILE of zero is not negative, so such a file can load with nothing in it.
        if (n == 0) {
            say("The header loads but holds no sub-grid, so every point will be left unchanged.");
        } else {
            int top = 0;
            for (const subgrid_header& s : r.subgrids) top += s.depth == 0;
            double c[4];
            std::string cover = coverage(r, c) ? ", covering " + coverage_text(c) : "";
            // Depth counts from 0, so a deepest level of 0 reads as "1 level" and of 1 as "2
            // levels".
            say("The header loads: " + std::to_string(n) + " sub-grid" + (n == 1 ? "" : "s") +
                " (" + std::to_string(top) + " at the top level, " +
                std::to_string(max_depth(r) + 1) + " level" + (max_depth(r) == 0 ? "" : "s") +
                " of nesting)" + cover + ".");
        }
        // Warnings are only counted here and leave the exit status alone.
        if (!r.warnings.empty())
            say("There " + std::string(r.warnings.size() == 1 ? "is " : "are ") +
                std::to_string(r.warnings.size()) + " warning" +
                (r.warnings.size() == 1 ? "" : "s") +
                " about how the module will use it; run: quelmarn info " + path);
    }
    // The report and the loader judge the file separately, so a disagreement is stated openly and
    // not hidden behind either answer.
    if (loads != (r.step == load_step::loaded))
        say(std::string("The engine's loader ") + (loads ? "accepts" : "refuses") +
            " the file, against what this check read in it; the exit status follows the loader.");
    say(loads ? "So dyn_nad_init will return 1 (success) and keep the file open until the last "
                "dyn_nad_close."
              : "So dyn_nad_init will return 0 (failure), and every point will be left unchanged.");
    return loads ? 0 : 1;
}

}  // namespace tool
