#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zrhost convert: every sample saved from every host layout as the same
file, which keeps its kind, size and resolution and reads back the same;
pictures (PNG, PPM, PGM) saved as the smallest kind that holds them; the
resolution through PNG's pHYs and --dpi; bilevel files of either colour
order. Run one case: convert.py CASE WORKDIR -- ZRHOST_COMMAND... (see
zrhost_support.py).
"""

import os
import shutil
import struct
import sys
import zlib

from zrhost_support import (LAYOUTS, SKIP, as_rgb, check, expected_stride_layouts, main, make_samples,
                            manifest, packed_row, parse_info, pillow_and_imagemagick, read_pnm, readable,
                            sample_rgb, write_pgm, write_ppm, zrhost)
import bilevel_files  # tests/support, which zrhost_support puts on the path


def bmp_height_field(path):
    with open(path, "rb") as f:
        header = f.read(54)
    return struct.unpack("<i", header[22:26])[0]


def case_convert():
    for s in readable():
        src = "samples/" + s.name
        copies = []
        for i, layout in enumerate(LAYOUTS + expected_stride_layouts(s)):
            copy = "out/%s.%d.bmp" % (s.name, i)
            code, _, err = zrhost("convert", src, copy, *layout)
            if check(code == 0, "convert %s %s exits %d: %s" % (s.name, layout, code, err)):
                copies.append((layout, copy))
        if not copies:
            continue
        with open(copies[0][1], "rb") as f:
            first = f.read()
        for layout, copy in copies[1:]:
            with open(copy, "rb") as f:
                check(f.read() == first, "convert %s writes the same file with %s" % (s.name, layout))
        copy = copies[0][1]
        check(bmp_height_field(copy) == s.height, "the copy of %s is bottom-up" % s.name)
        code, out, _ = zrhost("info", copy)
        row = parse_info(out).get(copy)
        check(code == 0 and row[3:] == [str(s.kind), str(s.width), str(s.height),
                                        str(make_samples.ppm_to_dpi(make_samples.PPM[s.dpi[0]])),
                                        str(make_samples.ppm_to_dpi(make_samples.PPM[s.dpi[1]]))],
              "the copy of %s keeps kind, size and resolution: %s" % (s.name, row))
        code1, _, _ = zrhost("load", src, "-o", "out/original.ppm")
        code2, _, _ = zrhost("load", copy, "-o", "out/copy.ppm")
        with open("out/original.ppm", "rb") as a, open("out/copy.ppm", "rb") as b:
            check(code1 == 0 and code2 == 0 and a.read() == b.read(),
                  "the copy of %s reads back identical" % s.name)

    # What the module cannot read or write.
    code, _, err = zrhost("convert", "samples/refused/rle8.bmp", "out/rle.bmp")
    check(code == 1 and "RESULT_BAD_FORMAT" in err and not os.path.exists("out/rle.bmp"),
          "convert of an RLE file: %d %r" % (code, err))
    target = "out/no-such-folder/copy.bmp"
    code, _, err = zrhost("convert", "samples/" + make_samples.SAMPLES[0].name, target)
    check(code == 2 and "no folder" in err, "save into a missing folder: %d %r" % (code, err))


def pictures():
    """(name, width, height, rgb(x, y), expected kind) of the pictures to convert."""
    def bw(x, y):
        return (255, 255, 255) if (x * x + y * y) % 7 < 3 else (0, 0, 0)

    def gray(x, y):
        return ((x * 9 + y * 5) % 256,) * 3

    def gray16(x, y):
        return ((x % 16) * 17,) * 3  # 16 gray levels: gray beats a palette

    def colours(n, w):
        # n distinct colours, each used at least once in a picture w pixels wide.
        table = [(i & 255, 100 + (i >> 8) * 50, 200 - (i % 7) * 10) for i in range(n)]
        return lambda x, y: table[(x + w * y) % n]

    def rgb(x, y):
        return (x * 8 % 256, y * 8 % 256, (x * y) % 256)
    return [
        ("bw", 29, 11, bw, 0),
        ("black", 5, 3, lambda x, y: (0, 0, 0), 0),
        ("gray", 37, 21, gray, 3),
        ("gray16", 35, 6, gray16, 3),
        ("colours16", 23, 9, colours(16, 23), 2),
        ("colours17", 23, 9, colours(17, 23), 4),
        ("colours256", 64, 8, colours(256, 64), 4),
        ("colours257", 65, 9, colours(257, 65), 6),
        ("rgb", 33, 31, rgb, 6),
    ]


def case_convert_pictures():
    os.makedirs("pictures", exist_ok=True)
    for name, w, h, fn, kind in pictures():
        want = bytes(c for y in range(h) for x in range(w) for c in fn(x, y))
        inputs = ["pictures/%s.png" % name, "pictures/%s.ppm" % name]
        with open(inputs[0], "wb") as f:
            f.write(make_samples.png_bytes(w, h, fn))
        write_ppm(inputs[1], w, h, want)
        if all(want[i] == want[i + 1] == want[i + 2] for i in range(0, len(want), 3)):
            inputs.append("pictures/%s.pgm" % name)
            write_pgm(inputs[2], w, h, want[::3])
        for src in inputs:
            for i, layout in enumerate([[], ["--bottom-up", "--bgr", "--dword-rows"],
                                        ["--stride", str(packed_row(kind, w))]]):
                out = "out/%s.%s.%d.bmp" % (name, src[-3:], i)
                code, _, err = zrhost("convert", src, out, "--dpi", "150", *layout)
                if not check(code == 0, "convert %s %s exits %d: %s" % (src, layout, code, err)):
                    continue
                code, info, _ = zrhost("info", out)
                row = parse_info(info).get(out)
                check(row is not None and row[3:] == [str(kind), str(w), str(h), "150", "150"],
                      "%s is saved as kind %d at 150 dpi: %s" % (src, kind, row))
                code, _, err = zrhost("load", out, "-o", "out/back.ppm")
                check(code == 0 and as_rgb(read_pnm("out/back.ppm")) == (w, h, want),
                      "%s %s reads back as the picture" % (src, layout))
    # The refused sample that is a PNG picture converts as a picture.
    code, _, err = zrhost("convert", "samples/refused/not-a-bmp.png", "out/was-png.bmp")
    check(code == 0, "a PNG picture converts: %r" % err)


def png_phys(path):
    """(x, y, unit) of a PNG file's pHYs chunk, or None when it has none."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"pHYs":
            return struct.unpack(">IIB", data[pos + 8:pos + 17])
        pos += 12 + length
    return None


