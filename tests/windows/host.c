/*
 * A host that uses the module as a geographic data-access library does: it
 * loads "quelmarn" by file name, looks the four entry points up by their
 * undecorated names and calls them through plain C function pointers.
 *
 * The same program is built for Windows (LoadLibraryA, GetProcAddress) and
 * for Linux (dlopen, dlsym). The Windows stage runs both on the same grid and
 * the same points and compares their output byte for byte: every coordinate
 * is printed as the hexadecimal bit pattern of its double.
 *
 *   quelmarn_host write DIR            writes the test grid DIR/NTV2_0.GSB
 *   quelmarn_host shift DIR [MODULE]   shifts fixed points and a sweep with the grid
 *                                      in DIR (ZERNDATUM is set to DIR here)
 *   quelmarn_host detach DIR           Windows: shows that FreeLibrary with
 *                                      references still held closes the grid
 *
 * MODULE (Linux only) is the path of quelmarn.so; Windows always asks for
 * "quelmarn", which the loader finds next to this program.
 *
 * Exit status: 0 success, 1 a check failed, 2 wrong usage or setup.
 */
#include "plugin/dyn_nad.h"

#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
typedef HMODULE module_handle;
#else
#include <dlfcn.h>
typedef void* module_handle;
#endif

#ifndef QUELMARN_MODULE_PATH
#define QUELMARN_MODULE_PATH "quelmarn.so"
#endif

/* ---- the test grid ------------------------------------------------------ */

/*
 * Bounds in degrees (latitude north, longitude WEST positive) and spacing.
 * CANADA and EAST are top-level grids that share the meridian 70 W; QUEBEC is
 * a denser child inside CANADA. The region lies in the real Canadian NTv2
 * grid's coverage too, so the same points serve both; a few more points fall
 * in that grid's nested sub-grids only.
 */
struct grid_layout {
    const char* name;
    const char* parent;
    double s_lat, n_lat, e_long, w_long, inc;
};

static const struct grid_layout TEST_GRIDS[] = {
    {"CANADA", "NONE", 44.0, 48.0, 70.0, 76.0, 0.5},
    {"QUEBEC", "CANADA", 45.0, 46.5, 72.0, 74.0, 0.125},
    {"EAST", "NONE", 44.0, 46.0, 66.0, 70.0, 0.25},
};
#define TEST_GRID_COUNT (sizeof TEST_GRIDS / sizeof TEST_GRIDS[0])

static int nodes_along(double span, double inc) { return (int)(span / inc + 1e-12) + 1; }

static void put_bytes(unsigned char** at, const void* bytes, size_t n) {
    memcpy(*at, bytes, n);
    *at += n;
}

static void put_key(unsigned char** at, const char* key) {
    char field[8];
    size_t n = strlen(key);
    memset(field, ' ', 8);
    memcpy(field, key, n < 8 ? n : 8);
    put_bytes(at, field, 8);
}

/* Little-endian stores, independent of the machine's byte order. */
static void put_u32(unsigned char** at, uint32_t v) {
    int i;
    for (i = 0; i < 4; ++i) *(*at)++ = (unsigned char)(v >> (8 * i));
}

static void put_int(unsigned char** at, const char* key, int32_t v) {
    put_key(at, key);
    put_u32(at, (uint32_t)v);
    put_u32(at, 0);
}

static void put_text(unsigned char** at, const char* key, const char* text) {
    put_key(at, key);
    put_key(at, text);
}

static void put_real(unsigned char** at, const char* key, double v) {
    uint64_t u;
    memcpy(&u, &v, 8);
    put_key(at, key);
    put_u32(at, (uint32_t)u);
    put_u32(at, (uint32_t)(u >> 32));
}

static void put_float(unsigned char** at, float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    put_u32(at, u);
}

/*
 * Node shifts in arc-seconds: integers over 1024, so every value is exact in
 * single precision and no platform's float arithmetic can change it.
 * Latitude shift 0.2" to 1.0", longitude shift (positive west) -2.9" to -1.0".
 */
static float lat_shift_of(int grid, int row, int col) {
    return (float)(200 + (row * 53 + col * 29 + grid * 101) % 800) / 1024.0f;
}
static float lon_shift_of(int grid, int row, int col) {
    return (float)(-3000 + (row * 71 + col * 43 + grid * 707) % 2000) / 1024.0f;
}

