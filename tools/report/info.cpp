// `quelmarn info` and `quelmarn check`: what a grid file holds, and what
// dyn_nad_init will do on this machine.
#include "tools/cli/commands.h"

#include "ntv2/ntv2.h"
#include "platform/platform.h"
#include "plugin/module_rules.h"
#include "tools/report/grid_report.h"
#include "tools/system/system.h"
#include "tools/system/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tool {

namespace {

// A file whose headers cannot be read through. A file for another datum pair
// is well-formed: the module refuses it all the same.
bool malformed(load_step s) {
    // These three steps are reached with the headers read to the end, so a datum mismatch counts
    // as well-formed. Everything else falls to the default, including a load_step value added
    // later: list it here if such a file still has readable headers.
    switch (s) {
    case load_step::loaded:
    case load_step::system_f:
    case load_step::system_t: return false;
    default: return true;
    }
}

// Latitude in degrees with its hemisphere: 45.500000°N.
std::string lat_deg(double arc_seconds) {
    // The letter carries the sign, so the number is printed without it: 163800 gives 45.500000°N
    // and -163800 gives 45.500000°S. Zero counts as north.
    return number_text("%.6f", std::fabs(lat_to_host(arc_seconds))) + "\u00b0" +
           (arc_seconds < 0 ? "S" : "N");
}

// Longitude (arc-seconds positive west) in degrees with its hemisphere.
std::string lon_deg(double arc_seconds_west) {
    // The letter is chosen from the file's own sign, where west is positive: 270000 prints as
    // 75.000000°W and -36000 as 10.000000°E. Taking the absolute value makes the sign that
    // lon_to_host returns irrelevant here.
    return number_text("%.6f", std::fabs(lon_to_host(arc_seconds_west))) + "\u00b0" +
           (arc_seconds_west < 0 ? "E" : "W");
}

std::string text_or_blank(const std::string& s) { return s.empty() ? "(blank)" : quote_text(s); }

std::string quoted(const char* s) { return quote_text(s); }

// Bounds of the top-level sub-grids together, arc-seconds (west positive).
struct coverage_box {
    // With west positive, the eastern edge is the smaller number, so east <= west in a
    // well-ordered box.
    double south = 0, north = 0, east = 0, west = 0;
};

// False when no sub-grid is at the top level.
bool coverage(const grid_report& r, coverage_box& c) {
    // The first top-level sub-grid seeds the box. Starting from the zeros of coverage_box instead
    // would stretch the result to latitude 0 and longitude 0. When the result is false, c is left
    // as the caller passed it.
    bool any = false;
    for (const subgrid_header& s : r.subgrids) {
        if (s.depth != 0) continue;
        if (!any) {
            c = {s.s_lat, s.n_lat, s.e_long, s.w_long};
            any = true;
            continue;
        }
        // East takes the minimum and west the maximum because longitudes grow westward. Sub-grids
        // spanning 270000 to 280800 and 277200 to 288000 join to 270000 to 288000, that is 75°W to
        // 80°W. The box also takes in gaps between sub-grids, so a point inside it need not lie in
        // one of them.
        c.south = std::min(c.south, s.s_lat), c.north = std::max(c.north, s.n_lat);
        c.east = std::min(c.east, s.e_long), c.west = std::max(c.west, s.w_long);
    }
    return any;
}

std::string coverage_text(const coverage_box& c) {
    return "latitude " + lat_deg(c.south) + " to " + lat_deg(c.north) + ", longitude " +
           lon_deg(c.west) + " to " + lon_deg(c.east);
}

int max_depth(const grid_report& r) {
    // Unreachable sub-grids have depth -1 and so cannot raise the result. It stays -1 when there
    // are no sub-grids or none is reachable, which describe_loaded turns into 0 levels by adding
    // one.
    int d = -1;
    for (const subgrid_header& s : r.subgrids) d = std::max(d, s.depth);
    return d;
}

// ---- info, as text ----------------------------------------------------------

void print_subgrid(const grid_report& r, int i, int indent) {
    const subgrid_header& s = r.subgrids[i];
    const std::string pad(static_cast<size_t>(indent) * 2, ' ');
    // The position is shown counting from 1, while the "index" in the JSON output counts from 0:
    // sub-grid 3 here is index 2 there.
    std::printf("%s%s  (parent %s, sub-grid %d of %zu, header at record %lld)\n", pad.c_str(),
                quote_text(s.sub_name).c_str(), quote_text(s.parent).c_str(), i + 1,
                r.subgrids.size(), static_cast<long long>(s.header_record));
    std::printf("%s    latitude   %s to %s   (S_LAT %s\", N_LAT %s\")\n", pad.c_str(),
                lat_deg(s.s_lat).c_str(), lat_deg(s.n_lat).c_str(),
                number_text("%.3f", s.s_lat).c_str(), number_text("%.3f", s.n_lat).c_str());
    std::printf("%s    longitude  %s to %s   (W_LONG %s\", E_LONG %s\")\n", pad.c_str(),
                lon_deg(s.w_long).c_str(), lon_deg(s.e_long).c_str(),
                number_text("%.3f", s.w_long).c_str(), number_text("%.3f", s.e_long).c_str());
    std::printf("%s    increments %s\" latitude x %s\" longitude\n", pad.c_str(),
                number_text("%.6g", s.lat_inc).c_str(), number_text("%.6g", s.long_inc).c_str());
    // Either count can be -1 when the bounds do not imply it, so the product is shown only when
    // both are known. GS_COUNT is the file's own figure and is printed beside it for comparison.
    if (s.rows >= 0 && s.cols >= 0)
        std::printf("%s    nodes      %lld rows x %lld columns = %lld (GS_COUNT %d)\n", pad.c_str(),
                    static_cast<long long>(s.rows), static_cast<long long>(s.cols),
                    static_cast<long long>(s.rows * s.cols), s.gs_count);
    else
        std::printf("%s    nodes      GS_COUNT %d (the bounds imply no node count)\n", pad.c_str(),
                    s.gs_count);
    // Going down only to a child exactly one level deeper makes the recursion end, even if headers
    // name each other as parents, because the depth rises by one at each call. Below an
    // unreachable sub-grid (-1) this test wants depth 0, so unreachable children are not printed
    // here; print_tree lists them itself.
    for (int c : s.children)
        if (r.subgrids[c].depth == s.depth + 1) print_subgrid(r, c, indent + 1);
}

// NUM_FILE is printed as stored, so it can differ from the count in print_tree, which is the
// number of headers that were read.
void print_overview(const overview_header& o) {
    std::printf("Overview header\n");
    std::printf("  NUM_OREC  %d\n  NUM_SREC  %d\n  NUM_FILE  %d\n", o.num_orec, o.num_srec,
                o.num_file);
    std::printf("  GS_TYPE   %s\n  VERSION   %s\n  SYSTEM_F  %s\n  SYSTEM_T  %s\n",
                text_or_blank(o.gs_type).c_str(), text_or_blank(o.version).c_str(),
                text_or_blank(o.system_f).c_str(), text_or_blank(o.system_t).c_str());
    std::printf("  MAJOR_F   %.3f\n  MINOR_F   %.3f\n  MAJOR_T   %.3f\n  MINOR_T   %.3f\n",
                o.major_f, o.minor_f, o.major_t, o.minor_t);
}

// The tree as the search nests it, then the sub-grids it never reaches.
void print_tree(const grid_report& r) {
    std::printf("Sub-grids (%zu), as the search nests them\n", r.subgrids.size());
    // Starting from the top level is enough: print_subgrid prints the deeper sub-grids under their
    // parents. Printing deeper ones here as well would show them twice.
    for (size_t i = 0; i < r.subgrids.size(); ++i)
        if (r.subgrids[i].depth == 0) print_subgrid(r, static_cast<int>(i), 1);
    // The heading waits for the first unreachable sub-grid, so a file whose sub-grids are all
    // reached shows no empty section.
    bool header = false;
    for (size_t i = 0; i < r.subgrids.size(); ++i) {
        if (r.subgrids[i].depth >= 0) continue;
        if (!header) std::printf("Sub-grids the search never reaches\n");
        header = true;
        print_subgrid(r, static_cast<int>(i), 1);
    }
}

// The verdict is about the contents as if the file bore the name GRID_FILE_NAME, whatever it is
// called now. Warnings are listed for a refused file too, since they follow from the headers that
// were read.
void print_verdict(const grid_report& r) {
    if (r.loads())
        std::printf("Module    dyn_nad_init loads this file as %s.\n", GRID_FILE_NAME);
    else
        std::printf("Module    dyn_nad_init refuses this file as %s: %s\n", GRID_FILE_NAME,
                    r.failure.c_str());
    if (r.warnings.empty()) {
        std::printf("Warnings  none\n");
        return;
    }
    std::printf("Warnings (%zu)\n", r.warnings.size());
    for (const grid_warning& w : r.warnings) std::printf("  - %s\n", w.message.c_str());
}

void print_text(const grid_report& r) {
    std::printf("File %s", shown_path(r.path).c_str());
    if (r.file_size >= 0) std::printf(" (%lld bytes)", static_cast<long long>(r.file_size));
    std::printf("\n");
    // Without a complete overview there are no header values to show, and the zeros in the struct
    // would look like real ones. run_info still reports the failure after this.
    if (!r.overview_complete) return;
    print_overview(r.overview);
    coverage_box c;
    if (coverage(r, c)) std::printf("Coverage  %s\n", coverage_text(c).c_str());
    print_tree(r);
    print_verdict(r);
}

// ---- info, as JSON ----------------------------------------------------------

using ordered_json = nlohmann::ordered_json;

// A default-constructed ordered_json is null, so sentinels such as -1 reach the reader as null and
// not as a number. The value argument is evaluated even when known is false, so computing it must
// be harmless.
template <class T>
ordered_json or_null(bool known, T value) {
    return known ? ordered_json(value) : ordered_json();
}

// Degrees with longitude positive east, as hosts use them.
ordered_json degrees_json(double s_lat, double n_lat, double e_long, double w_long) {
    // The signs follow the host's convention and not the file's: a W_LONG of 270000 arc-seconds
    // becomes a "west" of -75. Here west is therefore the smaller number, the reverse of
    // coverage_box.
    return {{"south", lat_to_host(s_lat)},
            {"north", lat_to_host(n_lat)},
            {"west", lon_to_host(w_long)},
            {"east", lon_to_host(e_long)}};
}

// The index counts from 0 and is the same numbering that parent_index, children and a warning's
// "subgrid" use, so a reader can join them. The header values stay in arc-seconds, with degrees
// only under "bounds_deg".
ordered_json subgrid_json(const subgrid_header& s, size_t index) {
    // Both factors must be known. The product below is formed in either case, and with both at -1
    // it would come to a plausible 1 node if this flag did not turn it into null.
    const bool counted = s.rows >= 0 && s.cols >= 0;
    return {
        {"index", index},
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
        {"bounds_deg", degrees_json(s.s_lat, s.n_lat, s.e_long, s.w_long)},
        {"rows", or_null(s.rows >= 0, s.rows)},
        {"columns", or_null(s.cols >= 0, s.cols)},
        {"nodes_implied", or_null(counted, s.rows * s.cols)},
        {"header_record", s.header_record},
        {"first_node", s.first_node},
        {"depth", or_null(s.depth >= 0, s.depth)},
        {"parent_index", or_null(s.parent_index >= 0, s.parent_index)},
        {"children", s.children},
    };
}

// The document as dump(2) writes it, written member by member: the
// sub-grids and the warnings, a million of them in a large file, are never
// held as JSON all at once.
class json_writer {
  public:
    // Call this once, after the last member. The opening brace is written by begin() with the
    // first member, so at least one member has to come before it.
    void end() { write("\n}\n"); }

