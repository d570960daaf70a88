#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole engine) in build/fuzz, writes
# their seed corpora, and runs every target for a bounded time, the three at
# once. Fails on any finding: a crash, a sanitizer report, a failed check, a
# leak, an input that runs longer than 10 s, or an allocation over 512 MiB.
#
# Usage: tests/fuzz/run.sh [seconds-per-target]     (default 60)
# Environment:
#   QUELMARN_FUZZ_BUILD    build directory (default build/fuzz)
#   QUELMARN_FUZZ_TARGETS  targets to run (default "load shift lifetime")
#   QUELMARN_SHARED_GRIDS  directory of the shared real grids
# Findings are written to <build>/findings/<target>-*; the logs to
# <build>/logs/<target>.log. Reproduce one with: <build>/tests/fuzz/fuzz_<target> FILE
# Exit status: 0 clean, 1 a finding or a failed build, 2 tools missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
ROOT="$QUELMARN_ROOT"
SECONDS_PER_TARGET="${1:-60}"
BUILD="${QUELMARN_FUZZ_BUILD:-$ROOT/build/fuzz}"
TARGETS="${QUELMARN_FUZZ_TARGETS:-load shift lifetime}"
# Inputs up to 320 KiB: the largest real grid of the seeds, whole.
MAX_GRID_BYTES=327680

case "$SECONDS_PER_TARGET" in
  ''|*[!0-9]*) echo "usage: $0 [seconds-per-target]" >&2; exit 2 ;;
esac

# clang and its libFuzzer runtime must both be there.
if ! clang_found; then
  echo "fuzz: $CXX_BIN not found (Debian: clang-14)" >&2
  exit 2
fi
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf '%s\n' '#include <cstdint>' '#include <cstddef>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
  >"$probe_dir/probe.cpp"
if ! "$CXX_BIN" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" \
     -o "$probe_dir/probe" 2>"$probe_dir/err"; then
  echo "fuzz: $CXX_BIN cannot link a libFuzzer target (Debian: libclang-rt-14-dev)" >&2
  cat "$probe_dir/err" >&2
  exit 2
fi

SAN_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
mkdir -p "$(dirname "$BUILD")"
build_tree "$BUILD" "fuzz_load fuzz_shift fuzz_lifetime fuzz_make_seeds" \
  -DQUELMARN_BUILD_TESTS=ON -DQUELMARN_BUILD_FUZZ=ON -DQUELMARN_BUILD_TOOLS=OFF \
  -DQUELMARN_NO_UNDEFINED=OFF \
  -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN" \
  -DCMAKE_C_FLAGS="$SAN_FLAGS" -DCMAKE_CXX_FLAGS="$SAN_FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$BUILD.build.log" 2>&1 || {
  cat "$BUILD.build.log" >&2; exit 1; }

# Seeds: the writer's grids and hostile variants, and the real grids at hand.
real=()
for f in "$(shared_grids_dir)"/*.gsb /usr/share/proj/*.gsb; do
  [ -r "$f" ] && real+=("$f")
done
rm -rf "$BUILD/seeds" "$BUILD/corpus" "$BUILD/logs"
mkdir -p "$BUILD/findings" "$BUILD/logs"
"$BUILD/tests/fuzz/fuzz_make_seeds" "$BUILD/seeds" "$MAX_GRID_BYTES" ${real[@]+"${real[@]}"}
echo "fuzz: seeds: $(ls "$BUILD/seeds/load" | wc -l) grids (${#real[@]} real), $(ls "$BUILD/seeds/lifetime" | wc -l) step sequences"

# Files written by the lifetime target go to memory, not to disk.
tmp_root="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp_root=/dev/shm

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

declare -A pid
for t in $TARGETS; do
  case "$t" in
    lifetime) max_len=512 ;;
    *) max_len=$MAX_GRID_BYTES ;;
  esac
  mkdir -p "$BUILD/corpus/$t"
  (
    cd "$BUILD/findings"
    TMPDIR="$tmp_root" exec "$BUILD/tests/fuzz/fuzz_$t" \
      -max_total_time="$SECONDS_PER_TARGET" -max_len="$max_len" \
      -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
      -use_value_profile=1 -print_final_stats=1 \
      -artifact_prefix="$BUILD/findings/$t-" \
      "$BUILD/corpus/$t" "$BUILD/seeds/$t"
  ) >"$BUILD/logs/$t.log" 2>&1 &
  pid[$t]=$!
  echo "fuzz: $t running for ${SECONDS_PER_TARGET} s (log: $BUILD/logs/$t.log)"
done

status=0
for t in $TARGETS; do
  if wait "${pid[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]*' "$BUILD/logs/$t.log" | tail -1 || true)
    echo "fuzz: $t: no finding in $runs runs (${cov:-cov: ?}; corpus $(ls "$BUILD/corpus/$t" | wc -l) new inputs)"
  else
    status=1
    echo "fuzz: $t: FINDING" >&2
    grep -E 'ERROR|SUMMARY|fuzz finding|Test unit written|runtime error' "$BUILD/logs/$t.log" | head -20 >&2 || true
  fi
done
exit "$status"
