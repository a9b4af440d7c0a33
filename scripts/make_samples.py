#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the bundled sample pictures into samples/ (or the folder given).

Only the Python standard library is used, so the samples can be remade
anywhere. The readable samples cover every image kind the module reads and
both row orders, at odd widths; samples/refused/ holds files the module
turns away. samples/samples.txt, which every archive carries, lists every
file: what it is, what the module's probe, header reader and load answer
for it, and what a correct host shows. read_list() reads it back for the
tools and tests that go by it.

The pictures are also importable (SAMPLES, REFUSED, picture()) so that tests
can compare what a program decodes with the picture the sample was made from.
"""

import os
import re
import struct
import sys
import zlib

# Pixels per metre for a few common resolutions, and their dots per inch.
PPM = {0: 0, 72: 2835, 96: 3780, 300: 11811}


def ppm_to_dpi(ppm):
    return (127 * ppm + 2500) // 5000


# ---------------------------------------------------------------- pictures
# Each picture is a function (x, y) -> colour index (palette kinds) or an
# (r, g, b) triple (24-bit), with y = 0 the top row.


def disc(w, h):
    cx, cy, r2 = (w - 1) / 2, (h - 1) / 2, (min(w, h) * 0.4) ** 2

    def f(x, y):
        return 0 if (x - cx) ** 2 + (y - cy) ** 2 <= r2 else 1  # black disc on white
    return f


def checker(size):
    def f(x, y):
        return ((x // size) + (y // size)) % 2
    return f


def gray_bands(w):
    def f(x, y):
        return min(15, x * 16 // w)  # 16 bands, dark to light
    return f


FLAG_COLOURS = [(0, 0, 0), (255, 255, 255), (220, 30, 30), (30, 160, 60),
                (40, 70, 200), (250, 210, 40), (250, 130, 20), (130, 40, 160),
                (20, 180, 200), (240, 120, 180), (120, 80, 40), (128, 128, 128),
                (200, 200, 200), (60, 60, 60), (150, 220, 90), (90, 40, 40)]


def flag(w, h):
    cx, cy = w // 2, h // 2

    def f(x, y):
        if abs(x - cx) + abs(y - cy) <= min(w, h) // 4:
            return 1  # a white diamond over coloured stripes
        return 2 + (y * 14 // h)
    return f


def page(w, h):
    # Index 0 white, 1 black: a white page with a black frame and two lines
    # of "text", stored white first as scanners and ImageMagick store pages.
    def f(x, y):
        if x in (1, w - 2) or y in (1, h - 2):
            return 1
        if y in (6, 7, 12, 13) and 5 <= x < w - 5 and (x // 3) % 3:
            return 1
        return 0
    return f


def reversed_gray_gradient(w, h):
    # Index 255 - level into a palette whose entry i is gray 255 - i.
    def f(x, y):
        level = (x * 255 // (w - 1) + y * 255 // (h - 1)) // 2
        return 255 - level
    return f


def identity_gray(w, h):
    def f(x, y):
        return (x * 255 // (w - 1)) if y < h // 2 else 255 - (x * 255 // (w - 1))
    return f


CUBE_PALETTE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)] + \
    [(i * 6, i * 6, i * 6) for i in range(40)]  # 216 + 40 = 256 entries


def cube_pattern(w, h):
    def f(x, y):
        r = x * 6 // w
        g = y * 6 // h
        b = (x + y) % 6
        return r * 36 + g * 6 + b
    return f


def rgb_gradient(w, h):
    cx, cy, r2 = w / 2, h / 2, (min(w, h) / 3) ** 2

    def f(x, y):
        inside = (x - cx) ** 2 + (y - cy) ** 2 <= r2
        return (x * 255 // (w - 1), y * 255 // (h - 1), 220 if inside else 30)
    return f


def rgb_triangle(w, h):
    def f(x, y):
        if y >= h - 1 - 2 * abs(x - w // 2) * h // w:
            return (250, 200, 0)  # yellow round a blue-to-teal triangle pointing down
        return (20, 40 + y * 8, 160 + y * 4)
    return f


def gray_palette(count):
    step = 255 // (count - 1)
    return [(i * step,) * 3 for i in range(count)]


BILEVEL_PALETTE = [(0, 0, 0), (255, 255, 255)]


class Sample:
    def __init__(self, name, bits, kind, width, height, top_down, dpi, palette, pixel, shows):
        self.name, self.bits, self.kind = name, bits, kind
        self.width, self.height, self.top_down = width, height, top_down
        self.dpi = dpi  # (x, y) dots per inch, from PPM
        self.palette, self.pixel = palette, pixel
        self.shows = shows  # what a correct host shows, in words

    def rgb(self, x, y):
        """The colour the picture shows at (x, y), y = 0 the top row."""
        value = self.pixel(x, y)
        return value if self.bits == 24 else self.palette[value]


SAMPLES = [
    Sample("1bit-disc-bottomup.bmp", 1, 0, 37, 29, False, (72, 72),
           BILEVEL_PALETTE, disc(37, 29),
           "a black disc on white (entry 0 black, entry 1 white)"),
    Sample("1bit-checker-topdown.bmp", 1, 0, 21, 13, True, (96, 96),
           BILEVEL_PALETTE, checker(3),
           "a checkerboard of 3-pixel squares, black at the top left"),
    Sample("4bit-gray-bands-bottomup.bmp", 4, 1, 35, 16, False, (300, 300),
           gray_palette(16), gray_bands(35),
           "16 vertical gray bands, black at the left to white at the right"),
    Sample("4bit-colour-flag-topdown.bmp", 4, 2, 19, 17, True, (0, 0),
           FLAG_COLOURS, flag(19, 17),
           "a white diamond over coloured stripes, red at the top"),
    Sample("8bit-gray-gradient-bottomup.bmp", 8, 3, 63, 33, False, (72, 96),
           [(255 - i,) * 3 for i in range(256)], reversed_gray_gradient(63, 33),
           "TRAP FILE: a gray gradient, black at the top left to white at the bottom right; its "
           "table runs white to black (entry v is gray 255 - v), so a host that takes value v as "
           "gray level v shows the negative, white at the top left"),
    Sample("8bit-gray-ramps-topdown.bmp", 8, 3, 17, 9, True, (96, 96),
           [(i,) * 3 for i in range(256)], identity_gray(17, 9),
           "two gray ramps: the top half dark to light, the bottom half light to dark"),
    Sample("8bit-colour-cube-bottomup.bmp", 8, 4, 41, 27, False, (96, 96),
           CUBE_PALETTE, cube_pattern(41, 27),
           "a grid of colours, red growing to the right and green downwards"),
    Sample("8bit-colour-cube-topdown.bmp", 8, 4, 13, 11, True, (300, 72),
           CUBE_PALETTE, cube_pattern(13, 11),
           "a smaller grid of the same colours, red to the right, green downwards"),
    Sample("24bit-gradient-bottomup.bmp", 24, 6, 45, 31, False, (72, 72),
           None, rgb_gradient(45, 31),
           "red growing to the right, green downwards, a bluish disc in the middle"),
    Sample("24bit-triangle-topdown.bmp", 24, 6, 33, 20, True, (300, 300),
           None, rgb_triangle(33, 20),
           "a blue-to-teal triangle pointing down, on yellow"),
    Sample("1bit-page-white-first-bottomup.bmp", 1, 0, 40, 20, False, (300, 300),
           [(255, 255, 255), (0, 0, 0)], page(40, 20),
           "TRAP FILE: a white page with a black frame and two dashed black lines; stored white "
           "first (entry 0 white, entry 1 black), so a host that takes bit 0 as black shows the "
           "negative, a black page with a white frame"),
]


# ---------------------------------------------------------------- encoding


def pack_row(bits, values):
    out = bytearray()
    if bits == 24:
        for r, g, b in values:
            out += bytes((b, g, r))
    elif bits == 8:
        out += bytes(values)
    else:
        per_byte = 8 // bits
        for i in range(0, len(values), per_byte):
            byte = 0
            for j in range(per_byte):
                v = values[i + j] if i + j < len(values) else 0
                byte |= v << (8 - bits * (j + 1))
            out.append(byte)
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def bmp_bytes(width, height, bits, palette, rows_top_first, top_down, dpi,
              compression=0, pixel_data=None, table_entries=None):
    """A BMP file with the 40-byte header. rows_top_first are packed rows."""
    entries = table_entries if table_entries is not None else (
        (1 << bits) if bits <= 8 else 0)
    table = bytearray()
    for i in range(entries):
        r, g, b = palette[i] if palette and i < len(palette) else (0, 0, 0)
        table += bytes((b, g, r, 0))
    if pixel_data is None:
        rows = rows_top_first if top_down else list(reversed(rows_top_first))
        pixel_data = b"".join(rows)
    off = 14 + 40 + len(table)
    size = off + len(pixel_data)
    file_header = struct.pack("<2sIHHI", b"BM", size, 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits,
                       compression, len(pixel_data), PPM[dpi[0]], PPM[dpi[1]], entries, 0)
    return file_header + info + bytes(table) + pixel_data


def sample_bytes(s):
    rows = [pack_row(s.bits, [s.pixel(x, y) for x in range(s.width)]) for y in range(s.height)]
    return bmp_bytes(s.width, s.height, s.bits, s.palette, rows, s.top_down, s.dpi)


def rle8_bytes():
    # A 16 x 8 picture in 8-bit run-length encoding: rows of two runs.
    data = bytearray()
    for y in range(8):
        data += bytes((8, y, 8, 7 - y, 0, 0))  # two runs, end of line
    data += bytes((0, 1))  # end of bitmap
    return bmp_bytes(16, 8, 8, gray_palette(256), None, False, (72, 72), compression=1,
                     pixel_data=bytes(data))


def bits16_bytes():
    w, h = 10, 6
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            row += struct.pack("<H", (x * 3 << 10) | (y * 5 << 5) | 16)
        while len(row) % 4:
            row.append(0)
        rows.append(bytes(row))
    return bmp_bytes(w, h, 16, None, rows, False, (72, 72), table_entries=0)


def png_bytes(width, height, rgb):
    """An 8-bit RGB PNG, unfiltered."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(rgb(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def refused_files():
    """(name, bytes, probe verdict, header verdict, load verdict, the sample
    it describes as or None, what a correct host shows)."""
    good24 = sample_bytes(SAMPLES[8])
    return [
        ("rle8.bmp", rle8_bytes(), "RESULT_BAD_FORMAT", "RESULT_BAD_FORMAT", "RESULT_BAD_FORMAT",
         None, "nothing: the pixels are run-length encoded (RLE8), which the module does not read"),
        ("16bit.bmp", bits16_bytes(), "RESULT_OK", "RESULT_BAD_FORMAT", "RESULT_BAD_FORMAT", None,
         "nothing: 16 bits per pixel, which the module does not read, though the probe takes "
         "the file"),
        ("truncated-header.bmp", good24[:30], "RESULT_FILE_ERROR", "RESULT_FILE_ERROR",
         "RESULT_FILE_ERROR", None, "nothing: the file ends inside its headers"),
        # The headers are whole, so the file is described, but its last rows are missing.
        ("truncated-pixels.bmp", good24[:len(good24) - 700], "RESULT_OK", "RESULT_OK",
         "RESULT_FILE_ERROR", SAMPLES[8],
         "nothing: the headers are whole and describe the file, but its last rows are missing, "
         "so the load fails"),
        ("not-a-bmp.png", png_bytes(24, 16, rgb_gradient(24, 16)), "RESULT_BAD_FORMAT",
         "RESULT_BAD_FORMAT", "RESULT_BAD_FORMAT", None, "nothing: a PNG picture, not a BMP file"),
    ]


