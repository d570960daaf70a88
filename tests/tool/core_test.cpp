// The text of forward and reverse in-process (quelmarn_tool_core): coordinate
// text read and written, the field scanner, lines and their ends, and whole
// conversions through memory with a shift of our own, as another front end
// would run them.
#include "ntv2/host_point.h"
#include "tools/convert/coordinate_text.h"
#include "tools/convert/fields.h"
#include "tools/convert/line_reader.h"
#include "tools/convert/text_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tool {
namespace {

// The span points into `s` and owns nothing, so the string must live as long as the span is used.
// Given a `const char*`, this builds a temporary that dies at the end of the full expression: fine
// inside a single call, too short-lived for a scanner or source kept over several statements.
span of(const std::string& s) { return {s.data(), s.data() + s.size()}; }
// Copies the bytes, so the result stays valid after the buffer behind the span is reused.
std::string text(span s) { return std::string(s.begin, s.size()); }

// ---- Coordinate text --------------------------------------------------------

struct reading_case {
    const char* text;
    axis a;
    coordinate_value::kind_t kind;
    // Compared only when `kind` is a number, just as `problem` is compared only when it is
    // unreadable; a marker row checks the kind alone.
    double value;  // for a number
    coordinate_problem problem;
    bool decimal_comma_syntax = false;
    bool angles = true;
};

TEST(CoordinateText, Reading) {
    using k = coordinate_value;
    using p = coordinate_problem;
    const axis lon = axis::longitude, lat = axis::latitude;
    // Angles are expected as total seconds divided once, 75d41'50" being 272510 / 3600.0, and
    // compared exactly, so a reader that rounds at each part could miss by the last bit. The
    // literals with UTF-8 signs are split because a hex escape would take the digits after it as
    // its own. In the last rows the written exponent does not settle the size: 0.0015e401 is
    // 1.5e398, and 000.00009e-320 is 9e-325, less than half the smallest double, hence zero.
    const std::vector<reading_case> cases = {
        {"-75.5", lon, k::number, -75.5, p::readable},
        {"+1e2", lon, k::number, 100, p::readable},
        {"+-1", lon, k::unreadable, 0, p::not_a_number},
        {"", lon, k::unreadable, 0, p::empty},
        {"*", lat, k::marker, 0, p::readable},
        {"abc", lon, k::unreadable, 0, p::not_a_number},
        {"45.5abc", lat, k::unreadable, 0, p::not_a_number},
        {"75d30'W", lon, k::number, -75.5, p::readable},
        {"75d41'50\"W", lon, k::number, -(75 * 3600 + 41 * 60 + 50) / 3600.0, p::readable},
        {"W75d41'50\"", lon, k::number, -(75 * 3600 + 41 * 60 + 50) / 3600.0, p::readable},
        {"75\xC2\xB0"
         "41\xE2\x80\xB2"
         "50\xE2\x80\xB3W",
         lon, k::number, -(75 * 3600 + 41 * 60 + 50) / 3600.0, p::readable},
        {"45\xC2\xB0 25' 17.4\" N", lat, k::number, (45 * 3600 + 25 * 60 + 17.4) / 3600,
         p::readable},
        {"-75:41:50", lon, k::number, -(75 * 3600 + 41 * 60 + 50) / 3600.0, p::readable},
        {"75.5W", lon, k::number, -75.5, p::readable},
        {"45d25'17.4\"S", lat, k::number, -(45 * 3600 + 25 * 60 + 17.4) / 3600, p::readable},
        {"W75W", lon, k::unreadable, 0, p::two_letters},
        {"-75W", lon, k::unreadable, 0, p::sign_and_letter},
        {"45N", lon, k::unreadable, 0, p::latitude_letter},
        {"75W", lat, k::unreadable, 0, p::longitude_letter},
        {"75d60'", lon, k::unreadable, 0, p::sixty_or_more},
        {"75.5d30'", lon, k::unreadable, 0, p::not_a_number},  // a fraction before the last part
        {"75:", lon, k::unreadable, 0, p::not_a_number},
        {"45,25", lat, k::number, 45.25, p::readable, true},
        {"45,25", lat, k::unreadable, 0, p::not_a_number},
        {"75d30'W", lon, k::unreadable, 0, p::angle_not_projected, false, false},
        // Beyond the doubles: an infinity, or a zero, whatever the locale.
        {"1e400", lon, k::number, HUGE_VAL, p::readable},
        {"-2.5e400", lon, k::number, -HUGE_VAL, p::readable},
        {"0.0015e401", lat, k::number, HUGE_VAL, p::readable},
        {"1.5e-400", lat, k::number, 0.0, p::readable},
        {"-1500e-403", lat, k::number, -0.0, p::readable},
        {"000.00009e-320", lat, k::number, 0.0, p::readable},
    };
    for (const reading_case& c : cases) {
        SCOPED_TRACE(c.text);
        coordinate_syntax syntax;
        syntax.decimal_comma = c.decimal_comma_syntax;
        syntax.angles = c.angles;
        // The temporary string behind `of` is gone after this statement; the checks below read
        // only the kind, the number and the problem.
        const coordinate_value v = read_coordinate(of(c.text), c.a, syntax);
        EXPECT_EQ(v.kind, c.kind);
        if (c.kind == k::number) {
            // Exact equality, which an infinity meets too; 0.0 and -0.0 compare equal, so a row
            // that underflows checks only that the value became zero.
            EXPECT_EQ(v.value, c.value);
        }
        if (c.kind == k::unreadable) {
            EXPECT_EQ(v.problem, c.problem);
        }
    }
}

TEST(CoordinateText, WhatAHeaderWouldNotHold) {
    const coordinate_syntax syntax;
    // A letter followed by bare digits, such as W83, counts as a name, because a header may well
    // hold one.
    for (const char* name : {"lon", "W83", "N83", "e1927", "name", ""})
        EXPECT_FALSE(looks_like_coordinate(of(name), syntax)) << name;
    // A fraction, a degree mark or a letter after the digits makes the text a coordinate. It need
    // not be a valid one: 75d60' is accepted here although `read_coordinate` refuses its sixty
    // minutes.
    for (const char* value : {"-75.5", "W75.5", "75W", "W75d", "45d25'N", "*", "75d60'"})
        EXPECT_TRUE(looks_like_coordinate(of(value), syntax)) << value;
}

// `dms` picks the writer. `a` matters only to `write_dms`, which takes the hemisphere letter from
// it, and `comma` only to `write_decimal`.
struct writing_case {
    double v;
    // Digits after the point of the degrees in decimal form, but of the seconds in the other form:
    // 0.00001 degrees with 3 decimals is 0.036 seconds.
    int decimals;
    bool dms;
    axis a;
    const char* want;
    bool comma = false;
};

TEST(CoordinateText, Writing) {
    const axis lon = axis::longitude, lat = axis::latitude;
    // The carry row lies 1e-11 degrees, or 3.6e-8 seconds, below 60. At 3 decimals its seconds
    // round to 60.000, which has to run on through the minutes into the degrees instead of being
    // printed as sixty.
    const std::vector<writing_case> cases = {
        {-75.5, 3, false, lon, "-75.500"},
        {45.4215, 9, false, lat, "45.421500000"},
        {0.125, 2, false, lat, "0.12"},  // ties to even, the exact double
        {45.25, 2, false, lat, "45,25", true},
        {-75.5, 0, true, lon, "75d30'00\"W"},
        {-75.697277777777778, 5, true, lon, "75d41'50.20000\"W"},
        {0.00001, 3, true, lat, "0d00'00.036\"N"},
        {-0.00001, 3, true, lat, "0d00'00.036\"S"},
        {59.99999999999, 3, true, lat, "60d00'00.000\"N"},  // carried into the degrees
        {179.5, 1, true, lon, "179d30'00.0\"E"},
    };
    for (const writing_case& c : cases) {
        char buf[COORDINATE_TEXT_SIZE];
        const char* e = c.dms ? write_dms(buf, c.v, c.decimals, c.a)
                              : write_decimal(buf, c.v, c.decimals, c.comma);
        // The writers return the end of what they wrote, so the text is taken as a range and no
        // terminating null is relied on. The cast gives both ends the same pointer type, as the
        // range constructor of `std::string` requires.
        EXPECT_EQ(std::string(static_cast<const char*>(buf), e), c.want) << c.v;
    }
}

// ---- The field scanner ------------------------------------------------------

struct fields_case {
    const char* line;
    bool delimited;
    char delimiter;
    // Quotes, doubled quotes and blanks around a field are kept, so a line can be written back
    // with only its coordinates replaced.
    std::vector<std::string> fields;  // as found
    // Either the line simply ran out, or a quote was opened and not closed; the unclosed field is
    // then not handed out.
    field_found last;                 // what follows them
};

TEST(FieldScanner, FieldsOfALine) {
    // Without a delimiter, runs of blanks separate and those at the edges count for nothing, so an
    // empty line has no fields. With one, n delimiters outside quotes make n + 1 fields: an empty
    // line has one empty field, and "a,,b," has four.
    const std::vector<fields_case> cases = {
        {"  a\tb   c ", false, ',', {"a", "b", "c"}, field_found::missing},
        {"", false, ',', {}, field_found::missing},
        {"", true, ',', {""}, field_found::missing},
        {"a,,b,", true, ',', {"a", "", "b", ""}, field_found::missing},
        {" \"x, y\" ,2", true, ',', {" \"x, y\" ", "2"}, field_found::missing},
        {"\"a \"\"q\"\" b\";3", true, ';', {"\"a \"\"q\"\" b\"", "3"}, field_found::missing},
        {"1,\"open", true, ',', {"1"}, field_found::open_quote},
        {"1\t 2\t", true, '\t', {"1", " 2", ""}, field_found::missing},
    };
    for (const fields_case& c : cases) {
        SCOPED_TRACE(c.line);
        // Named, not a temporary: the scanner goes on reading these bytes through the whole loop
        // below.
        const std::string line = c.line;
        field_layout layout{c.delimited, c.delimiter};
        field_scanner scanner(of(line), layout);
        std::vector<std::string> got;
        span f;
        field_found found;
        while ((found = scanner.next(f)) == field_found::yes) got.push_back(text(f));
        EXPECT_EQ(got, c.fields);
        // `found` still holds the answer that ended the loop, which tells a finished line from an
        // open quote.
        EXPECT_EQ(found, c.last);
        // Only fields handed out are counted, so the line with the open quote counts 1.
        EXPECT_EQ(scanner.count(), c.fields.size());
    }
}

TEST(FieldScanner, ReplacedPartAndUnquoting) {
    const std::string field = " \"a \"\"b\"\"\" ";
    // The part lies between the outer quotes, without the blanks around them. Its inner quotes are
    // still doubled; undoing that is left to `readable_text`.
    const field_part part = replaced_part(of(field));
    EXPECT_TRUE(part.quoted);
    EXPECT_EQ(text(part.text), "a \"\"b\"\"");
    char buf[16];
    // The undoubled text takes 5 bytes and fits in 16. The result is copied at once, before the
    // next call is given the same buffer.
    EXPECT_EQ(text(readable_text(part, buf, sizeof buf)), "a \"b\"");
    EXPECT_EQ(text(readable_text(part, buf, 3)), "a \"\"b\"\"");  // does not fit: as it is
    // A comment or blank line goes through unread; a # counts only as the first character that is
    // not blank.
    EXPECT_TRUE(is_passed_through(of("  # note")));
    EXPECT_TRUE(is_passed_through(of(" \t")));
    EXPECT_FALSE(is_passed_through(of(" x # note")));
}

// ---- Lines and their ends ---------------------------------------------------

// Every line of `input` with its end shown, read with a buffer of `buffer`
// bytes from reads of at most `step` bytes.
std::vector<std::string> lines_read(const std::string& input, std::size_t buffer,
                                    std::size_t step) {
    memory_source source(of(input), step);
    line_reader reader(source, buffer);
    std::vector<std::string> v;
    // Body and end are copied into `v` within the same turn, before `next` moves on and may reuse
    // the buffer.
    for (line_text l; reader.next(l);) {
        std::string end = text(l.ending);
        // One character replaces one character, so the length and the index stay right while `end`
        // is changed in place; CRLF becomes RN.
        for (std::size_t i = 0; i < end.size(); ++i) end.replace(i, 1, end[i] == '\r' ? "R" : "N");
        v.push_back(text(l.body) + "|" + end);
    }
    return v;
}

struct ends_case {
    const char* what;
    std::string input;
    std::vector<std::string> lines;  // body|end, R for CR and N for LF
};

TEST(LineEnds, EachLineKeepsItsEnd) {
    // A CR pairs only with an LF right after it. In "\n\r\n\r\r" the first LF is a line, CR and LF
    // make the second, and the two CRs left are a line each.
    const std::vector<ends_case> cases = {
        {"LF", "a\nb\n", {"a|N", "b|N"}},
        {"CRLF", "a\r\nb\r\n", {"a|RN", "b|RN"}},
        {"CR alone", "a\rb\r", {"a|R", "b|R"}},
        {"a last line without an end", "a\nb", {"a|N", "b|"}},
        {"mixed", "a\r\nb\nc\rd", {"a|RN", "b|N", "c|R", "d|"}},
        {"CR CR LF: a CR line, then an empty CRLF line", "a\r\r\nb", {"a|R", "|RN", "b|"}},
        {"empty lines after LF, none taken for a CRLF", "a\n\n\nb\n", {"a|N", "|N", "|N", "b|N"}},
        {"an empty LF line, then an empty CRLF line", "\n\r\n\r\r", {"|N", "|RN", "|R", "|R"}},
        {"nothing", "", {}},
        {"one empty line", "\n", {"|N"}},
    };
    // With a buffer of one byte a line is longer than the buffer and must still come out whole.
    // With reads of one byte a CR arrives before it is known whether an LF follows, so the reader
    // has to look further before it settles the end.
    for (const ends_case& c : cases) {
        // The same lines whatever the buffer and however the reads split them,
        // a CRLF split between two reads included.
        for (std::size_t buffer : {std::size_t{1} << 20, std::size_t{1}, std::size_t{3}})
            for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{2}})
                EXPECT_EQ(lines_read(c.input, buffer, step), c.lines)
                    << c.what << ", buffer " << buffer << ", reads of " << step;
    }
}

