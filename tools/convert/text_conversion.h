// The text of forward and reverse: lines of points in, the same lines out
// with their coordinates replaced, and a summary. It calls no operating
// system, no projection library and no threads: bytes come from a
// byte_source and go to a byte_sink (text_streams.h), each point is shifted
// by a point_shifter, and messages and progress go to a conversion_events.
// tools/convert/convert.cpp gives it files, the engine and PROJ; another
// front end may give it memory and its own shift.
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
#include "tools/convert/line_batch.h"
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

// How often progress is told, in points.
constexpr uint64_t PROGRESS_STEP = 16384;

// What the conversion tells its caller. Every call comes from the thread
// that writes the output.
class conversion_events {
  public:
    virtual ~conversion_events() = default;
    // A message for stderr, without "quelmarn: "; the output written so far
    // is flushed first.
    virtual void message(const std::string& text) = 0;
    // The output reaches the lines of input `name` (each input once, in
    // order), `points` the points of the run before it; and leaves them.
    virtual void input_begins(const std::string& name, uint64_t points) {
        (void)name, (void)points;
    }
    virtual void input_ends() {}
    // Every PROGRESS_STEP points: the points of the run so far and the bytes
    // of the current input read.
    virtual void progress(uint64_t points, uint64_t bytes_read) { (void)points, (void)bytes_read; }
    // The words for an errno value of the byte source.
    virtual std::string error_text(int error);
};

// How a conversion runs: each input's lines are sorted into batches as they
// are read (line_sorter), each batch's lines are converted (batch_converter),
// and the batches are written in input order (conversion_output). Whatever
// holds across lines is the sorter's (the header rule, the columns a header
// names, the first data line's check, byte-order marks, a last line without
// its end) or the output's (line numbers, the counts, the first problems, a
// --strict stop, a failed write), so the output is the same whatever
// converts the batches, and in whatever order.

// Where the sorter puts its batches: converted and written at once
// (text_converter), or by other threads.
class batch_queue {
  public:
    virtual ~batch_queue() = default;
    // An empty batch to fill.
    virtual line_batch* open() = 0;
    // The next batch in input order, filled. False once the run has stopped
    // (the batch is then dropped): nothing more is to be read.
    virtual bool close(line_batch* batch) = 0;
    // While a read of the input would wait: writes the batches converted so
    // far, in order, waiting for none, so that a stop among them is not kept
    // waiting. Whether some are still on their way.
    virtual bool write_converted() { return false; }
    // Whether the output has stopped the run.
    virtual bool halted() const = 0;
};

// Reads the lines of each input and says what each one is, by the options
// and what came before: a comment, the header, a point, a line too long.
class line_sorter {
  public:
    line_sorter(const text_settings& settings, conversion_events& events);
    line_sorter(const line_sorter&) = delete;
    line_sorter& operator=(const line_sorter&) = delete;

    // Sorts the lines of one input, `name` used in messages, into batches of
    // `queue`: a batch is closed before each read of the input, once full,
    // and at the end. False when the run stops: in this input (a fatal
    // error, bad usage, a --strict stop), or as the queue found so far.
    bool read(byte_source& input, const std::string& name, batch_queue& queue);

    // Ends the run, after what came before, with a fatal error of the
    // caller's (an input that cannot be opened).
    static void fail(batch_queue& queue, const std::string& message);

  private:
    class reading;

    void begin(const std::string& name);
    bool take(const line_text& l);
    bool take_later(const line_text& l);
    void note_ending(const line_text& l);
    span take_lines(span lines);
    bool take_long_line(span piece, uint32_t begin);
    bool take_as_header(span body);
    bool check_first_row(span line, uint32_t begin);
    void add(line_step step, uint32_t begin, span body = {}, span ending = {});
    void add_lines(span lines);
    void stop(uint32_t begin, const std::string& message, int status);
    std::string where() const;
    bool full() const;
    bool give(batch_queue& queue, uint64_t bytes_read);
    uint32_t text_size() const { return static_cast<uint32_t>(batch_->text.size()); }

    const text_settings settings_;
    conversion_events& events_;
    field_layout layout_;
    coordinate_syntax syntax_;
    column_choice columns_;
    char unquoted_[256];
    line_batch* batch_ = nullptr;

    // Across the inputs of a run: whether a line has been started, the line
    // end owed by an input's last line, which lacked one, and the inputs met.
    bool output_started_ = false;
    const char* owed_ending_ = nullptr;
    uint64_t input_ = 0;

    // Within the input. Once its first point is sorted nothing more depends
    // on what came before (`later`): its lines go on whole, uncounted.
    std::string name_;
    uint64_t line_number_ = 0;
    bool later_ = false;
    bool header_pending_ = false;
    bool first_row_ = false;  // the input's first line after comments
    bool first_data_ = false;
    // A CSV without --lon-col/--lat-col: the columns its header names, or
    // the defaults, whose first must then hold numbers.
    bool auto_columns_ = false;
    bool named_by_header_ = false;
    bool holding_ = false;
    const char* last_ending_ = "\n";
};

// What became of a line of a point.
enum class line_outcome : uint8_t {
    converted,
    outside,
    not_projected,
    beyond_180,
    invalid,
    marked,
    unreadable,
};

