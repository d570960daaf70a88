/* The public headers compile as strict ISO C (see CMakeLists.txt for the
 * flags) and the module's pointer types match its prototypes. */
#include "library/quelmarn.h"
#include "plugin/dyn_nad.h"

static dyn_nad_init_fn init = dyn_nad_init;
static dyn_nad_forward_fn forward = dyn_nad_forward;
static dyn_nad_reverse_fn reverse = dyn_nad_reverse;
static dyn_nad_close_fn close_fn = dyn_nad_close;
static size_t (*convert)(quelmarn_context*, size_t, double*, double*, unsigned char*) =
    quelmarn_forward;

int quelmarn_header_check_c(void) {
    return init != 0 && forward != 0 && reverse != 0 && close_fn != 0 && convert != 0;
}
