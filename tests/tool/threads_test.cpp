// `quelmarn forward` and `reverse` with --threads 8 against --threads 1: the
// same standard output, standard error, exit status and -o file, byte for
// byte, for the option families of the conversion tests, on inputs cut into
// batches at every place that matters: smaller than a batch, exactly one,
// one line more, line ends of every kind across batch and read boundaries,
// a --strict stop in a late batch, several files, standard input from a file
// and through a pipe, -o, and writes that fail.
#include "tests/tool/tool_harness.h"

#include "tools/convert/line_batch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tooltest {
namespace {

using tool::BATCH_BYTES;
constexpr size_t READ_BYTES = size_t{1} << 20;  // what the tool reads of a file at once

// How generated lines are laid out.
struct text_shape {
    char delimiter = ' ';  // ' ' for blank-separated columns
    bool decimal_comma = false;
    const char* ends = "\n";  // every line's end; "mixed": LF, CRLF or CR at random
    bool problems = true;     // lines that cannot be read, or hold invalid coordinates
};

// Lines of every kind the conversion tells apart (points inside and outside
// the nested fixture grid, comments, blank lines, longitudes beyond 180,
// marks, and unless left out unreadable and invalid coordinates and too few
// columns), `bytes` bytes in all, the last line ended or not.
std::string point_lines(size_t bytes, const text_shape& shape, bool last_ended, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lon(-82, -58), lat(38, 51);
    const char d = shape.delimiter;
    const auto number = [&](double v) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 9), v);
        std::string s = buf;
        if (shape.decimal_comma)
            for (char& c : s)
                if (c == '.') c = ',';
        return s;
    };
    const auto end = [&]() -> std::string {
        if (std::string(shape.ends) != "mixed") return shape.ends;
        static const char* const ends[] = {"\n", "\r\n", "\r"};
        return ends[rng() % 3];
    };
    std::string text;
    for (unsigned i = 0;; ++i) {
        std::string line;
        const std::string name = std::string(1, d) + "p" + std::to_string(i);
        const unsigned kind = rng() % 24;
        switch (!shape.problems && kind >= 2 && kind <= 4 ? 99
                : kind == 7 && !shape.problems            ? 99
                                                          : kind) {
        case 0: line = "# note " + std::to_string(i); break;
        case 1: line = ""; break;
        case 2: line = "abc" + std::string(1, d) + "45" + name; break;
        case 3: line = "nan" + std::string(1, d) + "45" + name; break;
        case 4: line = number(-70.5) + d + "95" + name; break;
        case 5: line = "289.5" + std::string(1, d) + number(45.25) + name; break;
        case 6: line = "*" + std::string(1, d) + "*" + name; break;
        case 7: line = number(-70.5); break;
        case 8: line = number(-150) + d + number(10) + name; break;
        default: line = number(lon(rng)) + d + number(lat(rng)) + name;
        }
        const std::string e = end();
        if (text.size() + line.size() + e.size() + 80 > bytes) break;
        text += line + e;
    }
    // A comment that makes up the size.
    const std::string e = last_ended ? "\n" : "";
    text += "#" + std::string(bytes - text.size() - 1 - e.size(), '.') + e;
    return text;
}

std::string csv_lines(size_t bytes, char delimiter, bool last_ended, unsigned seed) {
    text_shape shape;
    shape.delimiter = delimiter;
    shape.decimal_comma = delimiter == ';';
    const std::string header = std::string("lon") + delimiter + "lat" + delimiter + "name\n";
    return header + point_lines(bytes - header.size(), shape, last_ended, seed);
}

// Where the output goes.
enum class output {
    standard,     // standard output
    full_device,  // standard output on /dev/full: every write fails
    limited,      // standard output into a file that may not pass 1.5 MB
    limited_o,    // -o FILE, in a file system that lets no file pass 4096 bytes
};

struct thread_case {
    const char* what;
    std::vector<std::string> args;  // "in1", "in2", ... name the inputs; "out" the -o file
    std::vector<std::string> inputs;
    int status;
    std::string err = "";             // a part of standard error with one thread
    std::string standard_input = "";  // "" for none
    bool piped = false;               // the standard input through a pipe
    output where = output::standard;
};

// What a run left: its streams, exit status and output file.
struct run_outcome {
    run_result r;
    std::string file;
};

run_outcome run_case(const thread_case& c, const temp_dir& t, const std::string& dir,
                     const char* threads) {
    std::vector<std::string> args = {c.args[0], "--grid-dir", dir, "--threads", threads};
    const std::string out = t.path + "/out.txt";
    for (size_t i = 1; i < c.args.size(); ++i) {
        const std::string& a = c.args[i];
        if (a.size() > 2 && a.compare(0, 2, "in") == 0 && std::isdigit(a[2]))
            args.push_back(t.path + "/" + a + ".txt");
        else
            args.push_back(a == "out" ? out : a);
    }
    std::remove(out.c_str());
    run_outcome o;
    switch (c.where) {
    case output::standard: {
        fixture::program_options options;
        if (!c.standard_input.empty()) options.input = t.path + "/stdin.txt";
        options.input_through_pipe = c.piped;
        o.r = run_tool(args, options);
        break;
    }
    case output::full_device:
        o.r = run_tool_in_shell("", ">/dev/full", args,
                                c.standard_input.empty() ? "" : t.path + "/stdin.txt");
        break;
    case output::limited:
        // 3072 blocks of 512 bytes; SIGXFSZ ignored, so that the write fails.
        o.r = run_tool_in_shell("ulimit -f 3072 && trap '' XFSZ &&", ">'" + out + "'", args);
        break;
    case output::limited_o: o.r = run_tool_with_file_limit(args); break;
    }
    o.file = slurp(out);
    return o;
}

