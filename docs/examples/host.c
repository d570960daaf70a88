/* Loads the quelmarn module, shifts a point NAD27 -> NAD83 and back, prints both.
 * Usage: ZERNDATUM=GRID_DIR ./host MODULE_PATH [LON LAT]  (degrees, east and north) */
#include <dlfcn.h>
#include <quelmarn/dyn_nad.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    void* module = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
    if (!module) {
        fprintf(stderr, "usage: host MODULE_PATH [LON LAT]\n");
        return 1;
    }
    dyn_nad_init_fn init = (dyn_nad_init_fn)dlsym(module, "dyn_nad_init");
    dyn_nad_forward_fn forward = (dyn_nad_forward_fn)dlsym(module, "dyn_nad_forward");
    dyn_nad_reverse_fn reverse = (dyn_nad_reverse_fn)dlsym(module, "dyn_nad_reverse");
    dyn_nad_close_fn close = (dyn_nad_close_fn)dlsym(module, "dyn_nad_close");
    double lon = argc > 3 ? atof(argv[2]) : -75.0, lat = argc > 3 ? atof(argv[3]) : 45.0;
    void* handle;
    if (!init || !forward || !reverse || !close || !init(&handle)) {
        fprintf(stderr, "no grid: ZERNDATUM must name the directory of NTV2_0.GSB\n");
        return 1;
    }
    forward(handle, &lon, &lat); /* replaced, or left as it was outside the grid */
    printf("NAD83 %.9f %.9f\n", lon, lat);
    reverse(handle, &lon, &lat);
    printf("NAD27 %.9f %.9f\n", lon, lat);
    close(handle); /* one close for each successful init */
    dlclose(module);
    return 0;
}
