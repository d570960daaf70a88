#!/usr/bin/env bash
# Compares the module built from the work tree with the module built from a
# reference revision (given as $1 or QUELMARN_REFERENCE_REV), bit for bit,
# on every benchmark grid, workload and direction.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root="$QUELMARN_ROOT"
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
build_from "$ref_src" "$root/build/exactness-ref" quelmarn \
  -DQUELMARN_BUILD_TESTS=OFF -DQUELMARN_BUILD_TOOLS=OFF >/dev/null
build_tree "$root/build/bench" "bench_exactness quelmarn" \
  -DQUELMARN_BUILD_BENCHMARKS=ON -DQUELMARN_BUILD_TESTS=OFF >/dev/null
shared_test_grid >/dev/null || skip_without_grid "the comparison on ntv2_0_ds"
mkdir -p "$root/build/bench/work"
exec "$root/build/bench/bench/bench_exactness" \
  "$root/build/exactness-ref/plugin/quelmarn.so" "$root/build/bench/plugin/quelmarn.so" \
  "$root/build/bench/work"