TEST(LineEnds, ReadErrorEndsTheInputWithoutTheLineItCut) {
    class failing_source : public byte_source {
      public:
        std::ptrdiff_t read(char* buf, std::size_t size, int& error) override {
            // The first read succeeds and the next one fails, so the error comes while a line is
            // still unfinished.
            if (given_) {
                error = EIO;
                return -1;
            }
            given_ = true;
            const char text[] = "a\nb";
            // The size less one leaves out the literal's terminating null, which would otherwise
            // become part of the input.
            std::memcpy(buf, text, std::min(size, sizeof text - 1));
            return static_cast<std::ptrdiff_t>(std::min(size, sizeof text - 1));
        }

      private:
        bool given_ = false;
    } source;
    line_reader reader(source);
    line_text l;
    ASSERT_TRUE(reader.next(l));
    EXPECT_EQ(text(l.body), "a");
    // The "b" was read but is not handed out: after a failure nobody knows whether the line went
    // on. At a proper end of input the same "b" would be a last line without an end.
    EXPECT_FALSE(reader.next(l));
    // `next` returns false both at the end and on failure; only `error()` tells them apart.
    EXPECT_EQ(reader.error(), EIO);
}

// ---- Whole conversions in memory ---------------------------------------------

// A shift of its own: one degree east and north inside [-100, -50] x [30, 70];
// outside it, the point is not converted.
class test_shifter : public point_shifter {
  public:
    shift_outcome shift(double& x, double& y, bool unshifted_wanted) override {
        // The limits themselves are inside. A NaN fails all four comparisons and would pass as
        // converted, so the rows with "nan" hold only if `text_converter` refuses such values
        // before it calls the shift. Outside, x and y are left untouched.
        if (x < -100 || x > -50 || y < 30 || y > 70)
            return unshifted_wanted ? shift_outcome::outside_kept : shift_outcome::outside;
        x += 1;
        y += 1;
        return shift_outcome::converted;
    }
};

