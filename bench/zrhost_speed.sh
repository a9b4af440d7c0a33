#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process speed of zrhost against netpbm's bmptopnm, both run in turn
# on the same files in the same call of farm-bench (ratios pair by pair):
#   1. a 24-bit 4096x4096 BMP file to PPM;
#   2. a 1-bit 8192x8192 BMP file to PNM (both write PBM) and to PPM (zrhost
#      writes 24 times the bytes bmptopnm writes; and against bmptopnm piped
#      into ppmtoppm, netpbm's way to the same PPM);
#   3. 24-bit 20000x20000 pictures (1.2 GB; gradients, and noise) to PNG,
#      timed on their own.
# The BMP files are made by netpbm's ppmtobmp (1 and 2) and by this script
# (3), never by the module.
#
#   bench/zrhost_speed.sh [BUILD_DIR]     default build/native
#   RUNS=N  runs per command (default 7); BIG=0 skips the 20000x20000 picture
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
zrhost=$(realpath "$build/zrhost")
runs=${RUNS:-7}
for tool in farm-bench bmptopnm ppmtobmp ppmpat pbmmake; do
  command -v "$tool" >/dev/null || { echo "zrhost_speed: $tool is not installed" >&2; exit 1; }
done
[ -x "$zrhost" ] || { echo "zrhost_speed: no $zrhost; build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zrhost-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
ppmpat -g2 4096 4096 2>/dev/null | ppmtobmp -bpp 24 2>/dev/null >rgb4096.bmp
pbmmake -g 8192 8192 | ppmtobmp -bpp 1 2>/dev/null >bw8192.bmp

# The outputs must agree before their times mean anything.
"$zrhost" load rgb4096.bmp -o z.ppm >/dev/null && bmptopnm rgb4096.bmp 2>/dev/null >n.ppm && cmp z.ppm n.ppm
"$zrhost" load bw8192.bmp -o z.pnm >/dev/null && bmptopnm bw8192.bmp 2>/dev/null >n.pnm && cmp z.pnm n.pnm
rm -f z.* n.*

bench() {  # LABEL ZRHOST_ARGS... -- BMPTOPNM_FILE OUT
  local label=$1
  shift
  local args=()
  while [ "$1" != "--" ]; do args+=("$1"); shift; done
  echo "== $label"
  farm-bench -n "$runs" --warmup 1 --timeout 600 \
    --vs "sh -c 'exec bmptopnm $2 >$3 2>/dev/null'" -- "$zrhost" "${args[@]}"
  echo
}
bench "24-bit 4096x4096 to PPM: zrhost (A) vs bmptopnm (B)" load rgb4096.bmp -o a.ppm -- rgb4096.bmp b.ppm
bench "1-bit 8192x8192 to PNM (both PBM): zrhost (A) vs bmptopnm (B)" load bw8192.bmp -o a.pnm -- bw8192.bmp b.pnm
bench "1-bit 8192x8192: zrhost to PPM (A) vs bmptopnm to PBM (B)" load bw8192.bmp -o a.ppm -- bw8192.bmp b.pnm
echo "== 1-bit 8192x8192 to PPM: zrhost (A) vs bmptopnm | ppmtoppm (B)"
farm-bench -n "$runs" --warmup 1 --timeout 600 \
  --vs "sh -c 'bmptopnm bw8192.bmp 2>/dev/null | ppmtoppm >b.ppm'" -- "$zrhost" load bw8192.bmp -o a.ppm
echo

if [ "${BIG:-1}" != 0 ]; then
  # 20000x20000 24-bit bottom-up BMP files: smooth gradients (easy for PNG),
  # and noise (the worst case: nothing to squeeze).
  for kind in gradient noise; do
    python3 - "$kind" <<'EOF'
import random
import struct
import sys
w = h = 20000
row_bytes = w * 3
header = b"BM" + struct.pack("<IHHI", 54 + row_bytes * h, 0, 0, 54) + struct.pack(
    "<IiiHHIIiiII", 40, w, h, 1, 24, 0, row_bytes * h, 2835, 2835, 0, 0)
base = bytes(((x // 3) // 80 % 256, (x // 3) * 255 // w, (x * 7) % 256)[x % 3]
             for x in range(row_bytes))
noise = random.Random(1)
with open("big.bmp", "wb") as f:
    f.write(header)
    for y in range(h):
        if sys.argv[1] == "noise":
            f.write(noise.randbytes(row_bytes))
        else:
            shift = (y // 40) * 3 % row_bytes
            f.write(base[shift:] + base[:shift])
EOF
    echo "== 24-bit 20000x20000 (1.2 GB) of $kind to PNG: zrhost"
    farm-bench -n 3 --warmup 0 --timeout 900 -- "$zrhost" load big.bmp -o big.png
    ls -l big.bmp big.png | awk '{print $5, $9}'
    rm -f big.bmp big.png
  done
fi