def with_phys(png, x, y, unit):
    """The PNG bytes with a pHYs chunk behind IHDR."""
    body = b"pHYs" + struct.pack(">IIB", x, y, unit)
    end_of_ihdr = 8 + 12 + 13
    return png[:end_of_ihdr] + struct.pack(">I", 9) + body + struct.pack(">I", zlib.crc32(body)) + \
        png[end_of_ihdr:]


def dpi_to_ppm(dpi):
    return (dpi * 10000 + 127) // 254


def info_dpi(path):
    code, out, _ = zrhost("info", path)
    row = parse_info(out).get(path)
    return (row[6], row[7]) if code == 0 and row is not None else None


def case_resolution():
    # BMP -> PNG -> BMP keeps the resolution, equal or not in x and y; a
    # PNG's pHYs wins over --dpi.
    samples = {e["file"]: e for e in manifest() if e["load"] == "RESULT_OK"}
    for name in ("24bit-triangle-topdown.bmp", "8bit-colour-cube-topdown.bmp",
                 "8bit-gray-gradient-bottomup.bmp", "1bit-checker-topdown.bmp"):
        e = samples["samples/" + name]
        png = "out/%s.png" % name
        code, _, err = zrhost("load", e["file"], "-o", png)
        if not check(code == 0, "load %s: %d %r" % (name, code, err)):
            continue
        want = (dpi_to_ppm(int(e["xdpi"])), dpi_to_ppm(int(e["ydpi"])), 1)
        check(png_phys(png) == want, "%s: pHYs %s, not %s" % (png, png_phys(png), want))
        for extra in ([], ["--dpi", "150"]):
            back = "out/%s-back.bmp" % name
            code, _, err = zrhost("convert", png, back, *extra)
            check(code == 0 and info_dpi(back) == (e["xdpi"], e["ydpi"]),
                  "%s %s comes back at %s dpi, not %sx%s: %r" % (png, extra, info_dpi(back), e["xdpi"],
                                                              e["ydpi"], err))
    # A BMP file of 0 dpi (none recorded) gives a PNG without pHYs.
    code, _, err = zrhost("load", "samples/4bit-colour-flag-topdown.bmp", "-o", "out/none.png")
    check(code == 0 and png_phys("out/none.png") is None,
          "a 0 dpi file's PNG has no pHYs: %s %r" % (code == 0 and png_phys("out/none.png"), err))

    # PNGs made here: pHYs in metres, in no unit (an aspect ratio only), none;
    # and a PPM, which records no resolution.
    def fn(x, y):
        return (x * 20 % 256, y * 30 % 256, (x + y) * 7 % 256)
    w, h = 11, 7
    plain = make_samples.png_bytes(w, h, fn)
    want_rgb = bytes(c for y in range(h) for x in range(w) for c in fn(x, y))
    files = {
        "metres.png": with_phys(plain, 3937, 11811, 1),  # 100 x 300 dpi
        "aspect.png": with_phys(plain, 2, 3, 0),
        "none.png": plain,
    }
    for name, data in files.items():
        with open("out/" + name, "wb") as f:
            f.write(data)
    write_ppm("out/picture.ppm", w, h, want_rgb)
    cases = [
        # input, options, resolution of the BMP file
        ("metres.png", [], ("100", "300")),
        ("metres.png", ["--dpi", "150"], ("100", "300")),
        ("aspect.png", [], ("72", "72")),
        ("aspect.png", ["--dpi", "150"], ("150", "150")),
        ("none.png", [], ("72", "72")),
        ("none.png", ["--dpi", "150"], ("150", "150")),
        ("picture.ppm", [], ("72", "72")),
        ("picture.ppm", ["--dpi", "600"], ("600", "600")),
    ]
    for src, extra, want in cases:
        out = "out/from-%s.bmp" % src.replace(".", "-")
        code, _, err = zrhost("convert", "out/" + src, out, *extra)
        check(code == 0 and info_dpi(out) == want,
              "convert %s %s: exit %d, %s dpi, not %s: %r" % (src, extra, code, info_dpi(out), want, err))

    # The input is known by its content, whatever its name.
    shutil.copy("out/metres.png", "out/png-named.bmp")
    shutil.copy("out/picture.ppm", "out/ppm-named.bmp")
    shutil.copy("samples/24bit-gradient-bottomup.bmp", "out/bmp-named.png")
    for src, want in (("png-named.bmp", ("100", "300")), ("ppm-named.bmp", ("72", "72")),
                      ("bmp-named.png", ("72", "72"))):
        out = "out/copy-of-" + src.replace(".", "-") + ".bmp"
        code, _, err = zrhost("convert", "out/" + src, out)
        if not check(code == 0 and info_dpi(out) == want,
                     "convert %s: exit %d, %s dpi: %r" % (src, code, info_dpi(out), err)):
            continue
        code, _, err = zrhost("load", out, "-o", "out/back.ppm")
        expected = (w, h, want_rgb) if src != "bmp-named.png" else \
            (45, 31, sample_rgb(next(s for s in readable() if s.name == "24bit-gradient-bottomup.bmp")))
        check(code == 0 and as_rgb(read_pnm("out/back.ppm")) == expected,
              "the copy of %s shows its picture: %r" % (src, err))
    return 0