class recorded_events : public conversion_events {
  public:
    // Kept in order of arrival, since the cases compare the whole list and not just its contents.
    void message(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

struct conversion {
    std::string out;
    std::vector<std::string> messages;  // and the summary after them
    int status;                         // as the command would end
};

// `inputs` converted in turn as files a.txt, b.txt, ...
conversion convert(const text_settings& settings, const std::vector<std::string>& inputs) {
    // Shifter, sink and events are declared before the converter that works through them, so they
    // outlive it.
    test_shifter shifter;
    memory_sink sink;
    recorded_events events;
    conversion r;
    const std::string usage = text_converter::usage_problem(settings);
    // A usage problem ends the run before a converter exists: no output, and the problem as the
    // sole message.
    if (!usage.empty()) return {"", {usage}, EXIT_USAGE};
    text_converter c(settings, shifter, sink, events);
    bool ok = true;
    // The first run that returns false ends the loop, and the inputs after it are not read. One
    // converter takes all inputs, so counts and line ends carry over from file to file.
    for (std::size_t i = 0; i < inputs.size() && ok; ++i) {
        memory_source source(of(inputs[i]));
        ok = c.run(source, std::string(1, static_cast<char>('a' + i)) + ".txt");
    }
    // Called whether or not a run stopped, and before the sink's bytes are copied below.
    c.finish();
    r.out.assign(sink.bytes.begin(), sink.bytes.end());
    r.messages = events.messages;
    // A stopped conversion has no summary; its messages are just the events, and its status comes
    // from `stop_status()`.
    if (!ok) {
        r.status = c.stop_status();
        return r;
    }
    // The summary follows the events, the order in which the cases list their messages.
    for (const std::string& s : c.summary()) r.messages.push_back(s);
    r.status = c.status();
    return r;
}

struct conversion_case {
    const char* what;
    text_settings settings;
    std::vector<std::string> inputs;
    std::string out;
    int status;
    std::vector<std::string> messages;
};

// Each case converted as it says, its output, status and messages compared.
void expect_conversions(const std::vector<conversion_case>& cases) {
    for (const conversion_case& c : cases) {
        SCOPED_TRACE(c.what);
        const conversion r = convert(c.settings, c.inputs);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.messages, c.messages);
    }
}

// Settings of the cases: `decimals`, delimited when `csv`, the columns given
// when `lon` and `lat` are.
text_settings with_decimals(int decimals, bool csv = false, const char* lon = nullptr,
                            const char* lat = nullptr) {
    text_settings s;
    s.decimals = decimals;
    s.csv = csv;
    // A single column given is ignored; both are needed. `columns_given` turns off the search for
    // longitude and latitude names in a CSV header.
    if (lon && lat) {
        s.lon_col = lon;
        s.lat_col = lat;
        s.columns_given = true;
    }
    return s;
}

text_settings csv_settings() { return with_decimals(1, true); }

TEST(TextConversion, LinesInLinesOut) {
    // Comments and blank lines are not points, and unreadable lines are left out of the total too:
    // three lines with two unreadable give "1 of 1". A line too short to hold both columns has no
    // place for the marks, so it is written whole behind "# unreadable:". When every point is
    // converted there is no summary at all. Only a line end missing between two files is supplied;
    // the last file keeps its own missing end.
    const std::vector<conversion_case> cases = {
        {"points, comments, a point outside, other columns kept",
         with_decimals(2),
         {"# list\n-75 45 a\n\n10 10 far\n"},
         "# list\n-74.00 46.00 a\n\n* * far\n",
         EXIT_ALL_READ,
         {"1 of 2 points converted; 1 outside the grid (written as \"*\")"}},
        {"unreadable coordinates marked, named in the summary",
         with_decimals(1),
         {"abc 45\n-75\n-75 45\n"},
         "* *\n# unreadable: -75\n-74.0 46.0\n",
         EXIT_UNREADABLE,
         {"1 of 1 points converted; 2 lines unreadable (coordinates written as \"*\", or the "
          "line as \"# unreadable: ...\")",
          "unreadable: a.txt:1: column 1 (longitude) is not a number: \"abc\"",
          "unreadable: a.txt:2: --lat-col 2: the line has only 1 column"}},
        {"a CSV header by the rule, names chosen, quotes kept",
         [] {
             text_settings s = csv_settings();
             s.lon_col = "lon";
             s.lat_col = "lat";
             return s;
         }(),
         {"name,lat,lon\n\"A, B\",\"45\",-75\n"},
         "name,lat,lon\n\"A, B\",\"46.0\",-74.0\n",
         EXIT_ALL_READ,
         {}},
        {"a last line without an end is given the file's end before the next file",
         with_decimals(0),
         {"-75 45\r\n-76 46", "-77 47"},
         "-74 46\r\n-75 47\r\n-76 48",
         EXIT_ALL_READ,
         {}},
    };
    expect_conversions(cases);
}

// The line named in a message is the line of the file, for every mix of
// line ends and empty lines before it.
TEST(TextConversion, LineNumbersOverEveryMixOfEnds) {
    // A fixed seed gives the same 200 inputs on every run, so a trial number in a failure can be
    // reproduced.
    std::mt19937 rng(19);
    const char* const ends[] = {"\n", "\r\n", "\r"};
    text_settings s = with_decimals(0);
    // Stopping at the first unreadable line leaves exactly one message to compare.
    s.strict = true;
    for (int trial = 0; trial < 200; ++trial) {
        const int lines = 1 + static_cast<int>(rng() % 40);
        // From 1 to `lines`, so each trial has exactly one bad line, and it may be the first or
        // the last.
        const int bad = 1 + static_cast<int>(rng() % static_cast<unsigned>(lines));
        std::string input;
        const char* previous = "";
        for (int i = 1; i <= lines; ++i) {
            bool empty = false;
            if (i == bad)
                input += "bad 45";
            else if (rng() % 2)
                input += "-75 45";
            else
                empty = true;
            // About half of the trials leave the last line without an end, so that the bad line is
            // also met there.
            if (i == lines && rng() % 2) break;
            // A CR and an empty line's LF are one CRLF: that line ends otherwise.
            const char* end = ends[rng() % 3];
            // The second character tells a lone CR from a CRLF. Without this swap "-75 45\r" and
            // an empty line's "\n" would read as one line, and a bad line after them would be
            // numbered one lower than `bad`. The new end is CRLF or CR, which cannot join the CR
            // before it.
            if (empty && *previous == '\r' && previous[1] == '\0' && *end == '\n')
                end = ends[1 + rng() % 2];
            input += end;
            previous = end;
        }
        const conversion r = convert(s, {input});
        // An assertion, because the next check indexes the list.
        ASSERT_EQ(r.messages.size(), 1u) << trial;
        EXPECT_EQ(r.messages[0], "a.txt:" + std::to_string(bad) +
                                     ": column 1 (longitude) is not a number: \"bad\" (--strict: "
                                     "stopped)")
            << "trial " << trial;
    }
    // Two files: the line numbers start again, and no CR is written between
    // them for an empty line.
    const conversion r = convert(with_decimals(0), {"bad1 45\n\nbad2 45\n\n\nbad3 45", "-75 45\n"});
    // The first file ends without a line end and is given LF, so the second file's point starts a
    // line of its own.
    EXPECT_EQ(r.out, "* *\n\n* *\n\n\n* *\n-74 46\n");
    // Message 0 is the summary. The bad lines are 1, 3 and 6, as the empty lines between them
    // count as lines.
    EXPECT_EQ(r.messages.at(1),
              "unreadable: a.txt:1: column 1 (longitude) is not a number: \"bad1\"");
    EXPECT_EQ(r.messages.at(2),
              "unreadable: a.txt:3: column 1 (longitude) is not a number: \"bad2\"");
    EXPECT_EQ(r.messages.at(3),
              "unreadable: a.txt:6: column 1 (longitude) is not a number: \"bad3\"");
}

text_settings wrapping() {
    text_settings s = with_decimals(1);
    s.wrap_longitude = true;
    return s;
}

// Values no point has are invalid coordinates (status 3, their own words);
// a longitude beyond -180..180 is counted apart, or wrapped on demand; a
// shift that gives no number is not passed off as converted.
TEST(TextConversion, ImpossibleValuesAndLongitudesBeyond180) {
    // Seven points give six invalid and one outside: -1e-400 reads as zero, a valid longitude that
    // the shift then refuses. Five invalid lines are named and the sixth is only counted. For
    // "1e308 1e308" the latitude is named, so an impossible latitude goes before a longitude
    // merely beyond 180. When wrapping, 284.5 and -435.5 both become -75.5, and the shift makes
    // that -74.5.
    const std::vector<conversion_case> cases = {
        {"not finite, a latitude beyond 90, a number beyond the doubles",
         with_decimals(1),
         {"nan nan\ninf 45\n1e308 1e308\n-75 95\n1e400 45\n-75 -90.5\n-1e-400 45\n"},
         "* *\n* *\n* *\n* *\n* *\n* *\n* *\n",
         EXIT_UNREADABLE,
         {"0 of 7 points converted; 1 outside the grid (written as \"*\"); 6 with invalid "
          "coordinates (written as \"*\")",
          "invalid: a.txt:1: column 1 (longitude) is not a finite coordinate: \"nan\"",
          "invalid: a.txt:2: column 1 (longitude) is not a finite coordinate: \"inf\"",
          "invalid: a.txt:3: column 2 (latitude) is a latitude beyond 90 degrees: \"1e308\"",
          "invalid: a.txt:4: column 2 (latitude) is a latitude beyond 90 degrees: \"95\"",
          "invalid: a.txt:5: column 1 (longitude) is not a finite coordinate: \"1e400\"",
          "invalid: ... and 1 more"}},
        {"the limits themselves are coordinates",
         with_decimals(0),
         {"180 90\n-180 -90\n"},
         "* *\n* *\n",
         EXIT_ALL_READ,
         {"0 of 2 points converted; 2 outside the grid (written as \"*\")"}},
        {"a longitude in 0..360: counted apart, with the hint",
         with_decimals(1),
         {"284.5 45 a\n-75 45 b\n"},
         "* * a\n-74.0 46.0 b\n",
         EXIT_ALL_READ,
         {"1 of 2 points converted; 1 with a longitude beyond -180..180 (written as \"*\"; "
          "--wrap-longitude converts them as their equivalent in -180..180)"}},
        {"--wrap-longitude: converted as its equivalent, and written so",
         wrapping(),
         {"284.5 45\n-435.5 45\n-75 45\n"},
         "-74.5 46.0\n-74.5 46.0\n-74.0 46.0\n",
         EXIT_ALL_READ,
         {}},
    };
    expect_conversions(cases);
    // Exact equality is fair here: the two numbers are within a factor of two of each other, so
    // their difference has no rounding error.
    EXPECT_EQ(wrap_longitude(284.3028), 284.3028 - 360);
    // Far too large for adding or subtracting 360 once; `std::remainder` is exact at any size and
    // its result is at most 180 either way.
    EXPECT_EQ(wrap_longitude(1e300), std::remainder(1e300, 360.0));
    EXPECT_LE(std::fabs(wrap_longitude(1e300)), 180.0);
    // Both limits are valid, so -180 must stay as it is and not turn into 180.
    EXPECT_EQ(wrap_longitude(-180.0), -180.0);

    // A shift whose result is no number (node values of a hostile grid).
    class nan_shifter : public point_shifter {
      public:
        // The outcome claims success while x is no number, so the converter can only notice by
        // looking at the value itself.
        shift_outcome shift(double& x, double&, bool) override {
            x = std::nan("");
            return shift_outcome::converted;
        }
    } shifter;
    memory_sink sink;
    recorded_events events;
    text_converter c(with_decimals(3), shifter, sink, events);
    const std::string input = "-75 45\n";
    memory_source source(of(input));
    ASSERT_TRUE(c.run(source, "a.txt"));
    ASSERT_TRUE(c.finish());
    EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), "* *\n");
    // Such a point is counted with those outside the grid, and both of its coordinates are written
    // as "*".
    EXPECT_EQ(c.count().outside, 1u);
}

