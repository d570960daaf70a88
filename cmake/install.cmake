# Where `cmake --install` puts the module, its header, the tool and the docs.
#
# Linux (GNU layout under the prefix, /usr for the .deb):
#   ${CMAKE_INSTALL_LIBDIR}/quelmarn/quelmarn.so     the module, in a directory
#                                                    of its own: hosts load it
#                                                    by path, nothing links it
#   ${CMAKE_INSTALL_INCLUDEDIR}/quelmarn/dyn_nad.h   the host interface
#   ${CMAKE_INSTALL_LIBDIR}/libquelmarn.so.0         the library (SONAME), with
#                                                    libquelmarn.so for linking
#   ${CMAKE_INSTALL_INCLUDEDIR}/quelmarn/quelmarn.h  its header, and quelmarn.hpp
#   ${CMAKE_INSTALL_LIBDIR}/cmake/quelmarn/          find_package(quelmarn):
#                                                    the target quelmarn::quelmarn
#   ${CMAKE_INSTALL_BINDIR}/quelmarn                 the command-line tool
#   ${CMAKE_INSTALL_MANDIR}/man1/quelmarn.1.gz       its manual page
#   ${CMAKE_INSTALL_DATADIR}/bash-completion/completions/quelmarn
#                                                    its bash completion
#   ${CMAKE_INSTALL_DOCDIR}/                         README.md, LICENSE, CHANGELOG.md,
#                                                    copyright (the LICENSE again),
#                                                    docs/*.md, docs/examples/host.c
#   ${CMAKE_INSTALL_LIBDIR}/pkgconfig/quelmarn.pc    the library's flags, and where
#                                                    the module and header lie
#
# Windows (the layout of the .zip, flat as Windows hosts expect it):
#   quelmarn.dll  README.md  LICENSE  CHANGELOG.md  (quelmarn.exe with the tool)
#   libquelmarn.dll  lib/libquelmarn.dll.a   the library and its import library
#   include/quelmarn/dyn_nad.h  include/quelmarn/quelmarn.h  quelmarn.hpp  docs/
#
# The README and the docs keep their places relative to each other, so their
# links between them hold where they are installed; the README's link to the
# header is turned to the installed header.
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

install(FILES "${PROJECT_SOURCE_DIR}/plugin/dyn_nad.h" "${PROJECT_SOURCE_DIR}/plugin/host_module.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/quelmarn")

# The library, its headers, and its CMake package: find_package(quelmarn)
# gives the imported target quelmarn::quelmarn.
if(WIN32)
  set(QUELMARN_INSTALL_LIBRARY_RUNTIME ".")
else()
  set(QUELMARN_INSTALL_LIBRARY_RUNTIME "${CMAKE_INSTALL_BINDIR}")
endif()
install(TARGETS quelmarn_library EXPORT quelmarnTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${QUELMARN_INSTALL_LIBRARY_RUNTIME}")
install(FILES ${QUELMARN_PUBLIC_HEADERS} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/quelmarn")
set(QUELMARN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/quelmarn")
install(EXPORT quelmarnTargets NAMESPACE quelmarn::
  DESTINATION "${QUELMARN_INSTALL_CMAKEDIR}")
include(CMakePackageConfigHelpers)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/quelmarnConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/quelmarnConfig.cmake"
  INSTALL_DESTINATION "${QUELMARN_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/quelmarnConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/quelmarnConfig.cmake"
              "${PROJECT_BINARY_DIR}/quelmarnConfigVersion.cmake"
  DESTINATION "${QUELMARN_INSTALL_CMAKEDIR}")

if(TARGET quelmarn_tool)
  install(TARGETS quelmarn_tool
    RUNTIME DESTINATION "${QUELMARN_INSTALL_TOOLDIR}")
endif()

if(TARGET quelmarn_tool AND DEFINED QUELMARN_MAN_PAGE)
  if(QUELMARN_GZIP)
    install(FILES "${QUELMARN_MAN_PAGE}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  else()
    install(FILES "${QUELMARN_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endif()
  install(FILES "${QUELMARN_COMPLETION}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME quelmarn)
endif()

# The README as installed: its links to the headers in the source tree
# (plugin/dyn_nad.h, library/quelmarn.h) lead to the installed headers instead.
set(readme_in "${PROJECT_SOURCE_DIR}/README.md")
set(readme_out "${PROJECT_BINARY_DIR}/README.md")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${readme_in}")
file(READ "${readme_in}" readme)
foreach(header plugin/dyn_nad.h library/quelmarn.h)
  get_filename_component(header_name "${header}" NAME)
  if(WIN32)
    set(header_link "include/quelmarn/${header_name}")
  else()
    file(RELATIVE_PATH header_link "${CMAKE_INSTALL_FULL_DOCDIR}"
      "${CMAKE_INSTALL_FULL_INCLUDEDIR}/quelmarn/${header_name}")
  endif()
  string(REPLACE "](${header})" "](${header_link})" readme "${readme}")
endforeach()
file(WRITE "${readme_out}.new" "${readme}")
file(COPY_FILE "${readme_out}.new" "${readme_out}" ONLY_IF_DIFFERENT)
install(FILES "${readme_out}" DESTINATION "${QUELMARN_INSTALL_DOCS_DIR}")

foreach(doc LICENSE CHANGELOG.md)
  if(EXISTS "${PROJECT_SOURCE_DIR}/${doc}")
    install(FILES "${PROJECT_SOURCE_DIR}/${doc}"
      DESTINATION "${QUELMARN_INSTALL_DOCS_DIR}")
  endif()
endforeach()
# The documents the README links to, in the same places below it.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/"
  DESTINATION "${QUELMARN_INSTALL_DOCS_DIR}/docs"
  FILES_MATCHING PATTERN "*.md" PATTERN "*.c")
# Debian keeps every package's licence in <docdir>/copyright.
if(NOT WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${QUELMARN_INSTALL_DOCS_DIR}" RENAME copyright)
endif()

# pkg-config metadata: the library's flags (pkg-config --cflags --libs
# quelmarn), and for a host's build where the module and the header are
# (Linux only; Windows hosts take the zip's layout).
if(NOT WIN32)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/quelmarn.pc.in"
    "${PROJECT_BINARY_DIR}/quelmarn.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/quelmarn.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
