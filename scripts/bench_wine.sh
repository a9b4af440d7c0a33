#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows benchmark: a Release tree of one Windows architecture with
# ZR_BUILD_BENCH=ON in build/bench-ARCH, and zr_bench_wine.exe run under Wine
# in that tree's own prefix, with the suite's persistent server around it.
#
#   scripts/bench_wine.sh win32|win64 [ROUNDS]     (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/bench_wine.sh win32|win64 [ROUNDS]}
rounds=${2:-5}
case $arch in
  win32) toolchain=cmake/mingw-w64-i686.cmake ;;
  win64) toolchain=cmake/mingw-w64-x86_64.cmake ;;
  *) echo "bench_wine.sh: win32 or win64, not $arch" >&2; exit 2 ;;
esac
build=build/bench-$arch
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DZR_WARNINGS_AS_ERRORS=ON -DZR_BUILD_BENCH=ON -DZR_BUILD_TESTS=OFF -DZR_BUILD_HOST=OFF >/dev/null
cmake --build "$build" -j "${ZR_JOBS:-$(nproc)}" --target zr_bmp zr_bench_wine

run=(sh "$PWD/cmake/wine-run.sh" "$PWD/$build/wineprefix" "$arch")
"${run[@]}" --start
trap '"${run[@]}" --stop' EXIT
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(date -u '+%Y-%m-%d %H:%M UTC'), $arch"
(cd "$build" && "${run[@]}" ./zr_bench_wine.exe ZR_BMP.fmt "$rounds")
