# Writes the manual page and the bash completion with the built tool:
#   cmake -DTOOL=... -DMAN_PAGE=.../quelmarn.1 -DCOMPLETION=... [-DGZIP=gzip] -P manual.cmake
# With GZIP, also MAN_PAGE.gz, compressed as Debian installs manual pages
# (gzip -9n: no name or time stamp, so the same page gives the same bytes).
cmake_minimum_required(VERSION 3.25)

# Runs the tool with `flag` into `out`, replaced only when all is written.
function(write_with flag out)
  execute_process(COMMAND "${TOOL}" ${flag} OUTPUT_FILE "${out}.new" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${flag} failed: ${rc}")
  endif()
  file(RENAME "${out}.new" "${out}")
endfunction()

write_with(--man-page "${MAN_PAGE}")
write_with(--bash-completion "${COMPLETION}")
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9n -c "${MAN_PAGE}" OUTPUT_FILE "${MAN_PAGE}.gz"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GZIP} failed on ${MAN_PAGE}: ${rc}")
  endif()
endif()
