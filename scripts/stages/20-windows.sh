#!/usr/bin/env bash
# Windows stage: cross-builds quelmarn.dll for 32-bit Windows (build/win32),
# checks what the DLL exports and imports, runs the Windows test programs
# under Wine, and compares the DLL's shifts with the Linux module's bit for
# bit on the same grids and points.
#
# Needs the MinGW-w64 cross compiler and a Wine that runs 32-bit programs
# (the group windows of scripts/packages.txt). Without them the stage is
# skipped, or fails when CI=true.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

build="$QUELMARN_ROOT/build/win32"
linux_build="$QUELMARN_ROOT/build/linux"

# Skips the stage, or fails it under CI, naming what is missing.
unavailable() {
  skip_or_fail "Windows stage" "$*" "install: $(packages windows | paste -sd' ' -)"
  exit
}

missing=()
for tool in i686-w64-mingw32-gcc i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine wineboot \
            wineserver winepath; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || unavailable "not found: ${missing[*]}"

# ---- cross build -----------------------------------------------------------
echo "cross-building for i686-w64-mingw32 in $build"
build_tree "$build" "" -DCMAKE_TOOLCHAIN_FILE="$QUELMARN_ROOT/cmake-toolchains/mingw-i686.cmake" \
  -DQUELMARN_BUILD_TOOLS=OFF -DQUELMARN_BUILD_BENCHMARKS=OFF >/dev/null
dll="$build/plugin/quelmarn.dll"
tests_dir="$build/tests"

