#!/usr/bin/env bash
# Windows stage: cross-builds quelmarn.dll and quelmarn.exe for 32-bit Windows
# (build/win32) and the DLL with its test programs for 64-bit Windows
# (build/win64), checks what the DLLs and the exe export and import, runs the
# Windows test programs of both under Wine, compares both DLLs' shifts with
# the Linux module's bit for bit on the same grids and points, and runs
# quelmarn.exe against the Linux tool: check, forward and reverse, info and
# demo.
#
# Needs the MinGW-w64 cross compilers, a Wine that runs 32-bit and 64-bit
# programs (the group windows of scripts/packages.txt) and the tool's header
# libraries (libcli11-dev, nlohmann-json3-dev). Without them the stage is
# skipped, or fails when CI=true. One Wine prefix (64-bit, which runs 32-bit
# programs too) serves the stage, and the package stage after it
# (scripts/wine_prefix.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$QUELMARN_ROOT/scripts/wine_prefix.sh"

build="$QUELMARN_ROOT/build/win32"
build64="$QUELMARN_ROOT/build/win64"
linux_build="$QUELMARN_ROOT/build/linux"

# Skips the stage, or fails it under CI, naming what is missing.
unavailable() {
  skip_or_fail "Windows stage" "$*" \
    "install: $(packages windows | paste -sd' ' -) libcli11-dev nlohmann-json3-dev"
  exit
}

missing=()
for tool in i686-w64-mingw32-gcc i686-w64-mingw32-g++ i686-w64-mingw32-objdump \
            x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump wine wineboot wineserver winepath; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
for header in /usr/include/CLI/CLI.hpp /usr/include/nlohmann/json.hpp; do
  [ -f "$header" ] || missing+=("$header")
