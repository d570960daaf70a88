// `quelmarn forward` and `quelmarn reverse`: shifting files of points.
//
// The text itself is the conversion of text_conversion.h; this is what it
// is given: the grid and the CRSs of the command line, the files or standard
// input, standard output or the file of -o (replaced whole at the end), and
// the messages and progress line on stderr.
#include "tools/cli/commands.h"

#include "ntv2/host_point.h"
#include "tools/convert/projection.h"
#include "tools/convert/text_conversion.h"
#include "tools/system/system.h"
#include "tools/system/text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace tool {

namespace {

// A descriptor as the conversion's input or output.
class fd_source : public byte_source {
  public:
    explicit fd_source(int fd) : fd_(fd) {}
    std::ptrdiff_t read(char* buf, std::size_t size, int& error) override {
        const std::ptrdiff_t got = sys::read_some(fd_, buf, size);
        if (got < 0) error = errno;
        return got;
    }

  private:
    int fd_;
};

class fd_sink : public byte_sink {
  public:
    explicit fd_sink(int fd) : fd_(fd) {}
    bool write(const char* data, std::size_t size, int& error) override {
        if (sys::write_all(fd_, data, size)) return true;
        error = errno;
        return false;
    }

  private:
    int fd_;
};

// Progress on stderr while a file streams through, when stderr is a terminal
// and the file's size is known.
class progress_meter {
  public:
    progress_meter(int fd, uint64_t points_before, const std::string& name)
        : points_before_(points_before), name_(name) {
        const int64_t size = sys::is_terminal(sys::STDERR) ? sys::regular_file_size(fd) : -1;
        on_ = size >= 0;
        total_bytes_ = on_ ? static_cast<double>(size) : 0;
        t0_ = on_ ? sys::monotonic_seconds() : 0;
        last_ = t0_;
    }
    ~progress_meter() { finish(); }
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    // Every 16384 points: the first time at once, then at most four times a
    // second.
    void update(uint64_t points, uint64_t bytes_read) {
        if (!on_ || (points & 0x3fff) != 0) return;
        const double t = sys::monotonic_seconds();
        if (last_ != t0_ && t - last_ < 0.25) return;
        last_ = t;
        const double done = static_cast<double>(points - points_before_);
        const double share =
            total_bytes_ > 0 ? 100.0 * static_cast<double>(bytes_read) / total_bytes_ : 100.0;
        std::fprintf(stderr, "\rquelmarn: %s: %.0f points, %.0f points/s, %.0f%%", name_.c_str(),
                     done, done / (t - t0_), share);
    }

    // Clears the line, when one is shown; nothing more is shown after.
    void finish() {
        if (on_ && last_ != t0_) std::fprintf(stderr, "\r\033[K");
        on_ = false;
    }

  private:
    bool on_ = false;
    double total_bytes_ = 0, t0_ = 0, last_ = 0;
    uint64_t points_before_;
    std::string name_;
};

// Messages on stderr, after clearing the progress line of the file under way.
class stderr_events : public conversion_events {
  public:
    void message(const std::string& text) override {
        if (meter) meter->finish();
        report_error(text);
    }
    void progress(uint64_t points, uint64_t bytes_read) override {
        if (meter) meter->update(points, bytes_read);
    }
    std::string error_text(int error) override { return sys::error_text(error); }

    progress_meter* meter = nullptr;
};

// A point through the engine, with PROJ on either side: the input's
// projection inverted to degrees on its own datum, the module's shift, the
// result projected into the output's CRS.
class grid_shifter : public point_shifter {
  public:
    grid_shifter(const ntv2_grid* grid, shift_direction d, const crs_link* from, const crs_link* to)
        : grid_(grid), direction_(d), from_(from), to_(to) {}

    shift_outcome shift(double& x, double& y, bool unshifted_wanted) override {
        if (from_ && !from_->to_degrees(x, y)) return shift_outcome::not_projected;
        if (shift_host_point(grid_, &context_, direction_, &x, &y) != 0) {
            if (!unshifted_wanted || (to_ && !to_->from_degrees(x, y)))
                return shift_outcome::outside;
            return shift_outcome::outside_kept;
        }
        if (to_ && !to_->from_degrees(x, y)) return shift_outcome::not_projected;
        return shift_outcome::converted;
    }

