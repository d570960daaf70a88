// PROJ as the benchmark runs it: a quiet context, "+proj=hgridshift" on a
// grid file, and points in radians, as PROJ takes them.
#pragma once

#include "bench/workloads.h"
#include "tools/convert/proj_owned.h"

#include <proj.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

constexpr double DEG_TO_RAD = 3.14159265358979323846 / 180.0;

// A context of its own that logs nothing.
inline proj_context_ptr new_proj_context() {
    proj_context_ptr c(proj_context_create());
    proj_log_level(c.get(), PJ_LOG_NONE);
    return c;
}

// The grid shift with `file` in context `c`, or null.
inline pj_ptr new_proj_shift(PJ_CONTEXT* c, const std::string& file) {
    return pj_ptr(proj_create(c, ("+proj=hgridshift +grids=" + file).c_str()));
}

// An operation with a context of its own; `p` is null when PROJ refused.
struct proj_op {
    proj_context_ptr pc;
    pj_ptr p;
    explicit proj_op(const std::string& file)
        : pc(new_proj_context()), p(new_proj_shift(pc.get(), file)) {}
};

// The first `n` points (at most all of them) in radians.
inline std::vector<PJ_COORD> proj_points(const std::vector<point>& pts, size_t n) {
    std::vector<PJ_COORD> in(std::min(n, pts.size()));
    for (size_t k = 0; k < in.size(); ++k)
        in[k] = proj_coord(pts[k].lon * DEG_TO_RAD, pts[k].lat * DEG_TO_RAD, 0, 0);
    return in;
}

}  // namespace bench
