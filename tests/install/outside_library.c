/* A program from outside the project, built against the installed library
 * alone (pkg-config --cflags --libs quelmarn): it opens two grids, one from
 * its file and one from memory, converts the same points on 8 threads with
 * a context each, and compares every result with what the installed module
 * gives for it, bit for bit.
 *
 * Usage: outside_library MODULE DIR_A DIR_B POINTS
 * (DIR_A and DIR_B each hold a grid as NTV2_0.GSB). Prints one summary line;
 * exits 0 when no result differs. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quelmarn/host_module.h>
#include <quelmarn/quelmarn.h>

#define THREADS 8

static size_t count;
static double *lon0, *lat0;    /* the points, degrees */
static double *want[2][2];     /* [grid][direction] lon, lat interleaved */
static quelmarn_grid *grids[2];
static size_t wrong[THREADS];

static char *path_in(const char *dir) {
    char *p = malloc(strlen(dir) + sizeof "/NTV2_0.GSB");
    if (p) sprintf(p, "%s/NTV2_0.GSB", dir);
    return p;
}

/* The module's results for grid `g` in `dir`, as a host gets them. */
static int through_module(const char *module, const char *dir, int g) {
    dyn_nad_module m;
    if (!dyn_nad_module_load(&m, module)) return 0;
    void *handle = NULL;
    setenv("ZERNDATUM", dir, 1);
    if (!m.init(&handle)) {
        dyn_nad_module_unload(&m);
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        double *f = &want[g][0][2 * i], *r = &want[g][1][2 * i];
        f[0] = r[0] = lon0[i];
        f[1] = r[1] = lat0[i];
        m.forward(handle, &f[0], &f[1]);
        m.reverse(handle, &r[0], &r[1]);
    }
    m.close(handle);
    dyn_nad_module_unload(&m);
    return 1;
}

static void *convert_all(void *arg) {
    const size_t t = (size_t)arg;
    double *lon = malloc(count * sizeof *lon), *lat = malloc(count * sizeof *lat);
    quelmarn_context *ctx[2] = {quelmarn_context_new(grids[0]), quelmarn_context_new(grids[1])};
    if (!lon || !lat || !ctx[0] || !ctx[1]) {
        wrong[t] = count;
        return NULL;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int g = 0; g < 2; ++g) {
            for (int dir = 0; dir < 2; ++dir) {
                memcpy(lon, lon0, count * sizeof *lon);
                memcpy(lat, lat0, count * sizeof *lat);
                /* In calls of 100 points, one thread after another's start. */
                for (size_t at = 0; at < count; at += 100) {
                    const size_t n = count - at < 100 ? count - at : 100;
                    if (dir == 0)
                        quelmarn_forward(ctx[g], n, lon + at, lat + at, NULL);
                    else
                        quelmarn_reverse(ctx[g], n, lon + at, lat + at, NULL);
                }
                for (size_t i = 0; i < count; ++i)
                    if (memcmp(&lon[i], &want[g][dir][2 * i], sizeof(double)) != 0 ||
                        memcmp(&lat[i], &want[g][dir][2 * i + 1], sizeof(double)) != 0)
                        ++wrong[t];
            }
        }
    }
    quelmarn_context_free(ctx[0]);
    quelmarn_context_free(ctx[1]);
    free(lon);
    free(lat);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: outside_library MODULE DIR_A DIR_B POINTS\n");
        return 2;
    }
    count = strtoul(argv[4], NULL, 10);
    lon0 = malloc(count * sizeof *lon0);
    lat0 = malloc(count * sizeof *lat0);
    for (int g = 0; g < 2; ++g)
        for (int d = 0; d < 2; ++d) want[g][d] = malloc(2 * count * sizeof(double));
    /* Points over 39 to 51 N, 69 to 81 W, some beyond the grids. */
    unsigned long long s = 88172645463325252ULL;
    for (size_t i = 0; i < count; ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        lon0[i] = -69.0 - (double)(s % 1200000) / 100000.0;
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        lat0[i] = 39.0 + (double)(s % 1200000) / 100000.0;
    }
    if (!through_module(argv[1], argv[2], 0) || !through_module(argv[1], argv[3], 1)) {
        fprintf(stderr, "the module refuses a grid\n");
        return 1;
    }

    /* Grid A from its file, grid B from memory. */
    char *path_a = path_in(argv[2]), *path_b = path_in(argv[3]);
    FILE *f = fopen(path_b, "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *bytes = malloc((size_t)size);
    if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) return 1;
    fclose(f);
    int code = quelmarn_grid_open(path_a, "NAD27", "NAD83", &grids[0]);
    if (code == 0) code = quelmarn_grid_open_memory(bytes, (size_t)size, NULL, NULL, &grids[1]);
    if (code != 0) {
        fprintf(stderr, "cannot open a grid: %s\n", quelmarn_error_text(code));
        return 1;
    }

    pthread_t threads[THREADS];
    for (size_t t = 0; t < THREADS; ++t) pthread_create(&threads[t], NULL, convert_all, (void *)t);
    size_t different = 0;
    for (size_t t = 0; t < THREADS; ++t) {
        pthread_join(threads[t], NULL);
        different += wrong[t];
    }
    quelmarn_grid_close(grids[0]);
    quelmarn_grid_close(grids[1]);
    printf("libquelmarn %s: %zu points, 2 grids, %d threads, %zu results different\n",
           quelmarn_version(), count, THREADS, different);
    free(bytes);
    free(path_a);
    free(path_b);
    return different == 0 ? 0 : 1;
}