  private:
    const ntv2_grid* grid_;
    ntv2_context context_ = {};  // what one point's shift leaves for the next
    shift_direction direction_;
    const crs_link* from_;
    const crs_link* to_;
};

// The CRSs of --from and --to. 0, or the exit status after reporting the
// problem.
int open_crss(const convert_options& opt, std::unique_ptr<crs_link>& from,
              std::unique_ptr<crs_link>& to) {
    for (auto [option, text, link] :
         {std::tuple{"--from", &opt.from_crs, &from}, std::tuple{"--to", &opt.to_crs, &to}}) {
        if (text->empty()) continue;
        std::string why;
        *link = open_crs(*text, why);
        if (!*link) {
            report_error(std::string(option) + " " + quote_text(*text) + ": " + why);
            return EXIT_USAGE;
        }
    }
    if (opt.text.dms && to && !to->facts().degrees) {
        report_error("--dms writes degrees, but --to " + quote_text(opt.to_crs) + " is projected");
        return EXIT_USAGE;
    }
    return 0;
}

// The ellipsoids of --from and --to against the grid's: a CRS on the
// other datum's ellipsoid would have every point shifted the wrong way.
int check_datums(const convert_options& opt, const ntv2_grid* grid, const crs_link* from,
                 const crs_link* to) {
    const bool fwd = opt.direction == SHIFT_FORWARD;
    struct side {
        const char* option;
        const std::string* text;
        const crs_link* link;
        const char* datum;   // the grid's name for it
        const char* key;     // MAJOR_F or MAJOR_T
        double major;        // metres
        double other_major;  // the other side's
        const char* role;    // what the command takes or gives there
    };
    const double source = grid->major_f, target = grid->major_t;
    const side sides[] = {
        {"--from", &opt.from_crs, from, fwd ? grid->system_f : grid->system_t,
         fwd ? "MAJOR_F" : "MAJOR_T", fwd ? source : target, fwd ? target : source, "takes"},
        {"--to", &opt.to_crs, to, fwd ? grid->system_t : grid->system_f,
         fwd ? "MAJOR_T" : "MAJOR_F", fwd ? target : source, fwd ? source : target, "gives"},
    };
    // Ellipsoids within half a metre are taken as one.
    const auto same = [](double a, double b) { return std::fabs(a - b) <= 0.5; };
    for (const side& s : sides) {
        if (!s.link || !(s.major > 0) || !(s.link->facts().semi_major > 0)) continue;
        const crs_facts& f = s.link->facts();
        if (same(f.semi_major, s.major)) continue;
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.3f", f.semi_major);
        std::snprintf(b, sizeof b, "%.3f", s.major);
        const std::string datum = s.datum[0] ? s.datum : std::string("the grid's datum");
        report_error(std::string(s.option) + " " + quote_text(*s.text) + " (" + quote_text(f.name) +
                     ") lies on the ellipsoid " + f.ellipsoid + " (a = " + a + " m), but " +
                     (fwd ? "forward " : "reverse ") + s.role + " points on " + datum + " (" +
                     s.key + " " + b + " m): give a CRS on that datum" +
                     (same(f.semi_major, s.other_major) ? ", or shift the other way" : ""));
        return EXIT_USAGE;
    }
    // The same ellipsoid is not the same datum: WGS 84 or Web Mercator
    // (EPSG:3857) on the NAD83 side would be labelled WGS 84 but hold NAD83
    // values.
    for (const side& s : sides) {
        if (!s.link || opt.allow_datum || datum_is(s.link->facts().datum, s.datum)) continue;
        const crs_facts& f = s.link->facts();
        report_error(std::string(s.option) + " " + quote_text(*s.text) + " (" + quote_text(f.name) +
                     ") is on the datum " + quote_text(f.datum) + ", but " +
                     (fwd ? "forward " : "reverse ") + s.role + " points on " + s.datum +
                     ": give a CRS on " + s.datum + ", or --allow-datum to take it as " + s.datum +
                     " all the same (as when WGS 84 coordinates are knowingly treated as NAD83; "
                     "they differ by up to a few metres)");
        return EXIT_USAGE;
    }
    return 0;
}

// Converts the named files in turn ("-": standard input). False as
// text_converter::run.
bool run_files(text_converter& c, stderr_events& events, std::vector<std::string> files) {
    if (files.empty()) files.push_back("-");
    for (const std::string& file : files) {
        sys::unique_fd fd;
        const bool standard_input = file == "-";
        if (!standard_input) {
            fd = sys::open_for_reading(file);
            if (!fd) {
                const int e = errno;
                events.message("cannot open " + shown_path(file) + ": " + sys::error_text(e));
                return false;
            }
        }
        const int input = standard_input ? sys::STDIN : fd.get();
        const std::string name = standard_input ? "<stdin>" : shown_path(file);
        fd_source source(input);
        progress_meter meter(input, c.count().points, name);
        events.meter = &meter;
        const bool ok = c.run(source, name);
        events.meter = nullptr;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int run_convert(const convert_options& options) {
    std::unique_ptr<crs_link> from, to;
    text_settings settings = options.text;
    stderr_events events;
    const std::string usage = text_converter::usage_problem(settings);
    if (!usage.empty()) {
        report_error(usage);
        return EXIT_USAGE;
    }
    if (const int s = open_crss(options, from, to)) return s;
    settings.projected_input = from && !from->facts().degrees;
    settings.projected_output = to && !to->facts().degrees;
    settings.crs = from || to;
    const grid_ptr grid = open_grid(options.grid);
    if (!grid) return EXIT_FATAL;
    if (const int s = check_datums(options, grid.get(), from.get(), to.get())) return s;

    // With -o the output replaces the file only once the run is complete.
    sys::replacement_file file;
    if (!options.output.empty()) {
        if (!file.open(options.output, options.force)) {
            report_error("cannot write " + shown_path(options.output) + ": " + file.problem() +
                         (file.refused_protected() ? " (--force replaces it)" : ""));
            return EXIT_FATAL;
        }
    }
    fd_sink sink(options.output.empty() ? sys::STDOUT : file.fd());
    grid_shifter shifter(grid.get(), options.direction, from.get(), to.get());
    text_converter c(settings, shifter, sink, events);
    const bool ok = run_files(c, events, options.files);
    const std::string output_name =
        options.output.empty() ? "the output" : shown_path(options.output);
    if (!c.finish()) {
        report_error("cannot write " + output_name + ": " + sys::error_text(c.output_error()));
        return EXIT_FATAL;
    }
    if (!ok) return c.stop_status();
    if (!options.output.empty() && !file.commit()) {
        report_error("cannot write " + output_name + ": " + sys::error_text(errno));
        return EXIT_FATAL;
    }
    for (const std::string& line : c.summary()) report_error(line);
    return c.status();
}

}  // namespace tool
