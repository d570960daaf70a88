#!/usr/bin/env bash
# Builds the benchmark (build/bench) and prints the module, the library, the
# in-memory reference and PROJ side by side: ns per point, ratios, system
# calls per point, the cold row, load times, memory held; then the library
# and PROJ on 1, 2, 4 and 8 threads, the node memory's designs and the
# contexts' costs.
#
# The timed process runs pinned with taskset to 8 CPUs (QUELMARN_BENCH_CPUS,
# a taskset list; default QUELMARN_BENCH_CPU, itself by default the last CPU,
# and the 7 below it): every benchmark of one thread runs on the highest of
# them, and the threads one each. Each benchmark is repeated with the
# repetitions interleaved at random, and the least of them kept: other work
# on the machine only ever adds time.
#
# QUELMARN_BENCH_BEFORE=REV adds a column for the module built from revision
# REV (in build/bench-before), loaded as a module of its own in the same run.
# Extra arguments go to the benchmark, e.g. --points 4096 or
# --benchmark_min_time=1 or --benchmark_filter='fwd/CHENYX06/'.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
build="$QUELMARN_ROOT/build/bench"
build_tree "$build" "quelmarn_bench quelmarn" \
  -DQUELMARN_BUILD_BENCHMARKS=ON -DQUELMARN_BUILD_TESTS=OFF >/dev/null
shared_test_grid >/dev/null || skip_without_grid "the ntv2_0_ds rows"

before=()
if [ -n "${QUELMARN_BENCH_BEFORE:-}" ]; then
  src="$QUELMARN_ROOT/build/bench-before-src"
  rm -rf "$src" "$QUELMARN_ROOT/build/bench-before" && mkdir -p "$src"
  git -C "$QUELMARN_ROOT" archive "$QUELMARN_BENCH_BEFORE" | tar -x -C "$src"
  build_from "$src" "$QUELMARN_ROOT/build/bench-before" quelmarn \
    -DQUELMARN_BUILD_TESTS=OFF -DQUELMARN_BUILD_TOOLS=OFF >/dev/null
  before=(--before "$QUELMARN_ROOT/build/bench-before/plugin/quelmarn.so"
          --before-label "$QUELMARN_BENCH_BEFORE")
fi

last="${QUELMARN_BENCH_CPU:-$(($(nproc) - 1))}"
cpus="${QUELMARN_BENCH_CPUS:-$((last > 7 ? last - 7 : 0))-$last}"
# Grid copies and the generated grids are kept between runs.
mkdir -p "$build/work"
exec taskset -c "$cpus" "$build/bench/quelmarn_bench" --work-dir "$build/work" "${before[@]}" \
  --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true "$@"