    void member(const char* key, const ordered_json& value) {
        begin(key);
        write(text_of(value, 2));
    }

    // An array of `count` elements, element(i) giving each.
    template <class F>
    void array(const char* key, size_t count, F element) {
        begin(key);
        // dump(2) writes an empty array as [] on one line, and this keeps to the same form.
        if (count == 0) return write("[]");
        write("[\n");
        for (size_t i = 0; i < count; ++i) {
            // The separator goes before an element and not after it, so no comma trails the last
            // one and the loop needs no look ahead.
            write(i == 0 ? "    " : ",\n    ");
            // An element is built, written and dropped before the next one is made, which is what
            // keeps memory use flat for long arrays. The indent of 4 is the depth of an array
            // element inside a top-level member.
            write(text_of(element(i), 4));
        }
        write("\n  ]");
    }

  private:
    // The value's text, its lines after the first indented by `indent`.
    static std::string text_of(const ordered_json& value, size_t indent) {
        // Header texts and paths are raw bytes and need not be UTF-8. With the library's default
        // strict handler, dump would throw on such a byte in the middle of the output; replace
        // puts U+FFFD in its place.
        const std::string text = value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
        const std::string line_start = "\n" + std::string(indent, ' ');
        std::string out;
        // JSON escapes a line break inside a string as \n in two characters, so a real newline in
        // the dump is layout only. Indenting after it cannot change a value.
        for (char c : text) {
            if (c == '\n')
                out += line_start;
            else
                out += c;
        }
        return out;
    }
    void begin(const char* key) {
        // The first call opens the object and later calls write the comma that ends the previous
        // member, so members can be left out by the caller without further care.
        write(first_ ? "{\n  " : ",\n  ");
        first_ = false;
        write(ordered_json(key).dump() + ": ");
    }
    // The text is written by length and not as a printf format, so a percent sign in a name or
    // path comes out unchanged.
    static void write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

