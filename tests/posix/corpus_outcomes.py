#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists, from the header bytes of each file of the public BMP corpus alone,
what the module must answer: the probe's, the image information's and the
load's result, and for files that describe, kind, size and resolution.
corpus_test.cpp holds these outcomes in its table; this script is how they
were worked out, independently of the module.

  corpus_outcomes.py [CORPUS_DIR]   (default: tests/corpus/bmpsuite)
"""
import os
import struct
import sys

HOST_LIMIT = 256 << 20  # the test host declines images above this many bytes

KIND_NAMES = {0: "KIND_BILEVEL", 1: "KIND_GRAY4", 2: "KIND_PALETTE4", 3: "KIND_GRAY8",
              4: "KIND_PALETTE8", 6: "KIND_RGB24"}


def dpi(ppm):
    # (127 p + 2500) / 5000, truncated toward zero, as an unsigned 32-bit field
    return int((127 * ppm + 2500) / 5000) & 0xFFFFFFFF


def outcome(data):
    """(probe, image info, load, description or reason)"""
    if len(data) < 54:
        return "FILE_ERROR", "FILE_ERROR", "FILE_ERROR", "shorter than both headers"
    bf_type, = struct.unpack_from("<H", data, 0)
    off_bits, = struct.unpack_from("<I", data, 10)
    bi_size, width, height, _planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    xppm, yppm = struct.unpack_from("<ii", data, 38)
    if bf_type != 0x4D42:
        return "BAD_FORMAT", "BAD_FORMAT", "BAD_FORMAT", "signature %r" % data[:2]
    if bi_size != 40:
        return "BAD_FORMAT", "BAD_FORMAT", "BAD_FORMAT", "%d-byte header" % bi_size
    if compression != 0:
        return "BAD_FORMAT", "BAD_FORMAT", "BAD_FORMAT", "compression %d" % compression
    if bits not in (1, 4, 8, 24):
        return "OK", "BAD_FORMAT", "BAD_FORMAT", "%d bits per pixel" % bits
    table = {1: 0, 4: 64, 8: 1024, 24: 0}[bits]
    if len(data) < 54 + table:
        return "OK", "FILE_ERROR", "FILE_ERROR", "colour table cut short"
    palette = data[54:54 + table]
    gray = all(palette[i] == palette[i + 1] == palette[i + 2] for i in range(0, table, 4))
    kind = {1: 0, 4: 1 if gray else 2, 8: 3 if gray else 4, 24: 6}[bits]
    uwidth = width & 0xFFFFFFFF
    rows = abs(height)
    row_length = ((uwidth * bits + 7) // 8 + 3) // 4 * 4
    described = "%s %dx%d dpi %d,%d bfOffBits %d" % (KIND_NAMES[kind], uwidth, rows, dpi(xppm),
                                                     dpi(yppm), off_bits)
    if off_bits >= 1 << 31:
        return "OK", "OK", "FILE_ERROR", described + "; seek to bfOffBits fails"
    if (uwidth * bits + 7) // 8 * rows > HOST_LIMIT:
        return "OK", "OK", "NO_MEMORY", described + "; the host declines the image"
    if off_bits + row_length * rows > len(data):
        return "OK", "OK", "FILE_ERROR", described + "; rows cut short"
    return "OK", "OK", "OK", described


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../corpus/bmpsuite")
    for sub in "gqbx":
        folder = os.path.join(root, sub)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                probe, info, load, what = outcome(f.read())
            print("%-24s %-10s %-10s %-10s %s" % (sub + "/" + name, probe, info, load, what))


if __name__ == "__main__":
    main()
