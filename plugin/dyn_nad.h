/*
 * quelmarn: NAD27 <-> NAD83 datum-shift module, host interface.
 *
 * The module is a shared library named "quelmarn" (quelmarn.so, quelmarn.dll)
 * that a host loads at run time and calls through these four C functions.
 * It shifts points with the NTv2 grid file "NTV2_0.GSB" found in the
 * directory named by the environment variable "ZERNDATUM".
 *
 * Units and signs: the host passes decimal degrees, longitude positive east
 * first, latitude positive north second.
 *
 * Calls must not overlap: the module keeps its state in module-wide variables
 * without locks, so it is called from one thread at a time.
 */
#ifndef QUELMARN_DYN_NAD_H
#define QUELMARN_DYN_NAD_H

#if defined(_WIN32)
#define DYN_NAD_CALL __cdecl
#else
#define DYN_NAD_CALL
#endif

#if defined(QUELMARN_BUILDING_MODULE) && !defined(_WIN32)
#define DYN_NAD_EXPORT __attribute__((visibility("default")))
#else
#define DYN_NAD_EXPORT  /* Windows exports by the module's .def file */
#endif

#ifdef __cplusplus
#define DYN_NAD_NOEXCEPT noexcept
extern "C" {
#else
#define DYN_NAD_NOEXCEPT
#endif

/*
 * Takes a reference on the module's one shared grid. The first reference
 * reads "ZERNDATUM", opens "$ZERNDATUM/NTV2_0.GSB" (the value followed by
 * "/NTV2_0.GSB", nothing added or removed) and checks that it shifts from
 * "NAD27" to "NAD83"; later references reuse the grid.
 *
 * Returns 1 and writes the handle to *handle, or 0 and writes a null pointer
 * there. Each call that returned 1 is matched by one dyn_nad_close. After more
 * closes than inits, init fails until one more close has been made.
 */
DYN_NAD_EXPORT int DYN_NAD_CALL dyn_nad_init(void** handle) DYN_NAD_NOEXCEPT;

/*
 * Shifts one point from NAD27 to NAD83. `lon` (degrees, positive east) and
 * `lat` (degrees, positive north) are read, and both are replaced by the
 * shifted point on success; when the point cannot be shifted (no grid held,
 * outside the grid's coverage, an unreadable node) both are left exactly as
 * they were. Returns 1 in every case. `handle` is not read.
 */
DYN_NAD_EXPORT int DYN_NAD_CALL dyn_nad_forward(void* handle, double* lon,
                                                double* lat) DYN_NAD_NOEXCEPT;

/*
 * Shifts one point from NAD83 back to NAD27, as dyn_nad_forward does the
 * other way; the inverse is a fixed iteration of four passes.
 */
DYN_NAD_EXPORT int DYN_NAD_CALL dyn_nad_reverse(void* handle, double* lon,
                                                double* lat) DYN_NAD_NOEXCEPT;

/*
 * Gives a reference back. The last one closes the grid file and releases the
 * grid. Returns 1 in every case. `handle` is not read.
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
