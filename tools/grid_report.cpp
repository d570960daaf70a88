// Reading an NTv2 file the way the engine's loader does, and telling what the
// module will make of it.
#include "tools/grid_report.h"

#include "ntv2/internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace tool {

namespace {

const char* const OVERVIEW_KEYS[11] = {"NUM_OREC", "NUM_SREC", "NUM_FILE", "GS_TYPE",
                                       "VERSION",  "SYSTEM_F", "SYSTEM_T", "MAJOR_F",
                                       "MINOR_F",  "MAJOR_T",  "MINOR_T"};
const char* const SUBGRID_KEYS[11] = {"SUB_NAME", "PARENT", "CREATED", "UPDATED",
                                      "S_LAT",    "N_LAT",  "E_LONG",  "W_LONG",
                                      "LAT_INC",  "LONG_INC", "GS_COUNT"};

// The search compares parent names on this many characters.
constexpr size_t PARENT_MATCH = 6;

// Past this many sub-grid headers the report stops reading: a GS_COUNT of -11
// makes the loader read one header over and over, NUM_FILE times.
constexpr size_t MAX_REPORTED_SUBGRIDS = 100000;

// The loader's text rule (ntv2_record_text): cut at the first NUL, then
// trailing blanks and NULs cleared from the end; inner blanks stay.
std::string value_text(const unsigned char* rec) {
    char out[8];
    ntv2_record_text(rec, out);
    return std::string(out, strnlen(out, sizeof out));
}

std::string key_text(const unsigned char* rec) {
    std::string s(reinterpret_cast<const char*>(rec), 8);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// As the loader matches SYSTEM_F and SYSTEM_T: over at most 8 characters.
bool datum_matches(const std::string& field, const char* expected) {
    return std::strncmp(field.c_str(), expected, 8) == 0;
}

std::string str(int64_t v) { return std::to_string(v); }

std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// "record 5 (SYSTEM_F, bytes 80 to 95)"
std::string record_place(int64_t record, const char* key) {
    return "record " + str(record) + " (" + key + ", bytes " + str(record * 16) + " to " +
           str(record * 16 + 15) + ")";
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

struct reader {
    grid_report& g;
    platform_file* file;

    void fail(load_step step, int64_t record, std::string why) {
        if (g.step != load_step::loaded) return;  // the loader stops at the first
        g.step = step;
        g.failed_record = record;
        g.failure = std::move(why);
    }

    // What placed sub-grid header i at its record: NUM_OREC, or the GS_COUNT of
    // the header before it.
    std::string placed_by(size_t i) const {
        if (i == 0) {
            std::string s = "NUM_OREC is " + str(g.overview.num_orec);
            if (g.overview.num_orec != 11) s += " where the published layout has 11";
            return s;
        }
        const subgrid_header& prev = g.subgrids[i - 1];
        return "the GS_COUNT of sub-grid " + str(int64_t(i)) + " (" + quote_text(prev.sub_name) +
               ") is " + str(prev.gs_count);
    }

    void read_overview() {
        overview_header& o = g.overview;
        unsigned char rec[16];
        for (int k = 0; k <= 10; ++k) {
            if (ntv2_read_record(file, k, rec) != 0) {
                if (k == 0 && g.file_size != 0 && (g.file_size < 0 || g.file_size >= 16)) {
                    fail(load_step::not_readable, 0,
                         quote_text(g.path) + " opens but cannot be read (" +
                             (g.file_size < 0 ? std::string("it is no regular file")
                                              : std::string("a read error")) +
                             ").");
                } else {
                    fail(load_step::overview_short, k,
                         "The overview header is cut short: " + size_phrase(g.file_size) +
                             ", so " + record_place(k, OVERVIEW_KEYS[k]) +
                             " cannot be read.");
                }
                return;
            }
            switch (k) {
            case 0: o.num_orec = ntv2_record_int(rec); break;
            case 1: o.num_srec = ntv2_record_int(rec); break;
            case 2: o.num_file = ntv2_record_int(rec); break;
            case 3: o.gs_type = value_text(rec); break;
            case 4: o.version = value_text(rec); break;
            case 5: o.system_f = value_text(rec); break;
            case 6: o.system_t = value_text(rec); break;
            case 7: o.major_f = ntv2_record_real(rec); break;
            case 8: o.minor_f = ntv2_record_real(rec); break;
            case 9: o.major_t = ntv2_record_real(rec); break;
            case 10: o.minor_t = ntv2_record_real(rec); break;
            }
        }
        g.overview_complete = true;
    }

    void check_datums(const char* from, const char* to) {
        const overview_header& o = g.overview;
        if (from != nullptr && !datum_matches(o.system_f, from)) {
            fail(load_step::system_f, 5,
                 "SYSTEM_F (the source datum, record 5) is " + quote_text(o.system_f) +
                     " where the module needs " + quote_text(from) + "; SYSTEM_T is " +
                     quote_text(o.system_t) + ".");
        } else if (to != nullptr && !datum_matches(o.system_t, to)) {
            fail(load_step::system_t, 6,
                 "SYSTEM_T (the target datum, record 6) is " + quote_text(o.system_t) +
                     " where the module needs " + quote_text(to) + "; SYSTEM_F is " +
                     quote_text(o.system_f) + ".");
        }
    }

    void read_subgrids() {
        const overview_header& o = g.overview;
        if (o.num_file < 0) {
            fail(load_step::num_file, 2,
                 "NUM_FILE (record 2) is " + str(o.num_file) +
                     ", a negative number of sub-grids.");
            return;
        }
        // Every header takes 11 whole records, so a file of n records holds
        // at most n / 11 of them; the loader refuses a larger NUM_FILE before
        // it sizes its table by it.
        if (g.file_size >= 0 && int64_t{o.num_file} > g.file_size / 16 / 11)
            fail(load_step::num_file, 2,
                 "NUM_FILE (record 2) is " + str(o.num_file) +
                     ", more sub-grid headers than the file's " + str(g.file_size / 16) +
                     " records can hold (at most " + str(g.file_size / 16 / 11) + ").");
        int64_t r = o.num_orec;
        unsigned char rec[16];
        for (int32_t i = 0; i < o.num_file; ++i) {
            if (g.subgrids.size() >= MAX_REPORTED_SUBGRIDS) {
                g.warnings.push_back({"truncated", -1,
                                      "Only the first " + str(int64_t(MAX_REPORTED_SUBGRIDS)) +
                                          " of " + str(o.num_file) +
                                          " sub-grid headers were read for this report."});
                return;
            }
            const std::string header = "Sub-grid header " + str(int64_t(i) + 1) + " of " +
                                       str(o.num_file);
            if (ntv2_read_record(file, r, rec) != 0) {
                std::string where;
                if (r < 0)
                    where = " would begin at record " + str(r) + ", before the start of the file";
                else if (g.file_size >= 0 && r * 16 >= g.file_size)
                    where = " would begin at record " + str(r) + " (byte " + str(r * 16) +
                            "), past the end of the file (" + str(g.file_size) + " bytes)";
                else
                    where = " at record " + str(r) + " is cut short by the end of the file";
                std::string cause = placed_by(i);
                // Nodes of the sub-grid before that begin inside the file and
                // run past its end: the file looks cut short.
                const subgrid_header* prev = i > 0 ? &g.subgrids[i - 1] : nullptr;
                if (prev && r >= 0 && g.file_size >= 0 && prev->first_node * 16 < g.file_size &&
                    nodes_along(prev->n_lat - prev->s_lat, prev->lat_inc) *
                            nodes_along(prev->w_long - prev->e_long, prev->long_inc) ==
                        int64_t{prev->gs_count})
                    cause += ", and the file ends inside that sub-grid's nodes, so it looks cut short";
                fail(load_step::subgrid_read, r, header + where + ": " + cause + ".");
                return;
            }
            if (std::memcmp(rec, "SUB_NAME", 8) != 0) {
                fail(load_step::subgrid_key, r,
                     header + " should begin at record " + str(r) + " (byte " + str(r * 16) +
                         ") but the key there is " + quote_text(key_text(rec)) +
                         " where \"SUB_NAME\" must stand: " + placed_by(i) + ".");
                return;
            }
            subgrid_header s;
            s.sub_name = value_text(rec);
            s.header_record = r;
            // The loader reads these records in this order; CREATED and UPDATED
            // (R+2, R+3) it skips, and the report reads them only for display.
            const int order[] = {1, 4, 5, 6, 7, 8, 9, 10};
            for (int j : order) {
                if (ntv2_read_record(file, r + j, rec) != 0) {
                    fail(load_step::subgrid_read, r + j,
                         header + " (" + quote_text(s.sub_name) + ") is cut short: " +
                             size_phrase(g.file_size) + ", so " +
                             record_place(r + j, SUBGRID_KEYS[j]) + " cannot be read.");
                    return;
                }
                switch (j) {
                case 1: s.parent = value_text(rec); break;
                case 4: s.s_lat = ntv2_record_real(rec); break;
                case 5: s.n_lat = ntv2_record_real(rec); break;
                case 6: s.e_long = ntv2_record_real(rec); break;
                case 7: s.w_long = ntv2_record_real(rec); break;
                case 8: s.lat_inc = ntv2_record_real(rec); break;
                case 9: s.long_inc = ntv2_record_real(rec); break;
                case 10: s.gs_count = ntv2_record_int(rec); break;
                }
            }
            if (ntv2_read_record(file, r + 2, rec) == 0) s.created = value_text(rec);
            if (ntv2_read_record(file, r + 3, rec) == 0) s.updated = value_text(rec);
            if (r + 11 > std::numeric_limits<int32_t>::max()) {
                fail(load_step::subgrid_too_far, r,
                     header + " begins at record " + str(r) +
                         ", beyond the 32-bit record range the engine indexes nodes with.");
                return;
            }
            s.first_node = r + 11;
            g.subgrids.push_back(std::move(s));
            r += 11 + int64_t{g.subgrids.back().gs_count};
        }
    }
};

void analyse(grid_report& g) {
    std::vector<subgrid_header>& s = g.subgrids;
    const int n = static_cast<int>(s.size());
    auto name = [&](int i) { return quote_text(s[i].sub_name); };
    auto warn = [&](const char* code, int i, std::string m) {
        g.warnings.push_back({code, i, std::move(m)});
    };

    for (int i = 0; i < n; ++i) {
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
        if (h.s_lat > h.n_lat || h.e_long > h.w_long || !(h.s_lat == h.s_lat) ||
            !(h.n_lat == h.n_lat) || !(h.e_long == h.e_long) || !(h.w_long == h.w_long))
            warn("bounds", i,
                 "Sub-grid " + name(i) +
                     " has its bounds out of order (S_LAT above N_LAT or E_LONG above "
                     "W_LONG), so no point lies in it.");
        if (h.rows >= 0 && h.cols >= 0 && h.rows * h.cols != int64_t{h.gs_count})
            warn("gs_count", i,
                 "Sub-grid " + name(i) + " has GS_COUNT " + str(h.gs_count) + " but its bounds imply " +
                     str(h.rows) + " rows x " + str(h.cols) + " columns = " +
                     str(h.rows * h.cols) +
                     " nodes; the module places the next header by GS_COUNT and converts no "
                     "point whose nodes lie past GS_COUNT.");
        if (g.file_size >= 0 && h.gs_count > 0 &&
            (h.first_node + int64_t{h.gs_count}) * 16 > g.file_size)
            warn("file_short", i,
                 "Sub-grid " + name(i) + " needs the file to reach byte " +
                     str((h.first_node + int64_t{h.gs_count}) * 16) + " for its " +
                     str(h.gs_count) + " nodes but the file has " + str(g.file_size) +
                     " bytes; points whose nodes are missing are not converted.");
    }

    // Nesting, as the search descends: top-level sub-grids have the parent
    // "NONE"; below a sub-grid hang those whose parent agrees with its name on
    // 6 characters. A file of one sub-grid uses it whatever its parent says.
    if (n == 1) {
        s[0].depth = 0;
        return;
    }
    std::vector<int> queue;
    for (int i = 0; i < n; ++i) {
        if (names_agree(s[i].parent, "NONE", PARENT_MATCH)) {
            s[i].depth = 0;
            queue.push_back(i);
            continue;
        }
        for (int p = 0; p < n; ++p)
            if (p != i && names_agree(s[i].parent, s[p].sub_name, PARENT_MATCH)) {
                s[i].parent_index = p;
                break;
            }
    }
    if (n > 0 && queue.empty())
        warn("no_top_level", -1,
             "No sub-grid has the parent \"NONE\", so the module finds no sub-grid for any point.");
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

    // Sub-grids the search never reaches, each with its reason.
    std::vector<bool> reported(n, false);
    for (int i = 0; i < n; ++i) {
        if (s[i].depth >= 0 || reported[i]) continue;
        if (s[i].parent_index < 0) {
            reported[i] = true;
            if (names_agree(s[i].parent, s[i].sub_name, PARENT_MATCH))
                warn("cycle", i,
                     "Sub-grid " + name(i) + " names itself as its parent, so the module never "
                     "reaches it.");
            else
                warn("unknown_parent", i,
                     "Sub-grid " + name(i) + " names the parent " + quote_text(s[i].parent) +
                         ", which agrees with no sub-grid's name on 6 characters, so the "
                         "module never reaches it.");
            continue;
        }
        // Follow the parents; a chain that comes back to a sub-grid is a cycle.
        std::vector<int> chain;
        std::vector<bool> on_chain(n, false);
        int u = i;
        while (u >= 0 && !on_chain[u] && s[u].depth < 0) {
            on_chain[u] = true;
            chain.push_back(u);
            u = s[u].parent_index;
        }
        if (u >= 0 && on_chain[u]) {
            std::string names;
            auto start = std::find(chain.begin(), chain.end(), u);
            for (auto it = start; it != chain.end(); ++it) {
                names += (names.empty() ? "" : " -> ") + name(*it);
                reported[*it] = true;
            }
            names += " -> " + name(u);
            warn("cycle", u,
                 "Sub-grids " + names + " name each other as parents in a cycle that no search "
                 "from the top level enters, so the module never uses them.");
        }
    }
    for (int i = 0; i < n; ++i)
        if (s[i].depth < 0 && !reported[i] && s[i].parent_index >= 0)
            warn("unreachable", i,
                 "Sub-grid " + name(i) + " hangs below " + name(s[i].parent_index) +
                     ", which the module never reaches, so it never reaches this one either.");

    for (int i = 0; i < n; ++i) {
        const int p = s[i].parent_index;
        if (p < 0 || s[i].depth < 0) continue;
        const subgrid_header &c = s[i], &q = s[p];
        if (c.s_lat < q.s_lat || c.n_lat > q.n_lat || c.e_long < q.e_long || c.w_long > q.w_long)
            warn("outside_parent", i,
                 "Sub-grid " + name(i) + " reaches outside its parent " + name(p) +
                     ": the search enters it only through its parent, so its points outside " +
                     name(p) + " are never shifted with it.");
    }

    // Candidates of one level whose insides overlap: the search cannot choose
    // between two sub-grids that both hold a point inside them, and fails.
    auto level_of = [&](int i) -> std::string {
        return s[i].depth == 0 ? std::string("NONE") : s[i].parent.substr(0, PARENT_MATCH);
    };
    int overlaps = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            if (s[a].depth < 0 || s[a].depth != s[b].depth) continue;
            if (!names_agree(level_of(a), level_of(b), PARENT_MATCH)) continue;
            const subgrid_header &p = s[a], &q = s[b];
            if (!(p.s_lat < q.n_lat && q.s_lat < p.n_lat && p.e_long < q.w_long &&
                  q.e_long < p.w_long))
                continue;
            if (++overlaps > 20) continue;
            warn("overlap", b,
                 "Sub-grids " + name(a) + " and " + name(b) +
                     " overlap at the same level of nesting: the search cannot choose between "
                     "them, so points inside both are not converted.");
        }
    if (overlaps > 20)
        warn("overlap", -1, str(overlaps - 20) + " more pairs of sub-grids overlap.");

    int clashes = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            if (!names_agree(s[a].sub_name, s[b].sub_name, PARENT_MATCH)) continue;
            if (++clashes > 20) continue;
            warn("name_clash", b,
                 "Sub-grids " + name(a) + " and " + name(b) +
                     " agree on their first 6 characters, all the module compares of a parent "
                     "name: sub-grids naming either as parent hang below both.");
        }
    if (clashes > 20)
        warn("name_clash", -1, str(clashes - 20) + " more pairs of names agree on 6 characters.");
}

}  // namespace