// Converts the lines of a batch: each thread its own, with its own shifter.
class batch_converter {
  public:
    batch_converter(const text_settings& settings, point_shifter& shifter);
    batch_converter(const batch_converter&) = delete;
    batch_converter& operator=(const batch_converter&) = delete;

    // Writes the output of `b`'s lines to `b.out`, with what it holds, up to
    // a --strict stop.
    void convert(line_batch& b);

  private:
    struct coordinate_field;

    bool convert_lines(span lines);
    void count(line_outcome outcome);
    bool unreadable(const std::string& reason);
    bool invalid(const std::string& reason);
    bool problem(const char* kind, const std::string& reason);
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
    bool put_unreadable(span line, span ending, const coordinate_field& x,
                        const coordinate_field& y);
    line_outcome convert_line(span line, span ending, bool& stop);

    const text_settings settings_;
    point_shifter& shifter_;
    field_layout layout_;
    coordinate_syntax syntax_;
    int decimals_;
    column_choice columns_;
    char unquoted_[256];
    line_batch* batch_ = nullptr;
    byte_buffer* out_ = nullptr;
    bool first_row_ = false;  // of the line under way
};

// The output of a run: the batches written in input order, counted, and
// what the run ends with.
class conversion_output {
  public:
    conversion_output(const text_settings& settings, byte_sink& sink, conversion_events& events);
    conversion_output(const conversion_output&) = delete;
    conversion_output& operator=(const conversion_output&) = delete;

    // Writes the next batch, converted. False when the run ends in it: a
    // fatal error, bad usage, a --strict stop (each told), a failed write.
    bool write(const line_batch& b);

    // Writes what is gathered. Whether every write succeeded
    // (output_error() says why not).
    bool finish();
    int output_error() const { return out_.error(); }

    // Whether the run has stopped, and, without a failed write, its exit
    // status.
    bool stopped() const { return stopped_; }
    int stop_status() const { return stop_status_; }

    const line_tally& count() const { return count_; }
    std::vector<std::string> summary() const;
    // The status of a run that completed: 0, or EXIT_UNREADABLE.
    int status() const {
        return count_.unreadable + count_.invalid > 0 ? EXIT_UNREADABLE : EXIT_ALL_READ;
    }

  private:
    bool fail(const run_stop& stop);
    std::string where(const line_batch& b, uint64_t line) const;

    const text_settings settings_;
    conversion_events& events_;
    output_buffer out_;
    line_tally count_;
    uint64_t input_ = 0;        // whose lines were written last
    uint64_t input_lines_ = 0;  // of that input, before the next batch
    bool stopped_ = false;
    int stop_status_ = EXIT_FATAL;
};

// Inputs converted in turn to one output, their batches going to the queue
// a subclass gives (queue()): converted in this thread (text_converter), or
// by others.
class batched_conversion {
  public:
    batched_conversion(const text_settings& settings, byte_sink& sink, conversion_events& events);
    virtual ~batched_conversion() = default;
    batched_conversion(const batched_conversion&) = delete;
    batched_conversion& operator=(const batched_conversion&) = delete;

    // What is wrong with the settings on their own (the columns, their names
    // and the header rule): "" or the message, for bad usage (EXIT_USAGE).
    static std::string usage_problem(const text_settings& settings);

    // Converts one input, `name` used in messages ("<stdin>", a path). False
    // once the run has stopped (a fatal error, a --strict stop, a failed
    // write, as far as known yet); the next input then must not be read.
    bool run(byte_source& input, const std::string& name) {
        return sorter_.read(input, name, queue());
    }
    // Ends the run with a fatal error of the caller's, after what came
    // before (an input that cannot be opened).
    void fail(const std::string& message) { line_sorter::fail(queue(), message); }

    // Writes every batch given so far, before the caller does what may keep
    // it waiting (opening a FIFO), so that a stop among them ends the run
    // first. Whether the run goes on.
    virtual bool settle() { return !stopped(); }

    // Writes what is gathered, the last batches first. Whether every write
    // succeeded (output_error() says why not).
    virtual bool finish() { return output_.finish(); }
    int output_error() const { return output_.output_error(); }

    // After finish(): whether the run stopped, and, without a failed
    // write, with which status.
    bool stopped() const { return output_.stopped(); }
    int stop_status() const { return output_.stop_status(); }

    const line_tally& count() const { return output_.count(); }
    std::vector<std::string> summary() const { return output_.summary(); }
    // The status of a run that completed: 0, or EXIT_UNREADABLE.
    int status() const { return output_.status(); }

  protected:
    virtual batch_queue& queue() = 0;

    line_sorter sorter_;
    conversion_output output_;
};

// A conversion in this thread: each batch converted and written as soon as
// it is sorted.
class text_converter : public batched_conversion, private batch_queue {
  public:
    text_converter(const text_settings& settings, point_shifter& shifter, byte_sink& sink,
                   conversion_events& events);

  private:
    batch_queue& queue() override { return *this; }
    line_batch* open() override;
    bool close(line_batch* batch) override;
    bool halted() const override { return output_.stopped(); }

    batch_converter converter_;
    line_batch batch_;
};

// How the text is laid out and read by the settings: its fields, and the
// numbers and angles of its coordinates.
field_layout layout_of(const text_settings& settings);
coordinate_syntax syntax_of(const text_settings& settings);

}  // namespace tool
