// The library's report of a grid file, after what the file system alone
// tells of its path.
#include "tools/report/grid_report.h"

#include "tools/system/system.h"

namespace tool {

namespace {

// Settles what the file system alone tells: true when there is a regular
// file to walk. Anything else is no grid file, and a FIFO is never opened:
// its open would wait for a writer.
bool is_walkable(const std::string& path, grid_report& g) {
    const sys::file_status st = sys::status_of(path);
    const std::string q = quote_path(path);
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

}  // namespace

grid_report read_grid_report(const std::string& path, const char* from_datum,
                             const char* to_datum) {
    // The report names the file as the tool shows paths (in UTF-8).
    grid_report g;
    g.path = sys::display_path(path);
    if (!is_walkable(path, g)) return g;
    grid_report r =
        report::read_file(path.c_str(), g.path, from_datum, to_datum, sys::open_refusal);
    // The size the look found, where the walk could learn none.
    if (r.file_size < 0) r.file_size = g.file_size;
    return r;
}

}  // namespace tool
