// An NTv2 file as the engine's walk reads it, and what the module will make
// of it.
#include "tools/grid_report.h"

#include "ntv2/ntv2.h"
#include "tools/owned.h"
#include "tools/system.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tool {

namespace {

// Past this many sub-grid headers the report shows no more: the analysis
// compares them in pairs.
constexpr size_t MAX_REPORTED_SUBGRIDS = 100000;

// A report holds no more than 20 warnings of one kind about pairs.
constexpr int MAX_PAIR_WARNINGS = 20;

std::string str(int64_t v) { return std::to_string(v); }

std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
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
    case sys::file_kind::regular:
        g.file_size = st.size;
        return true;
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
    const size_t read = static_cast<size_t>(std::max(grid.num_file, 0));
    const size_t shown = std::min(read, MAX_REPORTED_SUBGRIDS);
    if (shown < read)
        g.warnings.push_back({"truncated", -1,
                              "Only the first " + str(int64_t(MAX_REPORTED_SUBGRIDS)) + " of " +
                                  str(g.overview.num_file) +
                                  " sub-grid headers were read for this report."});
    g.subgrids.reserve(shown);
    for (size_t i = 0; i < shown; ++i) {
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
        return "Sub-grid header " + str(int64_t{w.subgrid} + 1) + " of " +
               str(w.stored_num_file);
    }

