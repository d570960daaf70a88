#!/usr/bin/env bash
# Builds the benchmark (build/bench) and prints the module, the in-memory
# reference and PROJ side by side: ns per point, ratios, system calls per
# point, the cold row, load times, memory held.
#
# The timed process runs pinned to one CPU (QUELMARN_BENCH_CPU, default the
# last one), each benchmark repeated with the repetitions interleaved at
# random, and the least of them kept: other work on the machine only ever
# adds time.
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

cpu="${QUELMARN_BENCH_CPU:-$(($(nproc) - 1))}"
# Grid copies and the generated grids are kept between runs.
mkdir -p "$build/work"
exec taskset -c "$cpu" "$build/bench/quelmarn_bench" --work-dir "$build/work" "${before[@]}" \
  --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true "$@"