# 32-bit x86 must compute in SSE2 (-msse2 -mfpmath=sse), not in the x87 unit
# whose wider intermediates change the last bits: the engine and the host
# interface hold no x87 arithmetic instruction, and do hold SSE2 ones.
objects=("$build"/ntv2/libntv2.a "$build"/plugin/CMakeFiles/dyn_nad.dir/*.obj)
code="$(i686-w64-mingw32-objdump -d "${objects[@]}")"
x87="$(grep -cE '[[:space:]]fi?(add|sub|subr|mul|div|divr)[lsp]?[[:space:]]' <<<"$code" || true)"
sse2="$(grep -cE '[[:space:]](add|sub|mul|div)sd[[:space:]]' <<<"$code" || true)"
if [ "$x87" -ne 0 ] || [ "$sse2" -eq 0 ]; then
  echo "FAILED: engine arithmetic is not SSE2 ($x87 x87 and $sse2 SSE2 instructions)"
  exit 1
fi
echo "ok: engine arithmetic in SSE2 ($sse2 SSE2 instructions, no x87 arithmetic)"

# ---- the DLL's headers -----------------------------------------------------
# Checks a built DLL with objdump: its format ($3, "PE32" or "PE32+"), an
# export table of exactly the five names, and imports of system DLLs only.
check_dll() {
  local objdump="$1" dll="$2" format="$3" headers exports imports name failures=0
  headers="$("$objdump" -p "$dll")"
  if grep -q "Magic.*($format)" <<<"$headers"; then
    echo "ok: $dll is a $format DLL"
  else
    echo "FAILED: $dll is not $format"; failures=$((failures + 1))
  fi
  exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
             sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
  local expected="DllMain dyn_nad_close dyn_nad_forward dyn_nad_init dyn_nad_reverse "
  if [ "$exports" = "$expected" ]; then
    echo "ok: exports exactly: $exports"
  else
    echo "FAILED: exports are '$exports', expected '$expected'"; failures=$((failures + 1))
  fi
  imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')"
  for name in $imports; do
    case "${name,,}" in
      kernel32.dll|msvcrt.dll) ;;
      *) echo "FAILED: imports a DLL that is not the system's: $name"; failures=$((failures + 1)) ;;
    esac
  done
  echo "imports: $imports"
  [ "$failures" -eq 0 ]
}

check_dll i686-w64-mingw32-objdump "$dll" PE32

# The 64-bit build of the same sources, where its cross compiler is present:
# built and checked, not run (that would need a 64-bit Wine).
if command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "cross-building for x86_64-w64-mingw32 in $QUELMARN_ROOT/build/win64 (DLL only)"
  build_tree "$QUELMARN_ROOT/build/win64" quelmarn \
    -DCMAKE_TOOLCHAIN_FILE="$QUELMARN_ROOT/cmake-toolchains/mingw-x86_64.cmake" \
    -DQUELMARN_BUILD_TESTS=OFF -DQUELMARN_BUILD_TOOLS=OFF -DQUELMARN_BUILD_BENCHMARKS=OFF >/dev/null
  check_dll x86_64-w64-mingw32-objdump "$QUELMARN_ROOT/build/win64/plugin/quelmarn.dll" PE32+
fi

# ---- a throwaway Wine prefix -----------------------------------------------
stage_tmp="$(mktemp -d "${TMPDIR:-/tmp}/quelmarn-windows.XXXXXX")"
export WINEPREFIX="$stage_tmp/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko install prompts, no display: nothing here opens a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$stage_tmp"
}
trap cleanup EXIT

echo "creating Wine prefix $WINEPREFIX"
prefix_ready=0
for attempt in 1 2; do
  if timeout 300 wineboot -i >/dev/null 2>&1 && timeout 120 wineserver -w; then
    prefix_ready=1
    break
  fi
  echo "wineboot attempt $attempt failed; retrying with a fresh prefix"
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
done
[ "$prefix_ready" -eq 1 ] || unavailable "wineboot could not create a Wine prefix"

# Can this Wine run 32-bit programs (wine32)? The host program without
# arguments prints its usage and exits with 2.
set +e
timeout 120 wine "$tests_dir/quelmarn_host.exe" >/dev/null 2>&1
probe=$?
set -e
[ "$probe" -eq 2 ] || unavailable "wine cannot run 32-bit Windows programs (exit $probe; is wine32:i386 installed?)"

# Runs a Windows program under Wine; output with Unix line ends.
run_wine() { timeout 300 wine "$@" | tr -d '\r'; }

# ---- the test suites -------------------------------------------------------
real_grid="$(shared_grid || true)"
echo "running the Windows test suites under Wine"
# The tests take the shared real grids from a path in Windows form (and skip
# those of their cases that need one when it is absent).
(
  [ -z "$real_grid" ] || QUELMARN_SHARED_GRIDS="$(winepath -w "$(dirname "$real_grid")")"
  export QUELMARN_SHARED_GRIDS
  run_ctest "the Windows suite" --test-dir "$build" --timeout 300
)

# ---- bit for bit against Linux ---------------------------------------------
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  build_linux >/dev/null
fi
cmake --build "$linux_build" -j "$QUELMARN_JOBS" --target quelmarn_host write_test_grid quelmarn >/dev/null
linux_host="$linux_build/tests/quelmarn_host"
write_grid="$linux_build/tests/support/write_test_grid"

# Shifts with the grid in $1 on both builds and compares the outputs.
compare_on() {
  local dir="$1" label="$2"
  "$linux_host" shift "$dir" >"$stage_tmp/linux.txt"
  run_wine "$tests_dir/quelmarn_host.exe" shift "$(winepath -w "$dir")" >"$stage_tmp/windows.txt"
  local results
  results="$(grep -cE '^  (forward|back|reverse) ' "$stage_tmp/linux.txt" || true)"
  if cmp -s "$stage_tmp/linux.txt" "$stage_tmp/windows.txt"; then
    echo "ok: $label: Windows and Linux agree bit for bit ($results forward and reverse results)"
  else
    echo "FAILED: $label: Windows and Linux results differ:"
    diff "$stage_tmp/linux.txt" "$stage_tmp/windows.txt" | head -40
    return 1
  fi
}

mkdir -p "$stage_tmp/generated"
"$write_grid" host "$stage_tmp/generated" >/dev/null
compare_on "$stage_tmp/generated" "generated grid"

if [ -n "$real_grid" ]; then
  # The real grid's datum names are blank: a copy gets "NAD27" and "NAD83"
  # (overview records 5 and 6, value bytes 8 to 15).
  mkdir -p "$stage_tmp/real"
  cp "$real_grid" "$stage_tmp/real/NTV2_0.GSB"
  chmod u+w "$stage_tmp/real/NTV2_0.GSB"
  printf 'NAD27   ' | dd of="$stage_tmp/real/NTV2_0.GSB" bs=1 seek=88 conv=notrunc status=none
  printf 'NAD83   ' | dd of="$stage_tmp/real/NTV2_0.GSB" bs=1 seek=104 conv=notrunc status=none
  compare_on "$stage_tmp/real" "real Canadian grid"
else
  skip_without_grid "the Windows stage's comparison on the real grid"
fi

# ---- FreeLibrary releases the grid -----------------------------------------
mkdir -p "$stage_tmp/detach"
"$write_grid" host "$stage_tmp/detach" >/dev/null
run_wine "$tests_dir/quelmarn_host.exe" detach "$(winepath -w "$stage_tmp/detach")"
[ ! -e "$stage_tmp/detach/NTV2_0.GSB" ] || { echo "FAILED: the grid file is still there"; exit 1; }

echo "Windows stage passed: $dll"
