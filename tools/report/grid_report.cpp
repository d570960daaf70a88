// An NTv2 file as the engine's walk reads it, and what the module will make
// of it.
#include "tools/report/grid_report.h"

#include "ntv2/ntv2.h"
#include "ntv2/owned.h"
#include "tools/system/system.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace tool {

namespace {

// A report holds no more than 20 warnings of one kind about pairs.
constexpr int64_t MAX_PAIR_WARNINGS = 20;

std::string str(int64_t v) { return std::to_string(v); }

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
    return "record " + str(record) + " (" + key + ", bytes " + str(record * NTV2_RECORD_SIZE) +
           " to " + str(record * NTV2_RECORD_SIZE + NTV2_RECORD_SIZE - 1) + ")";
}

std::string size_phrase(int64_t size) {
    return size >= 0 ? "the file is " + str(size) + " bytes long" : "the file ends early";
}

// Nodes along one axis that the bounds imply, as the interpolation counts
// them: T(span / inc + 1e-12) + 1; -1 when the increment or span is unusable.
int64_t nodes_along(double span, double inc) {
    if (!(inc > 0 && std::isfinite(inc) && span >= 0 && std::isfinite(span))) return -1;
    const double q = span / inc + 1e-12;
    if (!(q < 2147483647.0)) return -1;
    return static_cast<int64_t>(q) + 1;
}

// ---- The file itself --------------------------------------------------------

