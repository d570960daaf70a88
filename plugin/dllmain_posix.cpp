// The module entry on POSIX systems.
//
// Windows calls DllMain itself when the process detaches the DLL. POSIX
// shared libraries have no such entry, so DllMain is exported for hosts that
// call it by name, and a library destructor does what the detach does when
// the module is unloaded with dlclose or the process exits.
#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"

#include <cstdint>

namespace {
constexpr uint32_t REASON_PROCESS_DETACH = 0;
}

extern "C" DYN_NAD_EXPORT int DllMain(void* /*module*/, uint32_t reason,
                                      void* /*reserved*/) noexcept {
    // 1 process attach, 2 thread attach, 3 thread detach: nothing to do.
    if (reason == REASON_PROCESS_DETACH) module_detach();
    return 1;
}

// Releasing twice is harmless: with no grid held the detach only resets the
// count to 0.
__attribute__((destructor)) static void release_on_unload() { module_detach(); }