REFUSED = [entry[0] for entry in refused_files()]

KIND_NAMES = {0: "bilevel", 1: "4-bit gray", 2: "4-bit palette", 3: "8-bit gray",
              4: "8-bit palette", 6: "24-bit"}

LIST_HEAD = [
    "Samples of ZR_BMP.fmt: one or more of every image kind the module reads, in",
    "both row orders, two trap files that a host which ignores the colour table",
    "shows as their negatives, and in refused/ files the module turns away.",
    "Each entry: the file; its kind (as ImageInfo.kind), size in pixels,",
    "resolution in dots per inch (x by y) and row order, where the module",
    "describes it; what the module's probe (ZRF_GetFileInfo), header reader",
    "(ZRF_GetImageInfo) and load (ZRF_ReadImage) return; and what a correct",
    "host shows.",
]


def wrapped(label, text):
    words, line, lines = text.split(), "  " + label, []
    for word in words:
        if len(line) + 1 + len(word) > 78:
            lines.append(line)
            line = "   "
        line += " " + word
    return lines + [line]


def list_lines():
    """samples/samples.txt, as lines."""
    lines = LIST_HEAD + [""]

    def entry(name, described, verdicts, shows):
        if lines[-1]:
            lines.append("")
        lines.append(name)
        if described is not None:
            dpi = [ppm_to_dpi(PPM[d]) for d in described.dpi]
            lines.append("  kind %d (%s), %d x %d pixels, %d x %d dpi, %s" % (
                described.kind, KIND_NAMES[described.kind], described.width, described.height,
                dpi[0], dpi[1], "top row first" if described.top_down else "bottom row first"))
        lines.append("  module: probe %s, header %s, load %s" % verdicts)
        lines.extend(wrapped("shows:", shows))

    for s in SAMPLES:
        entry(s.name, s, ("RESULT_OK",) * 3, s.shows)
    for name, _, probe, header, load, described, shows in refused_files():
        entry("refused/" + name, described, (probe, header, load), shows)
    return lines


