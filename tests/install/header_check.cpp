// The public headers compile as C++ (the library's C++ owners included) and
// the module's pointer types match its prototypes.
#include "library/quelmarn.h"
#include "plugin/dyn_nad.h"

namespace {
dyn_nad_init_fn init = dyn_nad_init;
dyn_nad_forward_fn forward = dyn_nad_forward;
dyn_nad_reverse_fn reverse = dyn_nad_reverse;
dyn_nad_close_fn close_fn = dyn_nad_close;
size_t (*convert)(quelmarn_context*, size_t, double*, double*,
                  unsigned char*) noexcept = quelmarn_reverse;
}  // namespace

int quelmarn_header_check_cxx() {
    return init != nullptr && forward != nullptr && reverse != nullptr && close_fn != nullptr &&
           convert != nullptr;
}
