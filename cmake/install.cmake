# Where `cmake --install` puts the module, its header, the tool and the docs.
#
# Linux (GNU layout under the prefix, /usr for the .deb):
#   ${CMAKE_INSTALL_LIBDIR}/quelmarn/quelmarn.so     the module, in a directory
#                                                    of its own: hosts load it
#                                                    by path, nothing links it
#   ${CMAKE_INSTALL_INCLUDEDIR}/quelmarn/dyn_nad.h   the host interface
#   ${CMAKE_INSTALL_BINDIR}/quelmarn                 the command-line tool
#   ${CMAKE_INSTALL_DOCDIR}/                         README.md, LICENSE, CHANGELOG.md,
#                                                    copyright (the LICENSE again)
#   ${CMAKE_INSTALL_LIBDIR}/pkgconfig/quelmarn.pc    where the module and header lie
#
# Windows (the layout of the .zip, flat as Windows hosts expect it):
#   quelmarn.dll  README.md  LICENSE  CHANGELOG.md  (quelmarn.exe with the tool)
#   include/quelmarn/dyn_nad.h
# A Windows host loads quelmarn.dll by full path or from its own directory.
include(GNUInstallDirs)

if(WIN32)
  set(QUELMARN_INSTALL_MODULEDIR "." CACHE STRING
      "Install directory of quelmarn.dll, relative to the prefix")
  set(QUELMARN_INSTALL_TOOLDIR ".")
  set(QUELMARN_INSTALL_DOCS_DIR ".")
else()
  set(QUELMARN_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/quelmarn" CACHE STRING
      "Install directory of quelmarn.so, relative to the prefix")
  set(QUELMARN_INSTALL_TOOLDIR "${CMAKE_INSTALL_BINDIR}")
  set(QUELMARN_INSTALL_DOCS_DIR "${CMAKE_INSTALL_DOCDIR}")
endif()

# A MODULE library is installed as LIBRARY on every platform (also the DLL).
install(TARGETS quelmarn
  LIBRARY DESTINATION "${QUELMARN_INSTALL_MODULEDIR}"
  RUNTIME DESTINATION "${QUELMARN_INSTALL_MODULEDIR}")

install(FILES "${PROJECT_SOURCE_DIR}/plugin/dyn_nad.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/quelmarn")

if(TARGET quelmarn_tool)
  install(TARGETS quelmarn_tool
    RUNTIME DESTINATION "${QUELMARN_INSTALL_TOOLDIR}")
endif()

foreach(doc README.md LICENSE CHANGELOG.md)
  if(EXISTS "${PROJECT_SOURCE_DIR}/${doc}")
    install(FILES "${PROJECT_SOURCE_DIR}/${doc}"
      DESTINATION "${QUELMARN_INSTALL_DOCS_DIR}")
  endif()
endforeach()
# Debian keeps every package's licence in <docdir>/copyright.
if(NOT WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${QUELMARN_INSTALL_DOCS_DIR}" RENAME copyright)
endif()

# pkg-config metadata, so that a host's build can ask where the module and
# the header are (Linux only; Windows hosts take the zip's layout).
if(NOT WIN32)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/quelmarn.pc.in"
    "${PROJECT_BINARY_DIR}/quelmarn.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/quelmarn.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
