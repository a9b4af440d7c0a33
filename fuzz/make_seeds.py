#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/{read,save}.

Read seeds are small BMP files, good and malformed, each followed by the
four control bytes the read target takes from the end of its input:
  flags, stride byte (bit 7: no progress; bit 6: shorter; bit 5: longer;
  bits 0-4: amount), cancel row (16 bits).
Save seeds follow the input layout described in save_target.cpp.
Run from anywhere; the output is deterministic.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(n, seed):
    out, x = bytearray(), seed & 0xFFFFFFFF
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def row_bytes(bits, width):
    return ((width * bits + 7) // 8 + 3) // 4 * 4


def bmp(bits, width, height, table=b"", pixels=None, compression=0, info_size=40,
        off_bits=None, clr_used=0, ppm=(2835, 3780), signature=b"BM"):
    if pixels is None:
        pixels = pattern(row_bytes(bits, abs(width)) * abs(height), bits * 7 + width)
    off = 54 + len(table) if off_bits is None else off_bits
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression,
                       len(pixels), ppm[0], ppm[1], clr_used, 0)
    head = signature + struct.pack("<IHHI", 54 + len(table) + len(pixels), 0, 0, off)
    return head + info + table + pixels


def gray_table(n):
    return b"".join(bytes((v, v, v, 0)) for v in (i * 255 // max(n - 1, 1) for i in range(n)))


def colour_table(n):
    return b"".join(bytes((i * 37 & 255, i * 91 & 255, i * 13 + 1 & 255, 0)) for i in range(n))


def control(flags=0, stride=0, cancel=0):
    return struct.pack("<BBH", flags, stride, cancel)


DW, BGR, BU = 1, 2, 4

READ = {
    "bilevel-9x3": bmp(1, 9, 3, table=b"\0\0\0\0\xff\xff\xff\0") + control(),
    "bilevel-topdown-dword": bmp(1, 33, -2, table=b"\0\0\0\0\xff\xff\xff\0") + control(DW | BU),
    "gray4-topdown": bmp(4, 5, -4, table=gray_table(16)) + control(DW | BU),
    "palette4-short-table": bmp(4, 3, 2, table=colour_table(2), clr_used=2) + control(BU),
    "gray8-7x3": bmp(8, 7, 3, table=gray_table(256)) + control(BU),
    "palette8-topdown": bmp(8, 4, -4, table=colour_table(256)) + control(DW),
    "rgb24-swap": bmp(24, 5, 3) + control(0),
    "rgb24-bgr-bottomup": bmp(24, 5, 3) + control(DW | BGR | BU),
    "rgb24-topdown-long-stride": bmp(24, 3, -3) + control(BU, 0x20 | 5),
    "rgb24-short-stride": bmp(24, 4, 2) + control(0, 0x40 | 3),
    "palette8-short-stride": bmp(8, 9, 2, table=colour_table(256)) + control(BU, 0x40 | 2),
    "upper-flag-bits": bmp(24, 2, 2) + control(0xF8 | BU),
    "cancel-row-2": bmp(8, 6, 4, table=gray_table(256)) + control(DW, 0, 2),
    "no-progress": bmp(4, 6, 3, table=colour_table(16)) + control(BU, 0x80),
    "height-0": bmp(24, 4, 0, pixels=b"") + control(),
    "width-0": bmp(8, 0, 3, table=gray_table(256), pixels=b"") + control(DW),
    "negative-width": bmp(1, -127, 4, pixels=b"\0" * 16) + control(),
    "most-negative-height": bmp(24, 1, -0x80000000, pixels=b"\0" * 8) + control(),
    "cut-in-last-row": bmp(24, 5, 3)[:-5] + control(),
    "offbits-past-end": bmp(24, 2, 2, off_bits=5000) + control(),
    "offbits-negative": bmp(24, 2, 2, off_bits=0x80000000) + control(),
    "offbits-gap": bmp(8, 3, 2, table=colour_table(256), off_bits=1100,
                       pixels=b"\x11" * 22 + pattern(16, 3)) + control(BU),
    "bits16": bmp(16, 3, 2) + control(),
    "bits32": bmp(32, 2, 2) + control(),
    "bits2": bmp(2, 8, 2, table=colour_table(4)) + control(),
    "rle8": bmp(8, 4, 4, table=colour_table(256), compression=1) + control(),
    "bitfields": bmp(16, 4, 4, compression=3) + control(),
    "core-header": bmp(8, 4, 4, info_size=12) + control(),
    "v5-header": bmp(24, 2, 2, info_size=124) + control(),
    "not-bm": bmp(24, 2, 2, signature=b"BA") + control(),
    "short-53": bmp(24, 2, 2)[:53],
    "palette8-table-cut": bmp(8, 2, 2, table=colour_table(256))[:700] + control(),
    "palette4-table-cut": bmp(4, 2, 2, table=colour_table(16))[:100] + control(),
    "bilevel-54": bmp(1, 8, 0, pixels=b""),
    "resolution-extremes": bmp(24, 1, 1, ppm=(-2147483648, 2147483647)) + control(),
    # Past each of the file layer's read windows (their sizes:
    # docs/architecture.md), with rows that cross each of them: within
    # scripts/fuzz.sh's max_len.
    "gray8-rows-across-windows": bmp(8, 1001, 300, table=gray_table(256)) + control(BU),
    "rgb24-rows-past-64k": bmp(24, 23000, 4) + control(DW | BGR | BU),
}


def save_input(kind, width, height, flags=0, stride=0, xdpi=72, ydpi=96, cancel=0, opts=0,
               palette=None, pixels=b""):
    head = struct.pack("<BHHBBIIHB", kind, width, height, flags, stride, xdpi, ydpi, cancel, opts)
    if palette is None:
        palette = colour_table(256)
    return head + palette + pixels


def pix(n, seed):
    return pattern(n, seed)


SAVE = {
    "bilevel-1x1": save_input(0, 1, 1, pixels=b"\x80"),
    "bilevel-direct": save_input(0, 33, 3, DW | BU, pixels=pix(24, 1)),
    "gray4-palette-kept": save_input(1, 5, 4, BU, palette=colour_table(256), pixels=pix(12, 2)),
    "palette4-gray-entries": save_input(2, 7, 3, DW, palette=gray_table(256), pixels=pix(12, 3)),
    "gray8-not-ramp": save_input(3, 6, 3, 0, palette=colour_table(256), pixels=pix(18, 4)),
    "palette8-topdown": save_input(4, 5, 4, DW, pixels=pix(32, 5)),
    "palette8-all-gray": save_input(4, 3, 2, DW | BU, palette=gray_table(256), pixels=pix(8, 6)),
    "rgb24-1x2": save_input(6, 1, 2, 0, pixels=pix(6, 7)),
    "rgb24-dword-bottomup": save_input(6, 4, 3, DW | BU, pixels=pix(36, 8)),
    "rgb24-direct": save_input(6, 5, 3, DW | BU | BGR, pixels=pix(48, 9)),
    "rgb24-bgr-topdown": save_input(6, 3, 3, DW | BGR, pixels=pix(36, 10)),
    "long-stride": save_input(4, 5, 3, BU, 0x20 | 9, pixels=pix(42, 11)),
    "short-stride": save_input(3, 9, 3, 0, 0x40 | 4, pixels=pix(15, 12)),
    "rgb24-short-stride": save_input(6, 4, 2, 0, 0x40 | 2, pixels=pix(20, 13)),
    "height-0": save_input(6, 4, 0),
    "width-0": save_input(1, 0, 3, DW),
    "cancel-first-row": save_input(6, 2, 3, 0, cancel=1, pixels=pix(18, 14)),
    "cancel-last-row": save_input(4, 2, 3, DW | BU, cancel=3, pixels=pix(12, 15)),
    "cancel-over-existing": save_input(0, 8, 2, cancel=2, opts=2, pixels=pix(2, 16)),
    "no-progress": save_input(2, 6, 4, BU, opts=1, pixels=pix(12, 17)),
    "kind-5": save_input(5, 4, 4, opts=2),
    "kind-7": save_input(7, 4, 4),
    "kind-huge": save_input(0xF7, 4, 4, opts=2),
    "dpi-extremes": save_input(6, 1, 1, xdpi=0xFFFFFFFF, ydpi=54546085, pixels=pix(3, 18)),
    "upper-flag-bits": save_input(1, 4, 2, 0xF8 | DW | BU, pixels=pix(8, 19)),
}


def main():
    for sub, seeds in (("read", READ), ("save", SAVE)):
        folder = os.path.join(HERE, "corpus", sub)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
