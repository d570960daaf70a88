// A module loaded with dlopen, held so that it is closed with dlclose when
// it goes out of scope (POSIX hosts).
#pragma once

#include <dlfcn.h>
#include <memory>

namespace fixture {

struct module_closer {
    void operator()(void* library) const noexcept { dlclose(library); }
};
using module_ptr = std::unique_ptr<void, module_closer>;

}  // namespace fixture
