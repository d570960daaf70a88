// The public header compiles as C++ and its pointer types match the
// prototypes.
#include "plugin/dyn_nad.h"

namespace {
dyn_nad_init_fn init = dyn_nad_init;
dyn_nad_forward_fn forward = dyn_nad_forward;
dyn_nad_reverse_fn reverse = dyn_nad_reverse;
dyn_nad_close_fn close_fn = dyn_nad_close;
}  // namespace

int quelmarn_header_check_cxx() {
    return init != nullptr && forward != nullptr && reverse != nullptr && close_fn != nullptr;
}
