#!/usr/bin/env bash
# Builds the benchmark (build/bench) and prints the module and PROJ side by
# side: ns per point, ratio, system calls per point, load time, peak memory.
# Extra arguments go to the benchmark, e.g. --points 4096 or
# --benchmark_min_time=1 or --benchmark_filter='fwd/CHENYX06/'.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELMARN_BUILD_BENCHMARKS=ON -DQUELMARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target quelmarn_bench quelmarn >/dev/null
# Grid copies and the generated national grid are kept between runs.
mkdir -p "$build/work"
exec "$build/bench/quelmarn_bench" --work-dir "$build/work" --benchmark_min_time=0.3 --benchmark_repetitions=3 "$@"