def read_list(path):
    """The entries of a samples.txt, in order: dicts of file (its path in
    samples/), probe, header, load, shows, and, for a file the module
    describes, kind, width, height, xdpi, ydpi (integers) and top_down."""
    entries = []
    with open(path, encoding="ascii", newline=None) as f:
        lines = f.read().splitlines()
    for line in lines:
        if re.fullmatch(r"\S+\.(bmp|png)", line):
            entries.append({"file": line, "shows": ""})
        elif not entries or not line.startswith("  "):
            continue
        elif line.startswith("  kind "):
            m = re.fullmatch(r"  kind (\d+) \([^)]+\), (\d+) x (\d+) pixels, (\d+) x (\d+) dpi, "
                             r"(top|bottom) row first", line)
            if m is None:
                raise ValueError(f"{path}: {line!r}")
            entries[-1].update(zip(("kind", "width", "height", "xdpi", "ydpi"),
                                   (int(v) for v in m.groups()[:5])))
            entries[-1]["top_down"] = m.group(6) == "top"
        elif line.startswith("  module: "):
            m = re.fullmatch(r"  module: probe (\w+), header (\w+), load (\w+)", line)
            if m is None:
                raise ValueError(f"{path}: {line!r}")
            entries[-1].update(zip(("probe", "header", "load"), m.groups()))
        else:
            shows = line.strip()
            entries[-1]["shows"] = (entries[-1]["shows"] + " " + shows).strip()
    for e in entries:
        e["shows"] = e["shows"][len("shows: "):] if e["shows"].startswith("shows: ") else e["shows"]
    return entries


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "..", "samples")
    os.makedirs(os.path.join(root, "refused"), exist_ok=True)
    for s in SAMPLES:
        with open(os.path.join(root, s.name), "wb") as f:
            f.write(sample_bytes(s))
    for name, data, *_ in refused_files():
        with open(os.path.join(root, "refused", name), "wb") as f:
            f.write(data)
    with open(os.path.join(root, "samples.txt"), "w", newline="\n") as f:
        f.write("\n".join(list_lines()) + "\n")
    print("wrote %d samples and %d refused files into %s" % (len(SAMPLES), len(REFUSED), root))


if __name__ == "__main__":
    main(sys.argv)
