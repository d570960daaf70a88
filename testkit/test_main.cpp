// The tests' shared main. With QUELMARN_TEST_LOCALE set it first takes that
// locale for the whole process, as a host program may (setlocale(LC_ALL,
// ...)): with a locale that writes numbers with a decimal comma, any
// printf, strtod or stream that reads the locale where the system's own
// format is meant shows in a failed test. A locale that cannot be had is a
// skip (exit 77), with the reason.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* wanted = std::getenv("QUELMARN_TEST_LOCALE")) {
        if (std::setlocale(LC_ALL, wanted) == nullptr) {
            std::fprintf(stderr,
                         "SKIPPED: the locale %s is not available here (generate it with "
                         "localedef, or install Debian's locales)\n",
                         wanted);
            return 77;
        }
        const char* point = std::localeconv()->decimal_point;
        std::fprintf(stderr, "running under the locale %s (decimal point \"%s\")\n", wanted, point);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