static int write_grid(const char* dir) {
    size_t records = 11 + 1, g;
    unsigned char *bytes, *at;
    char path[4096];
    FILE* f;
    for (g = 0; g < TEST_GRID_COUNT; ++g)
        records += 11 + (size_t)nodes_along(TEST_GRIDS[g].n_lat - TEST_GRIDS[g].s_lat, TEST_GRIDS[g].inc) *
                            (size_t)nodes_along(TEST_GRIDS[g].w_long - TEST_GRIDS[g].e_long, TEST_GRIDS[g].inc);
    bytes = (unsigned char*)calloc(records, 16);
    if (bytes == NULL) return 2;
    at = bytes;
    put_int(&at, "NUM_OREC", 11);
    put_int(&at, "NUM_SREC", 11);
    put_int(&at, "NUM_FILE", (int32_t)TEST_GRID_COUNT);
    put_text(&at, "GS_TYPE", "SECONDS");
    put_text(&at, "VERSION", "NTv2.0");
    put_text(&at, "SYSTEM_F", "NAD27");
    put_text(&at, "SYSTEM_T", "NAD83");
    put_real(&at, "MAJOR_F", 6378206.4);
    put_real(&at, "MINOR_F", 6356583.8);
    put_real(&at, "MAJOR_T", 6378137.0);
    put_real(&at, "MINOR_T", 6356752.314);
    for (g = 0; g < TEST_GRID_COUNT; ++g) {
        const struct grid_layout* s = &TEST_GRIDS[g];
        int rows = nodes_along(s->n_lat - s->s_lat, s->inc);
        int cols = nodes_along(s->w_long - s->e_long, s->inc);
        int r, c;
        put_text(&at, "SUB_NAME", s->name);
        put_text(&at, "PARENT", s->parent);
        put_text(&at, "CREATED", "01012026");
        put_text(&at, "UPDATED", "01012026");
        put_real(&at, "S_LAT", s->s_lat * 3600.0);
        put_real(&at, "N_LAT", s->n_lat * 3600.0);
        put_real(&at, "E_LONG", s->e_long * 3600.0);
        put_real(&at, "W_LONG", s->w_long * 3600.0);
        put_real(&at, "LAT_INC", s->inc * 3600.0);
        put_real(&at, "LONG_INC", s->inc * 3600.0);
        put_int(&at, "GS_COUNT", rows * cols);
        /* Rows south to north; within a row, east to west. */
        for (r = 0; r < rows; ++r)
            for (c = 0; c < cols; ++c) {
                put_float(&at, lat_shift_of((int)g, r, c));
                put_float(&at, lon_shift_of((int)g, r, c));
                put_float(&at, 0.0f);
                put_float(&at, 0.0f);
            }
    }
    put_key(&at, "END");
    snprintf(path, sizeof path, "%s/NTV2_0.GSB", dir);
    f = fopen(path, "wb");
    if (f == NULL || fwrite(bytes, 16, records, f) != records || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        free(bytes);
        return 2;
    }
    free(bytes);
    printf("wrote %s (%u records)\n", path, (unsigned)records);
    return 0;
}

/* ---- the module --------------------------------------------------------- */

struct module {
    module_handle handle;
    dyn_nad_init_fn init;
    dyn_nad_forward_fn forward;
    dyn_nad_reverse_fn reverse;
    dyn_nad_close_fn close;
};

static void* entry_point(module_handle m, const char* name) {
#if defined(_WIN32)
    /* FARPROC to an object pointer and back to the right function type. */
    FARPROC f = GetProcAddress(m, name);
    void* p;
    memcpy(&p, &f, sizeof p);
    return p;
#else
    return dlsym(m, name);
#endif
}

static int load_module(struct module* m, const char* path) {
    void* p;
#if defined(_WIN32)
    (void)path;
    m->handle = LoadLibraryA("quelmarn");
    if (m->handle == NULL) {
        fprintf(stderr, "LoadLibraryA(\"quelmarn\") failed: error %lu\n",
                (unsigned long)GetLastError());
        return 2;
    }
#else
    m->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m->handle == NULL) {
        fprintf(stderr, "dlopen(%s) failed: %s\n", path, dlerror());
        return 2;
    }
