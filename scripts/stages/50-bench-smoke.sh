#!/usr/bin/env bash
# Smoke test of the benchmark against PROJ: builds it in build/bench and runs
# every benchmark once on a tiny workload, probes included. Nothing is timed
# or compared here; bench/run.sh gives the figures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

missing=()
[ -f /usr/include/benchmark/benchmark.h ] || missing+=("libbenchmark-dev")
pkg-config --exists proj 2>/dev/null || missing+=("libproj-dev")
[ -f /usr/share/proj/CHENYX06.gsb ] || missing+=("proj-data")
command -v strace >/dev/null || missing+=("strace")
if [ ${#missing[@]} -gt 0 ]; then
  skip_or_fail "bench smoke" "missing ${missing[*]}" \
    "install: $(packages bench proj | paste -sd' ' -)"
  exit
fi
shared_test_grid >/dev/null || skip_without_grid "the benchmark's ntv2_0_ds rows"

build="$QUELMARN_ROOT/build/bench"
build_tree "$build" "quelmarn_bench bench_exactness quelmarn" \
  -DQUELMARN_BUILD_BENCHMARKS=ON -DQUELMARN_BUILD_TESTS=OFF >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"
"$build/bench/quelmarn_bench" --work-dir "$work" --points 512 \
  --benchmark_min_time=0.0001 >"$out" 2>&1 || { cat "$out"; exit 1; }
# Every row of the table must be there, with figures for both sides.
rows=$(grep -cE '^(BETA2007|CHENYX06|ntv2_0_ds|national120) +(random|track|cell) +(fwd|rev) ' "$out" || true)
# And the threads' rows, ours and PROJ, at 1, 2, 4 and 8 threads.
threads=$(grep -cE '^(BETA2007|CHENYX06|ntv2_0_ds|national120) +(fwd|rev) +[1248] +[0-9.]+ +[0-9.]+ +[0-9.]+x ' "$out" || true)
if grep -q 'ERROR OCCURRED' "$out" || [ "$rows" -lt 18 ] || [ "$threads" -lt 24 ]; then
  cat "$out"
  echo "bench smoke: benchmark rows missing or failed" >&2
  exit 1
fi
sed -n '/^quelmarn (module/,$p' "$out"
echo "bench smoke: ok ($rows rows, $threads rows of threads)"
