#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux benchmark: a Release build with ZR_BUILD_BENCH=ON in build/bench,
# zr_bench's paired rounds of every shape of bench/cases.json (the module,
# its limits, the window path and the other libraries of bench/peers.h
# that the build found), the peak memory of each load and save in a
# process of its own, the system calls of each under strace, and the goal
# table of the run (bench/goal_table.py) with its chart (bench/chart.py).
#
#   scripts/bench.sh [SECONDS]     each group's rounds, in seconds (default 5)
#
# ZR_JOBS: parallel build jobs (default: all processors). ZR_BENCH_DIR: the
# folder of the generated files (default $TMPDIR/zr_bmp_bench, about
# 250 MB). ZR_BENCH_FILTER: the groups to time, a regular expression of
# "SHAPE/GROUP" (groups: loads, saves, PEER_loads, PEER_saves).
# ZR_BENCH_README=1: the tables go into bench/README.md's section of the
# latest Linux run too, and the chart to bench/bench_chart.png.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
build=build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${ZR_JOBS:-$(nproc)}"

results=$build/bench_results.json
"$build/zr_bench" --time "$seconds" --filter "${ZR_BENCH_FILTER:-.}" --out "$results"

shapes=$(python3 -c 'import json, sys; print(" ".join(s["name"] for s in json.load(open(sys.argv[1]))["shapes"]))' \
         bench/cases.json)
peak=$build/bench_peak.tsv
: >"$peak"
for shape in $shapes; do
  for op in load_bottomup_bgr load_topdown_rgb save_direct save_buffered; do
    printf '%s\t%s\t%s\n' "$shape" "$op" "$("$build/zr_bench_peak" "$op" "$shape")" >>"$peak"
  done
done
# The other libraries' loads and saves, those that were timed: a case that
# its check before timing turned away (bench/peers.h) has no figure either.
while IFS=$'\t' read -r shape op; do
  printf '%s\t%s\t%s\n' "$shape" "$op" "$("$build/zr_bench_peak" "$op" "$shape")" >>"$peak"
done < <(python3 bench/goal_table.py --timed-library-cases "$results")

# System calls of one load and one save of each shape, between the marks
# zr_bench_peak makes around the call (strace, where it is installed).
calls=$build/bench_syscalls.tsv
: >"$calls"
if command -v strace >/dev/null; then
  for shape in $shapes; do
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

# The run as a chart (bench/chart.py; Debian's python3-matplotlib).
readme=()
if python3 -c 'import matplotlib' 2>/dev/null; then
  python3 bench/chart.py "$results" "$build/bench_chart.png"
  echo "chart: $build/bench_chart.png"
  if [ "${ZR_BENCH_README:-}" = 1 ]; then
    cp "$build/bench_chart.png" bench/bench_chart.png
    readme=(--readme-chart bench_chart.png)
  fi
else
  echo "bench.sh: no chart without matplotlib for $(command -v python3) (Debian's python3-matplotlib)" >&2
fi

[ "${ZR_BENCH_README:-}" = 1 ] && readme+=(--readme bench/README.md)
echo
python3 bench/goal_table.py "$results" --peak "$peak" --calls "$calls" "${readme[@]}"
