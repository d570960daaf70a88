# Installs the build tree into an emptied prefix, so that no file left from
# an earlier run can stand in for one the install rules no longer make.
# cmake -DBUILD_DIR=<build tree> -DPREFIX=<prefix> -P install_prefix.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed: ${status}")
endif()
