#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the shipped binaries of one tree twice, from two copies of this
# checkout in different folders, and fails unless every one is the same
# bytes both times: nothing of the folders, the time or the build's order
# may reach them. "source" stands for the release's source archive: it is
# made by scripts/release.sh (ZR_RELEASE_PRESETS empty) in two clones of
# HEAD, in different folders and under different umasks, and must be the
# same bytes both times.
#   check_reproducible.sh PRESET...   (source, native, win32, win64, linux-arm64)
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
jobs=${ZR_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of the checkout as they are now, tracked or new, into FOLDER.
copy_checkout() {
  mkdir -p "$1"
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && xargs -0 cp --parents -t "$1")
}

# The source archive of HEAD, from a fresh clone in FOLDER under UMASK.
source_archive() {
  (umask "$2" &&
    git clone --quiet --no-checkout "$source" "$1" &&
    git -C "$1" checkout --quiet --detach "$(git -C "$source" rev-parse HEAD)" &&
    cd "$1" && ZR_RELEASE_PRESETS= scripts/release.sh >/dev/null)
}

failures=0
# same_bytes LABEL FILE OTHER WHAT: FILE and OTHER, made by two WHAT, hold
# the same bytes, or a failure is counted.
same_bytes() {
  if cmp -s "$2" "$3"; then
    echo "$1: $(basename "$2"): the same bytes ($(sha256sum <"$2" | cut -c1-16))"
  else
    echo "FAIL: $1: $(basename "$2") differs between two $4 ($(cmp "$2" "$3" 2>&1 | head -n 1))" >&2
    failures=$((failures + 1))
  fi
}

for preset in "$@"; do
  echo "=== reproducible: $preset ==="
  if [ "$preset" = source ]; then
    source_archive "$work/source/first" 022
    source_archive "$work/source/second/a/longer/path" 077
    for built in "$work/source/first/build/release"/ZR_BMP-*.tar.gz; do
      same_bytes source "$built" "$work/source/second/a/longer/path/build/release/$(basename "$built")" clones
    done
    continue
  fi
  targets=(zr_bmp zr_example zrhost)
  # The release tree of the preset, release-PRESET, in each copy.
  tree=build/release-trees/$preset
  for copy in first second/a/longer/path; do
    copy_checkout "$work/$preset/$copy"
    (cd "$work/$preset/$copy" &&
      cmake --preset "release-$preset" >/dev/null &&
      cmake --build --preset "release-$preset" -j "$jobs" --target "${targets[@]}" >/dev/null)
  done
  compared=0
  for built in "$work/$preset/first/$tree"/{ZR_BMP.fmt,zr_example,zr_example.exe,zrhost,zrhost.exe}; do
    [ -f "$built" ] || continue
    compared=$((compared + 1))
    same_bytes "$preset" "$built" "$work/$preset/second/a/longer/path/$tree/$(basename "$built")" builds
  done
  if [ "$compared" -ne "${#targets[@]}" ]; then
    echo "FAIL: $preset: $compared of the ${#targets[@]} binaries were built in $tree" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
