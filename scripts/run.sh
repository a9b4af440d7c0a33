#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: build the module and the reference host (native preset),
# then run zrhost on every bundled sample:
#   info     describes every sample, the refused ones included;
#   load     writes every readable sample as a PNG into build/native/samples-out/;
#   convert  saves every readable sample again through the module and checks
#            that the copy reads back identical to its original.
# Exits non-zero when anything that should work fails, or a refused sample
# is accepted.
#
#   scripts/run.sh            the native preset, build/native
#   scripts/run.sh BUILD_DIR  the native preset in a build folder of your own
#   ZR_JOBS  parallel build jobs (default: all processors)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${ZR_JOBS:-$(nproc)}

if [ $# -ge 1 ]; then
  build=$1
  cmake --preset native -B "$build" >/dev/null && cmake --build "$build" -j "$jobs" || exit 1
else
  build=build/native
  cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs" || exit 1
fi

zrhost=$build/zrhost
out=$build/samples-out
rm -rf "$out"
mkdir -p "$out"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

readable=(samples/*.bmp)
refused=(samples/refused/*)

echo "== zrhost info: the readable samples"
"$zrhost" info "${readable[@]}" || fail "info of a readable sample"
echo
echo "== zrhost info: the refused samples (each should be refused, here or when loading)"
"$zrhost" info "${refused[@]}"
echo

echo "== zrhost load: every readable sample into $out"
for f in "${readable[@]}"; do
  name=$(basename "$f" .bmp)
  "$zrhost" load "$f" -o "$out/$name.png" || fail "load $f"
done
for f in "${refused[@]}"; do
  if why=$("$zrhost" load "$f" -o "$out/refused-$(basename "$f").png" 2>&1 >/dev/null); then
    fail "the refused sample $f was loaded"
  else
    echo "refused as expected: ${why#zrhost: }"
  fi
done
echo

echo "== zrhost convert: a bottom-up copy of every readable sample, read back"
for f in "${readable[@]}"; do
  name=$(basename "$f" .bmp)
  copy=$out/$name.copy.bmp
  if ! "$zrhost" convert "$f" "$copy" >/dev/null; then
    fail "convert $f"
    continue
  fi
  "$zrhost" load "$f" -o "$out/$name.original.pnm" >/dev/null &&
    "$zrhost" load "$copy" -o "$out/$name.copy.pnm" >/dev/null || {
    fail "reading back $copy"
    continue
  }
  if cmp -s "$out/$name.original.pnm" "$out/$name.copy.pnm"; then
    echo "identical: $f and $copy"
  else
    fail "$copy differs from $f"
  fi
done
echo

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all samples behave as expected; pictures in $out"
