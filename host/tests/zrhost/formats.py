#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zrhost against independent decoders of the picture formats it reads and
writes: Pillow on the samples and their copies; netpbm on PBM, PGM and PPM
of every form and depth, damaged ones included; ImageMagick and Pillow on
PNG of every colour type, depth and interlace, and on what zrhost writes.
Run one case: formats.py CASE WORKDIR -- ZRHOST_COMMAND... (see
zrhost_support.py).
"""

import os
import struct
import sys
import zlib

from zrhost_support import (SKIP, as_rgb, base_picture, check, gradient_picture, have, main, make_samples,
                            netpbm_rgb, parse_info, pillow_and_imagemagick, read_pnm, readable, run_tool,
                            sample_rgb, windows, write_ppm, zrhost)


def case_pillow():
    try:
        from PIL import Image
    except ImportError:
        print("Pillow is not installed; skipping")
        return SKIP
    for s in readable():
        src = "samples/" + s.name
        theirs = Image.open(src).convert("RGB")
        code, _, err = zrhost("load", src, "--bottom-up", "-o", "out/mine.ppm")
        if not check(code == 0, "load %s: %s" % (s.name, err)):
            continue
        w, h, rgb = as_rgb(read_pnm("out/mine.ppm"))
        check((w, h) == theirs.size and rgb == theirs.tobytes(),
              "zrhost and Pillow decode %s alike" % s.name)
        code, _, err = zrhost("convert", src, "out/copy.bmp", "--bgr")
        copy = Image.open("out/copy.bmp")
        check(code == 0 and copy.convert("RGB").tobytes() == theirs.tobytes(),
              "Pillow decodes the saved copy of %s alike" % s.name)
        dpi = copy.info.get("dpi", (0, 0))
        check(round(dpi[0]) == make_samples.ppm_to_dpi(make_samples.PPM[s.dpi[0]]),
              "Pillow reads the copy's resolution of %s: %s" % (s.name, dpi))
    return 0


def roundtrip(src, tag):
    """convert SRC to a BMP file and load it back: (code, err, rgb bytes or None)."""
    bmp = "out/%s.bmp" % tag
    code, _, err = zrhost("convert", src, bmp)
    if code != 0:
        return code, err, None
    code, _, err = zrhost("load", bmp, "-o", "out/%s.back.ppm" % tag)
    if code != 0:
        return code, err, None
    return code, err, as_rgb(read_pnm("out/%s.back.ppm" % tag))[2]


def case_pnm():
    if not have("pamdepth", "ppmtoppm", "pnmtoplainpnm", "pnmdepth", "ppmtopgm", "pamditherbw",
                "pamtopnm", "convert"):
        return SKIP
    os.makedirs("pnm", exist_ok=True)
    w, h, rgb = gradient_picture()
    write_ppm("pnm/colour.ppm", w, h, rgb)
    run_tool("ppmtopgm pnm/colour.ppm > pnm/gray.pgm")
    run_tool("ppmtopgm pnm/colour.ppm | pamditherbw -threshold | pamtopnm > pnm/bw.pbm")
    fixtures = []  # (file, kind it is saved as)
    for base, kind in (("colour.ppm", None), ("gray.pgm", 3), ("bw.pbm", 0)):
        raw = "pnm/" + base
        plain = "pnm/plain-" + base
        run_tool("pnmtoplainpnm %s > %s" % (raw, plain))
        fixtures += [(raw, kind), (plain, kind)]
        if kind == 0:
            continue
        for maxval in (1, 15, 1000, 65535):
            scaled = "pnm/max%d-%s" % (maxval, base)
            run_tool("pnmdepth %d %s > %s" % (maxval, raw, scaled))
            fixtures.append((scaled, None))
        run_tool("pnmdepth 65535 %s | pnmtoplainpnm > pnm/plain16-%s" % (raw, base))
        fixtures.append(("pnm/plain16-" + base, None))
        # 16-bit samples as ImageMagick writes them.
        run_tool("convert %s -depth 16 pnm/im16-%s" % (raw, base))
        fixtures.append(("pnm/im16-" + base, kind))
    for i, (src, kind) in enumerate(fixtures):
        want = netpbm_rgb(src)
        code, err, got = roundtrip(src, "pnm%d" % i)
        if not check(code == 0, "convert %s exits %d: %s" % (src, code, err)):
            continue
        check(got == want, "%s converts to the picture netpbm reads from it" % src)
        if kind is not None:
            _, info, _ = zrhost("info", "out/pnm%d.bmp" % i)
            row = parse_info(info).get("out/pnm%d.bmp" % i)
            check(row is not None and row[3] == str(kind), "%s is saved as kind %s: %s" % (src, kind, row))

    # Damaged PNM files are refused with a reason (words of it; where the
    # Linux build's libnetpbm and the Windows build's own reader word it
    # differently, a pair: Linux, Windows), and write nothing.
    with open("pnm/colour.ppm", "rb") as f:
        whole = f.read()
    damaged = {
        "short.ppm": (whole[:-10], ["ends inside its pixels"]),
        "over.pgm": (b"P2\n2 1\n15\n3 16\n", ["16", "15"]),
        "over16.pgm": (b"P5\n2 1\n1000\n\x03\xe8\x03\xe9", ["1001", "1000"]),
        "maxval0.pgm": (b"P5\n2 1\n0\n\x00\x00", ["maxval"]),
        "maxval65536.pgm": (b"P5\n1 1\n65536\n\x00\x00", ["maxval"]),
        "pam.pnm": (b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x00",
                    ["neither a PNG nor a PNM"]),
        "empty.pbm": (b"P4\n0 0\n", ["empty picture"]),
        # A header that claims 30 GB in a file of a few bytes: refused before any memory is taken.
        "huge.ppm": (b"P6\n100000 100000\n255\n\x00\x00\x00", ["ends inside its pixels"]),
        "cut-header.ppm": (b"P6 3 2", ["header"]),
        "junk.pgm": (b"P2\n2 1\n255\n3 x\n", (["junk in file"], ["not a decimal number"])),
        "junk.pbm": (b"P1\n3 1\n1 0 2\n", (["junk in file"], ["not 0 or 1"])),
        # The error comes from the last row, after the first ones were read.
        "last-row.ppm": (b"P3\n1 3\n255\n1 2 3\n4 5 6\n7 8 256\n", ["256", "255"]),
    }
    for name, (data, reason) in sorted(damaged.items()):
        if isinstance(reason, tuple):
            reason = reason[1 if windows() else 0]
        with open("pnm/" + name, "wb") as f:
            f.write(data)
        code, _, err = zrhost("convert", "pnm/" + name, "out/damaged.bmp")
        check(code == 2 and ("zrhost: pnm/%s: " % name) in err and all(w in err for w in reason)
              and not os.path.exists("out/damaged.bmp"),
              "convert of %s is refused naming %r: %d %r" % (name, reason, code, err))

    # PNM output, raw and plain, as netpbm reads it back.
    forms = {".pbm": ("P4", "P1"), ".pgm": ("P5", "P2"), ".ppm": ("P6", "P3")}
    for s in readable():
        src = "samples/" + s.name
        want = sample_rgb(s)
        bw = s.kind == 0  # the samples' bilevel files are black and white
        gray = s.kind in (0, 1, 3)
        natural = ".pbm" if bw else ".pgm" if gray else ".ppm"
        for ext in (".pbm", ".pgm", ".ppm", ".pnm"):
            fits = ext in (".ppm", ".pnm") or (ext == ".pgm" and gray) or (ext == ".pbm" and bw)
            for plain in ([], ["--plain"]):
                out = "out/%s%s%s" % (s.name, "-plain" if plain else "", ext)
                code, _, err = zrhost("load", src, *plain, "-o", out)
                if not fits:
                    check(code == 2 and not os.path.exists(out),
                          "%s does not fit %s: %d %r" % (s.name, ext, code, err))
                    continue
                if not check(code == 0, "load %s -o %s %s: %d %r" % (s.name, ext, plain, code, err)):
                    continue
                with open(out, "rb") as f:
                    magic = f.read(2).decode()
                form = forms[natural if ext == ".pnm" else ext][1 if plain else 0]
                check(magic == form, "%s as %s %s is %s, expected %s" % (s.name, ext, plain, magic, form))
                check(netpbm_rgb(out) == want, "netpbm reads %s as the picture" % out)
    return 0


def case_png():
    Image = pillow_and_imagemagick()
    if Image is None:
        return SKIP
    os.makedirs("png", exist_ok=True)
    w, h, rgb = base_picture()
    write_ppm("png/base.ppm", w, h, rgb)
    gw, gh, grgb = gradient_picture()
    write_ppm("png/gradient.ppm", gw, gh, grgb)
    made = {
        # ImageMagick: palette, 16-bit colour, alpha, gray at every depth, interlaced.
        "im-palette8.png": "convert png/base.ppm PNG8:%s",
        "im-rgb48.png": "convert png/gradient.ppm -depth 16 PNG48:%s",
        "im-rgba.png": "convert png/gradient.ppm -alpha set -channel A -fx 'i/w' PNG32:%s",
        "im-gray16.png": "convert png/gradient.ppm -colorspace gray -depth 16 %s",
        "im-gray8.png": "convert png/gradient.ppm -colorspace gray -depth 8 %s",
        "im-gray4.png": "convert png/gradient.ppm -colorspace gray -depth 4 -define png:bit-depth=4 %s",
        "im-gray2.png": "convert png/gradient.ppm -colorspace gray -depth 2 -define png:bit-depth=2 %s",
        "im-gray1.png": "convert png/gradient.ppm -colorspace gray -threshold 50%% -define png:bit-depth=1 %s",
        "im-adam7.png": "convert png/gradient.ppm -interlace PNG PNG24:%s",
        "im-adam7-gray16.png": "convert png/gradient.ppm -colorspace gray -depth 16 -interlace PNG %s",
    }
    for name, command in made.items():
        run_tool(command % ("png/" + name))
    # Pillow: bilevel, palette with transparency, gray with alpha, 4-bit palette.
    base = Image.frombytes("RGB", (w, h), rgb)
    gradient = Image.frombytes("RGB", (gw, gh), grgb)
    gradient.convert("1").save("png/pil-1bit.png")
    base.convert("P", palette=Image.ADAPTIVE, colors=9).save("png/pil-trns.png", transparency=2)
    gradient.convert("LA").save("png/pil-la.png")
    base.quantize(9).save("png/pil-palette4.png", bits=4)
    for i, name in enumerate(sorted(os.listdir("png"))):
        if not name.endswith(".png"):
            continue
        src = "png/" + name
        # ImageMagick's decoding, its alpha set aside, as 8-bit RGB; for 16-bit
        # gray, which ImageMagick cuts to 8 bits by truncating, Pillow's
        # samples rounded to the nearest 8-bit level.
        picture = Image.open(src)
        if picture.mode in ("I", "I;16"):
            want = bytes((v * 255 + 32767) // 65535 for v in picture.getdata() for _ in range(3))
        else:
            want = run_tool(["convert", src, "-alpha", "off", "-depth", "8", "rgb:-"])
        code, err, got = roundtrip(src, "png%d" % i)
        if check(code == 0, "convert %s exits %d: %s" % (src, code, err)):
            check(got == want, "%s converts to the picture ImageMagick reads from it" % src)

    # PNG output as Pillow reads it.
    for s in readable():
        out = "out/%s.png" % s.name
        code, _, err = zrhost("load", "samples/" + s.name, "-o", out)
        if check(code == 0, "load %s to PNG: %d %r" % (s.name, code, err)):
            check(Image.open(out).convert("RGB").tobytes() == sample_rgb(s),
                  "Pillow reads the PNG of %s as the picture" % s.name)
    with open("png/cut.png", "wb") as f:
        with open("png/im-adam7.png", "rb") as g:
            f.write(g.read()[:200])
    # A header that claims 100000 x 100000 pixels: refused before any memory is taken.
    with open("png/im-gray8.png", "rb") as f:
        small = bytearray(f.read())
    small[16:24] = struct.pack(">II", 100000, 100000)
    small[29:33] = struct.pack(">I", zlib.crc32(bytes(small[12:29])))
    with open("png/huge.png", "wb") as f:
        f.write(small)
    code, _, err = zrhost("convert", "png/huge.png", "out/huge.bmp")
    # (Wine's decoder refuses it itself, out of memory, before zrhost sees the size.)
    check(code == 2 and not os.path.exists("out/huge.bmp") and
          ("larger than a BMP file can hold" in err or (windows() and "cannot read PNG" in err)),
          "a huge PNG is refused: %d %r" % (code, err))
    code, _, err = zrhost("convert", "png/cut.png", "out/cut.bmp")
    check(code == 2 and "cannot read PNG" in err and not os.path.exists("out/cut.bmp"),
          "a cut PNG is refused with libpng's reason: %d %r" % (code, err))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
