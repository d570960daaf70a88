/*
 * quelmarn: NAD27 <-> NAD83 datum-shift module, host interface.
 *
 * The module is a shared library named "quelmarn" (quelmarn.so on Linux,
 * quelmarn.dll on Windows) that a host loads at run time and calls through
 * the four C functions below, resolved by these exact, undecorated names.
 * Hosts that link nothing at build time resolve them with dlsym() or
 * GetProcAddress() and call them through the pointer types at the end.
 *
 * The grid: the module shifts points with the NTv2 grid file "NTV2_0.GSB" in
 * the directory named by the environment variable "ZERNDATUM". The path is
 * the variable's value followed by "/NTV2_0.GSB", exactly: no separator is
 * added, removed or converted. The file must shift from "NAD27" (its source
 * system) to "NAD83" (its target system); any other file is refused.
 *
 * Memory: the open grid keeps the grid nodes its points have read, in
 * blocks, up to a budget of 16 MiB (beside its header tables); past it, a
 * block not used lately makes room. The environment variable
 * "QUELMARN_CACHE_MIB", read with "ZERNDATUM" by the first reference, sets
 * the budget in MiB: a whole number of decimal digits from 0 (no node kept:
 * each is read from the file when needed) to 1024 (larger values are held
 * at 1024); unset, empty or anything else gives 16. For a grid file that
 * is not changed while the grid is open, results never depend on it.
 *
 * Units and signs: every point is two doubles in decimal degrees, passed by
 * pointer, longitude first (positive east), latitude second (positive north).
 *
 * Calling order: dyn_nad_init, then dyn_nad_forward and dyn_nad_reverse any
 * number of times, then one dyn_nad_close for each dyn_nad_init that
 * returned 1.
 *
 * Threads: calls must not overlap. The module keeps its state in module-wide
 * variables without locks, so the host calls it from one thread at a time.
 *
 * The module shows and logs nothing, and no C++ exception leaves it.
 */
#ifndef QUELMARN_DYN_NAD_H
#define QUELMARN_DYN_NAD_H

#if defined(_WIN32)
#define DYN_NAD_CALL __cdecl
#else
#define DYN_NAD_CALL
#endif

/* The module's own build defines QUELMARN_BUILDING_MODULE; hosts do not. */
#if defined(QUELMARN_BUILDING_MODULE) && !defined(_WIN32)
#define DYN_NAD_EXPORT __attribute__((visibility("default")))
#else
#define DYN_NAD_EXPORT /* Windows exports by the module's .def file */
#endif

#ifdef __cplusplus
#define DYN_NAD_NOEXCEPT noexcept
extern "C" {
#else
#define DYN_NAD_NOEXCEPT
#endif

/*
 * Takes a reference on the module's one shared grid.
 *
 * handle: where the opaque handle is written; must not be null.
 *
 * The first reference reads "ZERNDATUM" (and "QUELMARN_CACHE_MIB"), opens
 * "$ZERNDATUM/NTV2_0.GSB" and checks that it shifts from "NAD27" to
 * "NAD83"; the file stays open until the last reference is given back.
 * Later references reuse the grid and read neither the variables nor the
 * file, so a new value of either takes effect only after the last
 * dyn_nad_close.
 *
 * Returns 1 on success and writes the handle, the same value for every
 * caller. Returns 0 on failure (variable not set, file missing, unreadable
 * or refused) and writes a null pointer; a failed call holds no reference
 * and is not matched by a dyn_nad_close.
 *
 * Reference count: each call that returned 1 is matched by exactly one
 * dyn_nad_close. After more closes than successful inits, every init
 * returns 0 until one more dyn_nad_close has been made.
 */
DYN_NAD_EXPORT int DYN_NAD_CALL dyn_nad_init(void** handle) DYN_NAD_NOEXCEPT;

/*
 * Shifts one point from NAD27 to NAD83.
 *
 * handle: the value dyn_nad_init wrote; not read, any value is accepted.
 * lon:    longitude in degrees, positive east; read, and replaced on success.
 * lat:    latitude in degrees, positive north; read, and replaced on success.
 *
 * On success both values are replaced by the shifted point. When the point
 * cannot be shifted (no reference held, the point outside the grid's
 * coverage, a node record that cannot be read) both are left exactly as
 * they were. Returns 1 in every case: the result does not tell the two
 * apart.
 */
DYN_NAD_EXPORT int DYN_NAD_CALL dyn_nad_forward(void* handle, double* lon,
                                                double* lat) DYN_NAD_NOEXCEPT;

/*
 * Shifts one point from NAD83 back to NAD27; arguments, units, success and
 * failure as for dyn_nad_forward. The inverse is a fixed iteration of four
 * passes, so a forward shift followed by a reverse one comes back close to,
 * but not always exactly at, the starting point.
 */
DYN_NAD_EXPORT int DYN_NAD_CALL dyn_nad_reverse(void* handle, double* lon,
                                                double* lat) DYN_NAD_NOEXCEPT;

/*
 * Gives one reference back.
 *
 * handle: not read, any value is accepted (null or stale included).
 *
 * The last reference closes the grid file and releases the grid. Returns 1
 * in every case, also when no reference is held (see the reference count
 * under dyn_nad_init).
 */
DYN_NAD_EXPORT int DYN_NAD_CALL dyn_nad_close(void* handle) DYN_NAD_NOEXCEPT;

/* Pointer types, for hosts that resolve the entry points by name. */
typedef int(DYN_NAD_CALL* dyn_nad_init_fn)(void** handle);
typedef int(DYN_NAD_CALL* dyn_nad_forward_fn)(void* handle, double* lon, double* lat);
typedef int(DYN_NAD_CALL* dyn_nad_reverse_fn)(void* handle, double* lon, double* lat);
typedef int(DYN_NAD_CALL* dyn_nad_close_fn)(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* QUELMARN_DYN_NAD_H */
