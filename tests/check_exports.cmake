# Checks that a module's dynamic symbol table defines exactly the five host
# entry names, undecorated, and nothing else (no engine or C++ symbols).
#
#   cmake -DNM=<nm> -DMODULE=<quelmarn.so> -P check_exports.cmake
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

# Each line: value, type letter, name.
string(REPLACE "\n" ";" lines "${listing}")
set(defined)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9A-Fa-f]* *[A-Za-z] (.+)$")
    list(APPEND defined "${CMAKE_MATCH_1}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected line from ${NM}: '${line}'")
  endif()
endforeach()
list(SORT defined)

set(expected DllMain dyn_nad_close dyn_nad_forward dyn_nad_init dyn_nad_reverse)
list(SORT expected)

if(NOT defined STREQUAL expected)
  list(JOIN defined "\n  " shown)
  list(JOIN expected " " wanted)
  message(FATAL_ERROR "${MODULE} defines these dynamic symbols:\n  ${shown}\n"
                      "expected exactly: ${wanted}")
endif()
message(STATUS "${MODULE} exports exactly: ${defined}")
