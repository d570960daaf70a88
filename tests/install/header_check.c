/* The public header compiles as strict ISO C (see CMakeLists.txt for the
 * flags) and its pointer types match the prototypes. */
#include "plugin/dyn_nad.h"

static dyn_nad_init_fn init = dyn_nad_init;
static dyn_nad_forward_fn forward = dyn_nad_forward;
static dyn_nad_reverse_fn reverse = dyn_nad_reverse;
static dyn_nad_close_fn close_fn = dyn_nad_close;

int quelmarn_header_check_c(void) {
    return init != 0 && forward != 0 && reverse != 0 && close_fn != 0;
}