#endif
#define RESOLVE(field, name, type)                              \
    p = entry_point(m->handle, name);                           \
    if (p == NULL) {                                            \
        fprintf(stderr, "entry point %s not found\n", name);    \
        return 2;                                               \
    }                                                           \
    memcpy(&m->field, &p, sizeof p);
    RESOLVE(init, "dyn_nad_init", dyn_nad_init_fn)
    RESOLVE(forward, "dyn_nad_forward", dyn_nad_forward_fn)
    RESOLVE(reverse, "dyn_nad_reverse", dyn_nad_reverse_fn)
    RESOLVE(close, "dyn_nad_close", dyn_nad_close_fn)
#undef RESOLVE
    return 0;
}

static void unload_module(struct module* m) {
#if defined(_WIN32)
    FreeLibrary(m->handle);
#else
    dlclose(m->handle);
#endif
    m->handle = NULL;
}

static int set_grid_dir(const char* dir) {
#if defined(_WIN32)
    /* The process environment block, not the C runtime's copy: the module
     * must read the value as the process has it now. */
    return SetEnvironmentVariableA("ZERNDATUM", dir) ? 0 : 2;
#else
    return setenv("ZERNDATUM", dir, 1) == 0 ? 0 : 2;
#endif
}

/* ---- shifting the points ------------------------------------------------ */

/* Host points: longitude (degrees, positive east), latitude (degrees, north). */
struct host_point {
    double lon, lat;
};

static const struct host_point HOST_POINTS[] = {
    {-75.3, 44.7},                  /* CANADA only */
    {-70.9, 47.9},                  /* CANADA only, near its north-east */
    {-75.5, 45.5},                  /* on a CANADA node */
    {-73.123456789, 45.987654321},  /* inside QUEBEC */
    {-72.5, 46.0},                  /* QUEBEC node */
    {-73.0000001, 45.9999999},      /* just beside a QUEBEC node */
    {-73.3, 46.5},                  /* QUEBEC's north bound */
    {-74.0, 45.3},                  /* QUEBEC's west bound */
    {-74.0, 46.5},                  /* QUEBEC's north-west corner */
    {-72.0, 45.0},                  /* QUEBEC's south-east corner */
    {-75.0, 48.0},                  /* CANADA's north bound */
    {-76.0, 45.0},                  /* CANADA's west bound */
    {-76.0, 48.0},                  /* CANADA's north-west corner */
    {-70.0, 45.0},                  /* the meridian CANADA and EAST share */
    {-70.0, 44.0},                  /* south-east corner of CANADA */
    {-68.25, 45.1},                 /* EAST */
    {-66.0, 46.0},                  /* EAST's north-east corner */
    {-83.0, 42.3},                  /* the real grid's ONwinsor (Windsor) */
    {-115.57, 51.18},               /* the real grid's ALbanff (Banff) */
    {-112.65, 49.46},               /* the real grid's ALraymnd (Raymond) */
    {-95.0, 75.0},                  /* the real grid's CAarctic */
    {-80.0, 45.0},                  /* west of the test grid */
    {-73.0, 50.0},                  /* north of the test grid */
    {0.0, 0.0},                     /* outside both grids */
    {-73.0, NAN},                   /* not a number */
    {-INFINITY, 45.0},              /* infinite */
};
#define HOST_POINT_COUNT (sizeof HOST_POINTS / sizeof HOST_POINTS[0])
#define SWEEP_COLUMNS 50
#define SWEEP_ROWS 40

