/*
 * quelmarn: NAD27 <-> NAD83 datum shifts with NTv2 grid files, as a library
 * (libquelmarn). The same engine and the same arithmetic as the quelmarn host
 * module: every point this library converts has the module's bits.
 *
 * Units and signs: a point is two doubles in decimal degrees, longitude
 * (positive east) and latitude (positive north), in two arrays of the same
 * length. Points are converted in place.
 *
 * Threads: a grid, once opened, is never changed by a conversion and may be
 * shared by any number of threads at once. A context holds what one
 * conversion leaves for the next (the last cell's nodes, the last sub-grid
 * found); it is used by one thread at a time, and may be handed from one
 * thread to another between calls. Give each thread a context of its own:
 *
 *     quelmarn_grid* grid;
 *     if (quelmarn_grid_open("NTV2_0.GSB", NULL, NULL, &grid) != 0) ...;
 *     quelmarn_context* ctx = quelmarn_context_new(grid);   // in each thread
 *     quelmarn_forward(ctx, n, lon, lat, status);
 *     quelmarn_context_free(ctx);
 *     quelmarn_grid_close(grid);
 *
 * Lifetime: a grid lives until it has been closed and its last context has
 * been freed, whichever comes last. Closing a grid that still has contexts
 * is defined: those contexts go on converting, no new context can be made
 * for it, and the grid (with its open file, or its hold on the caller's
 * bytes) goes when the last of them is freed.
 *
 * Bad input: every function accepts null pointers, n = 0, NaN and infinite
 * coordinates, and bytes that are not an NTv2 file or are cut anywhere, and
 * answers with a result code or a status; a handle that was closed or freed,
 * or that this library did not make, is refused where it can be told (an
 * invalid handle is recognised by its contents, which freed memory may
 * still hold: do not rely on it). Nothing is printed, and no C++ exception
 * leaves the library.
 */
#ifndef QUELMARN_QUELMARN_H
#define QUELMARN_QUELMARN_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(QUELMARN_BUILDING_LIBRARY)
#define QUELMARN_API __declspec(dllexport)
#elif defined(QUELMARN_STATIC)
#define QUELMARN_API
#else
#define QUELMARN_API __declspec(dllimport)
#endif
#elif defined(QUELMARN_BUILDING_LIBRARY)
#define QUELMARN_API __attribute__((visibility("default")))
#else
#define QUELMARN_API
#endif

