// The library's C++ owners compile, warnings as errors, as users include them.
#include <quelmarn/quelmarn.hpp>

int quelmarn_hpp_check(const char* path) {
    try {
        quelmarn::grid g(path, nullptr, nullptr);
        quelmarn::context c(g, QUELMARN_WRAP_LONGITUDE);
        double lon = 0, lat = 0;
        return static_cast<int>(c.forward(1, &lon, &lat));
    } catch (const quelmarn::error& e) {
        return -e.code();
    }
}
