// The built module loads by its file name and has its entry points.
#include "testkit/module_host.h"

#include <gtest/gtest.h>

TEST(Module, Smoke) {
    const fixture::hosted_module m(QUELMARN_MODULE_PATH, true);
    ASSERT_TRUE(m.loaded);
    EXPECT_NE(m.init, nullptr);
}