def case_bilevel():
    Image = pillow_and_imagemagick()
    if Image is None:
        return SKIP
    os.makedirs("bilevel", exist_ok=True)
    # ImageMagick's 1-bit files: a white page (stored white, then black), a
    # page with a drawing (black, then white), that drawing stored white
    # first, and a red and blue picture of two colours.
    bilevel_files.make("bilevel")
    for name in ("page", "drawing", "red-blue", "drawing-white-first"):
        src = "bilevel/%s.bmp" % name
        with open(src, "rb") as f:
            head = f.read(62)
        check(struct.unpack("<H", head[28:30])[0] == 1, "%s is a 1-bit file" % src)
        theirs = Image.open(src).convert("RGB")
        code, _, err = zrhost("load", src, "-o", "out/%s.ppm" % name)
        if check(code == 0, "load %s: %d %r" % (src, code, err)):
            check(as_rgb(read_pnm("out/%s.ppm" % name))[2] == theirs.tobytes(),
                  "%s shows its stored colours, as Pillow does" % src)
        code, _, err = zrhost("load", src, "-o", "out/%s.png" % name)
        check(code == 0 and Image.open("out/%s.png" % name).convert("RGB").tobytes() == theirs.tobytes(),
              "the PNG of %s shows its stored colours" % src)
        if name == "red-blue":
            continue
        # The module saves 0 black, 1 white: the copy must still look like the original.
        copy = "out/%s-copy.bmp" % name
        code, _, err = zrhost("convert", src, copy)
        if check(code == 0, "convert %s: %d %r" % (src, code, err)):
            check(Image.open(copy).convert("RGB").tobytes() == theirs.tobytes(),
                  "the copy of %s looks like the original to Pillow" % src)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