done
[ ${#missing[@]} -eq 0 ] || unavailable "not found: ${missing[*]}"

# ---- cross builds ----------------------------------------------------------
# The tool is asked for by name: a tree configured before may hold it off.
echo "cross-building for i686-w64-mingw32 in $build (DLL, quelmarn.exe, tests)"
build_tree "$build" "" -DCMAKE_TOOLCHAIN_FILE="$QUELMARN_ROOT/cmake-toolchains/mingw-i686.cmake" \
  -DQUELMARN_BUILD_TESTS=ON -DQUELMARN_BUILD_TOOLS=ON -DQUELMARN_BUILD_BENCHMARKS=OFF >/dev/null
echo "cross-building for x86_64-w64-mingw32 in $build64 (DLL, tests)"
build_tree "$build64" "" -DCMAKE_TOOLCHAIN_FILE="$QUELMARN_ROOT/cmake-toolchains/mingw-x86_64.cmake" \
  -DQUELMARN_BUILD_TESTS=ON -DQUELMARN_BUILD_TOOLS=OFF -DQUELMARN_BUILD_BENCHMARKS=OFF >/dev/null
dll="$build/plugin/quelmarn.dll"
exe="$build/tools/quelmarn.exe"
tests_dir="$build/tests"
tests64_dir="$build64/tests"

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

# The exact-arithmetic flags reach every program that computes or compares
# shifts, in both builds: $1 the tree, $2 the flags, then the targets.
check_flags() {
  local tree="$1" flags="$2" target
  shift 2
  for target in "$@"; do
    local made
    made="$(find "$tree" -path "*/$target.dir/flags.make" | head -n1)"
    if [ -z "$made" ] || ! grep -q -- "$flags" "$made"; then
      echo "FAILED: $target in $tree is not compiled with $flags"
      exit 1
    fi
  done
  echo "ok: $* in $(basename "$tree") compiled with $flags"
}
check_flags "$build" "-ffp-contract=off" quelmarn_tool windows_tool_tests engine_tests dll_tests quelmarn_host
check_flags "$build" "-msse2 -mfpmath=sse" quelmarn_tool engine_tests dll_tests quelmarn_host
check_flags "$build64" "-ffp-contract=off" engine_tests dll_tests quelmarn_host

# ---- the DLLs' and the program's headers --------------------------------------
# The module: the five host names; the library: its quelmarn_ functions; the
# program: 32-bit. Each imports the system's DLLs alone.
source "$QUELMARN_ROOT/scripts/pe_checks.sh"
pe_failures=0
for arch in "i686 $build PE32" "x86_64 $build64 PE32+"; do
  set -- $arch
  objdump="$1-w64-mingw32-objdump"
  pe_is "$objdump" "$2/plugin/quelmarn.dll" "$3" || pe_failures=1
  pe_exports_exactly "$objdump" "$2/plugin/quelmarn.dll" "${PE_MODULE_EXPORTS[@]}" || pe_failures=1
  pe_system_imports_only "$objdump" "$2/plugin/quelmarn.dll" || pe_failures=1
  pe_is "$objdump" "$2/library/libquelmarn.dll" "$3" || pe_failures=1
  pe_exports_exactly "$objdump" "$2/library/libquelmarn.dll" "${PE_LIBRARY_EXPORTS[@]}" ||
    pe_failures=1
  pe_system_imports_only "$objdump" "$2/library/libquelmarn.dll" || pe_failures=1
  [ -f "$2/library/libquelmarn.dll.a" ] || { echo "FAILED: no import library in $2/library"; pe_failures=1; }
done
pe_is i686-w64-mingw32-objdump "$exe" PE32 || pe_failures=1
pe_system_imports_only i686-w64-mingw32-objdump "$exe" || pe_failures=1
[ "$pe_failures" -eq 0 ] || exit 1

# ---- the run's Wine prefix ---------------------------------------------------
stage_tmp="$(mktemp -d "${TMPDIR:-/tmp}/quelmarn-windows.XXXXXX")"
cleanup() {
  wine_stop
  rm -rf "$stage_tmp"
}
trap cleanup EXIT
wine_prefix_ready || unavailable "wineboot could not create a Wine prefix"

# Can this Wine run 32-bit (wine32) and 64-bit (wine64) programs? The host
# program without arguments prints its usage and exits with 2.
for bits in 32 64; do
  set +e
  if [ "$bits" = 32 ]; then probe_exe="$tests_dir/quelmarn_host.exe"; else probe_exe="$tests64_dir/quelmarn_host.exe"; fi
  timeout 120 wine "$probe_exe" >/dev/null 2>&1
  probe=$?
  set -e
  [ "$probe" -eq 2 ] ||
    unavailable "wine cannot run $bits-bit Windows programs (exit $probe; is wine$bits installed?)"
done

# Runs a Windows program under Wine; output with Unix line ends.
run_wine() { timeout 300 wine "$@" | tr -d '\r'; }

# ---- the test suites -------------------------------------------------------
real_grid="$(shared_grid || true)"
echo "running the Windows test suites under Wine, 32-bit and 64-bit side by side"
# The tests take the shared real grids from a path in Windows form (and skip
# those of their cases that need one when it is absent). Under Wine they wait
# on the Wine server more than they compute, so the two suites run at once.
(
  [ -z "$real_grid" ] || QUELMARN_SHARED_GRIDS="$(winepath -w "$(dirname "$real_grid")")"
  export QUELMARN_SHARED_GRIDS
  run_ctest "the Windows suite (64-bit)" --test-dir "$build64" --timeout 300 \
    >"$stage_tmp/ctest64.log" 2>&1 &
  suite64=$!
  status=0
  run_ctest "the Windows suite (32-bit)" --test-dir "$build" --timeout 300 || status=$?
  wait "$suite64" || status=$?
  cat "$stage_tmp/ctest64.log"
  exit "$status"
)

# ---- bit for bit against Linux ---------------------------------------------
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  build_linux >/dev/null
fi
cmake --build "$linux_build" -j "$QUELMARN_JOBS" --target quelmarn_host write_test_grid quelmarn \
  quelmarn_tool >/dev/null
linux_host="$linux_build/tests/quelmarn_host"
write_grid="$linux_build/testkit/write_test_grid"

# Shifts with the grid in $1 through the Linux module and both DLLs, and
# compares the outputs, which print every result as its bit pattern.
compare_on() {
  local dir="$1" label="$2" bits
  "$linux_host" shift "$dir" >"$stage_tmp/linux.txt"
  local results
  results="$(grep -cE '^  (forward|back|reverse) ' "$stage_tmp/linux.txt" || true)"
  for bits in 32 64; do
    local host="$tests_dir/quelmarn_host.exe"
    [ "$bits" = 32 ] || host="$tests64_dir/quelmarn_host.exe"
    run_wine "$host" shift "$(winepath -w "$dir")" >"$stage_tmp/windows$bits.txt"
    if cmp -s "$stage_tmp/linux.txt" "$stage_tmp/windows$bits.txt"; then
      echo "ok: $label: the $bits-bit DLL and Linux agree bit for bit ($results forward and reverse results)"
    else
      echo "FAILED: $label: the $bits-bit DLL's results differ from Linux's:"
      diff "$stage_tmp/linux.txt" "$stage_tmp/windows$bits.txt" | head -40
      return 1
    fi
  done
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
for bits in 32 64; do
  host="$tests_dir/quelmarn_host.exe"
  [ "$bits" = 32 ] || host="$tests64_dir/quelmarn_host.exe"
  mkdir -p "$stage_tmp/detach$bits"
  "$write_grid" host "$stage_tmp/detach$bits" >/dev/null
  run_wine "$host" detach "$(winepath -w "$stage_tmp/detach$bits")"
  [ ! -e "$stage_tmp/detach$bits/NTV2_0.GSB" ] ||
    { echo "FAILED: the grid file is still there ($bits-bit)"; exit 1; }
done

# ---- quelmarn.exe against the Linux tool -------------------------------------
linux_tool="$linux_build/tools/quelmarn"
# Runs quelmarn.exe; its output is compared as it comes, line ends and all.
run_exe() { timeout 300 wine "$exe" "$@"; }

# check, with the variable as a Windows user sets it: a drive letter and
# backslashes, with and without a trailing backslash.
tool_grid_dir="$stage_tmp/generated"
[ -z "$real_grid" ] || tool_grid_dir="$stage_tmp/real"
win_grid_dir="$(winepath -w "$tool_grid_dir")"
for value in "$win_grid_dir" "$win_grid_dir\\"; do
  if ZERNDATUM="$value" run_exe check >"$stage_tmp/check.txt"; then
    echo "ok: quelmarn.exe check with ZERNDATUM=$value: status 0"
  else
    echo "FAILED: quelmarn.exe check with ZERNDATUM=$value:"; cat "$stage_tmp/check.txt"; exit 1
  fi
done

# forward and reverse: the same bytes as the Linux tool's, from files named
# by Windows paths and from standard input, plain and CSV, LF and CRLF.
points="$stage_tmp/points"
mkdir -p "$points"
LC_ALL=C awk 'BEGIN {
  print "# longitude latitude name"
  for (lat = 40.05; lat < 84; lat += 0.41)
    for (lon = -141.9; lon < -44; lon += 0.53) printf "%.6f %.6f p\n", lon, lat
  print ""; print "-75 45 on a node line"; print "10 10 outside"
}' >"$points/plain.txt"
awk 'NR == 1 { print "name,lat,lon"; next } NF == 0 { next } { print "\"" $3 "\"," $2 "," $1 }' \
  "$points/plain.txt" >"$points/table.csv"
sed 's/$/\r/' "$points/plain.txt" >"$points/crlf.txt"
# Runs the Linux tool and quelmarn.exe in the points' directory on the same
# standard input ($2) and arguments, the grid named by each system's own path,
# and compares their outputs byte for byte.
compare_tool() {
  local label="$1" input="$2" linux="$stage_tmp/tool-linux" windows="$stage_tmp/tool-windows"
  shift 2
  (cd "$points" && "$linux_tool" "$@" --grid-dir "$tool_grid_dir" <"$input" \
     >"$linux.out" 2>"$linux.err") || true
  (cd "$points" && run_exe "$@" --grid-dir "$win_grid_dir" <"$input" \
     >"$windows.out" 2>"$windows.err") || true
  if [ -s "$linux.out" ] && cmp -s "$linux.out" "$windows.out" && cmp -s "$linux.err" "$windows.err"
  then
    echo "ok: quelmarn.exe $label: the Linux tool's bytes ($(wc -l <"$linux.out") lines)"
  else
    echo "FAILED: quelmarn.exe $label differs from the Linux tool:"
    diff "$linux.out" "$windows.out" | head -20
    diff "$linux.err" "$windows.err" | head -5
    exit 1
  fi
}
compare_tool "forward FILE" /dev/null forward plain.txt
compare_tool "forward, standard input" "$points/plain.txt" forward
compare_tool "forward, CRLF lines" "$points/crlf.txt" forward
compare_tool "forward --csv by column names" "$points/table.csv" forward --csv --lon-col lon --lat-col lat
"$linux_tool" forward --keep-unconverted --grid-dir "$tool_grid_dir" "$points/plain.txt" \
  >"$points/nad83.txt" 2>/dev/null
compare_tool "reverse" "$points/nad83.txt" reverse -d 12

# info, text and JSON: the grid named by the same relative path on both.
for format in text json; do
  args=(info NTV2_0.GSB)
  [ "$format" = text ] || args+=(--json)
  (cd "$tool_grid_dir" && "$linux_tool" "${args[@]}" >"$stage_tmp/info-linux.txt")
  (cd "$tool_grid_dir" && run_exe "${args[@]}" >"$stage_tmp/info-windows.txt")
  if cmp -s "$stage_tmp/info-linux.txt" "$stage_tmp/info-windows.txt"; then
    echo "ok: quelmarn.exe info ($format): the Linux tool's bytes"
  else
    echo "FAILED: quelmarn.exe info ($format) differs from the Linux tool:"
    diff "$stage_tmp/info-linux.txt" "$stage_tmp/info-windows.txt" | head -20
    exit 1
  fi
done

# demo: quelmarn.dll loaded with LoadLibraryA beside the exe; the table of
# places is the Linux demo's.
run_exe demo "$(winepath -w "$stage_tmp/demo-windows")" >"$stage_tmp/demo-windows.txt"
"$linux_tool" demo "$stage_tmp/demo-linux" >"$stage_tmp/demo-linux.txt"
grep -q "with LoadLibraryA" "$stage_tmp/demo-windows.txt" ||
  { echo "FAILED: quelmarn.exe demo did not load the DLL with LoadLibraryA"; exit 1; }
if cmp -s <(sed -n '/^place /,/bit for bit/p' "$stage_tmp/demo-linux.txt") \
          <(sed -n '/^place /,/bit for bit/p' "$stage_tmp/demo-windows.txt"); then
  echo "ok: quelmarn.exe demo loads quelmarn.dll with LoadLibraryA and shifts the places as on Linux"
else
  echo "FAILED: quelmarn.exe demo's places differ from the Linux demo's:"
  diff "$stage_tmp/demo-linux.txt" "$stage_tmp/demo-windows.txt" | head -20
  exit 1
fi

echo "Windows stage passed: $dll, $build64/plugin/quelmarn.dll, $exe"
