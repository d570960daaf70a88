# Cross build for 32-bit Windows with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-i686):
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake-toolchains/mingw-i686.cmake
# The root CMakeLists adds -msse2 -mfpmath=sse for this processor.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUELMARN_MINGW_PREFIX i686-w64-mingw32)
# The POSIX-threads flavour of the compilers: the C++ runtime of the other
# (win32) flavour lacks std::mutex, which GoogleTest needs. The module starts
# no threads and links the runtime statically, so either serves the DLL.
find_program(QUELMARN_MINGW_CC NAMES ${QUELMARN_MINGW_PREFIX}-gcc-posix ${QUELMARN_MINGW_PREFIX}-gcc)
find_program(QUELMARN_MINGW_CXX NAMES ${QUELMARN_MINGW_PREFIX}-g++-posix ${QUELMARN_MINGW_PREFIX}-g++)
set(CMAKE_C_COMPILER ${QUELMARN_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QUELMARN_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QUELMARN_MINGW_PREFIX}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUELMARN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
find_program(QUELMARN_WINE wine)
if(QUELMARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELMARN_WINE})
endif()
