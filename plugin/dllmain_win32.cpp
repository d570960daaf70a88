// The module entry on Windows.
//
// The system calls DllMain (through the C runtime's DLL start-up code) when
// the module is attached to or detached from the process or a thread. The
// process detach, which comes with FreeLibrary of the last load and at process
// exit, releases the grid whatever the count of references, so the grid file
// is closed before the module's code leaves the process.
#include "plugin/dyn_nad.h"
#include "plugin/lifetime.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static_assert(DLL_PROCESS_DETACH == 0, "reason 0 is the process detach");

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) noexcept {
    // 1 process attach, 2 thread attach, 3 thread detach: nothing to do.
    if (reason == DLL_PROCESS_DETACH) module_detach();
    return TRUE;
}