// Settles what the file system alone tells: true when there is a regular
// file to walk. Anything else is no grid file, and a FIFO is never opened:
// its open would wait for a writer.
bool is_walkable(grid_report& g) {
    const sys::file_status st = sys::status_of(g.path);
    const std::string q = quote_path(g.path);
    switch (st.kind) {
    case sys::file_kind::regular: g.file_size = st.size; return true;
    case sys::file_kind::missing:
        g.step = load_step::not_found;
        g.failure = q + " does not exist.";
        return false;
    case sys::file_kind::unknown:
        g.step = load_step::not_openable;
        g.failure = q + " cannot be opened: " + st.reason + ".";
        return false;
    default:
        g.step = load_step::not_readable;
        g.failure = q + " is " + sys::kind_phrase(st.kind) + ", not a grid file.";
        return false;
    }
}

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

    // "Sub-grid header 2 of 4"
    std::string header() const {
        return "Sub-grid header " + str(int64_t{w.subgrid} + 1) + " of " + str(w.stored_num_file);
    }

    // What placed the header that failed at its record: NUM_OREC, or the
    // GS_COUNT of the header before it.
    std::string placed_by() const {
        if (w.subgrid == 0) {
            std::string s = "NUM_OREC is " + str(g.overview.num_orec);
            if (g.overview.num_orec != NTV2_OVERVIEW_RECORDS)
                s += " where NTv2 files have " + str(NTV2_OVERVIEW_RECORDS);
            return s;
        }
        const ntv2_subgrid& prev = grid->subgrids[w.subgrid - 1];
        return "the GS_COUNT of sub-grid " + str(w.subgrid) + " (" +
               quote_text(name_text(prev.sub_name)) + ") is " + str(prev.gs_count);
    }

    // The header's first record is missing: where it would be, and why.
    std::string header_missing() const {
        const int64_t r = w.header_record;
        const int64_t size = w.file_size;
        std::string where;
        if (r < 0)
            where = " would begin at record " + str(r) + ", before the start of the file";
        else if (size >= 0 && r * NTV2_RECORD_SIZE >= size)
            where = " would begin at record " + str(r) + " (byte " + str(r * NTV2_RECORD_SIZE) +
                    "), past the end of the file (" + str(size) + " bytes)";
        else
            where = " at record " + str(r) + " is cut short by the end of the file";
        std::string cause = placed_by();
        // Nodes of the sub-grid before that begin inside the file and run
        // past its end, as many as its bounds imply: the file looks cut short.
        if (w.subgrid > 0 && r >= 0 && size >= 0) {
            const ntv2_subgrid& prev = grid->subgrids[w.subgrid - 1];
            if (int64_t{prev.first_node} * NTV2_RECORD_SIZE < size &&
                nodes_along(prev.n_lat - prev.s_lat, prev.lat_inc) *
                        nodes_along(prev.w_long - prev.e_long, prev.long_inc) ==
                    int64_t{prev.gs_count})
                cause += ", and the file ends inside that sub-grid's nodes, so it looks cut short";
        }
        return header() + where + ": " + cause + ".";
    }

    // A later record of the header is missing. The walk stops inside entry
    // w.subgrid of its table, whose SUB_NAME it has read by then.
    std::string header_cut() const {
        const std::string name = quote_text(name_text(grid->subgrids[w.subgrid].sub_name));
        const int k = static_cast<int>(w.record - w.header_record);
        return header() + " (" + name + ") is cut short: " + size_phrase(w.file_size) + ", so " +
               record_place(w.record, ntv2_subgrid_key(k)) + " cannot be read.";
    }

    std::string datum(const char* key, const char* role, int64_t record, const std::string& found,
                      const char* wanted, const char* other_key, const std::string& other) const {
        return std::string(key) + " (the " + role + " datum, record " + str(record) + ") is " +
               quote_text(found) + " where the module needs " + quote_text(wanted) + "; " +
               other_key + " is " + quote_text(other) + ".";
    }

    std::string sentence() const {
        const std::string q = quote_path(g.path);
        const overview_header& o = g.overview;
        switch (w.refusal) {
        case NTV2_ACCEPTED: return "";
        case NTV2_NOT_OPENED: {
            const std::string why = sys::open_refusal(w.open_error);
            return q + " exists but cannot be opened for reading" +
                   (why.empty() ? std::string() : ": " + why) + ".";
        }
        case NTV2_OVERVIEW_SHORT:
            if (is_read_error()) return q + " opens but cannot be read (a read error).";
            return "The overview header is cut short: " + size_phrase(w.file_size) + ", so " +
                   record_place(w.record, ntv2_overview_key(static_cast<int>(w.record))) +
                   " cannot be read.";
        case NTV2_WRONG_SOURCE:
            return datum("SYSTEM_F", "source", w.record, o.system_f, from, "SYSTEM_T", o.system_t);
        case NTV2_WRONG_TARGET:
            return datum("SYSTEM_T", "target", w.record, o.system_t, to, "SYSTEM_F", o.system_f);
        case NTV2_NEGATIVE_COUNT:
            return "NUM_FILE (record 2) is " + str(o.num_file) +
                   ", a negative number of sub-grids.";
        case NTV2_SIZE_UNKNOWN:
            return "The size of " + q + " cannot be learnt, so NUM_FILE (record 2), " +
                   str(o.num_file) + ", cannot be checked against it.";
        case NTV2_TOO_MANY_SUBGRIDS: {
            const int64_t records = w.file_size / NTV2_RECORD_SIZE;
            return "NUM_FILE (record 2) is " + str(o.num_file) +
                   ", more sub-grid headers than the file's " + str(records) +
                   " records can hold (at most " + str(records / NTV2_SUBGRID_HEADER_RECORDS) +
                   ").";
        }
        case NTV2_NO_MEMORY:
            return "Memory is short: the table of the file's sub-grid headers cannot be allocated.";
        case NTV2_HEADER_SHORT:
            return w.record == w.header_record ? header_missing() : header_cut();
        case NTV2_NOT_SUB_NAME:
            return header() + " should begin at record " + str(w.header_record) + " (byte " +
                   str(w.header_record * NTV2_RECORD_SIZE) + ") but the key there is " +
                   quote_text(key_text(w.key)) + " where \"SUB_NAME\" must stand: " + placed_by() +
                   ".";
        case NTV2_BEYOND_INDEX:
            return header() + " begins at record " + str(w.header_record) +
                   ", beyond the 32-bit record range the engine indexes nodes with.";
        }
        return "The engine refuses the file (refusal " + str(w.refusal) + ").";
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

// Walks the headers, keeping on past a refusal, and fills the report.
void walk(grid_report& g, const char* from, const char* to) {
    ntv2_walk_report w;
    const grid_ptr grid(ntv2_walk_headers(g.path.c_str(), from, to, 1, &w));
    if (w.file_size >= 0) g.file_size = w.file_size;
    if (grid && w.refusal != NTV2_OVERVIEW_SHORT) {
        take_overview(g, *grid, w);
        take_subgrids(g, *grid);
    }
    const refusal_text why{g, grid.get(), w, from, to};
    g.step = why.step();
    g.failed_record = w.record;
    g.failure = why.sentence();
}

// ---- A file that is no NTv2 grid --------------------------------------------

// The first `max` bytes of the file, read for the message alone: the walk
// reports no key of the overview records.
std::string file_head(const std::string& path, size_t max) {
    const sys::unique_fd fd = sys::open_for_reading(path);
    std::string head;
    if (!fd) return head;
    head.resize(max);
    size_t got = 0;
    while (got < max) {
        const std::ptrdiff_t n = sys::read_some(fd.get(), &head[got], max - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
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
    return std::fabs(lat) <= 90 && std::fabs(lon) <= 360 && dlat > 0 && dlat <= 180 && dlon > 0 &&
           dlon <= 360 && rows > 0 && cols > 0 && size == 40 + 4 * rows * cols;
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
void judge_format(grid_report& g) {
    if (g.loads() || g.unreadable() || g.step == load_step::no_memory) return;
    std::string key = ntv2_overview_key(0);
    key.resize(8, ' ');
    const std::string head = file_head(g.path, 40);
    const size_t n = std::min<size_t>(head.size(), key.size());
    if (n == 0 || head.compare(0, n, key, 0, n) == 0) return;
    g.format = guess_format(g, head);
    std::string looks;
    switch (g.format) {
    case other_format::gtx:
        looks = "; it is laid out as a GTX grid (a 40-byte header, then " + str(g.gtx_rows) +
                " x " + str(g.gtx_cols) + " nodes of one value each)";
        break;
    case other_format::tiff: looks = "; it begins as a TIFF file does (a GeoTIFF grid?)"; break;
    case other_format::text: looks = "; it is text"; break;
    case other_format::ntv2:
    case other_format::unknown: break;
    }
    g.step = load_step::not_ntv2;
    g.failed_record = 0;
    g.failure = quote_path(g.path) +
                " is not an NTv2 grid file: record 0 should begin with the "
                "key " +
                quote_text(key) + " but begins with " + quote_text(head.substr(0, n)) + looks + ".";
    g.overview_complete = false;
    g.overview = overview_header();
    g.subgrids.clear();
    g.warnings.clear();
}

// ---- What the module will do with the headers -------------------------------

// The 20 smallest pairs (a, b), a < b, of those offered, and how many were
// offered: a report names the first 20 pairs of a kind in file order and
// counts the rest.
class first_pairs {
  public:
    void offer(int a, int b) {
        ++count_;
        const std::pair<int, int> p(a, b);
        if (kept_.size() < static_cast<size_t>(MAX_PAIR_WARNINGS)) {
            kept_.push_back(p);
            std::push_heap(kept_.begin(), kept_.end());
        } else if (p < kept_.front()) {
            std::pop_heap(kept_.begin(), kept_.end());
            kept_.back() = p;
            std::push_heap(kept_.begin(), kept_.end());
        }
    }
    int64_t count() const { return count_; }
    std::vector<std::pair<int, int>> in_order() const {
        std::vector<std::pair<int, int>> v = kept_;
        std::sort(v.begin(), v.end());
        return v;
    }

  private:
    std::vector<std::pair<int, int>> kept_;  // a max-heap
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

// The first NTV2_PARENT_MATCH characters of a name: two names agree as the
// search compares them exactly when these are equal (the texts hold no NUL).
std::string match_key(const std::string& name) { return name.substr(0, NTV2_PARENT_MATCH); }

struct analysis {
    grid_report& g;
    std::vector<subgrid_header>& s = g.subgrids;
    const int n = static_cast<int>(s.size());
    // Sub-grids by match_key(SUB_NAME), each list in file order.
    std::unordered_map<std::string, std::vector<int>> by_name = {};

    std::string name(int i) const { return quote_text(s[i].sub_name); }
    void warn(const char* code, int i, std::string m) {
        g.warnings.push_back({code, i, std::move(m)});
    }
    bool agree(const std::string& a, const std::string& b) const {
        return ntv2_names_agree(a.c_str(), b.c_str(), NTV2_PARENT_MATCH);
    }

    void run() {
        for (int i = 0; i < n; ++i) check_header(i);
        // A file of one sub-grid uses it whatever its parent says.
        if (n == 1) {
            s[0].depth = 0;
            return;
        }
        for (int i = 0; i < n; ++i) by_name[match_key(s[i].sub_name)].push_back(i);
        nest();
        warn_unreached();
        warn_outside_parent();
        warn_overlaps();
        warn_name_clashes();
    }

    // Node counts, increments, bounds and the file's length, one sub-grid.
    void check_header(int i) {
        subgrid_header& h = s[i];
        h.rows = nodes_along(h.n_lat - h.s_lat, h.lat_inc);
        h.cols = nodes_along(h.w_long - h.e_long, h.long_inc);
        const bool inc_ok = h.lat_inc > 0 && std::isfinite(h.lat_inc) && h.long_inc > 0 &&
                            std::isfinite(h.long_inc);
        if (!inc_ok)
            warn("increment", i,
                 "Sub-grid " + name(i) + " has LAT_INC " + number_text("%g", h.lat_inc) +
                     " and LONG_INC " + number_text("%g", h.long_inc) +
                     "; an increment that is not positive leaves every point in it "
                     "unconverted.");
        if (h.s_lat > h.n_lat || h.e_long > h.w_long || std::isnan(h.s_lat) ||
            std::isnan(h.n_lat) || std::isnan(h.e_long) || std::isnan(h.w_long))
            warn("bounds", i,
                 "Sub-grid " + name(i) +
                     " has its bounds out of order (S_LAT above N_LAT or E_LONG above "
                     "W_LONG), so no point lies in it.");
        if (h.rows >= 0 && h.cols >= 0 && h.rows * h.cols != int64_t{h.gs_count})
            warn("gs_count", i,
                 "Sub-grid " + name(i) + " has GS_COUNT " + str(h.gs_count) +
                     " but its bounds imply " + str(h.rows) + " rows x " + str(h.cols) +
                     " columns = " + str(h.rows * h.cols) +
                     " nodes; the module places the next header by GS_COUNT and converts no "
                     "point whose nodes lie past GS_COUNT.");
        const int64_t end = (h.first_node + int64_t{h.gs_count}) * NTV2_RECORD_SIZE;
        if (g.file_size >= 0 && h.gs_count > 0 && end > g.file_size)
            warn("file_short", i,
                 "Sub-grid " + name(i) + " needs the file to reach byte " + str(end) + " for its " +
                     str(h.gs_count) + " nodes but the file has " + str(g.file_size) +
                     " bytes; points whose nodes are missing are not "
                     "converted.");
    }

    // Nesting, as the search descends: top-level sub-grids have the parent
    // "NONE"; below a sub-grid hang those whose parent agrees with its name.
    // A sub-grid is drawn below the first such sub-grid in file order.
    void nest() {
        std::vector<int> queue;
        for (int i = 0; i < n; ++i) {
            if (agree(s[i].parent, "NONE")) {
                s[i].depth = 0;
                queue.push_back(i);
                continue;
            }
            const auto named = by_name.find(match_key(s[i].parent));
            if (named == by_name.end()) continue;
            for (int p : named->second)
                if (p != i) {
                    s[i].parent_index = p;
                    break;
                }
        }
        if (n > 0 && queue.empty())
            warn("no_top_level", -1,
                 "No sub-grid has the parent \"NONE\", so the module finds no sub-grid for any "
                 "point.");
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
        std::vector<bool> reported(n, false);
        // Sub-grids whose parents have been followed: 1 on the chain being
        // followed, 2 done.
        std::vector<char> followed(n, 0);
        for (int i = 0; i < n; ++i) {
            if (s[i].depth >= 0 || reported[i]) continue;
            if (s[i].parent_index < 0) {
                reported[i] = true;
                if (agree(s[i].parent, s[i].sub_name))
                    warn("cycle", i,
                         "Sub-grid " + name(i) +
                             " names itself as its parent, so the module never reaches it.");
                else
                    warn("unknown_parent", i,
                         "Sub-grid " + name(i) + " names the parent " + quote_text(s[i].parent) +
                             ", which agrees with no sub-grid's name on " + str(NTV2_PARENT_MATCH) +
                             " characters, so the module never reaches it.");
                continue;
            }
            warn_cycle_from(i, reported, followed);
        }
        for (int i = 0; i < n; ++i)
            if (s[i].depth < 0 && !reported[i] && s[i].parent_index >= 0)
                warn("unreachable", i,
                     "Sub-grid " + name(i) + " hangs below " + name(s[i].parent_index) +
                         ", which the module never reaches, so it never reaches this one "
                         "either.");
    }

    // Follows the parents from `i` up to a sub-grid followed before; a chain
    // that comes back to a sub-grid on it is a cycle, reported once. Each
    // sub-grid is followed once.
    void warn_cycle_from(int i, std::vector<bool>& reported, std::vector<char>& followed) {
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
            names += (names.empty() ? "" : " -> ") + name(*it);
            reported[*it] = true;
        }
        names += " -> " + name(u);
        warn("cycle", u,
             "Sub-grids " + names +
                 " name each other as parents in a cycle that no search from the top level "
                 "enters, so the module never uses them.");
    }

    void warn_outside_parent() {
        for (int i = 0; i < n; ++i) {
            const int p = s[i].parent_index;
            if (p < 0 || s[i].depth < 0) continue;
            const subgrid_header &c = s[i], &q = s[p];
            if (c.s_lat < q.s_lat || c.n_lat > q.n_lat || c.e_long < q.e_long ||
                c.w_long > q.w_long)
                warn("outside_parent", i,
                     "Sub-grid " + name(i) + " reaches outside its parent " + name(p) +
                         ": the search enters it only through its parent, so its points "
                         "outside " +
                         name(p) + " are never shifted with it.");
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
        // The levels: the same depth, and the parent's name as the search
        // compares it ("NONE" at the top).
        std::map<std::pair<int, std::string>, std::vector<int>> levels;
        for (int i = 0; i < n; ++i)
            if (s[i].depth >= 0)
                levels[{s[i].depth, s[i].depth == 0 ? std::string("NONE") : match_key(s[i].parent)}]
                    .push_back(i);
        first_pairs pairs;
        for (const auto& level : levels) sweep_overlaps(level.second, pairs);
        for (const auto& [a, b] : pairs.in_order())
            warn("overlap", b,
                 "Sub-grids " + name(a) + " and " + name(b) +
                     " overlap at the same level of nesting: the search cannot choose "
                     "between them, so points inside both are not converted.");
        if (pairs.count() > MAX_PAIR_WARNINGS)
            warn("overlap", -1,
                 str(pairs.count() - MAX_PAIR_WARNINGS) + " more pairs of sub-grids overlap.");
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
            std::vector<size_t> order(m);
            for (size_t k = 0; k < m; ++k) order[k] = k;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return std::make_pair(s[all[a]].*bound, a) < std::make_pair(s[all[b]].*bound, b);
            });
            return order;
        };
        const std::vector<size_t> by_east = order_by(&subgrid_header::e_long);
        std::vector<double> east(m);
        std::vector<size_t> position(m);  // of each in by_east
        for (size_t e = 0; e < m; ++e) {
            east[e] = s[all[by_east[e]]].e_long;
            position[by_east[e]] = e;
        }
        span_tree active(m);
        // The active ones by N_LAT, lowest first.
        auto north_of = [&](size_t k) { return s[all[k]].n_lat; };
        auto higher_north = [&](size_t a, size_t b) { return north_of(a) > north_of(b); };
        std::vector<size_t> expiring;
        for (size_t k : order_by(&subgrid_header::s_lat)) {
            const int q = all[k];
            const subgrid_header& h = s[q];
            // One whose N_LAT is not above this S_LAT overlaps no later one.
            while (!expiring.empty() && north_of(expiring.front()) <= h.s_lat) {
                active.set(position[expiring.front()], span_tree::INACTIVE);
                std::pop_heap(expiring.begin(), expiring.end(), higher_north);
                expiring.pop_back();
            }
            const size_t west_of = static_cast<size_t>(
                std::lower_bound(east.begin(), east.end(), h.w_long) - east.begin());
            active.each_above(west_of, h.e_long, [&](size_t e) {
                const int p = all[by_east[e]];
                if (overlap(p, q)) pairs.offer(std::min(p, q), std::max(p, q));
            });
            if (h.n_lat > h.s_lat) {
                active.set(position[k], h.w_long);
                expiring.push_back(k);
                std::push_heap(expiring.begin(), expiring.end(), higher_north);
            }
        }
    }

    // Names that agree on NTV2_PARENT_MATCH characters, pair by pair in file
    // order.
    void warn_name_clashes() {
        const std::string chars = str(NTV2_PARENT_MATCH);
        int64_t clashes = 0;
        for (const auto& named : by_name) {
            const int64_t k = static_cast<int64_t>(named.second.size());
            clashes += k * (k - 1) / 2;
        }
        int64_t listed = 0;
        for (int a = 0; a < n && listed < MAX_PAIR_WARNINGS; ++a) {
            const std::vector<int>& same = by_name.at(match_key(s[a].sub_name));
            for (auto b = std::upper_bound(same.begin(), same.end(), a);
                 b != same.end() && listed < MAX_PAIR_WARNINGS; ++b, ++listed)
                warn("name_clash", *b,
                     "Sub-grids " + name(a) + " and " + name(*b) + " agree on their first " +
                         chars +
                         " characters, all the module compares of a parent name: sub-grids "
                         "naming either as parent hang below both.");
        }
        if (clashes > MAX_PAIR_WARNINGS)
            warn("name_clash", -1,
                 str(clashes - MAX_PAIR_WARNINGS) + " more pairs of names agree on " + chars +
                     " characters.");
    }
};

}  // namespace

grid_report read_grid_report(const std::string& path, const char* from_datum,
                             const char* to_datum) {
    grid_report g;
    g.path = path;
    if (!is_walkable(g)) return g;
    walk(g, from_datum, to_datum);
    judge_format(g);
    if (g.step != load_step::not_ntv2) analysis{g}.run();
    return g;
}

}  // namespace tool
