// The text of forward and reverse: lines of points in, the same lines out
// with their coordinates replaced, and a summary. It calls no operating
// system and no projection library: bytes come from a byte_source and go to
// a byte_sink (text_streams.h), each point is shifted by a point_shifter,
// and messages and progress go to a conversion_events. tools/convert/convert.cpp
// gives it files, the engine and PROJ; another front end may give it memory
// and its own shift.
//
// Each input line gives exactly one output line, in order: the input with the
// two coordinates replaced by the result, or by "*" when the point is not
// converted; a line that cannot be read is marked, never passed on with its
// input coordinates. Lines that are empty or begin with '#' pass through
// unchanged, and so does every other column, with the line's own end.
#pragma once

#include "tools/convert/columns.h"
#include "tools/convert/coordinate_text.h"
#include "tools/convert/fields.h"
#include "tools/convert/line_reader.h"
#include "tools/convert/summary.h"
#include "tools/convert/text_streams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// Exit statuses of forward and reverse (and of a command line that does not
// parse).
enum exit_status : int {
    EXIT_ALL_READ = 0,    // every line read (points outside the grid included)
    EXIT_FATAL = 1,       // no grid, an input that cannot be opened or read, a failed write
    EXIT_USAGE = 2,       // bad usage, an unknown CRS and a column name the header lacks
                          // included
    EXIT_UNREADABLE = 3,  // some lines could not be read (--strict: the first one)
};

// Text written in place of both coordinates of a point that is not converted.
constexpr const char* UNCONVERTED_MARK = "*";

// What a line that cannot be read becomes when its columns cannot be told
// apart (too few, an open quote), when both coordinate fields hold words (a
// header's names), or when it is longer than the tool reads whole: a
// comment, so that it passes through the next run.
constexpr const char* UNREADABLE_PREFIX = "# unreadable: ";

// How the text is read and written.
struct text_settings {
    bool csv = false;      // delimited columns (--csv, --delimiter)
    char delimiter = ',';  // with csv: ',', ';', '|' or tab
    header_rule header = header_rule::automatic;
    std::string lon_col = "1", lat_col = "2";  // 1-based numbers, or header names
    // Whether --lon-col or --lat-col was given. Without, a CSV header that
    // names the longitude and latitude columns chooses them (columns.h).
    bool columns_given = false;
    int decimals = -1;  // -1: 9 for degrees, 5 for the seconds of --dms, 4 for projected units
    bool dms = false;   // write degrees, minutes and seconds
    bool keep_unconverted = false;
    bool wrap_longitude = false;    // a longitude beyond -180..180 as its equivalent in it
    bool strict = false;            // stop at the first unreadable line
    bool projected_input = false;   // x and y of a projected CRS come in, not degrees
    bool projected_output = false;  // x and y of a projected CRS go out
    bool crs = false;               // a CRS on either side (--from, --to)
};

enum class shift_outcome {
    converted,      // x, y hold the result
    outside,        // the grid does not convert the point
    outside_kept,   // as outside; x, y hold the unshifted point in the output's terms
    not_projected,  // the input or the result cannot be projected
};

// Takes a point from the input's terms (degrees east and north, or a
// projected CRS's x and y) to the output's. With `unshifted_wanted`, a point
// the grid does not convert comes back as outside_kept when it can be written
// unshifted.
class point_shifter {
  public:
    virtual ~point_shifter() = default;
    virtual shift_outcome shift(double& x, double& y, bool unshifted_wanted) = 0;
};

// What the conversion tells its caller.
class conversion_events {
  public:
    virtual ~conversion_events() = default;
    // A message for stderr, without "quelmarn: "; the output written so far
    // is flushed first.
    virtual void message(const std::string& text) = 0;
    // After each point: the points of the run so far and the bytes of the
    // current input read.
    virtual void progress(uint64_t points, uint64_t bytes_read) { (void)points, (void)bytes_read; }
    // The words for an errno value of the byte source.
    virtual std::string error_text(int error);
};

class text_converter {
  public:
    text_converter(const text_settings& settings, point_shifter& shifter, byte_sink& sink,
                   conversion_events& events);
    text_converter(const text_converter&) = delete;
    text_converter& operator=(const text_converter&) = delete;

    // What is wrong with the settings on their own (the columns, their names
    // and the header rule): "" or the message, for bad usage (EXIT_USAGE).
    static std::string usage_problem(const text_settings& settings);

    // Converts one input, `name` used in messages ("<stdin>", a path). False
    // after a fatal error or a --strict stop (stop_status() tells which), or
    // after a failed write; the next input then must not be read.
    bool run(byte_source& input, const std::string& name);

    // Writes what is gathered. Whether every write succeeded
    // (output_error() says why not).
    bool finish();
    int output_error() const { return out_.error(); }

    // After run() returned false without a failed write.
    int stop_status() const { return stop_status_; }

    const line_tally& count() const { return count_; }
    std::vector<std::string> summary() const;
    // The status of a run that completed: 0, or EXIT_UNREADABLE.
    int status() const {
        return count_.unreadable + count_.invalid > 0 ? EXIT_UNREADABLE : EXIT_ALL_READ;
    }

  private:
    struct coordinate_field;
    enum class line_outcome;

    void fail(const std::string& message, int status = EXIT_FATAL);
    std::string where() const;
    bool unreadable(const std::string& reason);
    bool invalid(const std::string& reason);
    bool problem(const char* kind, const std::string& reason);
    bool choose_columns_by_header(span header);
    bool check_first_row(span line);
    const char* role(const column_spec& c) const;
    std::string column_name(const column_spec& c) const;
    span readable(const field_part& p);

    void put_line(span line, span ending);
    void put_replaced(span line, span ending, span first, span a_text, span second, span b_text);
    void put_unconverted(span line, span ending, const coordinate_field& x,
                         const coordinate_field& y, bool keep);
    span format(double v, axis a, const coordinate_field& f, char* buf);
    void put_converted(span line, span ending, const coordinate_field& x, const coordinate_field& y,
                       double lon_v, double lat_v);
    line_outcome put_unreadable(span line, span ending, const coordinate_field& x,
                                const coordinate_field& y);
    line_outcome convert_line(span line, span ending);
    void start_line();
    bool start_long_line(span piece, bool& header_pending);
    bool take_as_header(span body, bool& header_pending);
    bool count_line(line_outcome outcome);
    bool read_lines(line_reader& in);

    const text_settings settings_;
    point_shifter& shifter_;
    conversion_events& events_;
    output_buffer out_;
    field_layout layout_;
    coordinate_syntax syntax_;
    column_choice columns_;
    int decimals_;
    line_tally count_;
    char unquoted_[256];
    int stop_status_ = EXIT_FATAL;

    // Across the inputs of a run: whether anything was written, and the line
    // end owed by an input's last line, which lacked one.
    bool output_started_ = false;
    const char* owed_ending_ = nullptr;

    // The line being read, for messages: "name:line", built only for one.
    const std::string* stream_name_ = nullptr;
    uint64_t line_number_ = 0;
    bool first_row_ = false;  // the input's first line after comments
    // A CSV without --lon-col/--lat-col: the columns its header names, or
    // the defaults, whose first must then hold numbers.
    bool auto_columns_ = false;
    bool named_by_header_ = false;
};

}  // namespace tool
