// quelmarn: the command-line companion of the quelmarn datum-shift module.
//
//   quelmarn forward|reverse   shift files of points NAD27 -> NAD83 or back
//   quelmarn info FILE         what an NTv2 file holds, and its pitfalls
//   quelmarn check             what dyn_nad_init will do on this machine
//   quelmarn plot FILE         an SVG map of a grid
//   quelmarn demo [DIR]        write a demo grid and run the built module on it
#include "tools/cli/commands.h"
#include "tools/cli/manual.h"

#include "plugin/module_rules.h"
#include "tools/convert/projection.h"
#include "tools/system/system.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <utility>

#ifndef QUELMARN_VERSION
#error "QUELMARN_VERSION must come from the build"
#endif

namespace {

// "NAD27 to NAD83", and the like, for help texts.
std::string datums(const char* between) {
    // Each pair is built from the module's own datum names, so the help texts, and the manual made
    // from them, cannot name other datums than the module uses. The caller supplies the blanks:
    // datums(" to ") gives "NAD27 to NAD83".
    return std::string(SOURCE_DATUM) + between + TARGET_DATUM;
}

// Gives a command the two ways of naming its grid. Only the texts are stored here; whether
// --grid-dir was typed at all is not, so run() fills g.grid_dir_given after the parse. CLI11 keeps
// references into g, which must therefore outlive the parse.
void add_grid_options(CLI::App* cmd, tool::grid_choice& g) {
    auto* dir = cmd->add_option("--grid-dir", g.grid_dir,
                                std::string("Directory holding ") + GRID_FILE_NAME +
                                    ", loaded as the module loads it (" + datums(" to ") +
                                    "); default: $" + GRID_DIR_VARIABLE);
    auto* file = cmd->add_option("--grid", g.grid_file,
                                 "Any NTv2 file, shifting between the datums its header names");
    // open_grid() looks at grid_file first, so without this exclusion a --grid-dir typed beside
    // --grid would be dropped without a word.
    dir->excludes(file);
    file->excludes(dir);
}

// The delimiter named on the command line: one of ',', ';', '|', or tab
// (written as a tab, "tab" or "\t"). 0 for anything else.
char delimiter_of(const std::string& text) {
    // The result 0 is what the --delimiter check below refuses, so when run() calls this again
    // after the parse it gets a real character.
    if (text == "," || text == ";" || text == "|") return text[0];
    if (text == "\t" || text == "tab" || text == "\\t") return '\t';
    return 0;
}

// Builds forward and reverse alike; they differ in name, help, direction and in the variables they
// fill. CLI11 and the two header callbacks keep references to o and delimiter, so both must still
// exist, at the same address, when the parse runs. The new subcommand is handed back through cmd,
// for run() to ask whether it was chosen.
void add_convert(CLI::App& app, const char* name, const std::string& help, shift_direction d,
                 tool::convert_options& o, std::string& delimiter, CLI::App*& cmd) {
    cmd = app.add_subcommand(name, help);
    // Fixed while the command is being built: no option changes it.
    o.direction = d;
    add_grid_options(cmd, o.grid);
    cmd->add_flag("--csv", o.text.csv,
                  "Delimited columns (',' unless --delimiter says otherwise); quoted fields may "
                  "hold the delimiter");
    // Kept as text beside o because "tab" is no single character; run() turns it into
    // o.text.delimiter and sets csv.
    cmd->add_option("--delimiter", delimiter,
                    "Column delimiter, implying --csv: ',', ';', '|' or tab (\"tab\"); with "
                    "';', '|' or tab a decimal comma is read and kept")
        ->type_name("C")
        ->check([](const std::string& v) {
            // A CLI11 check accepts a value by returning an empty string; any other text is the
            // error shown. So "tab" passes and "x" is refused as bad usage before a file is
            // opened.
            return delimiter_of(v) ? std::string() : "use ',', ';', '|' or tab";
        });
    // Callbacks rather than a bool, as there are three cases: present, absent, and neither flag
    // given, when o.text.header keeps the value it came with.
    auto* header = cmd->add_flag_callback(
        "--header", [&o] { o.text.header = tool::header_rule::present; },
        "The first line (after comments) is a header, kept");
    auto* no_header = cmd->add_flag_callback(
        "--no-header", [&o] { o.text.header = tool::header_rule::absent; },
        "The first line is data (by default, with --csv, it is a header when none of its "
        "fields is a number or an angle; W83 or N27 count as names)");
    // Both flags write the same field; together, one would silently undo the other.
    header->excludes(no_header);
    no_header->excludes(header);
    // capture_default_str() takes the text that lon_col holds at this moment, for the help and the
    // manual's "Default:". The value alone does not tell a typed column from the default, so run()
    // counts the uses of the option as well.
    cmd->add_option("--lon-col", o.text.lon_col,
                    "Longitude (or easting) column: number from 1, or header name (name:1990 "
                    "for a name of digits); without either, a CSV header's lon/lat, x/y or "
                    "easting/northing columns")
        ->capture_default_str();
    cmd->add_option("--lat-col", o.text.lat_col,
                    "Latitude (or northing) column: number from 1, or header name (name:1990)")
        ->capture_default_str();
    // No default is captured, because it depends on the form of the output; the help text states
    // the three cases. The range is enforced at the parse and also appears in the manual, which
    // takes it from the option's type name.
    cmd->add_option("-d,--decimals", o.text.decimals,
                    "Decimals written: of the degrees (default 9), of the seconds with --dms "
                    "(default 5), of the units of a projected --to CRS (default 4)")
        ->check(CLI::Range(0, 17));
    cmd->add_flag("--dms", o.text.dms,
                  "Write degrees, minutes and seconds as cs2cs -W does: 75d41'49.12345\"W");
    cmd->add_flag("--keep-unconverted", o.text.keep_unconverted,
                  "Write a point outside the grid as the module leaves it instead of \"*\" "
                  "\"*\": its input unchanged, or with --from/--to unshifted in the output's CRS");
    cmd->add_flag("--wrap-longitude", o.text.wrap_longitude,
                  "Convert a longitude beyond -180..180 (284.3) as its equivalent in -180..180 "
                  "(-75.7), written so; without it such a point is written as \"*\" \"*\"");
    cmd->add_flag("--strict", o.text.strict,
                  "Stop at the first line that cannot be read (exit status 3)");
    cmd->add_option("-o,--output", o.output,
                    "Write to FILE, which is replaced only when the run completes (a temporary "
                    "file beside it until then)")
        ->type_name("FILE");
    cmd->add_flag("--force", o.force,
                  "With -o, replace FILE even when it is write-protected (refused without "
                  "it, as the shell's > refuses)");
    // Without PROJ these options do not exist, so CLI11 fails on them as unknown; run() then looks
    // for them in argv to give the real reason.
    if (tool::projections_available()) {
        cmd->add_option("--from", o.from_crs,
                        "Input in this CRS (EPSG:26718, a PROJ string, WKT ...), inverted by "
                        "PROJ to degrees on its own datum")
            ->type_name("CRS");
        cmd->add_option("--to", o.to_crs,
                        "Output in this CRS, projected by PROJ from degrees on its own datum")
            ->type_name("CRS");
        cmd->add_flag("--allow-datum", o.allow_datum,
                      "Take a --from/--to CRS on another datum than the grid's side (WGS 84 "
                      "for NAD83) as if it were on it");
    }
    cmd->add_option("FILE", o.files, "Input files; none or \"-\": standard input");
    // Each line of the footer becomes a paragraph of the manual, so a newline belongs only at the
    // end of a paragraph. The note on PROJ is a second one.
    cmd->footer(
        std::string(
            "Points are longitude (degrees, positive east) and latitude (degrees, positive "
            "north), as decimal numbers or in degrees, minutes and seconds (75d41'50\"W, "
            "45°25'17.4\"N, 75.5W, -75:41:50). Every input line (ended by LF, CRLF or CR) "
            "gives one output line: lines that are empty or begin with '#', and all other "
            "columns, pass through unchanged; a point that is not converted is written with "
            "both coordinates as \"*\"; a line that cannot be read has its coordinates "
            "written as \"*\", or is written as \"# unreadable: LINE\" (too few columns, two "
            "words for coordinates, a line over 16 MiB). One summary goes to stderr. Exit "
            "status: 0 every line read, 3 some lines unreadable or with invalid coordinates "
            "(nan, a latitude beyond 90), 1 a fatal error (no grid, an "
            "input that cannot be opened or read, a failed write; -o FILE is then left as it "
            "was), 2 bad usage (a column name the header lacks included).\n") +
        (tool::projections_available()
             ? ""
             : "This build has no PROJ: --from and --to (projected coordinates) are not "
               "available.\n"));
}

// The end of every command: what it wrote to standard output must have
// reached it, through the final flush and close. A write lost there is a
// fatal error, said with its reason.
int ended(int status) {
    // Takes the status of the finished command and passes it on only if the close succeeds: a run
    // that would have ended with 0 or 3 ends as fatal when its output was lost. errno is read
    // straight after the failed close, before another call can change it.
    if (tool::sys::close_standard_output()) return status;
    tool::report_error("cannot write the output: " + tool::sys::error_text(errno));
    return tool::EXIT_FATAL;
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard stream is held by the
    // null device the wrong way round, so that the tool's own files never take
    // descriptors 0 to 2 and a read of stdin or a write of stdout fails.
    if (!tool::sys::prepare_standard_streams()) return tool::EXIT_FATAL;
    // run() has returned before ended() closes standard output, so nothing may be printed there
    // after this.
    return ended(run(argc, argv));
}

namespace {

// Declares the variables, binds the options to them, parses, fills in what only the parse can
// tell, then runs one command. The bound variables are locals of this function, so they live
// through both the parse and the command.
int run(int argc, char** argv) {
    CLI::App app{"quelmarn: " + datums(" <-> ") +
                     " datum shifts with NTv2 grids, the command-line companion of the "
                     "quelmarn module",
                 "quelmarn"};
    app.set_version_flag("--version", std::string("quelmarn ") + QUELMARN_VERSION);
    // None is allowed, so that a bare "quelmarn" reaches the help at the end; no more than one, so
    // the tests before it match at most one command.
    app.require_subcommand(0, 1);
    if (!tool::projections_available())
        app.footer(
            "This build has no PROJ: the projected-coordinate options of forward and "
            "reverse (--from, --to) are not available.");

    // One set per direction, so that neither command's defaults or values touch the other's.
    tool::convert_options fwd, rev;
    std::string fwd_delimiter, rev_delimiter;
    CLI::App *fwd_cmd = nullptr, *rev_cmd = nullptr;
    const std::string forward_help =
        "Shift points from " + datums(" to ") + " (or SYSTEM_F to SYSTEM_T)";
    const std::string reverse_help = std::string("Shift points from ") + TARGET_DATUM + " to " +
                                     SOURCE_DATUM + " (or SYSTEM_T to SYSTEM_F)";
    add_convert(app, "forward", forward_help, SHIFT_FORWARD, fwd, fwd_delimiter, fwd_cmd);
    add_convert(app, "reverse", reverse_help, SHIFT_REVERSE, rev, rev_delimiter, rev_cmd);

    std::string info_file;
    bool info_json = false;
    auto* info = app.add_subcommand("info",
                                    "Show an NTv2 file's headers, its sub-grid tree and "
                                    "warnings about what the module will do with it");
    info->add_option("FILE", info_file, "NTv2 grid file")->required();
    info->add_flag("--json", info_json, "Print one JSON document");

    // Only the directory is bound: check has no --grid option.
    tool::grid_choice check_grid;
    auto* check = app.add_subcommand(
        "check",
        "Tell what dyn_nad_init will do on this machine, and why; exit 0 only when "
        "it will load the grid");
    check->add_option("--grid-dir", check_grid.grid_dir,
                      std::string("Check this directory in place of $") + GRID_DIR_VARIABLE);

    std::string plot_file, plot_out;
    // Must be set before --width is added below, which captures this value as the default it
    // shows.
    int plot_width = 1000;
    auto* plot = app.add_subcommand(
        "plot",
        "Draw an SVG map of a grid: sub-grid outlines by nesting depth, shift magnitude "
        "in metres, degree graticule");
    plot->add_option("FILE", plot_file, "NTv2 grid file")->required();
    plot->add_option("-o,--output", plot_out, "SVG file to write; \"-\": standard output")
        ->required();
    std::string plot_boundaries;
    plot->add_option("--boundaries", plot_boundaries,
                     "GeoJSON file of lines or polygons (longitude, latitude degrees) drawn under "
                     "the grid's outlines, to show where the grid lies")
        ->type_name("FILE");
    plot->add_option("--width", plot_width, "Width of the picture in pixels")
        ->check(CLI::Range(200, 8000))
        ->capture_default_str();

    std::string demo_dir, demo_module;
    auto* demo = app.add_subcommand(
        "demo", std::string("Write a demo NTv2 grid as DIR/") + GRID_FILE_NAME +
                    ", load the built module as a host does and shift sample points with it");
    demo->add_option("DIR", demo_dir, "Directory for the demo grid (default: a new temporary one)");
    demo->add_option("--module", demo_module,
                     "The module to load (default: $QUELMARN_MODULE, the build tree's, or the "
                     "installed one)");

    // For the build: the manual page and the bash completion, made from the
    // options above. Hidden (no group), as nothing a user types.
    bool want_man_page = false, want_completion = false;
    app.add_flag("--man-page", want_man_page, "Print the manual page (roff)")->group("");
    app.add_flag("--bash-completion", want_completion, "Print the bash completion")->group("");

    // This block turns parse errors into usage errors; failures of the commands themselves are
    // caught by the second one.
    try {
        app.parse(argc, argv);
        // Counted rather than judged by the text, so that an empty directory typed on the command
        // line is still one that was given and does not fall back to the environment variable.
        check_grid.grid_dir_given = check->count("--grid-dir") > 0;
        // The pairs hold pointers, so the writes reach fwd and rev themselves. Both are visited
        // whichever command was chosen; for the other one the counts are 0.
        for (auto [o, cmd] : {std::pair{&fwd, fwd_cmd}, std::pair{&rev, rev_cmd}}) {
            o->grid.grid_dir_given = cmd->count("--grid-dir") > 0;
            // One of the two options is enough, and typing the default value counts too.
            o->text.columns_given = cmd->count("--lon-col") + cmd->count("--lat-col") > 0;
        }
        for (auto [o, delimiter] :
             {std::pair{&fwd, &fwd_delimiter}, std::pair{&rev, &rev_delimiter}}) {
            // Empty stands for no --delimiter; csv and the delimiter then stay as they are.
            if (delimiter->empty()) continue;
            // This makes --delimiter enough without --csv: "--delimiter tab" sets csv and the
            // character '\t'.
            o->text.csv = true;
            o->text.delimiter = delimiter_of(*delimiter);
        }
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions with exit code 0. Its exit() writes to
        // a C++ stream, so the text is collected first and then sent through stdio.
        if (e.get_exit_code() == 0) {  // --help, --version: on stdout, whose writes are checked
            std::ostringstream text;
            const int status = app.exit(e, text);
            std::fputs(text.str().c_str(), stdout);
            return status;
        }
        if (!tool::projections_available()) {
            // Run on a parse error only. The rfind() calls test for a prefix: "--from=EPSG:26718"
            // matches and is shown whole, while "--fromx" does not and gets the general message
            // below.
            for (int i = 1; i < argc; ++i) {
                const std::string a = argv[i];
                if (a == "--from" || a == "--to" || a.rfind("--from=", 0) == 0 ||
                    a.rfind("--to=", 0) == 0) {
                    std::fprintf(stderr,
                                 "quelmarn: %s: this build has no PROJ, so no "
                                 "projected coordinates (see --help)\n",
                                 a.c_str());
                    return tool::EXIT_USAGE;
                }
            }
        }
        // CLI11 has an exit code for each kind of error; they all become the one usage status that
        // the footer promises.
        std::fprintf(stderr, "quelmarn: %s (see --help)\n", e.what());
        return tool::EXIT_USAGE;
    }

    // Comes before the commands, so either flag wins over a subcommand typed with it, and the
    // manual wins over the completion. A write that fails only at the flush is caught later, by
    // ended().
    if (want_man_page || want_completion) {
        const std::string text =
            want_man_page ? tool::man_page(app, QUELMARN_VERSION) : tool::bash_completion(app);
        return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
    }

    // A subcommand converts to true when it was on the command line, and the status of its
    // function becomes the tool's. What a command throws, such as the bad_alloc of
    // module_grid_path(), ends as one line on standard error and status 1.
    try {
        if (*fwd_cmd) return tool::run_convert(fwd);
        if (*rev_cmd) return tool::run_convert(rev);
        if (*info) return tool::run_info(info_file, info_json);
        if (*check) return tool::run_check(check_grid);
        if (*plot) return tool::run_plot(plot_file, plot_out, plot_width, plot_boundaries);
        if (*demo) return tool::run_demo(demo_dir, demo_module);
    } catch (const std::exception& e) {
        tool::report_error(e.what());
        return 1;
    }
    // Reached only when no command was named, which is not an error: the help goes to standard
    // output with status 0.
    std::printf("%s\nTry: quelmarn demo   (writes a demo grid and shifts sample points)\n",
                app.help().c_str());
    return 0;
}

}  // namespace