#ifdef __cplusplus
#define QUELMARN_NOEXCEPT noexcept
extern "C" {
#else
#define QUELMARN_NOEXCEPT
#endif

typedef struct quelmarn_grid quelmarn_grid;       /* shared, thread-safe once opened */
typedef struct quelmarn_context quelmarn_context; /* one thread at a time */

/* Result codes of the opens, in the order the checks of a file are made.
 * quelmarn_error_text() gives each in words. */
enum {
    QUELMARN_OK = 0,
    QUELMARN_E_NOT_OPENED = 1,        /* the file cannot be opened, or is no regular file */
    QUELMARN_E_OVERVIEW_SHORT = 2,    /* an overview record (0 to 10) cannot be read */
    QUELMARN_E_SOURCE_DATUM = 3,      /* SYSTEM_F is not the source datum asked for */
    QUELMARN_E_TARGET_DATUM = 4,      /* SYSTEM_T is not the target datum asked for */
    QUELMARN_E_NEGATIVE_COUNT = 5,    /* NUM_FILE is below 0 */
    QUELMARN_E_SIZE_UNKNOWN = 6,      /* the file's size cannot be learnt */
    QUELMARN_E_TOO_MANY_SUBGRIDS = 7, /* NUM_FILE sub-grid headers do not fit the file */
    QUELMARN_E_NO_MEMORY = 8,         /* memory is short */
    QUELMARN_E_HEADER_SHORT = 9,      /* a sub-grid header record cannot be read */
    QUELMARN_E_NOT_SUB_NAME = 10,     /* a sub-grid header does not begin with SUB_NAME */
    QUELMARN_E_BEYOND_INDEX = 11,     /* a sub-grid header lies beyond 32 GiB */
    QUELMARN_E_NOT_NTV2 = 12,         /* refused, and the file does not begin as an NTv2
                                         file does (record 0's key is not NUM_OREC) */
    QUELMARN_E_ARGUMENT = 13          /* a null path or out pointer, or null bytes of a
                                         size above 0 */
};

/* Per-point statuses written by quelmarn_forward and quelmarn_reverse. */
enum {
    QUELMARN_CONVERTED = 0, /* the point was replaced by the converted one */
    QUELMARN_OUTSIDE = 1,   /* no sub-grid covers it (or a node of its cell cannot be
                               read, or the grid gives no finite shift there): left as
                               it was */
    QUELMARN_INVALID = 2    /* a coordinate is not finite, or the latitude lies beyond
                               +-90 degrees: left as it was */
};

/* Options of a context (quelmarn_context_set_options). */
enum {
    /* A longitude beyond +-180 degrees is converted as its equivalent in
     * -180..180 (284.3 as -75.7), and the converted point is written there.
     * A point left as it was keeps its longitude as given. */
    QUELMARN_WRAP_LONGITUDE = 1
};

/* The library's version, "MAJOR.MINOR.PATCH". */
QUELMARN_API const char* quelmarn_version(void) QUELMARN_NOEXCEPT;

/* The result code `code` in words (one sentence, no final stop); a text for
 * an unknown code too. The text is static: never freed. */
QUELMARN_API const char* quelmarn_error_text(int code) QUELMARN_NOEXCEPT;

/* The datum pair of the module's grids, NAD27 to NAD83: the names to pass as
 * `from_datum` and `to_datum` below for the grids the module itself takes. */
#define QUELMARN_SOURCE_DATUM "NAD27"
#define QUELMARN_TARGET_DATUM "NAD83"

/* Opens the NTv2 grid file at `path` (used unchanged) and checks that it
 * shifts from `from_datum` to `to_datum` (its SYSTEM_F and SYSTEM_T,
 * compared over at most 8 characters, case-sensitive); NULL accepts the
 * file's own name. The file stays open until the grid goes; its headers are
 * read now, its nodes when points need them, and the grid keeps those read
 * within a budget of 16 MiB. Returns 0 and writes the grid to *out, or a
 * result code and writes NULL. */
QUELMARN_API int quelmarn_grid_open(const char* path, const char* from_datum, const char* to_datum,
                                    quelmarn_grid** out) QUELMARN_NOEXCEPT;

/* quelmarn_grid_open with a node budget of `node_budget` bytes instead of
 * 16 MiB: the most memory the grid keeps of the nodes it has read, in blocks
 * of 64 KiB of the file (32 KiB in memory); 0 or less keeps none (each node
 * is read from the file when needed). Results never depend on it, for a
 * file that is not changed while the grid is open. */
QUELMARN_API int quelmarn_grid_open_budget(const char* path, const char* from_datum,
                                           const char* to_datum, long long node_budget,
                                           quelmarn_grid** out) QUELMARN_NOEXCEPT;

/* Opens a grid from `size` bytes at `bytes`, a whole NTv2 file in memory
 * (downloaded, say), as quelmarn_grid_open opens a file. Nothing is read
 * from disk and nothing is copied: the grid reads the bytes in place, so
 * they must stay alive and unchanged until the grid goes (closed, and its
 * last context freed). */
QUELMARN_API int quelmarn_grid_open_memory(const void* bytes, size_t size, const char* from_datum,
                                           const char* to_datum,
                                           quelmarn_grid** out) QUELMARN_NOEXCEPT;

/* Gives up the caller's hold on the grid (see Lifetime above); NULL, and a
 * grid closed already, are ignored. */
QUELMARN_API void quelmarn_grid_close(quelmarn_grid* grid) QUELMARN_NOEXCEPT;

/* The grid's datum names as its file holds them (SYSTEM_F, SYSTEM_T; at most
 * 8 characters) and its number of sub-grids; NULL and -1 for a grid that is
 * not open. The texts live as long as the grid. */
QUELMARN_API const char* quelmarn_grid_source_datum(const quelmarn_grid* grid) QUELMARN_NOEXCEPT;
QUELMARN_API const char* quelmarn_grid_target_datum(const quelmarn_grid* grid) QUELMARN_NOEXCEPT;
QUELMARN_API int quelmarn_grid_subgrid_count(const quelmarn_grid* grid) QUELMARN_NOEXCEPT;

/* A new context for `grid`, or NULL when memory is short or the grid is not
 * open. It holds the grid until it is freed. */
QUELMARN_API quelmarn_context* quelmarn_context_new(quelmarn_grid* grid) QUELMARN_NOEXCEPT;

/* Frees a context; NULL is ignored. */
QUELMARN_API void quelmarn_context_free(quelmarn_context* ctx) QUELMARN_NOEXCEPT;

/* Sets the context's options (QUELMARN_WRAP_LONGITUDE or 0). Returns 0, or
 * QUELMARN_E_ARGUMENT for an invalid context or an unknown option. */
QUELMARN_API int quelmarn_context_set_options(quelmarn_context* ctx,
                                              unsigned options) QUELMARN_NOEXCEPT;

/* Converts `n` points in place from the grid's source datum to its target
 * datum (NAD27 to NAD83). lon[i] and lat[i] are degrees; each point is
 * replaced when it converts and left exactly as it was otherwise. `status`
 * (NULL, or n bytes) receives each point's QUELMARN_CONVERTED, _OUTSIDE or
 * _INVALID. Returns the number of points converted. With an invalid context,
 * or null arrays for n above 0, it converts nothing, returns 0 and writes
 * neither the points nor the statuses. */
QUELMARN_API size_t quelmarn_forward(quelmarn_context* ctx, size_t n, double* lon, double* lat,
                                     unsigned char* status) QUELMARN_NOEXCEPT;

/* Converts `n` points in place from the target datum back to the source
 * datum (NAD83 to NAD27), by a fixed four-pass inversion of the forward
 * shift; arguments and result as quelmarn_forward. */
QUELMARN_API size_t quelmarn_reverse(quelmarn_context* ctx, size_t n, double* lon, double* lat,
                                     unsigned char* status) QUELMARN_NOEXCEPT;

/* ---- What a grid file holds ------------------------------------------------
 *
 * A file described: the JSON document that `quelmarn info --json` prints for
 * it, in UTF-8 (a text of the file that is no UTF-8 has U+FFFD in place of
 * each bad byte sequence), whether or not the file would open:
 *
 *   "file"          the path, or the name given for bytes
 *   "size"          bytes, or null
 *   "overview"      the overview header (absent when it cannot be read)
 *   "coverage_deg"  the bounds of the top-level sub-grids in degrees,
 *                   longitude positive east (absent when none is at the top)
 *   "subgrids"      every sub-grid header read, in file order, with its
 *                   bounds in degrees, the nodes its bounds imply, and its
 *                   place in the nesting: depth (null: the search never
 *                   reaches it), parent_index, children
 *   "module"        {"loads": true or false, "reason": null, or one sentence
 *                   saying why the file does not open with these datums}
 *   "warnings"      [{"code", "subgrid" (index or null), "message"}]: what a
 *                   conversion will not do with the file
 *
 * Numbers are written without regard to the locale; doubles as the shortest
 * decimals that read back to the same value, null when not finite. Datums as
 * for quelmarn_grid_open (NULL accepts the file's own names).
 *
 * Written as snprintf writes: at most `size` bytes including a terminating
 * NUL (nothing with `size` 0 or `json` NULL), and the length of the whole
 * document is returned, without its NUL; a result of `size` or more means
 * that the document was cut. 0 when no document can be made: a null path,
 * null bytes of a size above 0, or memory short. */

/* Describes the NTv2 file at `path` (used unchanged). A file that cannot be
 * opened is described too: its reason gives the system's error number. */
QUELMARN_API size_t quelmarn_describe_file(const char* path, const char* from_datum,
                                           const char* to_datum, char* json,
                                           size_t size) QUELMARN_NOEXCEPT;

/* Describes `n` bytes at `bytes`, a whole NTv2 file in memory, called `name`
 * (NULL: an empty name) in the reason and in "file". */
QUELMARN_API size_t quelmarn_describe_memory(const void* bytes, size_t n, const char* name,
                                             const char* from_datum, const char* to_datum,
                                             char* json, size_t size) QUELMARN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QUELMARN_QUELMARN_H */
