#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes every release archive, for the four platforms a host may run on,
# and one SHA256SUMS over them, in build/release/:
#   ZR_BMP-<version>-linux-x86_64.tar.gz   ZR_BMP-<version>-linux-aarch64.tar.gz
#   ZR_BMP-<version>-win32.zip             ZR_BMP-<version>-win64.zip
# each with its -symbols archive beside it. The same commit gives the same
# bytes from any folder, at any time, by any user: the binaries are
# reproducible builds, and each archive is rewritten with its entries in
# name order, the commit's time (SOURCE_DATE_EPOCH) on every entry, and
# owners 0/0. Needs what scripts/install-deps.sh installs.
#   ZR_JOBS             parallel jobs (default: all processors)
#   ZR_RELEASE_PRESETS  the trees to make archives of (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZR_JOBS:-$(nproc)}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
version=$(sed -n 's/^project(ZR_BMP VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }

out=build/release
rm -rf "$out"
mkdir -p "$out"
for preset in ${ZR_RELEASE_PRESETS:-native linux-arm64 win32 win64}; do
  tree=build/release-trees/$preset
  echo "=== release: $preset ==="
  # A tree of its own, without the tests: what goes into an archive only.
  cmake --preset "$preset" -B "$tree" -DZR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$tree" -j "$jobs"
  (cd "$tree" && cpack >/dev/null)
  made=0
  for archive in "$tree"/ZR_BMP-"$version"-*.zip "$tree"/ZR_BMP-"$version"-*.tar.gz; do
    [ -f "$archive" ] || continue
    cp "$archive" "$out/"
    python3 scripts/normalize_archive.py "$out/$(basename "$archive")"
    made=$((made + 1))
  done
  [ "$made" -eq 2 ] || { echo "release.sh: $preset made $made archives, not 2" >&2; exit 1; }
done
(cd "$out" && sha256sum ZR_BMP-* >SHA256SUMS)
echo "=== release $version (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) ==="
cat "$out/SHA256SUMS"
