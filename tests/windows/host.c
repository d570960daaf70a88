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
#include "plugin/host_module.h"

#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#ifndef QUELMARN_MODULE_PATH
#define QUELMARN_MODULE_PATH "quelmarn.so"
#endif

/* The grid in DIR is the one `write_test_grid host DIR` writes (its sub-grids
 * CANADA, QUEBEC and EAST are described in testkit/host_grid.h), or a
 * copy of the real Canadian grid; the points below are chosen for both. */

/* ---- the module --------------------------------------------------------- */

/* Loads the module, with its entry points: on Windows by its name, which the
 * loader finds beside this program; elsewhere by `path`. */
static int load_module(dyn_nad_module* m, const char* path) {
#if defined(_WIN32)
    path = "quelmarn";
#endif
    if (dyn_nad_module_load(m, path)) return 0;
    fprintf(stderr, "loading %s: %s not found\n", path, m->missing);
    return 2;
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
    {-75.3, 44.7},                 /* CANADA only */
    {-70.9, 47.9},                 /* CANADA only, near its north-east */
    {-75.5, 45.5},                 /* on a CANADA node */
    {-73.123456789, 45.987654321}, /* inside QUEBEC */
    {-72.5, 46.0},                 /* QUEBEC node */
    {-73.0000001, 45.9999999},     /* just beside a QUEBEC node */
    {-73.3, 46.5},                 /* QUEBEC's north bound */
    {-74.0, 45.3},                 /* QUEBEC's west bound */
    {-74.0, 46.5},                 /* QUEBEC's north-west corner */
    {-72.0, 45.0},                 /* QUEBEC's south-east corner */
    {-75.0, 48.0},                 /* CANADA's north bound */
    {-76.0, 45.0},                 /* CANADA's west bound */
    {-76.0, 48.0},                 /* CANADA's north-west corner */
    {-70.0, 45.0},                 /* the meridian CANADA and EAST share */
    {-70.0, 44.0},                 /* south-east corner of CANADA */
    {-68.25, 45.1},                /* EAST */
    {-66.0, 46.0},                 /* EAST's north-east corner */
    {-83.0, 42.3},                 /* the real grid's ONwinsor (Windsor) */
    {-115.57, 51.18},              /* the real grid's ALbanff (Banff) */
    {-112.65, 49.46},              /* the real grid's ALraymnd (Raymond) */
    {-95.0, 75.0},                 /* the real grid's CAarctic */
    {-80.0, 45.0},                 /* west of the test grid */
    {-73.0, 50.0},                 /* north of the test grid */
    {0.0, 0.0},                    /* outside both grids */
    {-73.0, NAN},                  /* not a number */
    {-INFINITY, 45.0},             /* infinite */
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
    dyn_nad_module m;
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
        if (bits_of(lon) != bits_of(HOST_POINTS[3].lon) ||
            bits_of(lat) != bits_of(HOST_POINTS[3].lat))
            status = 1;
    }
    dyn_nad_module_unload(&m);
    return status;
}

/* ---- FreeLibrary releases the grid -------------------------------------- */

#if defined(_WIN32)
static int check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    return ok ? 0 : 1;
}

static int detach_releases_grid(const char* dir) {
    dyn_nad_module m;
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
    failures += check(FreeLibrary((HMODULE)m.library) != 0, "FreeLibrary with two references held");
    failures += check(MoveFileA(grid, moved) != 0, "after FreeLibrary the grid can be renamed");
    failures += check(DeleteFileA(moved) != 0, "after FreeLibrary the grid can be deleted");
    return failures == 0 ? 0 : 1;
}
#endif

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "shift") == 0)
        return shift_points(argv[2], argc >= 4 ? argv[3] : QUELMARN_MODULE_PATH);
#if defined(_WIN32)
    if (argc >= 3 && strcmp(argv[1], "detach") == 0) return detach_releases_grid(argv[2]);
#endif
    fprintf(stderr,
            "usage: %s shift DIR [MODULE]"
#if defined(_WIN32)
            " | detach DIR"
#endif
            "\n",
            argv[0]);
    return 2;
}
