# The part of the MinGW-w64 cross builds that both processors share, included
# by mingw-i686.cmake and mingw-x86_64.cmake after they set
# QUELMARN_MINGW_PREFIX (the compilers' prefix) and QUELMARN_WINE_NAMES (the
# Wine programs to look for, first choice first).
set(CMAKE_SYSTEM_NAME Windows)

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
find_program(QUELMARN_WINE NAMES ${QUELMARN_WINE_NAMES})
if(QUELMARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELMARN_WINE})
endif()
