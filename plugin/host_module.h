/*
 * The quelmarn module loaded as a host loads it: by file name (dlopen on
 * POSIX, LoadLibraryA on Windows), its entry points found by their names. For
 * hosts in C and C++ (installed as <quelmarn/host_module.h>) and the
 * project's own: the tool's demo, the tests, the benchmark, the Windows
 * stage's host program. Header-only; POSIX programs link with -ldl where the
 * C library lacks dlopen.
 *
 * C:    dyn_nad_module m;
 *       if (!dyn_nad_module_load(&m, path)) ... m.missing names what failed;
 *       m.init(&handle); ... dyn_nad_module_unload(&m);
 * C++:  dyn_nad::loaded_module m(path);        unloaded when it goes
 *       dyn_nad::reference r(m);               dyn_nad_close when it goes
 */
#ifndef QUELMARN_HOST_MODULE_H
#define QUELMARN_HOST_MODULE_H

#include "dyn_nad.h" /* beside this header, in the tree and installed */

#include <string.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* The module entry, as the system calls it: module handle, reason (0 process
 * detach, 1 process attach, 2 thread attach, 3 thread detach), reserved. The
 * POSIX build exports it for hosts that unload the module themselves. */
#if defined(_WIN32)
typedef BOOL(WINAPI* dyn_nad_dll_main_fn)(HINSTANCE, DWORD, LPVOID);
#else
typedef int (*dyn_nad_dll_main_fn)(void* module, unsigned int reason, void* reserved);
#endif

typedef struct dyn_nad_module {
    void* library; /* the loaded file (a dlopen handle or an HMODULE); NULL: none */
    dyn_nad_init_fn init;
    dyn_nad_forward_fn forward;
    dyn_nad_reverse_fn reverse;
    dyn_nad_close_fn close;
    dyn_nad_dll_main_fn dll_main;
    /* After a failed load: the entry point missing, or "the file" when it did
     * not load; NULL after a load that found all five. */
    const char* missing;
} dyn_nad_module;

/* The symbol `name` of the loaded file, or NULL. */
static inline void* dyn_nad_module_symbol(void* library, const char* name) {
#if defined(_WIN32)
    /* FARPROC to an object pointer, which the caller copies into its type. */
    FARPROC f = GetProcAddress((HMODULE)library, name);
    void* p;
    memcpy(&p, &f, sizeof p);
    return p;
#else
    return dlsym(library, name);
#endif
}

/* Unloads the module, if one is loaded; its entry points are gone with it. */
static inline void dyn_nad_module_unload(dyn_nad_module* m) {
    if (m->library != NULL) {
#if defined(_WIN32)
        FreeLibrary((HMODULE)m->library);
#else
        dlclose(m->library);
#endif
    }
    m->library = NULL;
    m->init = NULL;
    m->forward = NULL;
    m->reverse = NULL;
    m->close = NULL;
    m->dll_main = NULL;
}

/* Finds the four entry points and DllMain of the module loaded as
 * `library`, which m then refers to (without owning it). Returns 1 when all
 * five are found; otherwise 0, with m->missing the first missing. */
static inline int dyn_nad_module_find(dyn_nad_module* m, void* library) {
    void* p;
    memset(m, 0, sizeof *m);
    m->library = library;
#define DYN_NAD_FIND(field, name)                               \
    p = dyn_nad_module_symbol(library, name);                   \
    if (p == NULL && m->missing == NULL) m->missing = name;     \
    memcpy(&m->field, &p, sizeof p);
    DYN_NAD_FIND(init, "dyn_nad_init")
    DYN_NAD_FIND(forward, "dyn_nad_forward")
    DYN_NAD_FIND(reverse, "dyn_nad_reverse")
    DYN_NAD_FIND(close, "dyn_nad_close")
    DYN_NAD_FIND(dll_main, "DllMain")
#undef DYN_NAD_FIND
    return m->missing == NULL;
}

/* Loads the module at `path` (on POSIX RTLD_NOW | RTLD_LOCAL: a second file
 * is a second, independent module; on Windows a bare name is searched as
 * LoadLibraryA searches it) and finds its entry points. Returns 1 when all
 * five are found. Otherwise returns 0, sets m->missing ("the file" when it
 * did not load), and leaves nothing loaded. */
static inline int dyn_nad_module_load(dyn_nad_module* m, const char* path) {
#if defined(_WIN32)
    void* library = (void*)LoadLibraryA(path);
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    if (library == NULL) {
        memset(m, 0, sizeof *m);
        m->missing = "the file";
        return 0;
    }
    if (dyn_nad_module_find(m, library)) return 1;
    {
        const char* missing = m->missing;
        dyn_nad_module_unload(m);
        m->missing = missing;
    }
    return 0;
}

#ifdef __cplusplus
namespace dyn_nad {

/* A loaded module, unloaded when its owner goes: loaded() tells whether all
 * five entry points were found (missing says what was not). */
class loaded_module : public dyn_nad_module {
  public:
    explicit loaded_module(const char* path) { dyn_nad_module_load(this, path); }
    ~loaded_module() { dyn_nad_module_unload(this); }
    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;
    bool loaded() const { return library != NULL; }
    /* Gives the loaded file to the caller, who unloads it; nothing of it may
     * be called after that. */
    void* release() {
        void* l = library;
        library = NULL;
        return l;
    }
};

/* One reference to the module's grid: dyn_nad_init when made, and
 * dyn_nad_close when it goes, if the init succeeded. */
class reference {
  public:
    explicit reference(const dyn_nad_module& m) : m_(m), ok_(m.init(&handle_) == 1) {}
    ~reference() {
        if (ok_) m_.close(handle_);
    }
    reference(const reference&) = delete;
    reference& operator=(const reference&) = delete;
    bool ok() const { return ok_; }
    void* handle() const { return handle_; }

  private:
    const dyn_nad_module& m_;
    void* handle_ = nullptr;
    bool ok_;
};

}  // namespace dyn_nad
#endif

#endif /* QUELMARN_HOST_MODULE_H */