TEST(ToolThreads, EightThreadsWriteWhatOneWrites) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    const std::string line = "-70.5 45.25 one more\n";
    text_shape lf, crlf, cr, mixed;
    crlf.ends = "\r\n";
    cr.ends = "\r";
    mixed.ends = "mixed";
    text_shape clean = mixed;
    clean.problems = false;
    const std::string exactly = point_lines(BATCH_BYTES, lf, true, 1);
    // A CRLF whose CR ends the first read of the file and whose LF begins
    // the next.
    std::string split = point_lines(READ_BYTES - 1, mixed, true, 2);
    split.back() = '\r';
    split += "\n" + point_lines(BATCH_BYTES + 333, mixed, false, 3);
    std::string late_bad = point_lines(6 * BATCH_BYTES, clean, true, 4);
    late_bad.insert(late_bad.rfind('\n', 5 * BATCH_BYTES) + 1, "bad 45 the stop\n");
    const std::string told = "\"bad\" (--strict: stopped)\n";
    const std::string big = point_lines(2 * READ_BYTES + 12345, lf, true, 5);
    // Lines longer than the tool holds whole: a point's and a comment's.
    const std::string long_lines = point_lines(BATCH_BYTES / 2, clean, true, 6) + "-70.5 45.25 " +
                                   std::string((size_t{16} << 20) + 10, 'y') + "\n#" +
                                   std::string(size_t{17} << 20, 'z') + "\r\n" +
                                   point_lines(BATCH_BYTES / 2, crlf, false, 7);

    std::vector<thread_case> cases = {
        // ---- sizes against a batch
        {"smaller than a batch",
         {"forward", "-d", "15", "in1"},
         {point_lines(3000, lf, true, 8)},
         3,
         "unreadable: "},
        {"exactly a batch", {"forward", "-d", "15", "in1"}, {exactly}, 3, "unreadable: "},
        {"a batch and one line more", {"forward", "-d", "15", "in1"}, {exactly + line}, 3},
        {"a batch and one line more, its last line without an end",
         {"reverse", "in1"},
         {exactly + line.substr(0, line.size() - 1)},
         3},
        {"more than two reads of the file", {"forward", "in1"}, {big}, 3, "... and "},
        // ---- line ends across batches and reads
        {"CRLF throughout",
         {"forward", "in1"},
         {point_lines(3 * BATCH_BYTES + 17, crlf, false, 9)},
         3},
        {"CR alone throughout: no LF to cut at",
         {"forward", "in1"},
         {point_lines(3 * BATCH_BYTES + 17, cr, true, 10)},
         3},
        {"LF, CRLF and CR mixed, a CRLF split between two reads", {"forward", "in1"}, {split}, 3},
        {"the same through a pipe (reads of what the pipe holds)",
         {"forward"},
         {},
         3,
         "<stdin>:",
         split,
         true},
        {"lines longer than 16 MiB", {"forward", "in1"}, {long_lines}, 3, "longer than 16 MiB"},
        // ---- stops
        {"--strict: the stop in a late batch", {"forward", "--strict", "in1"}, {late_bad}, 3, told},
        {"--strict: the stop in a late batch, with -o",
         {"forward", "--strict", "-o", "out", "in1"},
         {late_bad},
         3,
         told},
        {"--strict: the stop in a late batch, from a pipe",
         {"forward", "--strict"},
         {},
         3,
         told,
         late_bad,
         true},
        {"an input that cannot be opened after two that were read",
         {"forward", "in1", "in2", "missing.txt", "in3"},
         {big, exactly, exactly},
         1,
         "cannot open missing.txt"},
        // ---- several inputs
        {"several files, standard input between them, last lines without an end",
         {"forward", "-d", "3", "in1", "-", "in2", "in3"},
         {point_lines(BATCH_BYTES + 5, clean, false, 11), "", point_lines(7000, cr, false, 12)},
         3,
         "in3.txt:",
         point_lines(2 * BATCH_BYTES, clean, false, 13)},
        {"standard input from a file", {"reverse", "--keep-unconverted"}, {}, 3, "<stdin>:", big},
        // ---- options
        {"--dms, reverse", {"reverse", "--dms", "-d", "2", "in1"}, {big}, 3},
        {"--keep-unconverted and --wrap-longitude",
         {"forward", "--keep-unconverted", "--wrap-longitude", "in1"},
         {big},
         3},
        {"columns swapped", {"forward", "--lon-col", "2", "--lat-col", "1", "in1"}, {big}, 3},
        {"--header in blank-separated columns",
         {"forward", "--header", "--lon-col", "x", "--lat-col", "y", "in1"},
         {"x y name\n" + point_lines(BATCH_BYTES + 99, mixed, true, 14)},
         3},
        {"CSV: each file's header names its columns, a byte-order mark",
         {"forward", "--csv", "in1", "in2"},
         {"\xEF\xBB\xBF" + csv_lines(BATCH_BYTES + 40, ',', false, 15),
          "\xEF\xBB\xBF" + csv_lines(3 * BATCH_BYTES, ',', true, 16)},
         3},
        {"';' with decimal commas, columns by name",
         {"forward", "--delimiter", ";", "--lon-col", "lon", "--lat-col", "lat", "in1"},
         {csv_lines(2 * BATCH_BYTES + 3, ';', true, 17)},
         3},
        {"tab-delimited, --no-header",
         {"forward", "--delimiter", "tab", "--no-header", "in1"},
         {csv_lines(2 * BATCH_BYTES + 3, '\t', true, 18)},
         3},
        {"CSV: a word in column 1 of a later file's first row",
         {"forward", "--csv", "in1", "in2"},
         {csv_lines(2 * BATCH_BYTES, ',', true, 19), "Ottawa,-75.7,45.4\n"},
         2,
         "in2.txt:1: column 1 is \"Ottawa\""},
        {"CSV: a column name that a later file's header lacks",
         {"forward", "--csv", "--lon-col", "lon", "--lat-col", "lat", "in1", "in2"},
         {csv_lines(2 * BATCH_BYTES, ',', false, 20), "x,y\n1,2\n"},
         2,
         "in2.txt:1: --lon-col \"lon\": no such column"},
        // ---- writes that fail
        {"-o FILE in a file system that lets no file pass 4096 bytes",
         {"forward", "-o", "out", "in1"},
         {big},
         1,
         "File too large",
         "",
         false,
         output::limited_o},
        {"standard output on /dev/full",
         {"forward", "in1"},
         {big},
         1,
         "No space left on device",
         "",
         false,
         output::full_device},
        {"standard output into a file that may not pass 1.5 MB, a --strict stop after that",
         {"forward", "--strict", "-d", "15", "in1"},
         {point_lines(2 * READ_BYTES, clean, true, 21) + "bad 45\n"},
         1,
         "File too large",
         "",
         false,
         output::limited},
    };
    if (tool_has_proj()) {
        std::string utm;
        for (long i = 0; i < 40000; ++i) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%.2f %.2f u%ld%s", 300000.0 + (i * 7919) % 400000,
                          4800000.0 + (i * 104729) % 600000, i, i % 3 ? "\n" : "\r\n");
            utm += buf;
        }
        cases.push_back({"--from and --to through PROJ",
                         {"forward", "--from", "EPSG:26718", "--to", "EPSG:26918", "in1"},
                         {utm},
                         0});
    }

    for (const thread_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.inputs.size(); ++i)
            spit(t.path + "/in" + std::to_string(i + 1) + ".txt", c.inputs[i]);
        spit(t.path + "/stdin.txt", c.standard_input);
        const run_outcome one = run_case(c, t, dir, "1");
        const run_outcome eight = run_case(c, t, dir, "8");
        EXPECT_EQ(one.r.status, c.status) << one.r.err;
        EXPECT_TRUE(contains(one.r.err, c.err)) << one.r.err;
        EXPECT_EQ(eight.r.status, one.r.status);
        EXPECT_TRUE(eight.r.out == one.r.out) << "standard output differs: " << eight.r.out.size()
                                              << " bytes, " << one.r.out.size() << " with one";
        EXPECT_EQ(eight.r.err, one.r.err);
        EXPECT_TRUE(eight.file == one.file) << "the output file differs: " << eight.file.size()
                                            << " bytes, " << one.file.size() << " with one";
    }
}

