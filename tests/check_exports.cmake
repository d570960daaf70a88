# Checks that a module's dynamic symbol table defines exactly the five host
# entry names, undecorated, and nothing else (no engine or C++ symbols); or,
# with -DHEADER=<quelmarn.h>, that a library's defines exactly the functions
# that header declares (and its version node).
#
#   cmake -DNM=<nm> -DMODULE=<quelmarn.so> [-DHEADER=<header>] -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT NM OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DMODULE=<module> -P check_exports.cmake")
endif()

execute_process(
  COMMAND "${NM}" -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${MODULE} failed (${status}): ${errors}")
endif()

# Each line: value, type letter, name. The version node is listed bare by
# one linker and as QUELMARN_0@@QUELMARN_0 by another: its bare name counts.
string(REPLACE "\n" ";" lines "${listing}")
set(defined)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9A-Fa-f]* *[A-Za-z] (.+)$")
    string(REGEX REPLACE "^(QUELMARN_[0-9]+)@@QUELMARN_[0-9]+$" "\\1" name "${CMAKE_MATCH_1}")
    list(APPEND defined "${name}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected line from ${NM}: '${line}'")
  endif()
endforeach()
list(SORT defined)

if(HEADER)
  file(STRINGS "${HEADER}" declarations REGEX "^QUELMARN_API ")
  set(expected QUELMARN_0)
  foreach(d IN LISTS declarations)
    if(d MATCHES "[ *](quelmarn_[a-z_]+)\\(")
      list(APPEND expected "${CMAKE_MATCH_1}@@QUELMARN_0")
    endif()
  endforeach()
else()
  set(expected DllMain dyn_nad_close dyn_nad_forward dyn_nad_init dyn_nad_reverse)
endif()
list(SORT expected)

if(NOT defined STREQUAL expected)
  list(JOIN defined "\n  " shown)
  list(JOIN expected " " wanted)
  message(FATAL_ERROR "${MODULE} defines these dynamic symbols:\n  ${shown}\n"
                      "expected exactly: ${wanted}")
endif()
message(STATUS "${MODULE} exports exactly: ${defined}")
