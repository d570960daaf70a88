// Writes every hostile grid of testkit/hostile_grids.h as DIR/NAME.gsb and
// lists them, one "NAME loads|refused" a line, for the package's test of
// refused grids (js/test/grids.test.js).
#include "testkit/hostile_grids.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quelmarn_js_hostile DIR\n");
        return 2;
    }
    for (const fixture::hostile_case& c : fixture::hostile_cases()) {
        std::ofstream out(std::string(argv[1]) + "/" + c.name + ".gsb", std::ios::binary);
        out.write(reinterpret_cast<const char*>(c.bytes.data()),
                  static_cast<std::streamsize>(c.bytes.size()));
        if (!out) return 1;
        std::printf("%s %s\n", c.name.c_str(), c.loads ? "loads" : "refused");
    }
    return 0;
}