// A CSV without --lon-col/--lat-col: the columns its header names, else the
// defaults, unless column 1 holds a word that "*" would overwrite.
TEST(TextConversion, CsvColumnsFromTheHeader) {
    // The columns are found anew for each file: the first of the pair has longitude in column 3
    // and latitude in 2, while "x,y" names neither and falls back to columns 1 and 2. In the
    // stopped cases not even the header is written, so it must be held back until the first row
    // has been judged. The prefix "name:" makes 1927 a header name where bare digits would be a
    // column number.
    const std::vector<conversion_case> cases = {
        {"lon and lat named: a name in column 1 is kept",
         csv_settings(),
         {"name,lon,lat\nOttawa,-75,45\n"},
         "name,lon,lat\nOttawa,-74.0,46.0\n",
         EXIT_ALL_READ,
         {}},
        {"names in any case, quoted, in any order; each file its own",
         csv_settings(),
         {"id,\"Latitude\", LONGITUDE \n1,45,-75\n", "x,y\n-76,46\n"},
         "id,\"Latitude\", LONGITUDE \n1,46.0,-74.0\nx,y\n-75.0,47.0\n",
         EXIT_ALL_READ,
         {}},
        {"easting and northing",
         csv_settings(),
         {"Station,Easting,Northing\nA,-75,45\n"},
         "Station,Easting,Northing\nA,-74.0,46.0\n",
         EXIT_ALL_READ,
         {}},
        {"no names and a word in column 1: stopped, nothing written",
         csv_settings(),
         {"name,a,b\nOttawa,-75,45\n"},
         "",
         EXIT_USAGE,
         {"a.txt:2: column 1 is \"Ottawa\", not a coordinate, and no header names the longitude "
          "and latitude columns (lon, lat, ...): give them with --lon-col and --lat-col "
          "(numbers from 1, or names of the header)"}},
        {"no header, a word in column 1 of the first row",
         csv_settings(),
         {"Ottawa,-75,45\n"},
         "",
         EXIT_USAGE,
         {"a.txt:1: column 1 is \"Ottawa\", not a coordinate, and no header names the longitude "
          "and latitude columns (lon, lat, ...): give them with --lon-col and --lat-col "
          "(numbers from 1, or names of the header)"}},
        {"columns given: no header names looked for",
         with_decimals(1, true, "2", "3"),
         {"name,lat,lon\nOttawa,-75,45\n"},
         "name,lat,lon\nOttawa,-74.0,46.0\n",
         EXIT_ALL_READ,
         {}},
        {"a column named by digits",
         with_decimals(1, true, "name:1927", "name:1990"),
         {"id,1990,1927\n1,45,-75\n"},
         "id,1990,1927\n1,46.0,-74.0\n",
         EXIT_ALL_READ,
         {}},
    };
    expect_conversions(cases);
}

TEST(TextConversion, UsageProblemsBeforeAnyLine) {
    text_settings s;
    // Each check changes only the longitude column and leaves the other settings at their
    // defaults.
    s.lon_col = "0";
    EXPECT_EQ(text_converter::usage_problem(s), "--lon-col 0: columns are counted from 1");
    s.lon_col = "lon";
    EXPECT_EQ(text_converter::usage_problem(s),
              "--lon-col \"lon\" is a column name; names need a header line: --csv or --header");
    // The latitude column was not touched, so the clash comes from its default, which is column 2.
    s.lon_col = "2";
    EXPECT_EQ(text_converter::usage_problem(s), "--lon-col and --lat-col name the same column");
}

}  // namespace
}  // namespace tool
