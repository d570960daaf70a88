#!/usr/bin/env bash
# Compares the module built from the work tree with the module built from a
# reference revision (default: the parent of the first commit that changed
# the engine for speed, given as $1 or QUELMARN_REFERENCE_REV), bit for bit,
# on every benchmark grid, workload and direction.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rev="${1:-${QUELMARN_REFERENCE_REV:-}}"
if [ -z "$rev" ]; then
  echo "usage: bench/exactness.sh REFERENCE_REVISION" >&2
  exit 2
fi
ref_src="$root/build/exactness-ref-src"
rm -rf "$ref_src" && mkdir -p "$ref_src"
# Sources from git archive carry their commit's time, older than objects left
# by a run for another revision: build the reference afresh every time.
rm -rf "$root/build/exactness-ref"
git -C "$root" archive "$rev" | tar -x -C "$ref_src"
cmake -S "$ref_src" -B "$root/build/exactness-ref" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELMARN_BUILD_TESTS=OFF -DQUELMARN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$root/build/exactness-ref" -j 4 --target quelmarn >/dev/null
cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELMARN_BUILD_BENCHMARKS=ON -DQUELMARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/bench" -j 4 --target bench_exactness quelmarn >/dev/null
mkdir -p "$root/build/bench/work"
exec "$root/build/bench/bench/bench_exactness" \
  "$root/build/exactness-ref/plugin/quelmarn.so" "$root/build/bench/plugin/quelmarn.so" \
  "$root/build/bench/work"
