# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-x86-64):
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake-toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUELMARN_MINGW_PREFIX x86_64-w64-mingw32)
set(QUELMARN_WINE_NAMES wine64 wine)  # a 64-bit Wine for this build
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
