// The page's conversion of text: the bytes of a file (or pasted text) through
// the tool's own text conversion (tools/convert/text_conversion.h), each point
// through libquelmarn, so that the page writes the bytes `quelmarn forward`
// or `quelmarn reverse` would write for that input, and says what its stderr
// would say. Compiled to WebAssembly with libquelmarn (web/CMakeLists.txt);
// the page's worker calls it (web/worker.js).
#include "library/quelmarn.h"
#include "tools/convert/text_conversion.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Progress, once every PROGRESS_STEP points: the points converted so far and
// the input's bytes read. The worker posts it to the page.
__attribute__((import_module("env"), import_name("quelmarn_page_progress"))) extern "C" void
quelmarn_page_progress(double points, double bytes_read);

namespace {

constexpr uint64_t PROGRESS_STEP = 1 << 14;

// A point through the library's context, as the tool shifts it with the
// engine: converted, or left as it was.
class library_shifter : public tool::point_shifter {
  public:
    library_shifter(quelmarn_context* ctx, bool reverse) : ctx_(ctx), reverse_(reverse) {}
    tool::shift_outcome shift(double& x, double& y, bool unshifted_wanted) override {
        unsigned char status = QUELMARN_INVALID;
        if (reverse_)
            quelmarn_reverse(ctx_, 1, &x, &y, &status);
        else
            quelmarn_forward(ctx_, 1, &x, &y, &status);
        if (status == QUELMARN_CONVERTED) return tool::shift_outcome::converted;
        return unshifted_wanted ? tool::shift_outcome::outside_kept : tool::shift_outcome::outside;
    }

  private:
    quelmarn_context* ctx_;
    bool reverse_;
};

class page_events : public tool::conversion_events {
  public:
    void message(const std::string& text) override { messages.push_back(text); }
    void progress(uint64_t points, uint64_t bytes_read) override {
        if (points % PROGRESS_STEP == 0)
            quelmarn_page_progress(static_cast<double>(points), static_cast<double>(bytes_read));
    }
    std::vector<std::string> messages;
};

}  // namespace

// What a conversion gave: the output's bytes, and the lines the tool would
// write to stderr ("quelmarn: " left out), each ended by a newline.
struct quelmarn_page_result {
    tool::memory_sink output;
    std::string messages;
    int status = tool::EXIT_FATAL;  // the tool's exit status
};

extern "C" {

// The settings of the command line, one by one: `columns_given` when
// --lon-col or --lat-col was given, `header` 0 automatic, 1 --header, 2
// --no-header, `decimals` -1 for the default, `delimiter` 0 without --csv.
// `input` holds `size` bytes, named `name` in messages ("<stdin>" for
// pasted text). Returns a result freed with quelmarn_page_result_free, or
// null when memory is short.
__attribute__((used)) quelmarn_page_result* quelmarn_page_convert(
    quelmarn_grid* grid, int reverse, int delimiter, int header, const char* lon_col,
    const char* lat_col, int columns_given, int decimals, int dms, int keep_unconverted,
    int wrap_longitude, int strict, const char* input, size_t size, const char* name) {
    auto* result = new quelmarn_page_result;
    tool::text_settings s;
    s.csv = delimiter != 0;
    if (delimiter != 0) s.delimiter = static_cast<char>(delimiter);
    s.header = header == 1   ? tool::header_rule::present
               : header == 2 ? tool::header_rule::absent
                             : tool::header_rule::automatic;
    s.lon_col = lon_col;
    s.lat_col = lat_col;
    s.columns_given = columns_given != 0;
    s.decimals = decimals;
    s.dms = dms != 0;
    s.keep_unconverted = keep_unconverted != 0;
    s.wrap_longitude = wrap_longitude != 0;
    s.strict = strict != 0;
    page_events events;
    const std::string usage = tool::text_converter::usage_problem(s);
    quelmarn_context* ctx = quelmarn_context_new(grid);
    if (!usage.empty()) {
        result->messages = usage + "\n";
        result->status = tool::EXIT_USAGE;
    } else if (ctx == nullptr) {
        result->messages = "the grid is not open\n";
    } else {
        library_shifter shifter(ctx, reverse != 0);
        tool::text_converter c(s, shifter, result->output, events);
        tool::memory_source source(tool::span{input, input + size});
        const bool ok = c.run(source, name);
        c.finish();
        result->status = ok ? c.status() : c.stop_status();
        if (ok)
            for (const std::string& line : c.summary()) events.messages.push_back(line);
        for (const std::string& m : events.messages) result->messages += m + "\n";
    }
    quelmarn_context_free(ctx);
    return result;
}

__attribute__((used)) const char* quelmarn_page_result_output(const quelmarn_page_result* r) {
    return r->output.bytes.data();
}
__attribute__((used)) size_t quelmarn_page_result_output_size(const quelmarn_page_result* r) {
    return r->output.bytes.size();
}
__attribute__((used)) const char* quelmarn_page_result_messages(const quelmarn_page_result* r) {
    return r->messages.c_str();
}
__attribute__((used)) int quelmarn_page_result_status(const quelmarn_page_result* r) {
    return r->status;
}
__attribute__((used)) void quelmarn_page_result_free(quelmarn_page_result* r) { delete r; }

}  // extern "C"
