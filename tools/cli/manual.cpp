/*
 * Turns the command line, as CLI11 holds it, into a manual page in roff and a completion script
 * for bash. Both generators walk the subcommands and their visible options, and share the helpers
 * that tell positionals, flags and kinds of value apart, so an option added to the parser shows up
 * in both. The roff sections that no option can supply are written by hand and appended at the end
 * of the page. Nothing is stored between calls: each function builds a string from the app it is
 * given, which must have all its options by then.
 */
#include "tools/cli/manual.h"

#include "plugin/module_rules.h"
#include "tools/system/text.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tool {

namespace {

// ---- The command line as CLI11 holds it -------------------------------------

std::vector<const CLI::App*> commands_of(const CLI::App& app) {
    // The filter that accepts everything matters: without a filter CLI11 returns the subcommands
    // found by the parse, and none needs to have been typed when these texts are made.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// The options a user sees: those in a group (a hidden option has no group).
std::vector<const CLI::Option*> options_of(const CLI::App& app) {
    // The help flag is among them; callers that do not want it test is_help().
    return app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

// An option counts as positional when it has neither a short nor a long name. A flag is an option
// that takes no value at all: --csv is one, --decimals is not.
bool is_positional(const CLI::Option* o) { return !o->nonpositional(); }
bool is_flag(const CLI::Option* o) { return !is_positional(o) && o->get_expected_max() == 0; }
// Lets the manual leave --help out of each command's list and describe it once, under the common
// options.
bool is_help(const CLI::Option* o) {
    for (const std::string& n : o->get_lnames())
        if (n == "help") return true;
    return false;
}

// What an option's value, or a positional, names.
enum class value_kind {
    no_value,
    file,
    directory,
    word
};

// By name: "DIR" and "--grid-dir" take directories; "FILE", "--grid",
// "--output" and "--module" take files; any other value is a word the
// completion cannot guess.
value_kind kind_of(const CLI::Option* o) {
    // Flags are settled first, so that a flag's name can never make the completion wait for a
    // value.
    if (is_flag(o)) return value_kind::no_value;
    std::vector<std::string> names = o->get_lnames();
    // A positional has no long names; its own name, such as "FILE", takes their place.
    if (is_positional(o)) names = {o->get_name(true)};
    for (const std::string& raw : names) {
        const std::string n = lower_case(raw);
        // The second test looks for the ending "-dir" with something before it: "grid-dir" has 8
        // characters and its last 4 match.
        if (n == "dir" || (n.size() > 4 && n.compare(n.size() - 4, 4, "-dir") == 0))
            return value_kind::directory;
        if (n == "file" || n == "grid" || n == "output" || n == "module") return value_kind::file;
    }
    return value_kind::word;
}

// The option's names as typed: "-d", "--decimals".
std::vector<std::string> spellings(const CLI::Option* o) {
    std::vector<std::string> s;
    // Short names come first, which gives "-d, --decimals" in the manual and "-d|--decimals" in
    // the completion.
    for (const std::string& n : o->get_snames()) s.push_back("-" + n);
    for (const std::string& n : o->get_lnames()) s.push_back("--" + n);
    return s;
}

// The value's placeholder ("DIR", "FILE", "INT") and what the type says
// beyond it ("INT in [0 - 17]"), from CLI11's type name "INT:INT in [0 - 17]".
std::string placeholder(const CLI::Option* o, std::string& range) {
    // CLI11 appends the description of a check to the type after a colon. "INT:INT in [0 - 17]" is
    // cut at its first colon: "INT" is returned and range becomes "INT in [0 - 17]". With no
    // colon, range is emptied and the whole type is the placeholder. range is set before any
    // return, so the caller can rely on it in every case.
    const std::string type = o->get_type_name();
    const size_t colon = type.find(':');
    range = colon == std::string::npos ? "" : type.substr(colon + 1);
    if (is_positional(o)) return o->get_name(true);
    // The kind goes before the type, which for a path held in a string would be no more than a
    // general word for text.
    switch (kind_of(o)) {
    case value_kind::directory: return "DIR";
    case value_kind::file: return "FILE";
    default: break;
    }
    return colon == std::string::npos ? type : type.substr(0, colon);
}

// ---- roff -------------------------------------------------------------------

// Text for a roff line: backslashes escaped, the hyphens of an option
// ("--grid-dir", a word that begins with one) as minus signs, a control
// character at the start of a line kept as text.
std::string roff(const std::string& text) {
    // Expects plain text: font changes such as \fB must be added outside, or their backslashes
    // would be escaped as well. "--grid-dir" becomes "\-\-grid\-dir", as in_option lasts to the
    // end of the word, while the hyphen of "sub-grid" stays a hyphen.
    std::string out;
    bool word_start = true, in_option = false;
    for (const char c : text) {
        // Judged by what has been written so far, so it also holds after a newline inside the
        // text. There roff would read a '.' or a quote as the start of a request; the "\&" put
        // before it has no width and prevents that.
        const bool line_start = out.empty() || out.back() == '\n';
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && (word_start || in_option))
            out += "\\-", in_option = true;
        else if ((c == '.' || c == '\'') && line_start)
            out += "\\&" + std::string(1, c);
        else
            out += c;
        // Besides blanks, an opening bracket, a quote, a slash, a comma or a semicolon starts a
        // new word, so both options in "--from/--to" get their minus signs.
        word_start = std::string(" \n\t/(\"'[,;").find(c) != std::string::npos;
        if (word_start) in_option = false;
    }
    return out;
}

// Paragraphs of a help text (one per line of it), each after `macro`.
std::string paragraphs(const std::string& text, const char* macro = ".PP") {
    std::string out;
    size_t start = 0;
    // The last line needs no newline: end is then the size of the text, and start goes one past
    // it, which ends the loop. For "A\n" the second round finds an empty line and writes nothing,
    // as for any blank line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) out += std::string(macro) + "\n" + roff(line) + "\n";
        start = end + 1;
    }
    return out;
}

// Help texts mostly end without a full stop; the manual adds further sentences behind them and
// needs one. An empty text stays empty, without a lone stop.
std::string sentence_end(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (!s.empty() && s.back() != '.') s += '.';
    return s;
}

// One option or positional as a tagged paragraph.
std::string option_entry(const CLI::Option* o) {
    std::string range;
    // Fills range too, so it must come before the body is put together.
    const std::string value = placeholder(o, range);
    // True for an option or positional that takes a list, such as the input files, shown as
    // "FILE...".
    const bool many = o->get_expected_max() > 1;
    std::string head;
    if (is_positional(o)) {
        head = "\\fI" + roff(value) + "\\fR" + (many ? "..." : "");
    } else {
        for (const std::string& s : spellings(o))
            head += (head.empty() ? "" : ", ") + std::string("\\fB") + roff(s) + "\\fR";
        if (!is_flag(o)) head += " \\fI" + roff(value) + "\\fR" + (many ? "..." : "");
    }
    // The facts CLI11 knows follow the help text as short sentences. For --width: "Width of the
    // picture in pixels. INT in [200 - 8000]. Default: 1000."
    std::string body = sentence_end(o->get_description());
    if (!range.empty()) body += " " + range + ".";
    if (!o->get_default_str().empty()) body += " Default: " + o->get_default_str() + ".";
    if (o->get_required()) body += " Required.";
    std::string excluded;
    for (const CLI::Option* x : o->get_excludes())
        excluded += (excluded.empty() ? "" : ", ") + x->get_name();
    if (!excluded.empty()) body += " Not with " + excluded + ".";
    // .TP takes the next line as the tag, so head has to stay on one line. It already holds roff,
    // while body is still plain and is escaped only here.
    return ".TP\n" + head + "\n" + roff(body) + "\n";
}

// "[options] FILE" or "[options] [FILE...]", for a synopsis.
std::string usage_of(const CLI::App& cmd, bool roman) {
    // The result begins with a blank, so that it can follow the command's name directly. roman
    // leaves out the font changes, for use in a heading. For info this gives " [options] FILE",
    // for forward " [options] [FILE...]".
    std::string u;
    // One visible option other than --help is enough for a single "[options]"; the positionals
    // follow in a second pass, wherever they were declared.
    for (const CLI::Option* o : options_of(cmd))
        if (!is_positional(o) && !is_help(o)) {
            u = roman ? " [options]" : " [\\fIoptions\\fR]";
            break;
        }
    for (const CLI::Option* o : options_of(cmd)) {
        if (!is_positional(o)) continue;
        const std::string name = roman ? o->get_name(true) : "\\fI" + o->get_name(true) + "\\fR";
        const std::string dots = o->get_expected_max() > 1 ? "..." : "";
        u += o->get_required() ? " " + name + dots : " [" + name + dots + "]";
    }
    return u;
}

// ---- The sections written by hand -------------------------------------------

std::string fixed_sections() {
    // The names come from the module's rules, so they follow a change there. The statuses, limits
    // and defaults in the text are plain words and have to be kept in step by hand.
    const std::string var = GRID_DIR_VARIABLE, file = GRID_FILE_NAME;
    const std::string from = SOURCE_DATUM, to = TARGET_DATUM;
    // This text is roff already and does not pass through roff(): hyphens of options are escaped
    // by hand, and each request must start a line, so the piece before it has to end with a
    // newline.
    return ".SH \"EXIT STATUS\"\n"
           ".TP\n.B 0\nSuccess. For \\fBcheck\\fR: the module will load the grid.\n"
           ".TP\n.B 1\nAn error: no grid, a grid the module refuses, a file that cannot be "
           "opened or written, a file that is no NTv2 grid. The reason is one line on standard "
           "error that begins with \"quelmarn: \".\n"
           ".TP\n.B 2\nA command line that does not parse, or a coordinate reference system "
           "that cannot be used.\n"
           ".TP\n.B 3\nFor \\fBforward\\fR and \\fBreverse\\fR: some input lines could not "
           "be read; each is marked in the output, and the run went on (with \\fB\\-\\-strict\\fR "
           "it stopped at the first, leaving \\fB\\-o\\fR's file as it was).\n"
           ".SH ENVIRONMENT\n"
           ".TP\n.B " +
           var +
           "\n"
           "The directory that holds the grid file \\fB" +
           file +
           "\\fR, for the module and for "
           "the commands without \\fB\\-\\-grid\\-dir\\fR or \\fB\\-\\-grid\\fR. The module opens "
           "the value exactly as set followed by \\fB/" +
           file +
           "\\fR; the name is compared "
           "exactly, upper case included. A relative value is resolved against the working "
           "directory of the host process.\n"
           ".TP\n.B " +
           CACHE_BUDGET_VARIABLE +
           "\n"
           "The module's node memory per open grid, in MiB, read with \\fB" +
           var +
           "\\fR when the first reference is taken: a whole number from 0 (no node kept) to "
           "1024 (larger values are held at 1024); unset, empty or anything else gives 16. "
           "Results never depend on it.\n"
           ".TP\n.B QUELMARN_MODULE\n"
           "The module that \\fBdemo\\fR loads, when \\fB\\-\\-module\\fR is not given.\n"
           ".SH FILES\n"
           ".TP\n.I $" +
           var + "/" + file +
           "\n"
           "The grid: an NTv2 binary file whose SYSTEM_F is \\fB" +
           from +
           "\\fR and SYSTEM_T "
           "\\fB" +
           to +
           "\\fR, such as Natural Resources Canada's national transformation grid. "
           "It is not shipped with quelmarn.\n"
           ".TP\n.I <libdir>/quelmarn/quelmarn.so\n"
           "The module, which hosts load by path; \\fBpkg\\-config \\-\\-variable=module "
           "quelmarn\\fR prints it.\n"
           ".TP\n.I <datadir>/doc/quelmarn/\n"
           "README.md and docs/tool.md, a tour of the tool with real output.\n"
           ".SH EXAMPLES\n"
           "Write a demo grid and shift sample points with the module, as a host does:\n"
           ".PP\n.RS\n.nf\nquelmarn demo /tmp/demo\\-grid\n.fi\n.RE\n"
           ".PP\nShift a point, then see why a set\\-up fails:\n"
           ".PP\n.RS\n.nf\n"
           "echo '\\-75.6972 45.4215' | " +
           var +
           "=/tmp/demo\\-grid quelmarn forward\n"
           "quelmarn check \\-\\-grid\\-dir /usr/local/share/nad\n"
           "quelmarn info /tmp/demo\\-grid/" +
           file +
           "\n"
           "quelmarn plot /tmp/demo\\-grid/" +
           file +
           " \\-o demo.svg\n"
           ".fi\n.RE\n"
           ".SH \"SEE ALSO\"\n"
           ".BR cs2cs (1),\n.BR cct (1)\n";
}

// ---- bash -------------------------------------------------------------------

std::string join(const std::vector<std::string>& words, const char* between = " ") {
    std::string s;
    // The separator goes in front of every word but the first: "-o" and "--output" with "|" give
    // the pattern "-o|--output" for a bash case.
    for (const std::string& w : words) s += (s.empty() ? "" : between) + w;
    return s;
}

const char* compgen_of(value_kind k) {
    // Returns shell code for the script, where $cur is expanded when the user presses Tab. Empty
    // means that there is nothing to offer, and both uses in completion_case() test for it.
    switch (k) {
    case value_kind::file: return "_quelmarn_reply -f -- \"$cur\"";
    case value_kind::directory: return "_quelmarn_reply -d -- \"$cur\"";
    default: return "";
    }
}

// The body of one subcommand's case, or of the tool's own (`subcommands`
// then names them, offered where no option is typed).
std::string completion_case(const CLI::App& cmd, const std::vector<std::string>& subcommands) {
    std::vector<std::string> words;
    std::string values;
    // One kind is kept for all positionals, so a command with several would be completed by its
    // last. It stays no_value when there are none.
    value_kind positional = value_kind::no_value;
    for (const CLI::Option* o : options_of(cmd)) {
        if (is_positional(o)) {
            positional = kind_of(o);
            continue;
        }
        const std::vector<std::string> s = spellings(o);
        words.insert(words.end(), s.begin(), s.end());
        if (is_flag(o)) continue;
        // A value the completion cannot guess: nothing offered.
        const char* reply = compgen_of(kind_of(o));
        // One branch on the word before the cursor. Its return keeps the option names below from
        // being offered where a value belongs. The ":" does nothing, but bash needs a command
        // there: "-d|--decimals) :; return ;;".
        values += "        " + join(s, "|") + ") " + (*reply ? reply : ":") + "; return ;;\n";
    }
    std::string out;
    if (!values.empty()) out += "        case $prev in\n" + values + "        esac\n";
    // The tool's own case offers the command names here; a subcommand offers files or directories,
    // according to its positional.
    const std::string others = subcommands.empty()
                                   ? std::string(compgen_of(positional))
                                   : "_quelmarn_reply -W \"" + join(subcommands) + "\" -- \"$cur\"";
    out +=
        "        if [[ $cur == -* ]]; then\n"
        "            _quelmarn_reply -W \"" +
        join(words) + "\" -- \"$cur\"\n";
    // Left out when there is nothing to offer, as for check, which has no positional: an else
    // without a command is a syntax error in bash.
    if (!others.empty()) out += "        else\n            " + others + "\n";
    out += "        fi\n";
    return out;
}

}  // namespace

