#!/usr/bin/env bash
# The tool on every core: `quelmarn forward` on 5,000,000 random points of the
# Canadian grid (the shared downsampled grid, with its datum names written
# into a copy), for --threads 1, 2, 4 and 8, wall time and maximum resident
# set size, the output written to a file.
#
# Builds the tool in build/bench, writes the grid and the points once (the
# benchmark's random workload, bench/tool_points.cpp) into
# build/bench/tool-threads, then runs every thread count QUELMARN_TOOL_REPEAT
# times (default 5), the counts taking turns, keeps the least wall time of
# each, checks that every run wrote the same bytes as --threads 1, and prints
# the table. The input is read from the page cache after the first run.
#   QUELMARN_TOOL_POINTS   points (default 5000000)
#   QUELMARN_TOOL_THREADS  thread counts (default "1 2 4 8")
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

points="${QUELMARN_TOOL_POINTS:-5000000}"
repeat="${QUELMARN_TOOL_REPEAT:-5}"
read -r -a counts <<<"${QUELMARN_TOOL_THREADS:-1 2 4 8}"
grid="$(shared_test_grid)" || {
  echo "tool_threads: $QUELMARN_SHARED_GRID_NAME not found in $(shared_grids_dir)" >&2
  exit 1
}
build="$QUELMARN_ROOT/build/bench"
build_tree "$build" "quelmarn_tool bench_tool_points" \
  -DQUELMARN_BUILD_BENCHMARKS=ON -DQUELMARN_BUILD_TESTS=OFF >/dev/null
tool="$build/tools/quelmarn"
work="$build/tool-threads"
mkdir -p "$work"
if [ ! -f "$work/points.txt" ] || [ "$(wc -l <"$work/points.txt")" -ne "$points" ]; then
  "$build/bench/bench_tool_points" "$grid" "$work" "$points" >/dev/null
fi

# One run: "seconds kilobytes" (the maximum resident set, when GNU time is
# there to tell it; "-" otherwise).
run() {
  local threads="$1" out="$work/out-$1.txt" start end rss="-"
  start="$(date +%s.%N)"
  if [ -x /usr/bin/time ]; then
    rss="$(/usr/bin/time -f %M "$tool" forward --grid-dir "$work" --threads "$threads" \
             "$work/points.txt" 2>&1 >"$out" | tail -1)"
  else
    "$tool" forward --grid-dir "$work" --threads "$threads" "$work/points.txt" >"$out" 2>/dev/null
  fi
  end="$(date +%s.%N)"
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $rss"
}

declare -A best rss
for ((i = 0; i < repeat; i++)); do
  for t in "${counts[@]}"; do
    read -r seconds kilobytes < <(run "$t")
    if [ -z "${best[$t]:-}" ] || awk -v a="$seconds" -v b="${best[$t]}" 'BEGIN { exit !(a < b) }'; then
      best[$t]="$seconds"
    fi
    rss[$t]="$kilobytes"
    if [ "$t" != "${counts[0]}" ] && ! cmp -s "$work/out-$t.txt" "$work/out-${counts[0]}.txt"; then
      echo "tool_threads: --threads $t wrote other bytes than --threads ${counts[0]}" >&2
      exit 1
    fi
  done
done

echo "quelmarn forward, $points random points, Canadian grid (downsampled), $(nproc) cores"
echo "least of $repeat runs each; output to a file; every run wrote the same bytes"
printf '%-10s %10s %10s %12s\n' threads "wall (s)" speed-up "max RSS (MB)"
for t in "${counts[@]}"; do
  mb="-"
  [ "${rss[$t]}" != "-" ] && mb="$(awk -v k="${rss[$t]}" 'BEGIN { printf "%.1f", k / 1024 }')"
  printf '%-10s %10.3f %9.2fx %12s\n' "$t" "${best[$t]}" \
    "$(awk -v a="${best[${counts[0]}]}" -v b="${best[$t]}" 'BEGIN { print a / b }')" "$mb"
done
rm -f "$work"/out-*.txt