static uint64_t bits_of(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

static void print_pair(const char* label, int rc, double lon, double lat) {
    printf("  %-8s rc=%d lon=%016" PRIx64 " lat=%016" PRIx64 "\n", label, rc, bits_of(lon),
           bits_of(lat));
}

static int shift_points(const char* dir, const char* module_path) {
    struct module m;
    void *handle = NULL, *again = NULL;
    int rc, status = 0;
    size_t i;
    if (set_grid_dir(dir) != 0 || load_module(&m, module_path) != 0) return 2;

    rc = m.init(&handle);
    printf("init rc=%d handle=%s\n", rc, handle != NULL ? "set" : "none");
    if (rc != 1 || handle == NULL) status = 1;
    rc = m.init(&again);
    printf("init rc=%d handle=%s\n", rc, again == handle ? "same" : "different");
    if (rc != 1 || again != handle) status = 1;

    for (i = 0; i < HOST_POINT_COUNT; ++i) {
        double lon = HOST_POINTS[i].lon, lat = HOST_POINTS[i].lat;
        printf("point %u\n", (unsigned)i);
        print_pair("in", 1, lon, lat);
        rc = m.forward(handle, &lon, &lat);
        print_pair("forward", rc, lon, lat);
        rc = m.reverse(handle, &lon, &lat);
        print_pair("back", rc, lon, lat);
        lon = HOST_POINTS[i].lon;
        lat = HOST_POINTS[i].lat;
        rc = m.reverse(handle, &lon, &lat);
        print_pair("reverse", rc, lon, lat);
    }

    /* A sweep over the whole region at steps that match no node spacing, so
     * the points fall at ever different places within their cells. */
    for (i = 0; i < SWEEP_COLUMNS * SWEEP_ROWS; ++i) {
        double lon = -84.0 + (double)(i % SWEEP_COLUMNS) * 0.2913;
        double lat = 41.7 + (double)(i / SWEEP_COLUMNS) * 0.1747;
        const double lon0 = lon, lat0 = lat;
        printf("sweep %u\n", (unsigned)i);
        rc = m.forward(handle, &lon, &lat);
        print_pair("forward", rc, lon, lat);
        lon = lon0;
        lat = lat0;
        rc = m.reverse(handle, &lon, &lat);
        print_pair("reverse", rc, lon, lat);
    }

    rc = m.close(handle);
    printf("close rc=%d\n", rc);
    rc = m.close(again);
    printf("close rc=%d\n", rc);
    {
        /* With no reference left the point stays exactly as it was. */
        double lon = HOST_POINTS[3].lon, lat = HOST_POINTS[3].lat;
        rc = m.forward(handle, &lon, &lat);
        print_pair("released", rc, lon, lat);
        if (bits_of(lon) != bits_of(HOST_POINTS[3].lon) || bits_of(lat) != bits_of(HOST_POINTS[3].lat))
            status = 1;
    }
    unload_module(&m);
    return status;
}

/* ---- FreeLibrary releases the grid -------------------------------------- */

#if defined(_WIN32)
static int check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    return ok ? 0 : 1;
}

static int detach_releases_grid(const char* dir) {
    struct module m;
    void *first = NULL, *second = NULL;
    char grid[4096], moved[4096];
    int failures = 0;
    HANDLE other;
    snprintf(grid, sizeof grid, "%s\\NTV2_0.GSB", dir);
    snprintf(moved, sizeof moved, "%s\\NTV2_0.moved", dir);
    if (set_grid_dir(dir) != 0 || load_module(&m, NULL) != 0) return 2;

    failures += check(m.init(&first) == 1 && first != NULL, "first dyn_nad_init holds the grid");
    failures += check(m.init(&second) == 1 && second == first, "second dyn_nad_init, same handle");

    /* Held: other programs may read and write the file ... */
    other = CreateFileA(grid, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    failures += check(other != INVALID_HANDLE_VALUE,
                      "while held, another handle opens the grid for reading and writing");
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    /* ... but it can be neither renamed nor deleted. */
    SetLastError(0);
    failures += check(!MoveFileA(grid, moved) && GetLastError() == ERROR_SHARING_VIOLATION,
                      "while held, renaming the grid fails with a sharing violation");
    SetLastError(0);
    failures += check(!DeleteFileA(grid) && GetLastError() == ERROR_SHARING_VIOLATION,
                      "while held, deleting the grid fails with a sharing violation");

    /* Two references are still held: only the process detach can close it. */
    failures += check(FreeLibrary(m.handle) != 0, "FreeLibrary with two references held");
    failures += check(MoveFileA(grid, moved) != 0, "after FreeLibrary the grid can be renamed");
    failures += check(DeleteFileA(moved) != 0, "after FreeLibrary the grid can be deleted");
    return failures == 0 ? 0 : 1;
}
#endif

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "write") == 0) return write_grid(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "shift") == 0)
        return shift_points(argv[2], argc >= 4 ? argv[3] : QUELMARN_MODULE_PATH);
#if defined(_WIN32)
    if (argc >= 3 && strcmp(argv[1], "detach") == 0) return detach_releases_grid(argv[2]);
#endif
    fprintf(stderr,
            "usage: %s write DIR | shift DIR [MODULE]"
#if defined(_WIN32)
            " | detach DIR"
#endif
            "\n",
            argv[0]);
    return 2;
}