std::string man_page(const CLI::App& app, const std::string& version) {
    std::string name = app.get_description();
    // The NAME line supplies "quelmarn \-" itself, so the same beginning of the description, 10
    // characters with the blank, is cut off.
    if (name.rfind("quelmarn: ", 0) == 0) name = name.substr(10);
    std::string page =
        ".\\\" The manual page of quelmarn, made by `quelmarn --man-page` from its own\n"
        ".\\\" command line: edit the help texts, not this file.\n"
        ".TH QUELMARN 1 \"\" \"quelmarn " +
        version +
        "\" \"User Commands\"\n"
        ".SH NAME\nquelmarn \\- " +
        roff(name) +
        "\n"
        ".SH SYNOPSIS\n";
    // roff would run the synopsis lines together; a .br before each one but the first keeps one
    // command to a line.
    bool first = true;
    for (const CLI::App* cmd : commands_of(app)) {
        page += std::string(first ? "" : ".br\n") + "\\fBquelmarn " + roff(cmd->get_name()) +
                "\\fR" + usage_of(*cmd, false) + "\n";
        first = false;
    }
    page +=
        ".br\n\\fBquelmarn \\-\\-version\\fR\n.br\n\\fBquelmarn\\fR \\fIcommand\\fR "
        "\\fB\\-\\-help\\fR\n";
    page +=
        ".SH DESCRIPTION\n"
        "The quelmarn module shifts points between the datums " +
        std::string(SOURCE_DATUM) + " and " + TARGET_DATUM +
        " with an NTv2 grid for a host library that loads it, and "
        "shows and logs nothing. The \\fBquelmarn\\fR tool is its companion: it converts "
        "files of points with the module's own engine (the same results, to the last bit), "
        "shows what a grid file holds and what the module will do with it, tells why the "
        "module refuses a set\\-up and what to do about it, draws a map of a grid, and runs "
        "the built module on a demo grid.\n";
    page += ".SH COMMANDS\n";
    for (const CLI::App* cmd : commands_of(app)) {
        // The quotes make the whole heading one argument of .SS, and the roman form of the usage
        // keeps font changes out of it.
        page += ".SS \"quelmarn " + roff(cmd->get_name()) + usage_of(*cmd, true) + "\"\n";
        page += roff(sentence_end(cmd->get_description())) + "\n";
        // Two passes put the positionals before the options, although forward and reverse declare
        // FILE last.
        for (const CLI::Option* o : options_of(*cmd))
            if (is_positional(o)) page += option_entry(o);
        for (const CLI::Option* o : options_of(*cmd))
            if (!is_positional(o) && !is_help(o)) page += option_entry(o);
        page += paragraphs(cmd->get_footer());
    }
    page += ".SH \"COMMON OPTIONS\"\n";
    // These are the options of the tool itself, --help included this time. --man-page and
    // --bash-completion have no group, so options_of() has already dropped them.
    for (const CLI::Option* o : options_of(app))
        if (!is_positional(o)) page += option_entry(o);
    page += ".PP\nEvery command also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR.\n";
    return page + fixed_sections();
}

