// Owning types for PROJ's C handles, for the tool's --from/--to and the
// benchmark: a context and an object (a CRS or an operation), destroyed when
// their owner goes out of scope.
#pragma once

#include <proj.h>

#include <memory>

struct proj_context_deleter {
    void operator()(PJ_CONTEXT* c) const noexcept { proj_context_destroy(c); }
};
using proj_context_ptr = std::unique_ptr<PJ_CONTEXT, proj_context_deleter>;

struct pj_deleter {
    void operator()(PJ* p) const noexcept { proj_destroy(p); }
};
using pj_ptr = std::unique_ptr<PJ, pj_deleter>;
