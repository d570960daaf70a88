/*
 * Checks that the module loads and exports its init entry, without calling it.
 */
#include "plugin/dyn_nad.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(Module, Smoke) {
    // RTLD_NOW makes an unresolved symbol fail here.
    void* m = dlopen(QUELMARN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m, nullptr) << dlerror();
    auto init = reinterpret_cast<dyn_nad_init_fn>(dlsym(m, "dyn_nad_init"));
    ASSERT_NE(init, nullptr);
    dlclose(m);
}
