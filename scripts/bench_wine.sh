#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows benchmark: a Release tree of one Windows architecture with
# ZR_BUILD_BENCH=ON in build/bench-ARCH, the same harness as on Linux
# (zr_bench.exe, paired rounds of every shape of bench/cases.json) run
# under Wine in that tree's own prefix with the suite's persistent server
# around it, and the goal table of the run (bench/goal_table.py).
#
#   scripts/bench_wine.sh win32|win64 [SECONDS]   each group's rounds, in seconds (default 5)
#
# ZR_JOBS: parallel build jobs (default: all processors). ZR_BENCH_FILTER:
# the groups to time, as for scripts/bench.sh. ZR_BENCH_README=1: the
# tables go into bench/README.md's section of the latest run of this DLL too.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/bench_wine.sh win32|win64 [SECONDS]}
seconds=${2:-5}
case $arch in
  win32 | win64) ;;
  *) echo "bench_wine.sh: win32 or win64, not $arch" >&2; exit 2 ;;
esac
build=build/bench-$arch
cmake --preset "bench-$arch" >/dev/null
cmake --build --preset "bench-$arch" -j "${ZR_JOBS:-$(nproc)}"

run=(sh "$PWD/cmake/wine-run.sh" "$PWD/$build/wineprefix" "$arch")
"${run[@]}" --start
trap '"${run[@]}" --stop' EXIT
(cd "$build" && "${run[@]}" ./zr_bench.exe --time "$seconds" --filter "${ZR_BENCH_FILTER:-.}" \
                            --out bench_results.json)

readme=()
[ "${ZR_BENCH_README:-}" = 1 ] && readme=(--readme bench/README.md)
echo
python3 bench/goal_table.py "$build/bench_results.json" "${readme[@]}"
