#!/usr/bin/env bash
# Builds the benchmark (build/bench) and prints the module and PROJ side by
# side: ns per point, ratio, system calls per point, load time, peak memory.
# Extra arguments go to the benchmark, e.g. --points 4096 or
# --benchmark_min_time=1 or --benchmark_filter='fwd/CHENYX06/'.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
build="$QUELMARN_ROOT/build/bench"
build_tree "$build" "quelmarn_bench quelmarn" \
  -DQUELMARN_BUILD_BENCHMARKS=ON -DQUELMARN_BUILD_TESTS=OFF >/dev/null
shared_grid >/dev/null || skip_without_grid "the ntv2_0_ds rows"
# Grid copies and the generated national grid are kept between runs.
mkdir -p "$build/work"
exec "$build/bench/quelmarn_bench" --work-dir "$build/work" --benchmark_min_time=0.3 --benchmark_repetitions=3 "$@"
