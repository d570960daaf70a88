# PROJ, the reference peer: for the tool's --from/--to, the benchmark and the
# conformance test, never for the module or the library. Found once, with
# pkg-config, as the target quelmarn::proj when it is there (not in a cross
# build: the build machine's PROJ is no library of the target).
if(NOT TARGET quelmarn::proj AND NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QUELMARN_PROJ QUIET IMPORTED_TARGET GLOBAL proj)
  endif()
  if(QUELMARN_PROJ_FOUND)
    add_library(quelmarn::proj ALIAS PkgConfig::QUELMARN_PROJ)
  endif()
endif()