    bool first_ = true;
};

void print_json(const grid_report& r) {
    json_writer j;
    j.member("file", r.path);
    j.member("size", or_null(r.file_size >= 0, r.file_size));
    // "overview" is left out when it could not be read in full, and "coverage_deg" when no
    // sub-grid is at the top level. The other members are written in every case, so a reader of
    // the JSON has to test for these two.
    if (r.overview_complete) {
        const overview_header& o = r.overview;
        j.member("overview", {{"NUM_OREC", o.num_orec},
                              {"NUM_SREC", o.num_srec},
                              {"NUM_FILE", o.num_file},
                              {"GS_TYPE", o.gs_type},
                              {"VERSION", o.version},
                              {"SYSTEM_F", o.system_f},
                              {"SYSTEM_T", o.system_t},
                              {"MAJOR_F", o.major_f},
                              {"MINOR_F", o.minor_f},
                              {"MAJOR_T", o.major_t},
                              {"MINOR_T", o.minor_t}});
    }
    coverage_box c;
    if (coverage(r, c)) j.member("coverage_deg", degrees_json(c.south, c.north, c.east, c.west));
    j.array("subgrids", r.subgrids.size(),
            [&](size_t i) { return subgrid_json(r.subgrids[i], i); });
    j.member("module", {{"loads", r.loads()}, {"reason", or_null(!r.loads(), r.failure)}});
    // The lambda needs its return type spelled out, because a braced list gives the compiler
    // nothing to deduce it from.
    j.array("warnings", r.warnings.size(), [&](size_t i) -> ordered_json {
        const grid_warning& w = r.warnings[i];
        return {{"code", w.code},
                {"subgrid", or_null(w.subgrid >= 0, w.subgrid)},
                {"message", w.message}};
    });
    j.end();
}

// ---- check ------------------------------------------------------------------

// Where check's sentences go: standard output, or, while refusal_explained
// gathers them, its list.
std::vector<std::string>* gathered_sentences = nullptr;

// The explain_ functions speak through here, which lets them serve both run_check and
// refusal_explained. A direct printf in one of them would miss the gathered list and land on
// standard output.
void say(const std::string& sentence) {
    if (gathered_sentences)
        gathered_sentences->push_back(sentence);
    else
        std::printf("%s\n", sentence.c_str());
}

// The directory the module would take, and what sets it: the environment
// variable, or --grid-dir in its place.
struct checked_setting {
    std::string dir;
    std::string name;  // "ZERNDATUM", or "--grid-dir"
    std::string path;  // the file the module opens
};

// The directory to check, said as found. False when the variable is not set:
// the module then opens nothing.
bool directory_to_check(const grid_choice& choice, checked_setting& s) {
    // --grid-dir takes precedence, and the environment is then not read at all. In both cases the
    // value is kept exactly as given, without trimming, because the module uses it that way.
    const std::string variable = GRID_DIR_VARIABLE;
    if (choice.grid_dir_given) {
        s.dir = choice.grid_dir;
        s.name = "--grid-dir";
        say("Checking as if " + variable + " were set to " + quote_path(s.dir) + " (--grid-dir).");
        return true;
    }
    // Read as the module reads it (on Windows the process's environment
    // block, with GetEnvironmentVariableA).
    const malloc_ptr<char> value(platform_getenv(GRID_DIR_VARIABLE));
    // Null means not set, which ends the check. An empty value is different: it goes on, and the
    // path is then the suffix alone.
    if (!value) {
        say(variable +
            " is not set, so dyn_nad_init will return 0 (failure) without opening "
            "any file; set it to the directory that holds " +
            GRID_FILE_NAME + ".");
        return false;
    }
    s.dir = value.get();
    s.name = variable;
    say(s.dir.empty() ? variable + " is set but empty."
                      : variable + " is set to " + quote_path(s.dir) + ".");
    return true;
}

void say_path(const checked_setting& s) {
    // How the system reads the path: the root, doubled separators, drives.
    say("dyn_nad_init will open " + quote_path(s.path) + ", the value exactly as set followed by " +
        quoted(GRID_PATH_SUFFIX) + sys::path_remark(s.dir) + ".");
    // A value in quotes is no path: hint_value says so.
    if (s.dir.empty() || sys::is_absolute_path(s.dir) || s.dir.find('"') != std::string::npos)
        return;
    // The path is resolved from this process's working directory, only as an illustration. An
    // empty result means it could not be resolved, and the remark is then left out of the warning.
    const std::string there = sys::absolute_path(s.path);
    say("Warning: " + s.name +
        " is a relative path: the host resolves it against its own "
        "working directory when dyn_nad_init runs, which need not be this one" +
        (there.empty() ? std::string()
                       : " (checked from here, it leads to " + quote_path(there) + ")") +
        "; set an absolute path.");
}

bool ends_with(const std::string& s, const std::string& end) {
    // The length test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the ending. For "a.gsb" and ".gsb" the comparison starts at 5 - 4 = 1.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whether the module would load `name` in `dir` were it named as it wants.
void say_verdict_as_grid(const std::string& dir, const std::string& name) {
    // The file is read where it is, under its present name, but with the module's datums. The user
    // thus learns before renaming or linking it whether that would help.
    const grid_report r = read_grid_report(dir + "/" + name, SOURCE_DATUM, TARGET_DATUM);
    if (r.loads())
        say("Under the name " + quote_text(GRID_FILE_NAME) + " the module would load " +
            quote_path(name) + ".");
    else
        say("Under the name " + quote_text(GRID_FILE_NAME) + " the module would still refuse " +
            quote_path(name) + ": " + r.failure);
}

// Grid files in the directory under another name or case: the module opens
// the name exactly as it wants it.
void hint_other_names(const std::string& dir) {
    // A name that differs only in case is taken as the grid meant and ends the search with a
    // rename command. Otherwise the other candidates are listed with a link command. No candidates
    // means no sentence.
    const std::string wanted = GRID_FILE_NAME;
    std::vector<std::string> names;
    for (const std::string& name : sys::directory_names(dir))
        if (name != wanted &&
            (lower_case(name) == lower_case(wanted) || ends_with(lower_case(name), ".gsb") ||
             // Another extension after the name, which a
             // file manager may hide: NTV2_0.GSB.txt.
             lower_case(name).rfind(lower_case(wanted) + ".", 0) == 0))
            names.push_back(name);
    if (names.empty()) return;
    // Sorting makes the output independent of the order in which the system lists the directory,
    // including which names fall within the limit below.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (lower_case(name) != lower_case(wanted)) continue;
        say("The directory holds " + quote_path(name) +
            ", but the module looks for the name exactly as " + quote_text(wanted) +
            ", in upper case: rename it (" +
            sys::rename_command(sys::join_path(dir, name), sys::join_path(dir, wanted)) + ").");
        say_verdict_as_grid(dir, name);
        return;
    }
    // The limit holds for the names listed and for the verdicts at the end, each of which reads a
    // grid file. With 7 candidates, 5 are named and judged, followed by "and 2 more".
    constexpr size_t MAX_NAMED = 5;
    std::string list;
    for (size_t i = 0; i < names.size() && i < MAX_NAMED; ++i)
        list += (i == 0 ? "" : ", ") + quote_path(names[i]);
    if (names.size() > MAX_NAMED)
        list += " and " + std::to_string(names.size() - MAX_NAMED) + " more";
    // With a single candidate the link command can be given ready to run. With several the right
    // one is for the user to pick, so the command holds the placeholder NAME.
    const bool one = names.size() == 1;
    say("The directory holds " + std::string(one ? "the grid file " : ".gsb files ") + list +
        " under " + (one ? "another name" : "other names") + ", but the module opens only " +
        quote_text(wanted) + ": rename " +
        (one ? std::string("it")
             : "the " + std::string(SOURCE_DATUM) + " to " + TARGET_DATUM + " grid") +
        ", or link it under that name (" +
        sys::link_command(one ? sys::shell_word(names[0]) : "NAME",
                          one ? sys::shell_word(sys::join_path(dir, names[0])) : "NAME",
                          sys::shell_word(sys::join_path(dir, wanted))) +
        ").");
    for (size_t i = 0; i < names.size() && i < MAX_NAMED; ++i) say_verdict_as_grid(dir, names[i]);
}

// The grid file is not there: the directory is missing, is the file itself,
// or holds the grid under another name.
void explain_not_found(const checked_setting& s) {
    // The root is always there.
    if (s.dir.empty()) return;
    // The kind of the value itself separates the three cases. Another kind, such as one that
    // cannot be examined, adds nothing to the failure already said.
    const sys::file_kind kind = sys::status_of(s.dir).kind;
    if (kind == sys::file_kind::missing) {
        say("The directory " + quote_path(s.dir) + " does not exist either.");
    } else if (kind == sys::file_kind::regular) {
        // For a value of /grids/NTV2_0.GSB the advice is to set /grids, and since the name already
        // matches GRID_FILE_NAME the part about renaming is dropped.
        const std::string name = sys::file_name_of(s.dir);
        const std::string parent = sys::directory_of(s.dir);
        say(s.name + " names the file " + quote_path(s.dir) +
            " itself, not the directory that holds it: set it to " + quote_path(parent) +
            (name == GRID_FILE_NAME ? std::string()
                                    : ", and give the file the name " + quote_text(GRID_FILE_NAME) +
                                          " there (it is " + quote_path(name) + ")") +
            ".");
        say_verdict_as_grid(parent, name);
    } else if (kind == sys::file_kind::directory) {
        hint_other_names(s.dir);
    }
}

// A file for other datums: which names it holds, which the module needs, and
// how to use the file all the same.
void explain_datums(const grid_report& r, const std::string& path) {
    const overview_header& o = r.overview;
    // Both names must be empty to count as blank. If just one is, the last branch below shows it
    // as (blank) beside the other name.
    const bool blank = o.system_f.empty() && o.system_t.empty();
    std::string found;
    if (blank)
        found =
            "The file's datum names are blank (SYSTEM_F and SYSTEM_T), so nothing in it says "
            "which datums it shifts between";
    else if (o.system_f == TARGET_DATUM && o.system_t == SOURCE_DATUM)
        found = "The file shifts from " + quoted(TARGET_DATUM) + " to " + quoted(SOURCE_DATUM) +
                ", the other way round";
    else
        found = "The file shifts from " + text_or_blank(o.system_f) + " (SYSTEM_F) to " +
                text_or_blank(o.system_t) + " (SYSTEM_T)";
    say(found + "; the module loads only a grid whose SYSTEM_F is " + quoted(SOURCE_DATUM) +
        " and SYSTEM_T " + quoted(TARGET_DATUM) + ", compared exactly.");
    say("quelmarn forward --grid=" + sys::shell_word(path) +
        " uses the file as it is, shifting from its SYSTEM_F to its SYSTEM_T (reverse goes "
        "back).");
    // The advice to write names into a copy is for blank names alone. A file that states other
    // datums holds shifts for those datums, and new names would not change its values.
    if (!blank) return;
    // The value of a text record is its second 8 bytes.
    const long long f = 5 * NTV2_RECORD_SIZE + 8, t = 6 * NTV2_RECORD_SIZE + 8;
    // With 16-byte records the values start at 5 x 16 + 8 = 88 and 6 x 16 + 8 = 104. COPY is a
    // placeholder for the user's copy, so the commands do not touch the original.
    const std::string write_f = sys::write_text_command("COPY", f, SOURCE_DATUM);
    const std::string write_t = sys::write_text_command("COPY", t, TARGET_DATUM);
    // An empty command means there is none to offer, and the byte ranges are given instead: 88 to
    // 95 and 104 to 111. Only the first command is tested, so both must be available or missing
    // together.
    const std::string how = write_f.empty()
                                ? " (bytes " + std::to_string(f) + " to " + std::to_string(f + 7) +
                                      " and " + std::to_string(t) + " to " + std::to_string(t + 7) +
                                      ", blank-padded to 8 characters)."
                                : ": " + write_f + "; " + write_t;
    say("If you know that the file shifts from " + std::string(SOURCE_DATUM) + " to " +
        TARGET_DATUM + ", write the names into records 5 and 6 of a copy of it" + how);
}

// A file that is no NTv2 grid: what the module wants instead.
void explain_format(const grid_report& r) {
    const std::string grid =
        std::string("an NTv2 grid (.gsb) such as Natural Resources Canada's ") + GRID_FILE_NAME +
        " for " + SOURCE_DATUM + " to " + TARGET_DATUM;
    // The reason has already been said by explain_refusal; this adds what is needed instead. Text
    // and unknown contents share the default, as nothing more specific can be said of them.
    switch (r.format) {
    case other_format::gtx:
        say("A GTX grid holds one value per node, such as the geoid heights of a vertical "
            "datum; the module needs the horizontal shifts of " +
            grid + ".");
        return;
    case other_format::tiff:
        say("The module reads the NTv2 binary file itself; a GeoTIFF conversion of a grid "
            "(such as PROJ's ca_nrc_ntv2_0.tif) will not do: it needs " +
            grid + ".");
        return;
    default:
        say("The module reads only NTv2 binary grids, which begin with the key \"NUM_OREC\": "
            "it needs " +
            grid + ".");
        return;
    }
}

// What in the value itself keeps the file from being found.
void hint_value(const std::string& dir) {
    if (dir.find('"') != std::string::npos)
        say("The value holds double quotes, which count as part of the directory's name; set "
            "the variable without them, even when the path holds blanks.");
    // Only the last character is looked at, since a blank inside a directory name is ordinary,
    // while one at the end is hard to see.
    if (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t'))
        say("The value ends in a blank, which counts as part of the directory's name.");
}

void explain_refusal(const grid_report& r, const checked_setting& s) {
    say(r.failure);
    // These are the steps where the spelling of the value may be the cause. For the others a file
    // was opened or at least found, so hints about quotes and blanks would mislead.
    if (r.step == load_step::not_found || r.step == load_step::not_openable) hint_value(s.dir);
    // Steps without a case here have nothing to add to the failure sentence.
    switch (r.step) {
    case load_step::not_found: explain_not_found(s); break;
    case load_step::system_f:
    case load_step::system_t: explain_datums(r, s.path); break;
    case load_step::not_ntv2: explain_format(r); break;
    default: break;
    }
}

void describe_loaded(const grid_report& r, const std::string& path) {
    const size_t n = r.subgrids.size();
    // Loading and converting are separate matters: a file without sub-grids is accepted, and
    // run_check still reports success after this sentence.
    if (n == 0) {
        say("The header loads but holds no sub-grid, so every point will be left unchanged.");
    } else {
        int top = 0;
        // The comparison adds 1 for a top-level sub-grid and 0 for another.
        for (const subgrid_header& s : r.subgrids) top += s.depth == 0;
        // Depth counts from 0, so a deepest value of 1 means 2 levels. If no sub-grid is
        // reachable, max_depth gives -1 and this comes to 0 levels, with no coverage in the
        // sentence.
        const int levels = max_depth(r) + 1;
        coverage_box c;
        const std::string cover = coverage(r, c) ? ", covering " + coverage_text(c) : "";
        say("The header loads: " + std::to_string(n) + " sub-grid" + (n == 1 ? "" : "s") + " (" +
            std::to_string(top) + " at the top level, " + std::to_string(levels) + " level" +
            (levels == 1 ? "" : "s") + " of nesting)" + cover + ".");
    }
    // The warnings are only counted here and left to info. The -- in the command keeps a path that
    // begins with a dash from being taken for an option.
    const size_t w = r.warnings.size();
    if (w > 0)
        say("There " + std::string(w == 1 ? "is " : "are ") + std::to_string(w) + " warning" +
            (w == 1 ? "" : "s") + " about how the module will use it; run: quelmarn info -- " +
            sys::shell_word(path));
}

}  // namespace

int run_info(const std::string& path, bool json) {
    const grid_report r = read_grid_report(path, SOURCE_DATUM, TARGET_DATUM);
    // Nothing has gone to standard output at this point, so a caller that asked for JSON gets
    // either a document or an error, not a mixture.
    if (r.unreadable()) {
        report_error(r.failure);
        return 1;
    }
    json ? print_json(r) : print_text(r);
    // A well-formed file for other datums ends with 0 although the module refuses it, because info
    // is about the file. run_check, in contrast, returns 1 for it.
    if (malformed(r.step)) {
        // Standard output is buffered, so without this the error could appear ahead of the report
        // when both go to the same place.
        std::fflush(stdout);
        report_error(path + " is not a well-formed NTv2 file: " + r.failure);
        return 1;
    }
    return 0;
}

// Call this for a file the module refuses: for one that loads, the failure text is empty and so is
// the sentence returned.
std::vector<std::string> refusal_explained(const std::string& dir, const std::string& setting) {
    checked_setting s{dir, setting, module_grid_path(dir)};
    const grid_report r = read_grid_report(s.path, SOURCE_DATUM, TARGET_DATUM);
    std::vector<std::string> sentences;
    // say() appends to this local list until the pointer is cleared, which has to happen before
    // the list is returned. The pointer is shared by the whole file, so calls must not overlap
    // across threads.
    gathered_sentences = &sentences;
    explain_refusal(r, s);
    gathered_sentences = nullptr;
    return sentences;
}

int run_check(const grid_choice& choice) {
    checked_setting s;
    // An unset variable is a failed check, because dyn_nad_init would fail as well.
    if (!directory_to_check(choice, s)) return 1;
    // The path has to be set before say_path, which prints it, and the same string is read below,
    // so the sentences and the verdict are about one file.
    s.path = module_grid_path(s.dir);
    say_path(s);

    // The report is the loader's own walk: its verdict is the module's.
    const grid_report r = read_grid_report(s.path, SOURCE_DATUM, TARGET_DATUM);
    if (r.loads())
        describe_loaded(r, s.path);
    else
        explain_refusal(r, s);
    // The last sentence and the exit code both follow r.loads(), so a script can rely on 0 meaning
    // that the module would load the grid. Warnings do not change it.
    say(r.loads() ? "So dyn_nad_init will return 1 (success) and keep the file open until the "
                    "last dyn_nad_close."
                  : "So dyn_nad_init will return 0 (failure), and every point will be left "
                    "unchanged.");
    return r.loads() ? 0 : 1;
}

}  // namespace tool
