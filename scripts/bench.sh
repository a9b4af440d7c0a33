#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark suite: a Release build with ZR_BUILD_BENCH=ON in build/bench,
# every case with repetitions (the module, the baselines, stb_image and the
# other libraries of bench/peers.h that the build found), the peak memory
# of each load and save in a process of its own, and the goal table with
# this run's median ratios.
#
#   scripts/bench.sh [REPETITIONS]     (default 5)
#
# ZR_BENCH_DIR chooses the folder of the generated files (default
# $TMPDIR/zr_bmp_bench, about 250 MB); ZR_BENCH_FILTER narrows the cases
# (a Google Benchmark filter regex).
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_BENCH=ON -DZR_WARNINGS_AS_ERRORS=ON \
      -DZR_BUILD_TESTS=OFF -DZR_BUILD_HOST=OFF >/dev/null
cmake --build "$build" -j 4 --target zr_bench zr_bench_peak

results=$build/bench_results.json
# The repetitions of all cases in a random order, so that a change in the
# machine's load falls on a case and its baselines alike.
"$build/zr_bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2 --benchmark_filter="${ZR_BENCH_FILTER:-.}" \
    --benchmark_out="$results" --benchmark_out_format=json

peak=$build/bench_peak.tsv
: >"$peak"
for shape in rgb24_4096x4096 gray8_8192x8192 pal4_8192x8192 bilevel_16384x16384 \
             rgb24_7x1000000 bilevel_32x1000000 rgb24_64x64; do
  for op in load_bottomup_bgr load_topdown_rgb save_direct save_buffered stb_load; do
    printf '%s\t%s\t%s\n' "$shape" "$op" "$("$build/zr_bench_peak" "$op" "$shape")" >>"$peak"
  done
done
# The other libraries' loads and saves, those that were timed: a case that
# its check before timing turned away (bench/peers.h) has no figure either.
while IFS=$'\t' read -r shape op; do
  printf '%s\t%s\t%s\n' "$shape" "$op" "$("$build/zr_bench_peak" "$op" "$shape")" >>"$peak"
done < <(/usr/bin/python3 bench/goal_table.py --timed-peer-cases "$results")

# System calls of one load and one save of each shape, between the marks
# zr_bench_peak makes around the call (strace, where it is installed).
calls=$build/bench_syscalls.tsv
: >"$calls"
if command -v strace >/dev/null; then
  for shape in rgb24_4096x4096 gray8_8192x8192 pal4_8192x8192 bilevel_16384x16384 \
               rgb24_7x1000000 bilevel_32x1000000 rgb24_64x64; do
    for op in load_bottomup_bgr load_topdown_rgb save_direct; do
      strace -f -qq -o "$build/strace.txt" "$build/zr_bench_peak" "$op" "$shape" >/dev/null
      count=$(awk '/zr-bench-mark\/begin/{on=1; next} /zr-bench-mark\/end/{on=0} on{n++} END{print n+0}' \
              "$build/strace.txt")
      printf '%s\t%s\t%s\n' "$shape" "$op" "$count" >>"$calls"
    done
  done
  rm -f "$build/strace.txt"
else
  echo "bench.sh: strace is not installed; no system-call counts" >&2
fi

echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
/usr/bin/python3 bench/goal_table.py "$results" "$peak" "$calls"

# The run as a chart (bench/chart.py; Debian's python3-matplotlib).
if /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  /usr/bin/python3 bench/chart.py "$results" "$build/bench_chart.png"
  echo "chart: $build/bench_chart.png"
else
  echo "bench.sh: no chart without python3-matplotlib (scripts/install-deps.sh installs it)" >&2
fi