// The script looks for the first command name before the cursor and then enters that command's
// case. For "quelmarn plot -o " it finds plot, sees -o as the previous word and offers files. The
// word being typed is left out of the search, so a command name still being typed is completed as
// one.
std::string bash_completion(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* cmd : commands_of(app)) names.push_back(cmd->get_name());
    std::string script =
        "# bash completion for quelmarn, made by `quelmarn --bash-completion` from its own\n"
        "# command line.\n"
        "# COMPREPLY from compgen, one word a line: names with blanks stay whole.\n"
        "_quelmarn_reply() {\n"
        "    local line\n"
        "    COMPREPLY=()\n"
        "    while IFS= read -r line; do COMPREPLY+=(\"$line\"); done < <(compgen \"$@\")\n"
        "}\n"
        "_quelmarn() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local command= i\n"
        "    COMPREPLY=()\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "        " +
        join(names, "|") +
        ") command=${COMP_WORDS[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    case $command in\n";
    // The empty list tells completion_case() that this is a subcommand, so it offers what the
    // positional takes.
    for (const CLI::App* cmd : commands_of(app))
        script += "    " + cmd->get_name() + ")\n" + completion_case(*cmd, {}) + "        ;;\n";
    // Has to come after the named cases, as "*" matches everything. It serves the time before a
    // command is typed, when $command is empty.
    script += "    *)\n" + completion_case(app, names) + "        ;;\n";
    script +=
        "    esac\n"
        "}\n"
        "complete -o filenames -o bashdefault -F _quelmarn quelmarn\n";
    return script;
}

}  // namespace tool
