#!/usr/bin/env bash
# The library's thread tests, and the tool's --threads tests, built with
# clang and ThreadSanitizer in build/tsan (the engine, the library, the
# module they compare with, the tool), and run: every report fatal, in the
# tool's own process too. Skips without clang's TSan runtime; with CI=true
# that fails instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

remedy="install: $(packages hardening | paste -sd' ' -)"
tsan_runtime="$(clang_runtime libclang_rt.tsan-x86_64.a)"
if [ -z "$tsan_runtime" ]; then
  skip_or_fail "thread sanitizer" "$CXX_BIN with its ThreadSanitizer runtime not found" "$remedy"
  exit $?
fi

build="$QUELMARN_ROOT/build/tsan"
# The runtime lives in each program (clang 14's shared one does not start),
# which gives it to the library and to the module it loads: they are linked
# with their sanitizer symbols left to the program.
san="-fsanitize=thread -fno-omit-frame-pointer"
link="-fsanitize=thread"
build_tree "$build" "threads_tests library_tests quelmarn_tool tool_tests" \
  -DQUELMARN_BUILD_TESTS=ON -DQUELMARN_BUILD_TOOLS=ON -DQUELMARN_NO_UNDEFINED=OFF \
  -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN" \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"
status=0
for run in "library/threads_tests" "library/library_tests" "tool/tool_tests --gtest_filter=ToolThreads.*"; do
  set -- $run
  t="$(basename "$1")"
  if "$build/tests/$1" "${@:2}" >"$build/$t.log" 2>&1; then
    echo "thread sanitizer: $run clean ($(grep -c '^\[       OK \]' "$build/$t.log") cases)"
  else
    echo "thread sanitizer: FAIL: $run (log: $build/$t.log)" >&2
    tail -60 "$build/$t.log" >&2
    status=1
  fi
done
exit "$status"
