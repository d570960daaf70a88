#!/usr/bin/env bash
# The whole tree built with clang, AddressSanitizer and UndefinedBehavior-
# Sanitizer (every report fatal, LeakSanitizer on, allocations over 2 GiB an
# error) in build/asan, and its whole test suite run; then the module's host
# tests once under valgrind's leak check, with the ordinary build.
# Skips a part whose tools are missing; with CI=true that fails instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

status=0
remedy="install: $(packages hardening | paste -sd' ' -)"

# --- ASan + UBSan -----------------------------------------------------------
asan_runtime="$(clang_runtime libclang_rt.asan-x86_64.so)"
if [ -z "$asan_runtime" ]; then
  skip_or_fail "sanitized suite" "$CXX_BIN with its sanitizer runtime not found" "$remedy" || status=1
else
  build="$QUELMARN_ROOT/build/asan"
  # The runtime as a shared library for every program and for the module:
  # the module is linked with --no-undefined, and a dlopen'ed module must
  # share the one runtime of the program that loads it.
  san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -shared-libsan"
  link="-fsanitize=address,undefined -shared-libsan -Wl,-rpath,$(dirname "$asan_runtime")"
  build_tree "$build" "" -DQUELMARN_BUILD_TESTS=ON \
    -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN" \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
    -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
  export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:max_allocation_size_mb=2048:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  if run_ctest "the sanitized suite" --test-dir "$build"; then
    echo "sanitizers: ASan+UBSan suite clean"
  else
    echo "sanitizers: FAIL: the sanitized suite has failures or reports" >&2
    status=1
  fi
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi

# --- valgrind ---------------------------------------------------------------
if ! command -v valgrind >/dev/null; then
  skip_or_fail "valgrind" "valgrind not found" "$remedy" || status=1
else
  linux="$QUELMARN_ROOT/build/linux"
  [ -x "$linux/tests/module_tests" ] || build_linux
  # The module as a host loads it: its own host test, and the resource tests
  # that load, detach and unload it.
  for run in "module_tests" "hardening_tests --gtest_filter=ModuleResources.*"; do
    set -- $run
    exe="$1"; shift
    if valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
         --error-exitcode=1 -q "$linux/tests/$exe" "$@" >"$linux/valgrind-$exe.log" 2>&1; then
      echo "sanitizers: valgrind clean: $run"
    else
      echo "sanitizers: FAIL: valgrind reports for $run (log: $linux/valgrind-$exe.log)" >&2
      tail -40 "$linux/valgrind-$exe.log" >&2
      status=1
    fi
  done
fi
exit "$status"
