#!/usr/bin/env bash
# The library's thread tests built with clang and ThreadSanitizer in
# build/tsan (the engine, the library, the module they compare with), and
# run: every report fatal. Skips without clang's TSan runtime; with CI=true
# that fails instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

CXX_BIN="${QUELMARN_CLANGXX:-clang++-14}"
CC_BIN="${QUELMARN_CLANG:-clang-14}"
remedy="install: $(packages hardening | paste -sd' ' -)"

tsan_runtime=""
if command -v "$CXX_BIN" >/dev/null && command -v "$CC_BIN" >/dev/null; then
  tsan_runtime="$("$CXX_BIN" -print-file-name=libclang_rt.tsan-x86_64.a)"
  [ -f "$tsan_runtime" ] || tsan_runtime=""
fi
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
build_tree "$build" "threads_tests library_tests" -DQUELMARN_BUILD_TESTS=ON \
  -DQUELMARN_BUILD_TOOLS=OFF -DQUELMARN_NO_UNDEFINED=OFF \
  -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN" \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"
status=0
for t in threads_tests library_tests; do
  if "$build/tests/library/$t" >"$build/$t.log" 2>&1; then
    echo "thread sanitizer: $t clean ($(grep -c '^\[       OK \]' "$build/$t.log") cases)"
  else
    echo "thread sanitizer: FAIL: $t (log: $build/$t.log)" >&2
    tail -60 "$build/$t.log" >&2
    status=1
  fi
done
exit "$status"
