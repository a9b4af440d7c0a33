#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes every release archive in build/release/, with one SHA256SUMS over
# them: the source archive, the committed tree,
#   ZR_BMP-<version>.tar.gz                (git archive of HEAD, in ZR_BMP-<version>/)
# and the archives for the four platforms a host may run on,
#   ZR_BMP-<version>-linux-x86_64.tar.gz   ZR_BMP-<version>-linux-aarch64.tar.gz
#   ZR_BMP-<version>-win32.zip             ZR_BMP-<version>-win64.zip
# each with its -symbols archive beside it: nine in all. The same commit
# gives the same bytes from any folder, at any time, by any user: the
# binaries are reproducible builds, and each archive is rewritten with its
# entries in name order, the commit's time (SOURCE_DATE_EPOCH) on every
# entry, and owners 0/0. The binaries are built from the working tree and
# the source archive is HEAD, so tracked files must be as committed. Needs
# what scripts/install-deps.sh installs.
#   ZR_JOBS             parallel jobs (default: all processors)
#   ZR_RELEASE_PRESETS  the trees to make archives of (default: all four;
#                       empty: none, the source archive alone); each PRESET
#                       is made by the workflow preset release-PRESET, a
#                       tree without the tests in build/release-trees/PRESET
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZR_JOBS:-$(nproc)}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
version=$(sed -n 's/^project(ZR_BMP VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }

git diff --quiet HEAD -- || {
  echo "release.sh: tracked files differ from HEAD; commit them first (the source archive is HEAD)" >&2
  exit 1
}

out=build/release
rm -rf "$out"
mkdir -p "$out"
echo "=== release: source ==="
source_archive=$out/ZR_BMP-$version.tar.gz
git archive --format=tar.gz --prefix="ZR_BMP-$version/" -o "$source_archive" HEAD
python3 scripts/normalize_archive.py "$source_archive"
for preset in ${ZR_RELEASE_PRESETS-native linux-arm64 win32 win64}; do
  tree=build/release-trees/$preset
  echo "=== release: $preset ==="
  # Configure, build and cpack: what goes into an archive only.
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset "release-$preset"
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