// A FIFO after an input with a --strict stop: the run ends at the stop, as
// on one thread, and never waits to open the FIFO, which no process writes.
TEST(ToolThreads, AStopBeforeAFifoEndsTheRun) {
    temp_dir t;
    const std::string dir = grid_dir(t, "grid", fixture::write(nested_grid()));
    text_shape clean;
    clean.problems = false;
    const std::string bad = t.path + "/bad.txt", fifo = t.path + "/fifo";
    spit(bad, point_lines(3 * BATCH_BYTES, clean, true, 22) + "bad 45\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fixture::program_options options;
    options.seconds = 30;
    const run_result r =
        run_tool({"forward", "--grid-dir", dir, "--threads", "8", "--strict", bad, fifo}, options);
    EXPECT_EQ(r.status, 3) << r.end.describe();
    EXPECT_TRUE(contains(r.err, "\"bad\" (--strict: stopped)")) << r.err;
}

TEST(ToolThreads, ThreadCountIsChecked) {
    for (const char* n : {"0", "65", "x"}) {
        const run_result r = run_tool({"forward", "--threads", n});
        EXPECT_EQ(r.status, 2) << n;
        EXPECT_TRUE(contains(r.err, "--threads")) << r.err;
    }
}

}  // namespace
}  // namespace tooltest
