// An NTv2 file as the engine's walk reads it, and what the module will make
// of it.
#include "library/grid_report.h"

#include "library/decimal_text.h"

#include "ntv2/ntv2.h"
#include "ntv2/owned.h"
#include "ntv2/search_index.h"
#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace report {

namespace {

// A report holds no more than 20 warnings of one kind about pairs.
constexpr int64_t MAX_PAIR_WARNINGS = 20;

std::string str(int64_t v) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The pieces of a sentence, one after another.
std::string cat(std::initializer_list<std::string_view> pieces) {
    size_t n = 0;
    for (const std::string_view& p : pieces) n += p.size();
    std::string s;
    s.reserve(n);
    for (const std::string_view& p : pieces) s.append(p.data(), p.size());
    return s;
}

// A header text of up to 8 characters, not terminated when all are used.
std::string name_text(const char (&field)[8]) { return std::string(field, strnlen(field, 8)); }

// A key as it stands in a record, without its trailing blanks and NULs.
std::string key_text(const unsigned char (&key)[8]) {
    std::string s(reinterpret_cast<const char*>(key), 8);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// "record 5 (SYSTEM_F, bytes 80 to 95)"
std::string record_place(int64_t record, const char* key) {
    return cat({"record ", str(record), " (", key, ", bytes ", str(record * NTV2_RECORD_SIZE),
                " to ", str(record * NTV2_RECORD_SIZE + NTV2_RECORD_SIZE - 1), ")"});
}

std::string size_phrase(int64_t size) {
    return size >= 0 ? cat({"the file is ", str(size), " bytes long"}) : "the file ends early";
}

std::string quote_name(const std::string& name) { return quote_text(name, quoting::path); }

// ---- What the walk read -----------------------------------------------------

void take_overview(grid_report& g, const ntv2_grid& grid, const ntv2_walk_report& w) {
    overview_header& o = g.overview;
    o.num_orec = grid.num_orec;
    o.num_srec = grid.num_srec;
    o.num_file = w.stored_num_file;
    o.gs_type = grid.gs_type;
    o.version = grid.version;
    o.system_f = grid.system_f;
    o.system_t = grid.system_t;
    o.major_f = grid.major_f;
    o.minor_f = grid.minor_f;
    o.major_t = grid.major_t;
    o.minor_t = grid.minor_t;
    g.overview_complete = true;
}

void take_subgrids(grid_report& g, const ntv2_grid& grid) {
    // Every header the walk read: the module uses them all.
    const size_t read = static_cast<size_t>(std::max(grid.num_file, 0));
    g.subgrids.reserve(read);
    for (size_t i = 0; i < read; ++i) {
        const ntv2_subgrid& e = grid.subgrids[i];
        subgrid_header s;
        s.sub_name = name_text(e.sub_name);
        s.parent = name_text(e.parent);
        char created[8], updated[8];
        if (ntv2_read_subgrid_dates(&grid, static_cast<int32_t>(i), created, updated) == 0) {
            s.created = name_text(created);
            s.updated = name_text(updated);
        }
        s.s_lat = e.s_lat, s.n_lat = e.n_lat, s.e_long = e.e_long, s.w_long = e.w_long;
        s.lat_inc = e.lat_inc, s.long_inc = e.long_inc;
        s.gs_count = e.gs_count;
        s.first_node = e.first_node;
        s.header_record = int64_t{e.first_node} - NTV2_SUBGRID_HEADER_RECORDS;
        g.subgrids.push_back(std::move(s));
    }
}

// ---- Why the walk refused the file ------------------------------------------

// The sentence for the walk's refusal, from what it read. `grid` is null when
// the walk kept nothing.
struct refusal_text {
    const grid_report& g;
    const ntv2_grid* grid;
    const ntv2_walk_report& w;
    const char* from;  // the datums asked for (null: the file's own)
    const char* to;
    open_error_words words;  // null: the open error's number is all there is

    // "Sub-grid header 2 of 4"
    std::string header() const {
        return cat(
            {"Sub-grid header ", str(int64_t{w.subgrid} + 1), " of ", str(w.stored_num_file)});
    }

    // What placed the header that failed at its record: NUM_OREC, or the
    // GS_COUNT of the header before it.
    std::string placed_by() const {
        if (w.subgrid == 0) {
            const bool odd = g.overview.num_orec != NTV2_OVERVIEW_RECORDS;
            return cat({"NUM_OREC is ", str(g.overview.num_orec),
                        odd ? " where NTv2 files have " : "",
                        odd ? str(NTV2_OVERVIEW_RECORDS) : ""});
        }
        const ntv2_subgrid& prev = grid->subgrids[w.subgrid - 1];
        return cat({"the GS_COUNT of sub-grid ", str(w.subgrid), " (",
                    quote_text(name_text(prev.sub_name)), ") is ", str(prev.gs_count)});
    }

    // The header's first record is missing: where it would be, and why.
    std::string header_missing() const {
        const int64_t r = w.header_record;
        const int64_t size = w.file_size;
        std::string where;
        if (r < 0)
            where = cat({" would begin at record ", str(r), ", before the start of the file"});
        else if (size >= 0 && r * NTV2_RECORD_SIZE >= size)
            where = cat({" would begin at record ", str(r), " (byte ", str(r * NTV2_RECORD_SIZE),
                         "), past the end of the file (", str(size), " bytes)"});
        else
            where = cat({" at record ", str(r), " is cut short by the end of the file"});
        std::string cause = placed_by();
        // Nodes of the sub-grid before that begin inside the file and run
        // past its end, as many as its bounds imply: the file looks cut short.
        if (w.subgrid > 0 && r >= 0 && size >= 0) {
            const ntv2_subgrid& prev = grid->subgrids[w.subgrid - 1];
            const int64_t rows = ntv2_node_count(prev.s_lat, prev.n_lat, prev.lat_inc);
            const int64_t cols = ntv2_node_count(prev.e_long, prev.w_long, prev.long_inc);
            if (int64_t{prev.first_node} * NTV2_RECORD_SIZE < size && rows >= 0 && cols >= 0 &&
                rows * cols == int64_t{prev.gs_count})
                cause += ", and the file ends inside that sub-grid's nodes, so it looks cut short";
        }
        return cat({header(), where, ": ", cause, "."});
    }

    // A later record of the header is missing. The walk stops inside entry
    // w.subgrid of its table, whose SUB_NAME it has read by then.
    std::string header_cut() const {
        const std::string name = quote_text(name_text(grid->subgrids[w.subgrid].sub_name));
        const int k = static_cast<int>(w.record - w.header_record);
        return cat({header(), " (", name, ") is cut short: ", size_phrase(w.file_size), ", so ",
                    record_place(w.record, ntv2_subgrid_key(k)), " cannot be read."});
    }

    std::string datum(const char* key, const char* role, int64_t record, const std::string& found,
                      const char* wanted, const char* other_key, const std::string& other) const {
        return cat({key, " (the ", role, " datum, record ", str(record), ") is ", quote_text(found),
                    " where the module needs ", quote_text(wanted ? wanted : ""), "; ", other_key,
                    " is ", quote_text(other), "."});
    }

    std::string sentence() const {
        const std::string q = quote_name(g.path);
        const overview_header& o = g.overview;
        switch (w.refusal) {
        case NTV2_ACCEPTED: return "";
        case NTV2_NOT_OPENED: {
            if (!words)
                return cat({q, " cannot be opened for reading (the system's error ",
                            str(w.open_error), ")."});
            const std::string why = words(w.open_error);
            return cat(
                {q, " exists but cannot be opened for reading", why.empty() ? "" : ": ", why, "."});
        }
        case NTV2_OVERVIEW_SHORT:
            if (is_read_error()) return cat({q, " opens but cannot be read (a read error)."});
            return cat({"The overview header is cut short: ", size_phrase(w.file_size), ", so ",
                        record_place(w.record, ntv2_overview_key(static_cast<int>(w.record))),
                        " cannot be read."});
        case NTV2_WRONG_SOURCE:
            return datum("SYSTEM_F", "source", w.record, o.system_f, from, "SYSTEM_T", o.system_t);
        case NTV2_WRONG_TARGET:
            return datum("SYSTEM_T", "target", w.record, o.system_t, to, "SYSTEM_F", o.system_f);
        case NTV2_NEGATIVE_COUNT:
            return cat(
                {"NUM_FILE (record 2) is ", str(o.num_file), ", a negative number of sub-grids."});
        case NTV2_SIZE_UNKNOWN:
            return cat({"The size of ", q, " cannot be learnt, so NUM_FILE (record 2), ",
                        str(o.num_file), ", cannot be checked against it."});
        case NTV2_TOO_MANY_SUBGRIDS: {
            const int64_t records = w.file_size / NTV2_RECORD_SIZE;
            return cat({"NUM_FILE (record 2) is ", str(o.num_file),
                        ", more sub-grid headers than the file's ", str(records),
                        " records can hold (at most ", str(records / NTV2_SUBGRID_HEADER_RECORDS),
                        ")."});
        }
        case NTV2_NO_MEMORY:
            return "Memory is short: the table of the file's sub-grid headers cannot be allocated.";
        case NTV2_HEADER_SHORT:
            return w.record == w.header_record ? header_missing() : header_cut();
        case NTV2_NOT_SUB_NAME:
            return cat({header(), " should begin at record ", str(w.header_record), " (byte ",
                        str(w.header_record * NTV2_RECORD_SIZE), ") but the key there is ",
                        quote_text(key_text(w.key)),
                        " where \"SUB_NAME\" must stand: ", placed_by(), "."});
        case NTV2_BEYOND_INDEX:
            return cat({header(), " begins at record ", str(w.header_record),
                        ", beyond the 32-bit record range the engine indexes nodes with."});
        }
        return cat({"The engine refuses the file (refusal ", str(w.refusal), ")."});
    }

    // Record 0 of a file that holds it cannot be read: no short file, a
    // failing one.
    bool is_read_error() const { return w.record == 0 && w.file_size >= NTV2_RECORD_SIZE; }

    load_step step() const {
        switch (w.refusal) {
        case NTV2_ACCEPTED: return load_step::loaded;
        case NTV2_NOT_OPENED: return load_step::not_openable;
        case NTV2_OVERVIEW_SHORT:
            return is_read_error() ? load_step::not_readable : load_step::overview_short;
        case NTV2_WRONG_SOURCE: return load_step::system_f;
        case NTV2_WRONG_TARGET: return load_step::system_t;
        case NTV2_NEGATIVE_COUNT:
        case NTV2_SIZE_UNKNOWN:
        case NTV2_TOO_MANY_SUBGRIDS: return load_step::num_file;
        case NTV2_NO_MEMORY: return load_step::no_memory;
        case NTV2_HEADER_SHORT: return load_step::subgrid_read;
        case NTV2_NOT_SUB_NAME: return load_step::subgrid_key;
        case NTV2_BEYOND_INDEX: return load_step::subgrid_too_far;
        }
        return load_step::not_readable;
    }
};

// Takes what the walk read into the report, and its refusal.
void take_walk(grid_report& g, const ntv2_grid* grid, const ntv2_walk_report& w,
               const refusal_text& why) {
    if (w.file_size >= 0) g.file_size = w.file_size;
    if (grid && w.refusal != NTV2_OVERVIEW_SHORT) {
        take_overview(g, *grid, w);
        take_subgrids(g, *grid);
    }
    g.step = why.step();
    g.failed_record = w.record;
    g.failure = why.sentence();
}

// ---- A file that is no NTv2 grid --------------------------------------------

// The first `max` bytes of the file the walk kept open (or of its bytes),
// read for the message alone: the walk reports no key of the overview
// records.
std::string file_head(const ntv2_grid& grid, size_t max) {
    const ntv2_source& from = grid.source;
    if (from.bytes != nullptr)
        return std::string(reinterpret_cast<const char*>(from.bytes),
                           static_cast<size_t>(std::min<int64_t>(from.size, max)));
    std::string head(max, '\0');
    head.resize(platform_read_at(from.file, 0, &head[0], max));
    return head;
}

uint64_t big_endian(const std::string& b, size_t at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

double big_endian_double(const std::string& b, size_t at) {
    const uint64_t bits = big_endian(b, at, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A GTX grid: a big-endian header of four doubles (south latitude, west
// longitude, increments, degrees) and two int32 (rows, columns), then one
// float per node. Taken for one only when the node count fits the size.
bool looks_like_gtx(const std::string& head, int64_t size, int64_t& rows, int64_t& cols) {
    if (head.size() < 40) return false;
    const double lat = big_endian_double(head, 0), lon = big_endian_double(head, 8);
    const double dlat = big_endian_double(head, 16), dlon = big_endian_double(head, 24);
    rows = static_cast<int32_t>(big_endian(head, 32, 4));
    cols = static_cast<int32_t>(big_endian(head, 36, 4));
    if (!(std::fabs(lat) <= 90 && std::fabs(lon) <= 360 && dlat > 0 && dlat <= 180 && dlon > 0 &&
          dlon <= 360 && rows > 0 && cols > 0 && size >= 40 && (size - 40) % 4 == 0))
        return false;
    // size == 40 + 4 * rows * cols, which may not fit 64 bits.
    const int64_t nodes = (size - 40) / 4;
    return nodes % rows == 0 && nodes / rows == cols;
}

other_format guess_format(grid_report& g, const std::string& head) {
    if (looks_like_gtx(head, g.file_size, g.gtx_rows, g.gtx_cols)) return other_format::gtx;
    const std::string mark = head.substr(0, 4);
    if (mark == std::string("II*\0", 4) || mark == std::string("MM\0*", 4) ||
        mark == std::string("II+\0", 4) || mark == std::string("MM\0+", 4))
        return other_format::tiff;
    bool text = !head.empty();
    for (unsigned char c : head)
        text = text && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != 0x7f;
    return text ? other_format::text : other_format::unknown;
}

// A file the walk refuses is no NTv2 file when its first bytes are not the
// key of record 0: what the walk then read is no header, and is not shown.
void judge_format(grid_report& g, const ntv2_grid* grid) {
    if (g.loads() || g.unreadable() || g.step == load_step::no_memory || grid == nullptr) return;
    std::string key = ntv2_overview_key(0);
    key.resize(8, ' ');
    const std::string head = file_head(*grid, 40);
    const size_t n = std::min<size_t>(head.size(), key.size());
    if (n == 0 || head.compare(0, n, key, 0, n) == 0) return;
    g.format = guess_format(g, head);
    std::string looks;
    switch (g.format) {
    case other_format::gtx:
        looks = cat({"; it is laid out as a GTX grid (a 40-byte header, then ", str(g.gtx_rows),
                     " x ", str(g.gtx_cols), " nodes of one value each)"});
        break;
    case other_format::tiff: looks = "; it begins as a TIFF file does (a GeoTIFF grid?)"; break;
    case other_format::text: looks = "; it is text"; break;
    case other_format::ntv2:
    case other_format::unknown: break;
    }
    g.step = load_step::not_ntv2;
    g.failed_record = 0;
    g.failure =
        cat({quote_name(g.path), " is not an NTv2 grid file: record 0 should begin with the key ",
             quote_text(key), " but begins with ", quote_text(head.substr(0, n)), looks, "."});
    g.overview_complete = false;
    g.overview = overview_header();
    g.subgrids.clear();
    g.warnings.clear();
}

// ---- What the module will do with the headers -------------------------------

// The positions 0 .. keys.size() - 1 in the order of their keys, a tie by
// position.
std::vector<size_t> order_of(const std::vector<uint64_t>& keys) {
    const size_t n = keys.size();
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    // A heap sort: small code, n log n for any keys.
    auto before = [&keys](size_t a, size_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    };
    auto sift_down = [&](size_t root, size_t end) {
        for (size_t child; (child = 2 * root + 1) < end; root = child) {
            if (child + 1 < end && before(order[child], order[child + 1])) ++child;
            if (!before(order[root], order[child])) return;
            std::swap(order[root], order[child]);
        }
    };
    for (size_t k = n / 2; k-- > 0;) sift_down(k, n);
    for (size_t end = n; end-- > 1;) {
        std::swap(order[0], order[end]);
        sift_down(0, end);
    }
    return order;
}

// A key in the order of the doubles (not NaN), -0 as 0.
uint64_t ordered_key(double v) {
    v += 0.0;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
}

// The 20 smallest pairs (a, b), a < b, of those offered, and how many were
// offered: a report names the first 20 pairs of a kind in file order and
// counts the rest.
class first_pairs {
  public:
    void offer(int a, int b) {
        ++count_;
        const uint64_t p = uint64_t{static_cast<uint32_t>(a)} << 32 | static_cast<uint32_t>(b);
        if (kept_.size() < static_cast<size_t>(MAX_PAIR_WARNINGS))
            kept_.push_back(p);
        else if (p < kept_.back())
            kept_.back() = p;
        else
            return;
        for (size_t k = kept_.size() - 1; k > 0 && kept_[k] < kept_[k - 1]; --k)
            std::swap(kept_[k], kept_[k - 1]);
    }
    int64_t count() const { return count_; }
    size_t kept() const { return kept_.size(); }
    // The k-th smallest pair kept.
    int first(size_t k) const { return static_cast<int>(kept_[k] >> 32); }
    int second(size_t k) const { return static_cast<int>(kept_[k] & 0xffffffffu); }

  private:
    std::vector<uint64_t> kept_;  // a < b, as a << 32 | b, ascending
    int64_t count_ = 0;
};

// Sub-grids of one level by their east bound (E_LONG), for the overlap
// sweep: a tree over those positions that keeps, for each node, the largest
// west bound (W_LONG) of the sub-grids active below it. Inactive positions
// hold -infinity, which no bound exceeds.
class span_tree {
  public:
    static constexpr double INACTIVE = -std::numeric_limits<double>::infinity();

    explicit span_tree(size_t n) {
        while (leaves_ < n) leaves_ *= 2;
        max_.assign(2 * leaves_, INACTIVE);
    }
    void set(size_t position, double w_long) {
        size_t node = position + leaves_;
        max_[node] = w_long;
        for (node /= 2; node >= 1; node /= 2)
            max_[node] = std::max(max_[2 * node], max_[2 * node + 1]);
    }
    // Calls f(position) for every position below `end` whose value exceeds
    // `above`.
    template <class F>
    void each_above(size_t end, double above, F&& f) const {
        visit(1, 0, leaves_, end, above, f);
    }

  private:
    template <class F>
    void visit(size_t node, size_t lo, size_t hi, size_t end, double above, F& f) const {
        if (lo >= end || !(max_[node] > above)) return;
        if (node >= leaves_) {
            f(node - leaves_);
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        visit(2 * node, lo, mid, end, above, f);
        visit(2 * node + 1, mid, hi, end, above, f);
    }

    size_t leaves_ = 1;
    std::vector<double> max_;
};

struct analysis {
    grid_report& g;
    const ntv2_grid& grid;  // the headers as the walk read them
    std::vector<subgrid_header>& s = g.subgrids;
    const int n = static_cast<int>(s.size());
    // The engine's search index over the headers: the candidates of each
    // level of the descent.
    search_index_ptr index = nullptr;
    // The levels that the nesting reaches, as runs of index->order: first
    // position and count.
    std::vector<int32_t> level_first = {}, level_count = {};

    std::string name(int i) const { return quote_text(s[i].sub_name); }
    // A warning of `code` about sub-grid `i` (-1: none), its sentence in pieces.
    void warn(const char* code, int i, std::initializer_list<std::string_view> sentence) {
        g.warnings.push_back({code, i, cat(sentence)});
    }
    void add_level(int32_t first, int32_t count) {
        level_first.push_back(first);
        level_count.push_back(count);
    }
    bool agree(const std::string& a, const std::string& b) const {
        return ntv2_names_agree(a.c_str(), b.c_str(), NTV2_PARENT_MATCH);
    }

    void run() {
        for (int i = 0; i < n; ++i) check_header(i);
        if (n == 0) return;
        index.reset(ntv2_search_index_build(&grid));
        if (!index) throw std::bad_alloc();
        nest();
        warn_unreached();
        warn_outside_parent();
        warn_overlaps();
        warn_name_clashes();
    }

    // Node counts, increments, bounds and the file's length, one sub-grid.
    void check_header(int i) {
        subgrid_header& h = s[i];
        h.rows = ntv2_node_count(h.s_lat, h.n_lat, h.lat_inc);
        h.cols = ntv2_node_count(h.e_long, h.w_long, h.long_inc);
        const bool inc_ok = h.lat_inc > 0 && std::isfinite(h.lat_inc) && h.long_inc > 0 &&
                            std::isfinite(h.long_inc);
        if (!inc_ok)
            warn("increment", i,
                 {"Sub-grid ", name(i), " has LAT_INC ", general_text(h.lat_inc), " and LONG_INC ",
                  general_text(h.long_inc),
                  "; an increment that is not positive leaves every point in it unconverted."});
        if (h.s_lat > h.n_lat || h.e_long > h.w_long || std::isnan(h.s_lat) ||
            std::isnan(h.n_lat) || std::isnan(h.e_long) || std::isnan(h.w_long))
            warn("bounds", i,
                 {"Sub-grid ", name(i),
                  " has its bounds out of order (S_LAT above N_LAT or E_LONG above W_LONG), so no "
                  "point lies in it."});
        if (h.rows >= 0 && h.cols >= 0 && h.rows * h.cols != int64_t{h.gs_count})
            warn("gs_count", i,
                 {"Sub-grid ", name(i), " has GS_COUNT ", str(h.gs_count), " but its bounds imply ",
                  str(h.rows), " rows x ", str(h.cols), " columns = ", str(h.rows * h.cols),
                  " nodes; the module places the next header by GS_COUNT and converts no point "
                  "whose nodes lie past GS_COUNT."});
        const int64_t end = (h.first_node + int64_t{h.gs_count}) * NTV2_RECORD_SIZE;
        if (g.file_size >= 0 && h.gs_count > 0 && end > g.file_size)
            warn("file_short", i,
                 {"Sub-grid ", name(i), " needs the file to reach byte ", str(end), " for its ",
                  str(h.gs_count), " nodes but the file has ", str(g.file_size),
                  " bytes; points whose nodes are missing are not converted."});
    }

    // Nesting, as the search descends, from the index: the top level is the
    // first level's candidates (the sub-grids whose parent agrees with
    // "NONE"; with one sub-grid, that one), and below a sub-grid hang the
    // candidates of the level after it. A sub-grid is drawn below the first
    // sub-grid in file order, other than itself, that lists it.
    void nest() {
        const ntv2_search_index& x = *index;
        std::vector<int> queue;
        std::vector<char> top(n, 0);
        for (int32_t k = x.top_first; k < x.top_first + x.top_count; ++k) top[x.order[k]] = 1;
        for (int i = 0; i < n; ++i)
            if (top[i]) {
                s[i].depth = 0;
                queue.push_back(i);
            }
        if (x.top_count > 0) add_level(x.top_first, x.top_count);
        // Sub-grids whose names agree list the same run: the first of them
        // takes its members, and the next takes the first, when it is one.
        std::vector<int> taker(n, -1);  // by the run's first position
        for (int p = 0; p < n; ++p) {
            const int32_t first = x.child_first[p], count = x.child_count[p];
            if (count == 0) continue;
            int& by = taker[first];
            if (by >= 0) {
                if (!top[by] && s[by].parent_index < 0 && agree(s[by].parent, s[by].sub_name))
                    s[by].parent_index = p;
                continue;
            }
            by = p;
            // A sub-grid named "NONE" lists the top level again.
            if (x.top_count == 0 || first != x.top_first) add_level(first, count);
            for (int32_t k = first; k < first + count; ++k) {
                const int i = x.order[k];
                if (i != p && !top[i]) s[i].parent_index = p;
            }
        }
        if (queue.empty())
            warn("no_top_level", -1,
                 {"No sub-grid has the parent \"NONE\", so the module finds no sub-grid for any "
                  "point."});
        for (int i = 0; i < n; ++i)
            if (s[i].parent_index >= 0) s[s[i].parent_index].children.push_back(i);
        for (size_t q = 0; q < queue.size(); ++q) {
            const int u = queue[q];
            for (int c : s[u].children)
                if (s[c].depth < 0) {
                    s[c].depth = s[u].depth + 1;
                    queue.push_back(c);
                }
        }
    }

    // Sub-grids the search never reaches, each with its reason. Every parent
    // of one is unreached too: following the parents ends at a sub-grid whose
    // parent is no sub-grid's name, or goes round a cycle.
    void warn_unreached() {
        std::vector<char> reported(n, 0);
        // Sub-grids whose parents have been followed: 1 on the chain being
        // followed, 2 done.
        std::vector<char> followed(n, 0);
        for (int i = 0; i < n; ++i) {
            if (s[i].depth >= 0 || reported[i]) continue;
            if (s[i].parent_index < 0) {
                reported[i] = true;
                if (agree(s[i].parent, s[i].sub_name))
                    warn("cycle", i,
                         {"Sub-grid ", name(i),
                          " names itself as its parent, so the module never reaches it."});
                else
                    warn("unknown_parent", i,
                         {"Sub-grid ", name(i), " names the parent ", quote_text(s[i].parent),
                          ", which agrees with no sub-grid's name on ", str(NTV2_PARENT_MATCH),
                          " characters, so the module never reaches it."});
                continue;
            }
            warn_cycle_from(i, reported, followed);
        }
        for (int i = 0; i < n; ++i)
            if (s[i].depth < 0 && !reported[i] && s[i].parent_index >= 0)
                warn("unreachable", i,
                     {"Sub-grid ", name(i), " hangs below ", name(s[i].parent_index),
                      ", which the module never reaches, so it never reaches this one either."});
    }

    // Follows the parents from `i` up to a sub-grid followed before; a chain
    // that comes back to a sub-grid on it is a cycle, reported once. Each
    // sub-grid is followed once.
    void warn_cycle_from(int i, std::vector<char>& reported, std::vector<char>& followed) {
        std::vector<int> chain;
        int u = i;
        while (u >= 0 && followed[u] == 0) {
            followed[u] = 1;
            chain.push_back(u);
            u = s[u].parent_index;
        }
        const bool cycle = u >= 0 && followed[u] == 1;
        for (int c : chain) followed[c] = 2;
        if (!cycle) return;
        std::string names;
        for (auto it = std::find(chain.begin(), chain.end(), u); it != chain.end(); ++it) {
            names += names.empty() ? "" : " -> ";
            names += name(*it);
            reported[*it] = true;
        }
        warn("cycle", u,
             {"Sub-grids ", names, " -> ", name(u),
              " name each other as parents in a cycle that no search from the top level enters, so "
              "the module never uses them."});
    }

    void warn_outside_parent() {
        for (int i = 0; i < n; ++i) {
            const int p = s[i].parent_index;
            if (p < 0 || s[i].depth < 0) continue;
            const subgrid_header &c = s[i], &q = s[p];
            if (c.s_lat < q.s_lat || c.n_lat > q.n_lat || c.e_long < q.e_long ||
                c.w_long > q.w_long)
                warn("outside_parent", i,
                     {"Sub-grid ", name(i), " reaches outside its parent ", name(p),
                      ": the search enters it only through its parent, so its points outside ",
                      name(p), " are never shifted with it."});
        }
    }

    // The insides of sub-grids a and b overlap (NaN bounds overlap nothing).
    bool overlap(int a, int b) const {
        const subgrid_header &p = s[a], &q = s[b];
        return p.s_lat < q.n_lat && q.s_lat < p.n_lat && p.e_long < q.w_long && q.e_long < p.w_long;
    }

    // Candidates of one level whose insides overlap: the search cannot choose
    // between two sub-grids that both hold a point inside them, and fails.
    void warn_overlaps() {
        // The candidates of one level that the search reaches at one depth,
        // in file order.
        first_pairs pairs;
        for (size_t l = 0; l < level_first.size(); ++l) {
            const int32_t first = level_first[l], count = level_count[l];
            std::vector<uint64_t> members;  // depth << 32 | sub-grid
            for (int32_t k = first; k < first + count; ++k) {
                const int i = index->order[k];
                if (s[i].depth >= 0) members.push_back(uint64_t(s[i].depth) << 32 | uint32_t(i));
            }
            const std::vector<size_t> order = order_of(members);
            std::vector<int> level;
            for (size_t m = 0; m < order.size(); ++m) {
                level.push_back(static_cast<int>(members[order[m]] & 0xffffffffu));
                if (m + 1 == order.size() ||
                    members[order[m + 1]] >> 32 != members[order[m]] >> 32) {
                    sweep_overlaps(level, pairs);
                    level.clear();
                }
            }
        }
        for (size_t k = 0; k < pairs.kept(); ++k) {
            const int a = pairs.first(k), b = pairs.second(k);
            warn("overlap", b,
                 {"Sub-grids ", name(a), " and ", name(b),
                  " overlap at the same level of nesting: the search cannot choose between them, "
                  "so points inside both are not converted."});
        }
        if (pairs.count() > MAX_PAIR_WARNINGS)
            warn("overlap", -1,
                 {str(pairs.count() - MAX_PAIR_WARNINGS), " more pairs of sub-grids overlap."});
    }

    // Offers every overlapping pair of `members` once. A sweep from south to
    // north: each sub-grid in turn (by S_LAT) meets the earlier ones whose
    // N_LAT lies above its S_LAT and whose longitude span meets its own, then
    // joins them. Its cost grows with the pairs that overlap, not with all.
    void sweep_overlaps(const std::vector<int>& members, first_pairs& pairs) const {
        std::vector<int> all;  // by their number here, k
        for (int i : members) {
            const subgrid_header& h = s[i];
            if (!std::isnan(h.s_lat) && !std::isnan(h.n_lat) && !std::isnan(h.e_long) &&
                !std::isnan(h.w_long))
                all.push_back(i);
        }
        const size_t m = all.size();
        if (m < 2) return;
        auto order_by = [&](double subgrid_header::*bound) {
            std::vector<uint64_t> keys(m);
            for (size_t k = 0; k < m; ++k) keys[k] = ordered_key(s[all[k]].*bound);
            return order_of(keys);
        };
        const std::vector<size_t> by_east = order_by(&subgrid_header::e_long);
        std::vector<double> east(m);
        std::vector<size_t> position(m);  // of each in by_east
        for (size_t e = 0; e < m; ++e) {
            east[e] = s[all[by_east[e]]].e_long;
            position[by_east[e]] = e;
        }
        span_tree active(m);
        // All by N_LAT, lowest first: the next to leave the active ones.
        const std::vector<size_t> by_north = order_by(&subgrid_header::n_lat);
        size_t expired = 0;
        for (size_t k : order_by(&subgrid_header::s_lat)) {
            const int q = all[k];
            const subgrid_header& h = s[q];
            // One whose N_LAT is not above this S_LAT overlaps no later one;
            // one not met yet never joins (its N_LAT is not above its S_LAT).
            while (expired < m && s[all[by_north[expired]]].n_lat <= h.s_lat)
                active.set(position[by_north[expired++]], span_tree::INACTIVE);
            const size_t west_of = static_cast<size_t>(
                std::lower_bound(east.begin(), east.end(), h.w_long) - east.begin());
            active.each_above(west_of, h.e_long, [&](size_t e) {
                const int p = all[by_east[e]];
                if (overlap(p, q)) pairs.offer(std::min(p, q), std::max(p, q));
            });
            if (h.n_lat > h.s_lat) active.set(position[k], h.w_long);
        }
    }

    // Names that agree on NTV2_PARENT_MATCH characters, pair by pair in file
    // order.
    void warn_name_clashes() {
        const std::string chars = str(NTV2_PARENT_MATCH);
        // The name's key cut to the characters compared.
        constexpr uint64_t COMPARED = (uint64_t{1} << (8 * NTV2_PARENT_MATCH)) - 1;
        std::vector<uint64_t> keys(n);
        for (int i = 0; i < n; ++i) keys[i] = ntv2_name_key(grid.subgrids[i].sub_name) & COMPARED;
        // Runs of one name, each in file order: each sub-grid's place, and
        // the end of its run.
        const std::vector<size_t> order = order_of(keys);
        std::vector<size_t> at(n), run_end(n);
        int64_t clashes = 0;
        for (size_t first = 0, end; first < order.size(); first = end) {
            for (end = first + 1; end < order.size() && keys[order[end]] == keys[order[first]];)
                ++end;
            const int64_t k = static_cast<int64_t>(end - first);
            clashes += k * (k - 1) / 2;
            for (size_t p = first; p < end; ++p) at[order[p]] = p, run_end[order[p]] = end;
        }
        int64_t listed = 0;
        for (int a = 0; a < n && listed < MAX_PAIR_WARNINGS; ++a) {
            for (size_t p = at[a] + 1; p < run_end[a] && listed < MAX_PAIR_WARNINGS; ++p, ++listed)
                warn("name_clash", static_cast<int>(order[p]),
                     {"Sub-grids ", name(a), " and ", name(static_cast<int>(order[p])),
                      " agree on their first ", chars,
                      " characters, all the module compares of a parent name: sub-grids naming "
                      "either as parent hang below both."});
        }
        if (clashes > MAX_PAIR_WARNINGS)
            warn("name_clash", -1,
                 {str(clashes - MAX_PAIR_WARNINGS), " more pairs of names agree on ", chars,
                  " characters."});
    }
};

// The report from a walk of either kind, called `name`; the grid it gave, if
// any, stays open for the first bytes of a file that is no NTv2 file.
grid_report finish(const std::string& name, const grid_ptr& grid, const ntv2_walk_report& w,
                   const char* from, const char* to, open_error_words words) {
    grid_report g;
    g.path = name;
    take_walk(g, grid.get(), w, refusal_text{g, grid.get(), w, from, to, words});
    judge_format(g, grid.get());
    if (g.step != load_step::not_ntv2 && grid) analysis{g, *grid}.run();
    return g;
}

}  // namespace

grid_report read_file(const char* path, const std::string& name, const char* from_datum,
                      const char* to_datum, open_error_words words) {
    ntv2_walk_report w;
    const grid_ptr grid(ntv2_walk_headers(path, from_datum, to_datum, 1, &w));
    return finish(name, grid, w, from_datum, to_datum, words);
}

grid_report read_memory(const void* bytes, int64_t size, const std::string& name,
                        const char* from_datum, const char* to_datum) {
    ntv2_walk_report w;
    const grid_ptr grid(ntv2_walk_memory(bytes, size, from_datum, to_datum, 1, &w));
    return finish(name, grid, w, from_datum, to_datum, nullptr);
}

bool coverage(const grid_report& r, coverage_box& c) {
    bool any = false;
    for (const subgrid_header& s : r.subgrids) {
        if (s.depth != 0) continue;
        if (!any) {
            c = {s.s_lat, s.n_lat, s.e_long, s.w_long};
            any = true;
            continue;
        }
        c.south = std::min(c.south, s.s_lat), c.north = std::max(c.north, s.n_lat);
        c.east = std::min(c.east, s.e_long), c.west = std::max(c.west, s.w_long);
    }
    return any;
}

}  // namespace report
