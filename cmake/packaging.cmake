# Binary packages, made with cpack from a configured build tree:
#   Linux:   cpack -G DEB  -> quelmarn_<version>_<arch>.deb
#   Windows: cpack -G ZIP  -> quelmarn-<version>-win32.zip (32-bit build):
#            quelmarn.dll and quelmarn.exe at the top, the header under
#            include/quelmarn/, README-windows.txt (where the grid goes, how to
#            set ZERNDATUM, how to check) and the documents under docs/
# Both hold what cmake/install.cmake installs. Configure the .deb's tree with
# -DCMAKE_INSTALL_PREFIX=/usr so that the libdir is Debian's multiarch one
# (lib/x86_64-linux-gnu on amd64); scripts/stages/60-package.sh does so.
set(CPACK_PACKAGE_NAME "quelmarn")
set(CPACK_PACKAGE_VENDOR "The quelmarn developers")
set(CPACK_PACKAGE_CONTACT "The quelmarn developers <quelmarn@example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
# The packaged module and tool without symbols or debug information (the
# build tree keeps them); strip leaves the dynamic symbols a host needs.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # What a Windows user reads first, beside the DLL and the exe (the other
  # documents are in docs/).
  install(FILES "${PROJECT_SOURCE_DIR}/docs/README-windows.txt"
    DESTINATION "${QUELMARN_INSTALL_DOCS_DIR}")
  set(CPACK_GENERATOR "ZIP")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME "win32")
  else()
    set(CPACK_SYSTEM_NAME "win64")
  endif()
  set(CPACK_PACKAGE_FILE_NAME "quelmarn-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
  # The zip's root is the install prefix: quelmarn.dll at the top.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "science")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "NTv2 datum-shift module for NAD27 <-> NAD83\n\
A shared library (quelmarn.so) that a host geographic library loads at run\n\
time to shift points between the North American datums NAD27 and NAD83 with\n\
an NTv2 grid file (NTV2_0.GSB in the directory named by ZERNDATUM). Ships the\n\
module, its C header, the library libquelmarn for programs beyond one host\n\
(threads, several grids, arrays; its headers, pkg-config file and CMake\n\
package), and the quelmarn command-line tool with its manual page and bash\n\
completion.")
  # The library's SONAME in the package's shlibs, and ldconfig run on
  # install and removal.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The bash completion is loaded by the bash-completion package; without it
  # the installed completion does nothing.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
  # Dependencies from the ELF files' needs, when dpkg-shlibdeps is at hand;
  # otherwise the C and C++ runtimes the module links.
  find_program(QUELMARN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(QUELMARN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()

include(CPack)