bool names_agree(const std::string& a, const std::string& b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char x = i < a.size() ? a[i] : '\0';
        const char y = i < b.size() ? b[i] : '\0';
        if (x != y) return false;
        if (x == '\0') return true;
    }
    return true;
}

std::string format_dms(double arc_seconds, char positive, char negative) {
    if (!std::isfinite(arc_seconds)) return fmt("%g\"", arc_seconds);
    const char hemisphere = arc_seconds < 0 ? negative : positive;
    // Rounded to the millisecond of arc first, so that 59.9996" carries over.
    const long long ms = std::llround(std::fabs(arc_seconds) * 1000.0);
    const long long deg = ms / 3600000, min = ms / 60000 % 60;
    const double sec = static_cast<double>(ms % 60000) / 1000.0;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%lld\u00b0%02lld'%06.3f\"%c", deg, min, sec, hemisphere);
    return buf;
}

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

grid_report read_grid_report(const std::string& path, const char* from_datum,
                             const char* to_datum) {
    grid_report g;
    g.path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) {
            g.step = load_step::not_found;
            g.failure = quote_text(path) + " does not exist.";
        } else {
            g.step = load_step::not_openable;
            g.failure = quote_text(path) + " cannot be opened: " + std::strerror(e) + ".";
        }
        return g;
    }
    if (S_ISREG(st.st_mode)) g.file_size = static_cast<int64_t>(st.st_size);

    platform_file* file = platform_open(path.c_str());
    if (file == nullptr) {
        const int e = errno;
        g.step = load_step::not_openable;
        g.failure = quote_text(path) + " exists but cannot be opened for reading: " +
                    std::strerror(e) + ".";
        return g;
    }
    if (S_ISDIR(st.st_mode)) {
        platform_close(file);
        g.step = load_step::not_readable;
        g.failure = quote_text(path) + " is a directory, not a grid file; it opens but cannot be read.";
        return g;
    }
    reader rd{g, file};
    rd.read_overview();
    if (g.overview_complete) {
        const char* from = from_datum ? from_datum : g.overview.system_f.c_str();
        const char* to = to_datum ? to_datum : g.overview.system_t.c_str();
        rd.check_datums(from, to);
        rd.read_subgrids();
    }
    platform_close(file);
    analyse(g);
    return g;
}

}  // namespace tool
