/* Shifts points NAD27 -> NAD83 with libquelmarn, on as many threads as
 * asked: one grid shared by all, a context for each thread.
 * Usage: ./library GRID_FILE [THREADS]   (points "LON LAT" in degrees, east
 * and north, one a line on standard input; results in the same order) */
#include <pthread.h>
#include <quelmarn/quelmarn.h>
#include <stdio.h>
#include <stdlib.h>

struct share {
    quelmarn_grid* grid;
    size_t first, n;
    double *lon, *lat;
    unsigned char* status;
};

static void* convert(void* arg) {
    struct share* s = arg;
    quelmarn_context* ctx = quelmarn_context_new(s->grid); /* this thread's own */
    quelmarn_forward(ctx, s->n, s->lon + s->first, s->lat + s->first, s->status + s->first);
    quelmarn_context_free(ctx); /* NULL (memory short) is taken, and converts nothing */
    return NULL;
}

int main(int argc, char** argv) {
    quelmarn_grid* grid;
    int code =
        argc > 1 ? quelmarn_grid_open(argv[1], "NAD27", "NAD83", &grid) : QUELMARN_E_ARGUMENT;
    if (code != QUELMARN_OK) {
        fprintf(stderr, "usage: library GRID_FILE [THREADS]: %s\n", quelmarn_error_text(code));
        return 1;
    }
    size_t n = 0, room = 1024, threads = argc > 2 ? strtoul(argv[2], NULL, 10) : 4;
    double *lon = malloc(room * sizeof *lon), *lat = malloc(room * sizeof *lat);
    while (lon && lat && scanf("%lf %lf", &lon[n], &lat[n]) == 2) {
        if (++n < room) continue;
        double *more_lon = realloc(lon, 2 * room * sizeof *lon),
               *more_lat = more_lon ? realloc(lat, 2 * room * sizeof *lat) : NULL;
        if (more_lon) lon = more_lon;
        if (more_lat) lat = more_lat;
        if (!more_lat) break; /* memory short: the points read so far */
        room *= 2;
    }
    unsigned char* status = malloc(n + 1);
    if (!lon || !lat || !status) return 1;
    if (threads < 1 || threads > 64) threads = 4;
    pthread_t tid[64];
    struct share part[64];
    for (size_t t = 0; t < threads; ++t) {
        part[t] =
            (struct share){grid, n * t / threads, n * (t + 1) / threads - n * t / threads, lon,
                           lat,  status};
        pthread_create(&tid[t], NULL, convert, &part[t]);
    }
    for (size_t t = 0; t < threads; ++t) pthread_join(tid[t], NULL);
    for (size_t i = 0; i < n; ++i) /* 0 converted, 1 outside the grid, 2 no place */
        printf("%.9f %.9f%s\n", lon[i], lat[i], status[i] == 0 ? "" : "  not converted");
    quelmarn_grid_close(grid); /* after its contexts: they are all freed */
    free(lon), free(lat), free(status);
    return 0;
}