    // What placed the header that failed at its record: NUM_OREC, or the
    // GS_COUNT of the header before it.
    std::string placed_by() const {
        if (w.subgrid == 0) {
            std::string s = "NUM_OREC is " + str(g.overview.num_orec);
            if (g.overview.num_orec != NTV2_OVERVIEW_RECORDS)
                s += " where the published layout has " + str(NTV2_OVERVIEW_RECORDS);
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
                      const char* wanted, const char* other_key,
                      const std::string& other) const {
        return std::string(key) + " (the " + role + " datum, record " + str(record) + ") is " +
               quote_text(found) + " where the module needs " + quote_text(wanted) + "; " +
               other_key + " is " + quote_text(other) + ".";
    }

    std::string sentence() const {
        const std::string q = quote_path(g.path);
        const overview_header& o = g.overview;
        switch (w.refusal) {
        case NTV2_ACCEPTED:
            return "";
        case NTV2_NOT_OPENED: {
            const std::string why = sys::open_refusal(w.open_error);
            return q + " exists but cannot be opened for reading" +
                   (why.empty() ? std::string() : ": " + why) + ".";
        }
        case NTV2_OVERVIEW_SHORT:
            if (is_read_error())
                return q + " opens but cannot be read (a read error).";
            return "The overview header is cut short: " + size_phrase(w.file_size) + ", so " +
                   record_place(w.record, ntv2_overview_key(static_cast<int>(w.record))) +
                   " cannot be read.";
        case NTV2_WRONG_SOURCE:
            return datum("SYSTEM_F", "source", w.record, o.system_f, from, "SYSTEM_T", o.system_t);
        case NTV2_WRONG_TARGET:
            return datum("SYSTEM_T", "target", w.record, o.system_t, to, "SYSTEM_F", o.system_f);
        case NTV2_NEGATIVE_COUNT:
            return "NUM_FILE (record 2) is " + str(o.num_file) + ", a negative number of sub-grids.";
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
                   quote_text(key_text(w.key)) + " where \"SUB_NAME\" must stand: " +
                   placed_by() + ".";
        case NTV2_BEYOND_INDEX:
            return header() + " begins at record " + str(w.header_record) +
                   ", beyond the 32-bit record range the engine indexes nodes with.";
        }
        return "The engine refuses the file (refusal " + str(w.refusal) + ").";
    }

    // Record 0 of a file that holds it cannot be read: no short file, a
    // failing one.
    bool is_read_error() const {
        return w.record == 0 && w.file_size >= NTV2_RECORD_SIZE;
    }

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
    return std::fabs(lat) <= 90 && std::fabs(lon) <= 360 && dlat > 0 && dlat <= 180 &&
           dlon > 0 && dlon <= 360 && rows > 0 && cols > 0 && size == 40 + 4 * rows * cols;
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
    g.failure = quote_text(g.path) + " is not an NTv2 grid file: record 0 should begin with the "
                "key " + quote_text(key) + " but begins with " + quote_text(head.substr(0, n)) +
                looks + ".";
    g.overview_complete = false;
    g.overview = overview_header();
    g.subgrids.clear();
    g.warnings.clear();
}

// ---- What the module will do with the headers -------------------------------

struct analysis {
    grid_report& g;
    std::vector<subgrid_header>& s = g.subgrids;
    const int n = static_cast<int>(s.size());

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
                 "Sub-grid " + name(i) + " has LAT_INC " + fmt("%g", h.lat_inc) +
                     " and LONG_INC " + fmt("%g", h.long_inc) +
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
                 "Sub-grid " + name(i) + " needs the file to reach byte " + str(end) +
                     " for its " + str(h.gs_count) + " nodes but the file has " +
                     str(g.file_size) + " bytes; points whose nodes are missing are not "
                     "converted.");
    }

    // Nesting, as the search descends: top-level sub-grids have the parent
    // "NONE"; below a sub-grid hang those whose parent agrees with its name.
    void nest() {
        std::vector<int> queue;
        for (int i = 0; i < n; ++i) {
            if (agree(s[i].parent, "NONE")) {
                s[i].depth = 0;
                queue.push_back(i);
                continue;
            }
            for (int p = 0; p < n; ++p)
                if (p != i && agree(s[i].parent, s[p].sub_name)) {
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

    // Sub-grids the search never reaches, each with its reason.
    void warn_unreached() {
        std::vector<bool> reported(n, false);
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
                             ", which agrees with no sub-grid's name on " +
                             str(NTV2_PARENT_MATCH) +
                             " characters, so the module never reaches it.");
                continue;
            }
            warn_cycle_from(i, reported);
        }
        for (int i = 0; i < n; ++i)
            if (s[i].depth < 0 && !reported[i] && s[i].parent_index >= 0)
                warn("unreachable", i,
                     "Sub-grid " + name(i) + " hangs below " + name(s[i].parent_index) +
                         ", which the module never reaches, so it never reaches this one "
                         "either.");
    }

    // Follows the parents from `i`; a chain that comes back to a sub-grid is
    // a cycle, reported once.
    void warn_cycle_from(int i, std::vector<bool>& reported) {
        std::vector<int> chain;
        std::vector<bool> on_chain(n, false);
        int u = i;
        while (u >= 0 && !on_chain[u] && s[u].depth < 0) {
            on_chain[u] = true;
            chain.push_back(u);
            u = s[u].parent_index;
        }
        if (u < 0 || !on_chain[u]) return;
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

    // Candidates of one level whose insides overlap: the search cannot choose
    // between two sub-grids that both hold a point inside them, and fails.
    void warn_overlaps() {
        auto level_of = [&](int i) -> std::string {
            return s[i].depth == 0 ? std::string("NONE")
                                   : s[i].parent.substr(0, NTV2_PARENT_MATCH);
        };
        int overlaps = 0;
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                if (s[a].depth < 0 || s[a].depth != s[b].depth) continue;
                if (!agree(level_of(a), level_of(b))) continue;
                const subgrid_header &p = s[a], &q = s[b];
                if (!(p.s_lat < q.n_lat && q.s_lat < p.n_lat && p.e_long < q.w_long &&
                      q.e_long < p.w_long))
                    continue;
                if (++overlaps > MAX_PAIR_WARNINGS) continue;
                warn("overlap", b,
                     "Sub-grids " + name(a) + " and " + name(b) +
                         " overlap at the same level of nesting: the search cannot choose "
                         "between them, so points inside both are not converted.");
            }
        if (overlaps > MAX_PAIR_WARNINGS)
            warn("overlap", -1,
                 str(overlaps - MAX_PAIR_WARNINGS) + " more pairs of sub-grids overlap.");
    }

    void warn_name_clashes() {
        const std::string chars = str(NTV2_PARENT_MATCH);
        int clashes = 0;
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                if (!agree(s[a].sub_name, s[b].sub_name)) continue;
                if (++clashes > MAX_PAIR_WARNINGS) continue;
                warn("name_clash", b,
                     "Sub-grids " + name(a) + " and " + name(b) + " agree on their first " +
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

std::string quote_text(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string quote_path(const std::string& path) {
    std::string out = "\"";
    for (unsigned char c : path) {
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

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
