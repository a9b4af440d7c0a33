#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks zrhost on the bundled samples and on pictures made here.

    check_zrhost.py CASE WORKDIR -- ZRHOST_COMMAND...

ZRHOST_COMMAND is the program with whatever runs it (for the Windows build,
Wine). Each case works in WORKDIR/CASE with a fresh copy of the samples and
hands zrhost only paths relative to that folder. The expectations come from
the picture functions the samples were made from (scripts/make_samples.py),
from the pictures this script makes, and, where Pillow is installed, from
Pillow's own decoding. Exit 0 passes, 77 skips, anything else fails.
"""

import os
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import bilevel_files  # noqa: E402
import make_samples  # noqa: E402

SKIP = 77
ZRHOST = []
FAILURES = []

# Host layouts: flags and, where given, a stride (a function of kind, width).
LAYOUTS = [
    [],
    ["--bottom-up"],
    ["--bgr"],
    ["--dword-rows"],
    ["--bottom-up", "--bgr", "--dword-rows"],
    ["--bottom-up", "--dword-rows"],
]
BITS = {0: 1, 1: 4, 2: 4, 3: 8, 4: 8, 6: 24}


def packed_row(kind, width):
    return (width * BITS[kind] + 7) // 8


def bmp_row(kind, width):
    return (packed_row(kind, width) + 3) // 4 * 4


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def zrhost(*args, command=None, env=None, timeout=300):
    result = subprocess.run((command or ZRHOST) + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timeout, env=env)
    out = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    err = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, out, err


def manifest():
    """samples.txt's entries, with the description's fields as zrhost info
    prints them ("-" where the module describes nothing)."""
    entries = []
    for e in make_samples.read_list(os.path.join("samples", "samples.txt")):
        entries.append(dict(file="samples/" + e["file"], probe=e["probe"], header=e["header"],
                            load=e["load"], **{k: str(e.get(k, "-"))
                                               for k in ("kind", "width", "height", "xdpi", "ydpi")}))
    return entries


def readable():
    return [s for s in make_samples.SAMPLES]


# ------------------------------------------------------------- picture files


def read_pnm(path):
    """(width, height, channels, bytes) of a binary P5/P6 file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    magic, w, h, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert maxval == 255 and magic in (b"P5", b"P6"), path
    channels = 1 if magic == b"P5" else 3
    return w, h, channels, data[pos:pos + w * h * channels]


def read_png(path):
    """(width, height, channels, bytes) of an 8-bit gray or RGB PNG, without Pillow."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and ctype in (0, 2) and interlace == 0, (path, depth, ctype)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 1 if ctype == 0 else 3
    raw = zlib.decompress(idat)
    stride = w * channels
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        out += line
        prev = line
    return w, h, channels, bytes(out)


def as_rgb(picture):
    w, h, channels, data = picture
    if channels == 3:
        return w, h, data
    return w, h, bytes(v for v in data for _ in range(3))


def sample_rgb(sample):
    return bytes(c for y in range(sample.height) for x in range(sample.width)
                 for c in sample.rgb(x, y))


def write_ppm(path, w, h, rgb_bytes):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb_bytes)


def write_pgm(path, w, h, gray_bytes):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h) + gray_bytes)


def temporaries(folder):
    """The temporary files zrhost leaves in a folder (it names them .NAME.XXXXXX)."""
    return sorted(n for n in os.listdir(folder)
                  if n.startswith(".") or (n.startswith("zrh") and n.endswith(".tmp")))


def bmp_height_field(path):
    with open(path, "rb") as f:
        header = f.read(54)
    return struct.unpack("<i", header[22:26])[0]


def parse_info(out):
    """Rows of zrhost info's table, by file, as lists of cells (KIND joined)."""
    rows = {}
    for line in out.splitlines()[1:]:
        cells = line.split()
        if len(cells) == 9:  # KIND is "N name"
            cells = cells[:3] + [cells[3]] + cells[5:]
        rows[cells[0]] = cells
    return rows


# -------------------------------------------------------------------- cases


def case_info():
    entries = manifest()
    for e in entries:
        code, out, err = zrhost("info", e["file"])
        row = parse_info(out).get(e["file"])
        if not check(row is not None, "info %s prints a row: %r" % (e["file"], out)):
            continue
        check(row[1] == e["probe"] and row[2] == e["header"],
              "info %s verdicts %s %s, expected %s %s" % (e["file"], row[1], row[2], e["probe"],
                                                          e["header"]))
        check(row[3:] == [e["kind"], e["width"], e["height"], e["xdpi"], e["ydpi"]],
              "info %s describes %s, expected %s" % (e["file"], row[3:],
                                                     [e[k] for k in ("kind", "width", "height",
                                                                     "xdpi", "ydpi")]))
        if e["header"] == "RESULT_OK" and e["load"] == "RESULT_OK":
            check(code == 0 and err == "", "info %s exits %d (%s)" % (e["file"], code, err))
        elif e["header"] == "RESULT_OK":
            # Accepted by the header reader, but its rows are not all there.
            check(code == 0 and "warning" in err and "shorter than its rows" in err,
                  "info %s warns that loading will fail: %d %r" % (e["file"], code, err))
        else:
            check(code == 1 and e["header"] in err and err.count("\n") == 1,
                  "info %s exits %d with a one-line message naming %s: %r"
                  % (e["file"], code, e["header"], err))
            check(err.strip().split("): ", 1)[-1] != err.strip(),
                  "info %s gives a reason after the result code: %r" % (e["file"], err))

    # All files at once: one table, one line for each refusal or warning.
    code, out, err = zrhost("info", *[e["file"] for e in entries])
    noted = [e for e in entries if e["header"] != "RESULT_OK" or e["load"] != "RESULT_OK"]
    check(len(parse_info(out)) == len(entries), "info of all files prints every row")
    check(code == 1 and err.count("\n") == len(noted) and all(e["file"] in err for e in noted),
          "info of all files names every refused file: %d %r" % (code, err))

    code, out, err = zrhost("info", "samples/no-such-file.bmp")
    row = parse_info(out).get("samples/no-such-file.bmp")
    check(code == 1 and row is not None and row[1:3] == ["RESULT_FILE_ERROR"] * 2,
          "info of a missing file gives RESULT_FILE_ERROR: %d %r" % (code, out))


def expected_stride_layouts(sample):
    """Layouts with explicit strides that the rule allows for this sample."""
    packed, bmp = packed_row(sample.kind, sample.width), bmp_row(sample.kind, sample.width)
    layouts = [["--stride", str(bmp)], ["--bottom-up", "--stride", str(packed)]]
    return layouts


def case_load():
    for s in readable():
        want = sample_rgb(s)
        for layout in LAYOUTS + expected_stride_layouts(s):
            tag = "".join(a.strip("-")[0] for a in layout if a.startswith("--")) or "plain"
            tag += "".join(a for a in layout if a.isdigit())
            out = "out/%s.%s.ppm" % (s.name, tag)
            code, stdout, err = zrhost("load", "samples/" + s.name, *layout, "-o", out)
            if not check(code == 0, "load %s %s exits %d: %s" % (s.name, layout, code, err)):
                continue
            w, h, rgb = as_rgb(read_pnm(out))
            check((w, h) == (s.width, s.height) and rgb == want,
                  "load %s %s shows the picture it was made from" % (s.name, layout))
        # The other picture files: PNG (gray or RGB as the kind is), PGM for gray kinds.
        png = "out/%s.png" % s.name
        code, _, err = zrhost("load", "samples/" + s.name, "--bottom-up", "-o", png)
        if check(code == 0, "load %s to PNG exits %d: %s" % (s.name, code, err)):
            w, h, channels, data = read_png(png)
            check(channels == (1 if s.kind in (0, 1, 3) else 3),
                  "PNG of %s has %d channels" % (s.name, channels))
            check(as_rgb((w, h, channels, data)) == (s.width, s.height, want),
                  "PNG of %s shows the picture" % s.name)
        pgm = "out/%s.pgm" % s.name
        code, _, err = zrhost("load", "samples/" + s.name, "-o", pgm)
        if s.kind in (0, 1, 3):
            check(code == 0 and as_rgb(read_pnm(pgm)) == (s.width, s.height, want),
                  "PGM of %s shows the picture (%d %s)" % (s.name, code, err))
        else:
            check(code == 2 and not os.path.exists(pgm),
                  "a colour picture is not written as PGM: %s %d" % (s.name, code))


def case_load_refused():
    for e in manifest():
        if e["load"] == "RESULT_OK":
            continue
        out = "out/%s.png" % os.path.basename(e["file"])
        code, _, err = zrhost("load", e["file"], "-o", out)
        check(code == 1 and e["load"] in err and err.count("\n") == 1,
              "load %s exits 1 naming %s: %d %r" % (e["file"], e["load"], code, err))
        check(not os.path.exists(out), "a refused load writes no picture: " + e["file"])


def case_usage():
    s = make_samples.SAMPLES[8]  # 24-bit, 45 pixels: packed 135, BMP row 136
    name = "samples/" + s.name
    cases = [
        (["load", name, "--stride", "134", "-o", "out/a.ppm"], 2, "allowed: 135 to 136"),
        (["load", name, "--stride", "140", "-o", "out/a.ppm"], 2, "allowed: 135 to 136"),
        (["load", name, "--dword-rows", "--stride", "135", "-o", "out/a.ppm"], 2, "allowed: 136"),
        (["load", name, "-o", "out/a.bmp"], 2, "png"),
        (["load", name], 2, "-o"),
        (["load", name, "--wobble", "-o", "out/a.ppm"], 2, "unknown option --wobble"),
        (["frobnicate", name], 2, "unknown verb"),
        (["--module", "no-such-module.fmt", "info", name], 2, "cannot load module"),
        (["convert", name], 2, "IN and OUT"),
        (["convert", "samples/refused/truncated-header.png", "out/x.bmp"], 2, "cannot read"),
    ]
    for args, want_code, want_text in cases:
        code, _, err = zrhost(*args)
        check(code == want_code and want_text in err,
              "%s exits %d with %r: %d %r" % (args, want_code, want_text, code, err))
    check(not os.path.exists("out/a.ppm") and not os.path.exists("out/a.bmp"),
          "refused commands write no file")
    code, out, _ = zrhost("help")
    check(code == 0 and "convert" in out, "help exits 0 with the usage")


def case_cancel():
    s = make_samples.SAMPLES[8]
    name = "samples/" + s.name
    for row in (1, s.height):
        out = "out/cancel-%d.ppm" % row
        code, _, err = zrhost("load", name, "--cancel-at-row", str(row), "-o", out)
        check(code == 1 and "cancelled" in err and "RESULT_FILE_ERROR" in err,
              "load cancelled at row %d: %d %r" % (row, code, err))
        check(not os.path.exists(out), "a cancelled load writes no picture")

        bmp = "out/cancel-%d.bmp" % row
        with open(bmp, "wb") as f:
            f.write(b"an older file of that name")
        code, _, err = zrhost("convert", name, bmp, "--cancel-at-row", str(row))
        check(code == 1 and "cancelled" in err and "RESULT_CANCELLED" in err,
              "convert cancelled at row %d: %d %r" % (row, code, err))
        with open(bmp, "rb") as f:
            check(f.read() == b"an older file of that name",
                  "a cancelled save keeps the file it would have replaced (row %d)" % row)
        check(temporaries("out") == [], "a cancelled save leaves no temporary file: %s"
              % temporaries("out"))
        fresh = "out/fresh-%d.bmp" % row
        code, _, _ = zrhost("convert", name, fresh, "--cancel-at-row", str(row))
        check(code == 1 and not os.path.exists(fresh), "a cancelled save leaves no file (row %d)" % row)
    # A row past the last is never reached: the save completes.
    code, _, err = zrhost("convert", name, "out/done.bmp", "--cancel-at-row", str(s.height + 1))
    check(code == 0 and os.path.exists("out/done.bmp"), "no cancel past the last row: %r" % err)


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


def case_loading():
    # The module by its full path only. zrhost alone in a folder, the module
    # in the current one: it must not be found.
    program = ZRHOST[-1]
    shutil.copy(os.path.join(os.path.dirname(program), "ZR_BMP.fmt"), "ZR_BMP.fmt")
    os.makedirs("alone")
    alone = ZRHOST[:-1] + [shutil.copy(program, os.path.join("alone", os.path.basename(program)))]
    sample = "samples/24bit-gradient-bottomup.bmp"
    code, out, err = zrhost("info", sample, command=alone)
    check(code == 2 and "cannot load module" in err,
          "zrhost without a module beside it loaded one: %d %r %r" % (code, out, err))
    # --module names a path from the current folder.
    code, out, err = zrhost("--module", "ZR_BMP.fmt", "info", sample, command=alone)
    check(code == 0 and sample in out, "--module ZR_BMP.fmt from here: %d %r" % (code, err))
    if not windows():
        # A bare name must not reach dlopen's search of the library path.
        os.makedirs("empty")
        env = dict(os.environ, LD_LIBRARY_PATH=os.getcwd())
        os.chdir("empty")
        code, _, err = zrhost("--module", "ZR_BMP.fmt", "info", "../" + sample,
                              command=alone[:-1] + [os.path.abspath(os.path.join("..", alone[-1]))], env=env)
        check(code == 2 and "cannot load module ./ZR_BMP.fmt" in err,
              "--module ZR_BMP.fmt came from the library path: %d %r" % (code, err))
        os.chdir("..")
        # A zrhost that cannot find its own folder (no /proc) refuses, and
        # never falls back to the module in the current folder. Sanitizer
        # runtimes need /proc themselves, so their builds are left out, and
        # so is a program run under an emulator (qemu-user), which answers
        # /proc/self/exe itself without the guest's /proc.
        with open(program, "rb") as f:
            sanitized = any(name in f.read() for name in (b"__asan_init", b"__tsan_init"))
        emulated = len(ZRHOST) > 1
        hidden = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$@"', "sh"]
        if sanitized or emulated or os.geteuid() != 0 or shutil.which("unshare") is None or \
                subprocess.run(hidden + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
            print("no /proc of its own for zrhost here (a sanitizer build, an emulator, or no mount "
                  "namespace); that case is left out")
        else:
            code, out, err = zrhost("info", sample, command=hidden + ZRHOST[:-1] + [os.path.abspath(program)])
            check(code == 2 and "cannot find zrhost's own folder" in err and sample not in out,
                  "zrhost without /proc: %d %r %r" % (code, out, err))
    return 0


# ----------------------------------------------- fixtures from other tools


def windows():
    return any(a.lower().endswith(".exe") for a in ZRHOST)


def have(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("not installed: %s; skipping" % " ".join(missing))
    return not missing


def pillow_and_imagemagick():
    """Pillow's Image module when Pillow and ImageMagick are both there, else None."""
    try:
        from PIL import Image
    except ImportError:
        print("Pillow is not installed; skipping")
        return None
    return Image if have("convert") else None


def run_tool(command, stdin=None):
    """Output of an independent tool (a list, or a shell string); fails the case when it fails."""
    result = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            shell=isinstance(command, str), timeout=120)
    assert result.returncode == 0, (command, result.stderr)
    return result.stdout


def base_picture(w=23, h=7):
    """An RGB picture of 9 colours, two of them gray: fits palettes, not gray or bilevel."""
    table = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (255, 255, 0), (0, 0, 0), (255, 255, 255),
             (128, 128, 128), (200, 100, 50), (17, 34, 51)]
    return w, h, bytes(c for y in range(h) for x in range(w) for c in table[(x + 2 * y) % 9])


def gradient_picture(w=37, h=21):
    return w, h, bytes(c for y in range(h) for x in range(w)
                       for c in ((x * 7) % 256, (y * 12) % 256, (x * y) % 256))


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


def netpbm_rgb(path):
    """netpbm's own reading of any PBM, PGM or PPM file as 8-bit RGB."""
    w, h, channels, data = read_pnm_bytes(run_tool("pamdepth 255 '%s' | ppmtoppm" % path))
    return data


def read_pnm_bytes(data):
    path = "out/.oracle.ppm"
    with open(path, "wb") as f:
        f.write(data)
    picture = read_pnm(path)
    os.remove(path)
    return picture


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


def limited(limit, ignore_sigxfsz):
    """A preexec_fn that caps the size of any file written, as a full disk does.
    SIGXFSZ stays as a shell's `ulimit -f` leaves it, or is ignored already."""
    # (imported here: the function may run as a user who cannot read Python's library)
    import resource
    import signal

    def apply():
        if ignore_sigxfsz:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def zrhost_limited(limit, ignore_sigxfsz, *args, **run_options):
    result = subprocess.run(ZRHOST + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=limited(limit, ignore_sigxfsz), timeout=300, **run_options)
    return result.returncode, result.stderr.decode("utf-8", "replace")


def make_big_bmp(path, w, h):
    """A 24-bit BMP file of w x h made by zrhost from a PPM picture."""
    import random
    noise = random.Random(w * h).randbytes(w * h * 3)  # PNG cannot squeeze noise
    with open("out/.big.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + noise)
    code, _, err = zrhost("convert", "out/.big.ppm", path)
    os.remove("out/.big.ppm")
    assert code == 0, err


def case_outputs():
    if windows():
        print("links, devices and file-size limits are checked on Linux; skipping")
        return SKIP
    import stat
    gray = next(s for s in readable() if s.kind == 3)
    src = "samples/" + gray.name
    old = b"the file that was there before"

    # A link to /dev/full: the failed write is reported, the link and the device stay.
    for out, verb in (("full.png", "load"), ("full.ppm", "load"), ("full.pgm", "load"),
                      ("full.bmp", "convert")):
        link = "out/" + out
        os.symlink("/dev/full", link)
        args = ("load", src, "-o", link) if verb == "load" else ("convert", src, link)
        code, _, err = zrhost(*args)
        check(code == 2 and "No space left on device" in err,
              "%s to a link to /dev/full fails: %d %r" % (out, code, err))
        check(os.path.islink(link) and os.readlink(link) == "/dev/full"
              and stat.S_ISCHR(os.stat("/dev/full").st_mode),
              "the link %s and /dev/full are left as they were" % out)
        os.remove(link)

    # A device named as it is has no extension: the extension rule refuses
    # it, naming the form that works, a link with the extension, which then
    # writes the device. A FIFO gets a link to itself in the advice.
    os.mkfifo("out/pipe")
    for args, device, words, link in (
            (["load", src, "-o", "/dev/stdout"], "/dev/stdout", "ln -s /dev/stdout stdout.png", "stdout.png"),
            (["convert", src, "/dev/null"], "/dev/null", "ln -s /dev/null null.bmp", "null.bmp"),
            (["convert", src, "/dev/stdout"], "/dev/stdout", "ln -s /dev/stdout stdout.bmp", "stdout.bmp"),
            (["load", src, "-o", "out/pipe"], None, "ln -s out/pipe pipe.png", None)):
        code, out, err = zrhost(*args)
        check(code == 2 and words in err and out == "",
              "%s is refused naming the link with the extension: %d %r" % (args[-1], code, err))
        if link is None:
            continue
        os.symlink(device, "out/" + link)
        result = subprocess.run(ZRHOST + args[:-1] + ["out/" + link], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=300)
        if device == "/dev/stdout":  # a pipe here: the file, and the report on stderr
            magic = {".png": b"\x89PNG", ".bmp": b"BM"}[link[-4:]]
            written = result.stdout.startswith(magic) and ("out/" + link).encode() in result.stderr
        else:
            written = stat.S_ISCHR(os.stat(device).st_mode)
        check(result.returncode == 0 and written and os.readlink("out/" + link) == device,
              "the link %s writes %s: %d %r %r" % (link, device, result.returncode, result.stdout[:8], result.stderr))
        os.remove("out/" + link)
    check(stat.S_ISFIFO(os.stat("out/pipe").st_mode), "the refused FIFO is left as it was")
    os.remove("out/pipe")

    # Writes that fail part of the way (a cap on file sizes, like a full disk):
    # no partial file, and the file that was there stays. zrhost ignores
    # SIGXFSZ itself, so that the write fails and is reported, and also
    # when it starts with the signal ignored.
    make_big_bmp("out/big.bmp", 300, 200)
    for out, verb, ignored in [(o, v, i) for o, v in (("capped.png", "load"), ("capped.ppm", "load"),
                                                      ("capped.bmp", "convert"))
                               for i in (False, True)]:
        for existing in (False, True):
            target = "out/" + out
            if existing:
                with open(target, "wb") as f:
                    f.write(old)
            args = ("load", "out/big.bmp", "-o", target) if verb == "load" else \
                ("convert", "out/big.bmp", target)
            code, err = zrhost_limited(60000, ignored, *args)
            check(code in (1, 2) and err.strip() != "",
                  "%s over the size cap fails (SIGXFSZ %s): %d %r"
                  % (out, "ignored" if ignored else "as it was", code, err))
            if existing:
                with open(target, "rb") as f:
                    check(f.read() == old, "a failed write keeps the older %s" % out)
                os.remove(target)
            else:
                check(not os.path.exists(target), "a failed write leaves no %s" % out)
            check(temporaries("out") == [], "a failed write leaves no temporary file: %s"
                  % temporaries("out"))

    # A link to a regular file stays a link, and the file keeps its permissions;
    # a new file gets the usual ones.
    mask = os.umask(0)
    os.umask(mask)
    for out, verb in (("real.ppm", "load"), ("real.bmp", "convert")):
        real = "out/" + out
        link = "out/link-" + out
        with open(real, "wb") as f:
            f.write(old)
        os.chmod(real, 0o640)
        os.symlink(out, link)
        args = ("load", src, "-o", link) if verb == "load" else ("convert", src, link)
        code, _, err = zrhost(*args)
        check(code == 0, "write through the link %s: %d %r" % (link, code, err))
        check(os.path.islink(link) and os.readlink(link) == out, "%s is still a link" % link)
        with open(real, "rb") as f:
            check(f.read() != old, "the file behind %s is replaced" % link)
        check(stat.S_IMODE(os.stat(real).st_mode) == 0o640, "%s keeps its permissions" % out)
        if os.geteuid() == 0:
            os.chown(real, 1234, 5678)
            code, _, _ = zrhost(*args)
            info = os.stat(real)
            check(code == 0 and (info.st_uid, info.st_gid) == (1234, 5678),
                  "as root, the replaced %s keeps its owner: %d %s" % (out, info.st_uid, info.st_gid))
        fresh = "out/fresh-" + out
        args = ("load", src, "-o", fresh) if verb == "load" else ("convert", src, fresh)
        code, _, _ = zrhost(*args)
        check(code == 0 and stat.S_IMODE(os.stat(fresh).st_mode) == 0o666 & ~mask,
              "a new %s gets the permissions the umask gives" % out)
    check(temporaries("out") == [], "no temporary file is left: %s" % temporaries("out"))
    code, _, err = zrhost("load", src, "-o", "out")
    check(code == 2 and "out" in err, "a folder is no output: %d %r" % (code, err))
    return 0


def case_signals():
    if windows():
        print("signals are checked on Linux; skipping")
        return SKIP
    import signal
    import time
    make_big_bmp("out/big.bmp", 2500, 1600)
    old = b"the file that was there before"
    interrupted = 0
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        for out, verb in (("sig.png", "load"), ("sig.ppm", "load"), ("sig.bmp", "convert")):
            target = "out/" + out
            with open(target, "wb") as f:
                f.write(old)
            args = ("load", "out/big.bmp", "-o", target) if verb == "load" else \
                ("convert", "out/big.bmp", target)
            p = subprocess.Popen(ZRHOST + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 preexec_fn=no_core_file)
            deadline = time.time() + 30
            # Signal as soon as the temporary file exists: in the middle of the write.
            while time.time() < deadline and p.poll() is None and not temporaries("out"):
                time.sleep(0.0005)
            if p.poll() is None:
                p.send_signal(sig)
            p.wait(timeout=60)
            err = p.stderr.read().decode("utf-8", "replace")
            p.stderr.close()
            with open(target, "rb") as f:
                data = f.read()
            if p.returncode == 0:
                check(data != old, "%s completed: the new file is in place" % out)
                continue
            interrupted += 1
            name = signal.Signals(sig).name
            want = 1 if sig == signal.SIGINT else -sig  # Ctrl-C cancels; the others end the program
            check(p.returncode == want, "%s during %s: exit %s, expected %s (%r)"
                  % (name, out, p.returncode, want, err))
            check(data == old, "%s during %s keeps the file that was there" % (name, out))
            check(temporaries("out") == [], "%s during %s leaves no temporary file: %s"
                  % (name, out, temporaries("out")))
    print("%d of 12 runs were stopped in the middle" % interrupted)
    check(interrupted > 0, "at least one run was caught in the middle of its write")

    # Signals ignored by whoever started zrhost stay ignored: nohup (SIGHUP),
    # a background job of a shell without job control (SIGINT, SIGQUIT).
    def ignoring(*signals):
        def apply():
            no_core_file()
            for s in signals:
                signal.signal(s, signal.SIG_IGN)
        return apply
    runs = [(["nohup"], None, (signal.SIGHUP,)),
            ([], ignoring(signal.SIGINT, signal.SIGQUIT), (signal.SIGINT, signal.SIGQUIT))]
    for prefix, preexec, signals in runs:
        if prefix and not have(*prefix):
            continue
        for out in ("kept.ppm", "kept.bmp"):
            target = "out/" + out
            args = ["load", "out/big.bmp", "--plain", "-o", target] if out.endswith(".ppm") else \
                ["convert", "out/big.bmp", target]
            p = subprocess.Popen(prefix + ZRHOST + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 preexec_fn=preexec)
            deadline = time.time() + 30
            # In the middle of the write: once its own temporary file exists.
            while time.time() < deadline and p.poll() is None and \
                    not any(n.startswith("." + out + ".") for n in temporaries("out")):
                time.sleep(0.0005)
            sent = p.poll() is None
            for sig in signals:
                if p.poll() is None:
                    p.send_signal(sig)
            p.wait(timeout=120)
            err = p.stderr.read().decode("utf-8", "replace")
            p.stderr.close()
            names = "+".join(signal.Signals(s).name for s in signals)
            check(p.returncode == 0 and os.path.exists(target) and os.path.getsize(target) > 1000000,
                  "%s%s, ignored from the start, does not stop the write of %s: %d %r (sent: %s)"
                  % (" ".join(prefix) + " " if prefix else "", names, out, p.returncode, err, sent))
            if os.path.exists(target):
                os.remove(target)
    check(temporaries("out") == [], "runs that ignore signals leave no temporary file: %s"
          % temporaries("out"))

    # A pipe whose reader quits: the write fails (SIGPIPE is ignored), is
    # reported, and the scratch file of a BMP for the pipe is removed.
    import select
    os.makedirs("scratch", exist_ok=True)
    environment = dict(os.environ, TMPDIR=os.path.abspath("scratch"))
    for out, verb in (("pipe.ppm", "load"), ("pipe.png", "load"), ("pipe.bmp", "convert")):
        fifo = "out/" + out
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        args = ["load", "out/big.bmp", "-o", fifo] if verb == "load" else ["convert", "out/big.bmp", fifo]
        p = subprocess.Popen(ZRHOST + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        ready, _, _ = select.select([reader], [], [], 60)
        got = os.read(reader, 100) if ready else b""
        os.close(reader)  # the reader quits after its first bytes
        p.wait(timeout=120)
        err = p.stderr.read().decode("utf-8", "replace")
        p.stderr.close()
        check(len(got) == 100, "the reader of %s got its first bytes" % out)
        check(p.returncode == 2 and "Broken pipe" in err,
              "a write to %s whose reader quit fails with the reason: %d %r" % (out, p.returncode, err))
        check(os.listdir("scratch") == [] and temporaries("out") == [],
              "a reader that quits leaves no scratch or temporary file (%s): %s %s"
              % (out, os.listdir("scratch"), temporaries("out")))
        os.remove(fifo)
    return 0


def no_core_file():
    """A preexec_fn: SIGQUIT's core dump, if any, is not written."""
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def both_verbs(src, target):
    """The command that writes `target`: load for a picture, convert for a BMP file."""
    return ["convert", src, target] if target.endswith(".bmp") else ["load", src, "-o", target]


def case_names():
    gray = next(s for s in readable() if s.kind == 3)
    src = "samples/" + gray.name
    old = b"the file that was there before"

    # "--" ends the options on every verb: names that start with a dash.
    shutil.copy(src, "out/-in.bmp")
    for args, made in ((["info", "--", "-in.bmp"], None),
                       (["convert", "--", "-in.bmp", "-out.bmp"], "out/-out.bmp"),
                       (["load", "-o", "-out.ppm", "--", "-in.bmp"], "out/-out.ppm"),
                       (["load", "--bottom-up", "--", "-in.bmp", "-o"], None)):
        code, out, err = zrhost_in("out", *args)
        if made is None and args[-1] == "-o":
            check(code == 2 and "one file" in err, "after --, -o is a name: %d %r" % (code, err))
        else:
            check(code == 0 and (made is None or os.path.getsize(made) > 0),
                  "%s reads the names after -- as names: %d %r" % (args, code, err))
    code, _, err = zrhost("--", "--help")
    check(code == 2 and "unknown verb --help" in err, "after --, --help is a verb's name: %d %r" % (code, err))

    # Names up to the file-name limit, new and existing (a relative path
    # that long passes Windows' limit on whole paths).
    if windows():
        print("names of 255 bytes are checked on Linux")
    else:
        stems = ["n" * 251, "\u00e9" * 125 + "n"]  # 255 bytes; the second cuts inside a character
        for stem in stems:
            for ext in (".bmp", ".ppm", ".png"):
                name = stem[:len(stem) - (len(stem.encode()) - 251)] + ext
                target = "out/" + name
                check(len(name.encode()) == 255, "the name is 255 bytes long")
                for existing in (False, True):
                    if existing:
                        with open(target, "wb") as f:
                            f.write(old)
                    code, _, err = zrhost(*both_verbs(src, target))
                    with open(target, "rb") as f:
                        data = f.read()
                    check(code == 0 and data != old and len(data) > 100,
                          "a %s name of 255 bytes is written (%s): %d %r"
                          % (ext, "existing" if existing else "new", code, err))
                os.remove(target)
        check(temporaries("out") == [], "long names leave no temporary file: %s" % temporaries("out"))

    # A link to a file stays a link, the file it leads to is replaced (on
    # Windows too, where the system gives the file's final name).
    for out in ("real.bmp", "real.ppm"):
        with open("out/" + out, "wb") as f:
            f.write(old)
        os.symlink(out, "out/link-" + out)
        code, _, err = zrhost(*both_verbs(src, "out/link-" + out))
        with open("out/" + out, "rb") as f:
            check(code == 0 and os.path.islink("out/link-" + out) and f.read() != old,
                  "a link %s stays a link and its file is replaced: %d %r" % (out, code, err))

    # The temporary file, seen while a big picture is written: .NAME.XXXXXX
    # beside the target, on Windows too.
    make_big_bmp("out/big.bmp", 1500, 1000)
    seen = set()
    p = subprocess.Popen(ZRHOST + ["load", "out/big.bmp", "--plain", "-o", "out/watched.ppm"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while p.poll() is None:
        seen.update(temporaries("out"))
    check(p.returncode == 0 and len(seen) == 1 and all(
        n.startswith(".watched.ppm.") and len(n) == len(".watched.ppm.XXXXXX") for n in seen),
        "the temporary name is .NAME.XXXXXX: %s" % sorted(seen))
    os.remove("out/big.bmp")

    if windows():
        # Device names, in any folder and with any extension, are written
        # directly: no file of that name is made.
        for out in ("NUL.bmp", "NUL.ppm", "nul.png"):
            code, _, err = zrhost(*both_verbs(src, "out/" + out))
            check(code == 0 and not os.path.exists("out/" + out),
                  "%s is the null device, written directly: %d %r" % (out, code, err))
        check(temporaries("out") == [], "device names leave no temporary file: %s" % temporaries("out"))
        return 0
    # Links into /proc and /dev behave as what they lead to: standard output
    # that is a pipe is written directly (and the report goes to stderr);
    # an open file that was deleted is written in place, making no new name.
    zrhost(*both_verbs(src, "out/fresh.ppm"))
    for out in ("stdout.ppm", "stdout.bmp"):
        link = "out/" + out
        os.symlink("/dev/stdout", link)
        result = subprocess.run(ZRHOST + both_verbs(src, link), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=300)
        err = result.stderr.decode("utf-8", "replace")
        magic = b"BM" if out.endswith(".bmp") else b"P6"
        check(result.returncode == 0 and result.stdout.startswith(magic) and (" " + link) in err,
              "%s through a link to /dev/stdout, a pipe: %d %r %r"
              % (out, result.returncode, result.stdout[:20], err))
        if out.endswith(".ppm"):
            w, h, channels, data = read_pnm_bytes(result.stdout)
            check((w, h) == (gray.width, gray.height) and len(data) == w * h * 3
                  and len(result.stdout) == os.path.getsize("out/fresh.ppm"),
                  "the pipe gets the whole picture and nothing else")
        check(os.path.islink(link), "the link to /dev/stdout stays")
    for out in ("deleted.ppm", "deleted.bmp"):
        keeper = "out/keeper-" + out
        fd = os.open(keeper, os.O_RDWR | os.O_CREAT, 0o644)
        os.write(fd, old)
        os.remove(keeper)
        link = "out/fd-" + out
        os.symlink("/proc/self/fd/%d" % fd, link)
        code = subprocess.run(ZRHOST + both_verbs(src, link), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              pass_fds=(fd,), timeout=300).returncode
        data = os.pread(fd, 1 << 20, 0)
        os.close(fd)
        check(code == 0 and data[:2] == (b"BM" if out.endswith(".bmp") else b"P6") and old not in data,
              "%s through /proc/self/fd of a deleted file is written into that file: %d %r"
              % (out, code, data[:20]))
        strays = [n for n in os.listdir("out") if "deleted" in n and not n.startswith("fd-")]
        check(strays == [], "no file named after the deleted one is made: %s" % strays)
    # Standard output redirected to the target itself: written in place, the
    # report on stderr, the shell's file whole.
    for out in ("redirected.ppm", "redirected.bmp"):
        target = "out/" + out
        with open(target, "wb") as f:
            f.write(old * 1000)
        with open(target, "r+b") as f:
            result = subprocess.run(ZRHOST + both_verbs(src, target), stdout=f, stderr=subprocess.PIPE,
                                    timeout=300)
        zrhost(*both_verbs(src, "out/fresh-" + out))
        with open(target, "rb") as f, open("out/fresh-" + out, "rb") as g:
            check(result.returncode == 0 and f.read() == g.read() and b" -> " in result.stderr,
                  "%s that is also standard output holds the result only: %d %r"
                  % (out, result.returncode, result.stderr))
    # A link to a name not there yet: the file is made where it points.
    os.makedirs("out/sub", exist_ok=True)
    os.symlink("sub/made.ppm", "out/ahead.ppm")
    code, _, err = zrhost(*both_verbs(src, "out/ahead.ppm"))
    check(code == 0 and os.path.islink("out/ahead.ppm") and os.path.getsize("out/sub/made.ppm") > 0,
          "a link to a file not there yet makes it where it points: %d %r" % (code, err))
    check(temporaries("out") == [], "links leave no temporary file: %s" % temporaries("out"))
    return 0


# Names of any script, and folders of such names: accented letters, CJK,
# emoji (beyond 16 bits: a surrogate pair on Windows), Hangul, a decomposed
# accent, spaces. The Windows zrhost takes them in UTF-8, the code page its
# manifest gives it; on Linux they are bytes.
UNICODE_STEMS = ["caf\u00e9", "\u65e5\u672c", "\U0001f3a8", "na\u00efve \uc0ac\uc9c4 \U0001f600",
                 "e\u0301te\u0301"]
UNICODE_FOLDER = "out/dossier \u00e9t\u00e9/\u5199\u771f \U0001f3a8"


def info_row(out, name):
    """The cells of zrhost info's row for NAME (which may hold spaces), KIND joined."""
    for line in out.splitlines()[1:]:
        if line.startswith(name + " "):
            cells = line[len(name):].split()
            return cells[:2] + [cells[2]] + cells[4:] if len(cells) == 8 else cells
    return None


def case_unicode():
    sample = next(s for s in readable() if s.kind == 6)
    palette = next(s for s in readable() if s.kind == 4)
    dpi = [str(make_samples.ppm_to_dpi(make_samples.PPM[d])) for d in sample.dpi]
    os.makedirs(UNICODE_FOLDER)
    # Twins under plain names: what each verb writes for the sample.
    check(zrhost("convert", "samples/" + sample.name, "out/plain.bmp")[0] == 0, "convert to a plain name")
    with open("out/plain.bmp", "rb") as f:
        plain_bmp = f.read()
    made = {"out": set(os.listdir("out")), UNICODE_FOLDER: set()}
    for folder in ("out", UNICODE_FOLDER):
        for stem in UNICODE_STEMS:
            src = "%s/%s.bmp" % (folder, stem)
            shutil.copy("samples/" + sample.name, src)
            code, out, err = zrhost("info", src)
            row = info_row(out, src)
            check(code == 0 and row == ["RESULT_OK", "RESULT_OK", "6", str(sample.width), str(sample.height)] + dpi,
                  "info %s: %d %r %r" % (src, code, out, err))
            # Outputs of such names, their content the sample's pixels.
            for ext in (".ppm", ".png"):
                target = "%s/%s \u2192 %s%s" % (folder, stem, stem, ext)
                code, out, err = zrhost("load", src, "-o", target)
                if check(code == 0 and out.startswith(src + ": ") and out.endswith(" -> %s\n" % target),
                         "load %s -o %s: %d %r %r" % (src, target, code, out, err)):
                    picture = read_pnm(target) if ext == ".ppm" else read_png(target)
                    check(as_rgb(picture) == (sample.width, sample.height, sample_rgb(sample)),
                          "%s holds the sample's pixels" % target)
                made[folder].add(os.path.basename(target))
            copy = "%s/%s copie.bmp" % (folder, stem)
            code, out, err = zrhost("convert", src, copy)
            if check(code == 0 and ("%s -> %s" % (src, copy)) in out, "convert %s %s: %d %r %r"
                     % (src, copy, code, out, err)):
                with open(copy, "rb") as f:
                    check(f.read() == plain_bmp, "%s is the file convert writes under a plain name" % copy)
            # A picture of such a name becomes a BMP file of such a name.
            ppm = "%s/%s palette.ppm" % (folder, stem)
            write_ppm(ppm, palette.width, palette.height, sample_rgb(palette))
            bmp = "%s/%s palette.bmp" % (folder, stem)
            code, _, err = zrhost("convert", ppm, bmp)
            code2, _, _ = zrhost("load", bmp, "-o", "out/check.ppm")
            check(code == 0 and code2 == 0 and read_pnm("out/check.ppm")[3] == sample_rgb(palette)
                  and (info_row(zrhost("info", bmp)[1], bmp) or [None] * 3)[2] == "4",
                  "convert %s %s: 8-bit palette, the picture's pixels: %d %r" % (ppm, bmp, code, err))
            os.remove("out/check.ppm")
            made[folder] |= {os.path.basename(p) for p in (src, copy, ppm, bmp)}
    for folder, names in made.items():
        found = set(os.listdir(folder))
        check(found == names, "%s holds exactly the names given: extra %s, missing %s"
              % (folder, sorted(found - names), sorted(names - found)))
        check(temporaries(folder) == [], "no temporary file is left in %s: %s" % (folder, temporaries(folder)))

    # zrhost itself in a folder of such a name finds the module beside itself.
    program = ZRHOST[-1]
    home = "out/\u7a0b\u5e8f \U0001f3a8 \u00e9t\u00e9"
    os.makedirs(home)
    copied = [os.path.abspath(shutil.copy(program, home))]
    shutil.copy(os.path.join(os.path.dirname(program), "ZR_BMP.fmt"), home)
    code, out, err = zrhost("info", UNICODE_FOLDER + "/\U0001f3a8.bmp", command=ZRHOST[:-1] + copied)
    check(code == 0 and (info_row(out, UNICODE_FOLDER + "/\U0001f3a8.bmp") or [])[:2] == ["RESULT_OK"] * 2,
          "zrhost in %s loads the module beside itself: %d %r %r" % (home, code, out, err))
    return 0


def zrhost_in(folder, *args):
    """zrhost run in another folder (names relative to it)."""
    result = subprocess.run(ZRHOST + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder,
                            timeout=300)
    return (result.returncode, result.stdout.decode("utf-8", "replace"),
            result.stderr.decode("utf-8", "replace"))


def case_policy():
    import stat
    gray = next(s for s in readable() if s.kind == 3)
    src = "samples/" + gray.name
    old = b"the file that was there before"

    def content(path):
        with open(path, "rb") as f:
            return f.read()

    # A read-only target (no write bit) is refused without --force, as root
    # too; --force replaces it and the new file stays read-only.
    for out in ("read-only.bmp", "read-only.ppm"):
        target = "out/" + out
        with open(target, "wb") as f:
            f.write(old)
        os.chmod(target, 0o444)
        code, _, err = zrhost(*both_verbs(src, target))
        check(code == 2 and "read-only" in err and "--force" in err and content(target) == old,
              "a read-only %s is refused and kept: %d %r" % (out, code, err))
        code, _, err = zrhost(*both_verbs(src, target), "--force")
        check(code == 0 and content(target) != old, "--force replaces a read-only %s: %d %r" % (out, code, err))
        check(not os.access(target, os.W_OK) or os.geteuid() == 0 or windows(),
              "the forced %s stays read-only" % out)
        if not windows():
            check(stat.S_IMODE(os.stat(target).st_mode) == 0o444, "the forced %s keeps mode 0444" % out)
        os.chmod(target, 0o644)
    code, _, err = zrhost("info", src, "--force")
    check(code == 2 and "only file names" in err, "info takes no --force: %d %r" % (code, err))

    # A hard link is split: the name written gets the new file, every other
    # name of the old file keeps the old content.
    for out in ("linked.bmp", "linked.ppm"):
        target, other = "out/" + out, "out/other-" + out
        with open(target, "wb") as f:
            f.write(old)
        os.link(target, other)
        code, _, err = zrhost(*both_verbs(src, target))
        check(code == 0 and content(target) != old and content(other) == old
              and os.stat(other).st_nlink == 1 and not os.path.samefile(target, other),
              "a hard link %s is split, the other name keeps the old content: %d %r" % (out, code, err))
    check(temporaries("out") == [], "no temporary file is left: %s" % temporaries("out"))

    if windows():
        print("folders and owners this user cannot write are checked on Linux")
        return 0
    check_long_paths(src, old)
    # As another user (nobody, when run as root): a folder this user cannot
    # write. A file there that the user may write is overwritten in place,
    # once the whole result is ready; a new file there is refused; a size
    # cap is found before the old content changes. A file of another user
    # in a folder this user can write is read-only for them: refused
    # without --force.
    root = os.geteuid() == 0
    other = dict(user=65534, group=65534, extra_groups=[]) if root else {}
    os.makedirs("locked", exist_ok=True)
    os.makedirs("scratch", exist_ok=True)
    os.chmod("scratch", 0o777)
    shutil.copy(src, "locked/in.bmp")
    environment = dict(os.environ, TMPDIR=os.path.abspath("scratch"))
    big = "x" * 200000  # longer than the result: the in-place write cuts what is left
    for out in ("shrinks.bmp", "shrinks.ppm", "grows.bmp", "grows.png"):
        target = "locked/" + out
        with open(target, "wb") as f:
            f.write(big.encode() if out.startswith("shrinks") else old)
        os.chmod(target, 0o666)
        if not root:
            os.chmod("locked", 0o555)
        result = subprocess.run(ZRHOST + both_verbs("locked/in.bmp", target), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=environment, timeout=300, **other)
        err = result.stderr.decode("utf-8", "replace")
        data = content(target)
        check(result.returncode == 0, "%s in a folder the user cannot write is written: %d %r"
              % (out, result.returncode, err))
        # The picture it holds is the same as a fresh file's.
        fresh = "out/fresh-" + out
        zrhost(*both_verbs("locked/in.bmp", fresh))
        check(data == content(fresh), "%s written in place holds the whole result, and only it" % out)
        # Under a size cap (which stops the scratch file already): the old content stays.
        with open(target, "wb") as f:
            f.write(old)
        code, err = zrhost_limited(len(old) + 100, False, *both_verbs("locked/in.bmp", target),
                                   env=environment, **other)
        check(code in (1, 2) and err.strip() != "" and content(target) == old,
              "%s in place over a size cap fails and keeps the old content: %d %r" % (out, code, err))
        if not root:
            os.chmod("locked", 0o755)
    check(os.listdir("scratch") == [] and temporaries("locked") == [],
          "in-place writes leave no scratch file: %s" % os.listdir("scratch"))

    # Races: writers of different pictures at once, each replacing the target
    # (a folder the user can write) or writing it in place (one the user
    # cannot), and readers of it through the module meanwhile. Every run
    # either succeeds or refuses with a reason; the target and whatever a
    # reader got is always one whole result, never a mix.
    import random
    sources = []
    for i in range(4):
        write_ppm("out/race.ppm", 200, 150, random.Random(i).randbytes(200 * 150 * 3))
        zrhost("convert", "out/race.ppm", "locked/race%d.bmp" % i)
        sources.append("locked/race%d.bmp" % i)
    os.makedirs("open", exist_ok=True)
    os.chmod("open", 0o777)
    refused = 0
    for folder, ext in (("open", ".bmp"), ("open", ".ppm"), ("locked", ".bmp"), ("locked", ".ppm")):
        target = "%s/raced%s" % (folder, ext)
        results = []
        for i, source in enumerate(sources):
            zrhost(*both_verbs(source, "out/race%d%s" % (i, ext)))
            results.append(content("out/race%d%s" % (i, ext)))
        shutil.copy("out/race0" + ext, target)
        os.chmod(target, 0o666)
        for _ in range(3):
            writers = [subprocess.Popen(ZRHOST + both_verbs(src_, target), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=environment, **other) for src_ in sources]
            readers = []
            if ext == ".bmp":
                readers = [subprocess.Popen(ZRHOST + ["load", target, "-o", "scratch/read%d.ppm" % i],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
                           for i in range(3)]
            for p in writers + readers:
                p.wait(timeout=300)
            for p in writers:
                err = p.stderr.read().decode("utf-8", "replace")
                p.stderr.close()
                check(p.returncode == 0 or (p.returncode == 2 and "another program has it open" in err),
                      "a racing writer of %s succeeds or says why not: %d %r" % (target, p.returncode, err))
                refused += p.returncode != 0
            data = content(target)
            check(data in results, "after racing writers, %s is one whole result" % target)
            if readers:
                wanted = []
                for i in range(len(results)):
                    zrhost("load", sources[i], "-o", "out/race-read%d.ppm" % i)
                    wanted.append(content("out/race-read%d.ppm" % i))
                for i, p in enumerate(readers):
                    err = p.stderr.read().decode("utf-8", "replace")
                    p.stderr.close()
                    got = "scratch/read%d.ppm" % i
                    check((p.returncode == 0 and content(got) in wanted) or
                          (p.returncode == 1 and "RESULT_FILE_ERROR" in err),
                          "a reader racing the writers of %s gets one whole picture or a file error: %d %r"
                          % (target, p.returncode, err))
                    if os.path.exists(got):
                        os.remove(got)
        check(temporaries(folder) == [] and os.listdir("scratch") == [],
              "racing writers leave no temporary file: %s %s" % (temporaries(folder), os.listdir("scratch")))
    print("%d racing writers in place found the target held by another" % refused)
    # A full disk under a file written in place (a small file system, where
    # root may mount one): the room for the whole new content is reserved
    # first, so the old content stays. That holds for a sparse target longer
    # than the new content too, whose holes take room only once written.
    if root and have("mount", "umount"):
        make_big_bmp("locked/big.bmp", 300, 200)
        os.makedirs("small", exist_ok=True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=755", "tmpfs", "small"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            print("no small file system can be mounted here; the full disk is not checked")
        else:
            def sparse(path):
                """4 MiB, far more than the file system holds, nearly all of it holes."""
                with open(path, "wb") as f:
                    f.write(old)
                    f.seek(1 << 20)
                    f.write(old)
                    f.truncate(4 << 20)
                info = os.stat(path)
                check(info.st_blocks * 512 < 65536 < info.st_size, "%s is sparse" % path)

            def plain(path):
                with open(path, "wb") as f:
                    f.write(old)
            try:
                # (target, the old file, source, whether the new content fits)
                for out, make, source, fits in [
                        (name + ext, make, source, fits) for ext in (".bmp", ".ppm", ".png")
                        for name, make, source, fits in (("full", plain, "locked/big.bmp", False),
                                                         ("sparse-full", sparse, "locked/big.bmp", False),
                                                         ("sparse-fits", sparse, "locked/in.bmp", True))]:
                    target = "small/" + out
                    make(target)
                    before = content(target)
                    os.chmod(target, 0o666)
                    result = subprocess.run(ZRHOST + both_verbs(source, target), stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, env=environment, timeout=300, **other)
                    err = result.stderr.decode("utf-8", "replace")
                    if fits:
                        zrhost(*both_verbs(source, "out/fresh-" + out))
                        check(result.returncode == 0 and content(target) == content("out/fresh-" + out),
                              "%s in place over a longer sparse file holds the new content only: %d %r"
                              % (out, result.returncode, err))
                    else:
                        check(result.returncode == 2 and "No space left on device" in err and "as it was" in err
                              and content(target) == before,
                              "%s in place on a full disk fails before it changes: %d %r"
                              % (out, result.returncode, err))
                    os.remove(target)
                check(os.listdir("scratch") == [], "no scratch file is left: %s" % os.listdir("scratch"))
            finally:
                subprocess.run(["umount", "small"])
    result = subprocess.run(ZRHOST + ["load", "locked/in.bmp", "-o", "locked/new.ppm"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300, **other) if root else None
    if result is not None:
        err = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 2 and "Permission denied" in err and not os.path.exists("locked/new.ppm"),
              "a new file in a folder the user cannot write is refused: %d %r" % (result.returncode, err))
        os.makedirs("open", exist_ok=True)
        os.chmod("open", 0o777)
        with open("open/theirs.bmp", "wb") as f:
            f.write(old)
        os.chmod("open/theirs.bmp", 0o644)
        for force in ([], ["--force"]):
            result = subprocess.run(ZRHOST + ["convert", "locked/in.bmp", "open/theirs.bmp"] + force,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **other)
            err = result.stderr.decode("utf-8", "replace")
            if force:
                check(result.returncode == 0 and content("open/theirs.bmp") != old,
                      "--force replaces another user's file in the user's folder: %d %r" % (result.returncode, err))
            else:
                check(result.returncode == 2 and "read-only" in err and content("open/theirs.bmp") == old,
                      "another user's file is read-only to this one: %d %r" % (result.returncode, err))
    return 0


def check_long_paths(src, old):
    """Targets whose whole path passes PATH_MAX, or comes so near it that the
    temporary name beside them would pass it, are replaced as any other: a
    new file renamed over them, so that another hard link keeps the old
    content. The folders are made one inside the other, each relative to
    the last one's descriptor; zrhost runs in one of them."""
    limit = os.pathconf("/", "PC_PATH_MAX")
    home = os.getcwd()
    os.mkdir("deep")
    folders = [(os.open("deep", os.O_RDONLY | os.O_DIRECTORY), home + "/deep")]
    step = "d" * 200
    while len(folders[-1][1]) < limit + 100:
        fd, path = folders[-1]
        os.mkdir(step, dir_fd=fd)
        folders.append((os.open(step, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd), path + "/" + step))
    deepest = folders[-1][0]
    # The deepest folder that takes a name making the whole path PATH_MAX - 6
    # bytes long, which the system resolves but a temporary name beside it
    # (8 bytes longer) passes.
    near = len(folders) - 1
    while len(folders[near][1]) + 1 + 255 < limit - 6 or len(folders[near][1]) + 6 > limit - 6:
        near -= 1
    near_folder, near_path = folders[near]
    near_stem = "n" * (limit - 6 - len(near_path) - 1 - 4)
    # A link halfway down, to the file in the deepest folder (a relative
    # link, shorter than PATH_MAX, as the name given to zrhost is).
    middle = len(folders) // 2
    os.chdir(home)
    link_from = "/".join(["deep"] + [step] * middle)
    link_to = "/".join([step] * (len(folders) - 1 - middle))

    def content(folder, name):
        fd = os.open(name, os.O_RDONLY, dir_fd=folder)
        with os.fdopen(fd, "rb") as f:
            return f.read()
    source = os.path.join(home, src)
    # (what, the folder zrhost runs in, the target's folder and stem, the name
    # given to zrhost for a target of extension ext)
    rows = [("beyond PATH_MAX", deepest, deepest, "old", lambda ext: "old" + ext),
            ("near PATH_MAX", near_folder, near_folder, near_stem, lambda ext: near_stem + ext),
            ("beyond PATH_MAX through a link", None, deepest, "linked", lambda ext: link_from + "/link" + ext)]
    for what, run_in, folder, stem, given in rows:
        for ext, magic in ((".bmp", b"BM"), (".ppm", b"P6")):
            name = stem + ext
            with os.fdopen(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=folder), "wb") as f:
                f.write(old)
            os.link(name, "other-" + name, src_dir_fd=folder, dst_dir_fd=folder)
            if run_in is None:
                os.symlink(link_to + "/" + name, link_from + "/link" + ext)
            try:
                if run_in is not None:
                    os.fchdir(run_in)
                code, _, err = zrhost(*both_verbs(source, given(ext)))
            finally:
                os.chdir(home)
            new = content(folder, name)
            check(code == 0 and new.startswith(magic) and content(folder, "other-" + name) == old
                  and os.stat("other-" + name, dir_fd=folder).st_nlink == 1,
                  "a %s target %s is replaced, its hard link keeps the old content: %d %r"
                  % (ext, what, code, err))
            if run_in is None:
                check(os.path.islink(link_from + "/link" + ext), "a link to a target %s stays a link" % what)
            strays = [n for n in os.listdir(folder) if n.startswith(".")]
            check(strays == [], "a target %s leaves no temporary file: %s" % (what, strays))
    for fd, _ in folders:
        os.close(fd)
    # Python removes the tree through folder descriptors; tools that build
    # whole paths (git clean, among others) could not.
    shutil.rmtree("deep")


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


def case_reasons():
    if not have("convert"):
        return SKIP
    os.makedirs("why", exist_ok=True)
    base = "pnm-base.ppm"
    w, h, rgb = base_picture()
    write_ppm("why/" + base, w, h, rgb)
    w2, h2, rgb2 = gradient_picture()
    write_ppm("why/gradient.ppm", w2, h2, rgb2)
    made = [
        # (file, ImageMagick arguments, result code, words of the reason)
        ("v5.bmp", ["why/gradient.ppm", "BMP:why/v5.bmp"]),
        ("rle8.bmp", ["why/gradient.ppm", "-colors", "40", "-compress", "RLE", "BMP3:why/rle8.bmp"]),
        ("16bit.bmp", ["why/gradient.ppm", "-define", "bmp:subtype=RGB565", "BMP:why/16bit.bmp"]),
        ("32bit.bmp", ["why/gradient.ppm", "-alpha", "set", "BMP:why/32bit.bmp"]),
        ("bmp2.bmp", ["why/gradient.ppm", "BMP2:why/bmp2.bmp"]),
    ]
    refused = 0
    for name, args in made:
        run_tool(["convert"] + args)
        path = "why/" + name
        with open(path, "rb") as f:
            head = f.read(64)
        header = struct.unpack("<I", head[14:18])[0]
        bits = struct.unpack("<H", head[24:26] if header == 12 else head[28:30])[0]
        compression = struct.unpack("<I", head[30:34])[0] if header >= 40 else 0
        # Every unusual field of the headers, as its words in the reason.
        words = [w for w in ({12: "OS/2 1.x header", 108: "V4 header (108 bytes)",
                              124: "V5 header (124 bytes)"}.get(header, ""),
                             "" if bits in (1, 4, 8, 24) else "%d bits per pixel" % bits,
                             {0: "", 1: "RLE8", 2: "RLE4", 3: "bit-field masks"}.get(compression, "compression"))
                 if w]
        code, _, err = zrhost("load", path, "-o", "out/x.ppm")
        if code == 0:
            check(words == [], "%s with %s loads" % (name, words))
            continue
        refused += 1
        check(code == 1 and "RESULT_BAD_FORMAT" in err and words and all(w in err for w in words),
              "load %s (header %d, %d bits, compression %d) names %s: %d %r"
              % (name, header, bits, compression, words, code, err))
        code, _, err = zrhost("info", path)
        check(code == 1 and all(w in err for w in words), "info %s names %s: %r" % (name, words, err))
    check(refused >= 3, "ImageMagick's V5, RLE8, 16- and 32-bit files are refused (%d)" % refused)

    # File errors with the operating system's reason.
    os.makedirs("why/folder.bmp", exist_ok=True)
    open("why/empty.bmp", "wb").close()
    with open("why/" + base, "rb") as f:
        ppm = f.read()
    with open("why/notbmp.bmp", "wb") as f:
        f.write(ppm)
    file_errors = [("why/missing.bmp", "no such file"), ("why/folder.bmp", "folder"),
                   ("why/empty.bmp", "empty file"),
                   ("why/notbmp.bmp", "no BMP signature (the file starts with 50 36")]
    if not windows() and os.geteuid() != 0:
        with open("why/locked.bmp", "wb") as f:
            f.write(ppm)
        os.chmod("why/locked.bmp", 0)
        file_errors.append(("why/locked.bmp", "permission denied"))
    else:
        print("running as root (or under Wine): the permission case is not checked")
    for path, words in file_errors:
        for args in (("load", path, "-o", "out/x.ppm"), ("info", path)):
            code, _, err = zrhost(*args)
            check(code == 1 and words in err and ("RESULT_FILE_ERROR" in err or "RESULT_BAD_FORMAT" in err),
                  "%s %s names %r: %d %r" % (args[0], path, words, code, err))

    # Cut inside the pixels: info warns, load refuses with the reason.
    with open("samples/" + readable()[8].name, "rb") as f:
        whole = f.read()
    with open("why/cut.bmp", "wb") as f:
        f.write(whole[:len(whole) - 100])
    code, _, err = zrhost("info", "why/cut.bmp")
    check(code == 0 and "shorter than its rows" in err, "info of a cut file warns: %d %r" % (code, err))
    code, _, err = zrhost("load", "why/cut.bmp", "-o", "out/cut.ppm")
    check(code == 1 and "RESULT_FILE_ERROR" in err and "shorter than its rows" in err
          and not os.path.exists("out/cut.ppm"), "load of a cut file names why: %d %r" % (code, err))
    return 0


def case_inputs():
    if windows():
        print("FIFOs and devices as inputs are checked on Linux; skipping")
        return SKIP
    import stat
    # No writer is ever attached to these FIFOs: an open that waited for one
    # would hang the run until its timeout.
    os.mkfifo("out/pipe.bmp")
    os.mkfifo("out/pipe.ppm")
    os.symlink("pipe.bmp", "out/pipe-link.png")
    fifo, device = "a FIFO, not a regular file", "a character device, not a regular file"
    # (input, words of the reason, whether convert reads it as a picture by its name)
    inputs = [("out/pipe.bmp", fifo, False), ("out/pipe.ppm", fifo, True), ("out/pipe-link.png", fifo, True),
              ("/dev/zero", device, False)]
    if os.path.exists("/dev/null"):
        inputs.append(("/dev/null", device, False))
    for path, words, picture in inputs:
        for args, want, prefix in ((["info", path], 1, path + ": RESULT_FILE_ERROR (-3): "),
                                   (["load", path, "-o", "out/x.ppm"], 1, "load %s: RESULT_FILE_ERROR (-3): " % path),
                                   (["convert", path, "out/x.bmp"], 2 if picture else 1,
                                    "cannot read %s: " % path if picture else
                                    "load %s: RESULT_FILE_ERROR (-3): " % path)):
            code, _, err = zrhost(*args, timeout=60)
            check(code == want and (prefix + words) in err,
                  "%s of %s says it is no regular file: %d %r" % (args[0], path, code, err))
    check(not os.path.exists("out/x.ppm") and not os.path.exists("out/x.bmp") and temporaries("out") == [],
          "refused inputs leave no output and no temporary file: %s" % os.listdir("out"))
    check(all(stat.S_ISFIFO(os.stat("out/" + n).st_mode) for n in ("pipe.bmp", "pipe.ppm")),
          "the FIFOs are left as they were")
    return 0


def display_width(text):
    import unicodedata
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in text)


def case_cli():
    s = readable()[8]
    name = "samples/" + s.name
    # Help and version, on every verb.
    options = {"info": ["--"], "load": ["-o", "--plain", "--bottom-up", "--bgr", "--dword-rows", "--stride",
                                        "--cancel-at-row", "--force", "--"],
               "convert": ["--dpi", "--bottom-up", "--bgr", "--dword-rows", "--stride", "--cancel-at-row",
                           "--force", "--"]}
    for verb, opts in options.items():
        for flag in ("--help", "-h"):
            code, out, err = zrhost(verb, flag)
            check(code == 0 and out.startswith("usage: zrhost") and ("] %s " % verb) in out
                  and all(o in out for o in opts + ["--module", "--version"]),
                  "%s %s prints that verb's usage: %d %r" % (verb, flag, code, out))
    code, out, _ = zrhost("--help")
    check(code == 0 and all(v in out for v in options) and "lib/zr/ZR_BMP.fmt" in out,
          "--help names every verb and the installed module's place: %r" % out)
    code, out, _ = zrhost("--version")
    check(code == 0 and out.startswith("zrhost ") and out.split()[1][0].isdigit(),
          "--version prints the version: %d %r" % (code, out))
    with open(os.path.join(SOURCE, "docs", "zrhost.md"), encoding="utf-8") as f:
        page = f.read()
    for opt in sorted({o for opts in options.values() for o in opts} | {"--module", "--help", "--version"}):
        check(opt in page, "docs/zrhost.md documents %s" % opt)

    # Output names must end in an extension the verb writes.
    for args, words in ((["convert", name, "out/x.png"], "is a .bmp file"),
                        (["convert", name, "out/x"], "is a .bmp file"),
                        (["load", name, "-o", "out/x.bmp"], ".png, .pbm, .pgm, .ppm or .pnm"),
                        (["load", name, "--plain", "-o", "out/x.png"], "--plain"),
                        (["load", name, "--dpi", "9", "-o", "out/x.ppm"], "--dpi"),
                        (["info", name, "--plain"], "only file names")):
        code, _, err = zrhost(*args)
        check(code == 2 and words in err, "%s is refused naming %r: %d %r" % (args, words, code, err))
    check(not any(os.path.exists(p) for p in ("out/x.png", "out/x", "out/x.bmp", "out/x.ppm")),
          "refused commands write no file")
    code, out, _ = zrhost("load", "--help")
    check(all(w in out for w in ("read-only", "hard link", "in place", ".NAME.XXXXXX")),
          "load --help says how OUT is written: %r" % out)

    # Standard output that cannot be written fails the run, whatever else
    # succeeded (the file is written; the report is lost).
    if os.path.exists("/dev/full"):
        for args in (["convert", name, "out/reported.bmp"], ["load", name, "-o", "out/reported.ppm"],
                     ["info", name], ["--version"], ["--help"], ["load", "--help"]):
            with open("/dev/full", "wb") as full:
                result = subprocess.run(ZRHOST + args, stdout=full, stderr=subprocess.PIPE, timeout=300)
            err = result.stderr.decode("utf-8", "replace")
            check(result.returncode == 2 and "standard output" in err,
                  "%s with standard output on a full disk fails: %d %r" % (args, result.returncode, err))
        check(os.path.exists("out/reported.bmp") and os.path.exists("out/reported.ppm"),
              "the files are written all the same")
    if not windows():
        # A pipe whose reader is gone: the report fails with EPIPE, not silently.
        reader, writer = os.pipe()
        os.close(reader)
        result = subprocess.run(ZRHOST + ["convert", name, "out/piped.bmp"], stdout=writer, stderr=subprocess.PIPE,
                                timeout=300)
        os.close(writer)
        err = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 2 and "Broken pipe" in err,
              "a report to a pipe without reader fails: %d %r" % (result.returncode, err))

    # Columns line up on screen for names that are not ASCII (UTF-8 names,
    # on Windows too, where zrhost's manifest makes UTF-8 its code page).
    names = ["out/plain.bmp", "out/longer-name.bmp", "out/caf\u00e9.bmp", "out/\u65e5\u672c\u8a9e.bmp",
             "out/e\u0301t\u00e9.bmp", "out/\U0001f3a8.bmp"]
    for n in names:
        shutil.copy(name, n)
    code, out, _ = zrhost("info", *names)
    lines = out.splitlines()
    check(code == 0 and len(lines) == len(names) + 1, "info prints a row per file: %r" % out)
    starts = set()
    for line in lines:
        probe = line.find("RESULT_OK") if line[:4] != "FILE" else line.find("PROBE")
        starts.add(display_width(line[:probe]))
    check(len(starts) == 1, "the PROBE column starts at one screen column: %s\n%s" % (starts, out))
    return 0


def ofd_lock_refuser():
    """A function for a child to call before it runs zrhost: it installs a
    seccomp filter that answers every open-file-description lock request
    with EINVAL, as a kernel before Linux 3.15 does. Everything is prepared
    here, in the parent: the child may run as a user who cannot read
    Python's own modules."""
    import ctypes
    import platform
    fcntl_call = {"x86_64": 72, "aarch64": 25}[platform.machine()]
    f_ofd_getlk, f_ofd_setlkw = 36, 38
    ld_abs, jeq, jge, jgt, ret = 0x20, 0x15, 0x35, 0x25, 0x06
    errno_einval, allow = 0x00050000 | 22, 0x7FFF0000
    program = [(ld_abs, 0, 0, 0), (jeq, 0, 4, fcntl_call), (ld_abs, 0, 0, 24),
               (jge, 0, 2, f_ofd_getlk), (jgt, 1, 0, f_ofd_setlkw), (ret, 0, 0, errno_einval),
               (ret, 0, 0, allow)]
    code = ctypes.create_string_buffer(b"".join(struct.pack("=HBBI", *op) for op in program))
    fprog = ctypes.create_string_buffer(struct.pack("=HxxxxxxQ", len(program), ctypes.addressof(code)))
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2

    def refuse():
        if prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0 or \
                prctl(pr_set_seccomp, seccomp_mode_filter, fprog, 0, 0) != 0:
            os._exit(99)
        refuse.buffers = (code, fprog)
    return refuse


def case_sharing():
    """zrhost writing a file in place (one in a folder the user cannot write,
    which no new file can replace) holds it by the module's own locks, with
    their fallback on a kernel without open-file-description locks, and
    opens only a regular file, never waiting."""
    if windows() or not hasattr(os, "mkfifo"):
        print("the in-place write is POSIX zrhost's")
        return SKIP
    import fcntl
    import time
    src = next("samples/" + s.name for s in readable() if s.kind == 6)
    other = next("samples/" + s.name for s in readable() if s.kind == 3)
    root = os.geteuid() == 0
    as_other = dict(user=65534, group=65534, extra_groups=[]) if root else {}

    def content(path):
        with open(path, "rb") as f:
            return f.read()

    def locked(writable):
        # The folder: the user may not write it (root: another user runs zrhost).
        if not root:
            os.chmod("locked", 0o755 if writable else 0o555)

    os.makedirs("scratch", exist_ok=True)
    os.chmod("scratch", 0o777)
    os.makedirs("locked", exist_ok=True)
    environment = dict(os.environ, TMPDIR=os.path.abspath("scratch"))
    zrhost("convert", src, "out/old.bmp")
    old = content("out/old.bmp")
    target = "locked/held.bmp"

    def fresh_target():
        locked(True)
        for name in (target, "locked/pipe"):
            if os.path.lexists(name):
                os.remove(name)
        shutil.copy("out/old.bmp", target)
        os.chmod(target, 0o666)
        os.mkfifo("locked/pipe")
        locked(False)

    # A kernel without OFD locks: a reader's flock() (the module's lock
    # there) keeps zrhost out; without it, zrhost writes in place.
    refuser = ofd_lock_refuser()
    for held in (True, False):
        fresh_target()
        before = os.stat(target).st_ino
        with open(target, "rb") as reader:
            if held:
                fcntl.flock(reader, fcntl.LOCK_SH)
            result = subprocess.run(ZRHOST + ["convert", other, target], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=environment, timeout=300,
                                    preexec_fn=refuser, **as_other)
        err = result.stderr.decode("utf-8", "replace")
        if result.returncode == 99:
            print("no seccomp filter can be installed here")
            return SKIP
        if held:
            check(result.returncode == 2 and "another program has it open" in err and content(target) == old,
                  "without OFD locks, a file a reader holds by flock() is left as it was: %d %r"
                  % (result.returncode, err))
        else:
            check(result.returncode == 0 and content(target) != old and os.stat(target).st_ino == before,
                  "without OFD locks, a file no one holds is written in place: %d %r" % (result.returncode, err))

    # A pipe swapped in for the target while zrhost prepares the content is
    # refused at once, never waited on; a large picture gives the time.
    write_ppm("out/large.ppm", 3000, 2000, bytes(3000 * 2000 * 3))
    swapped = False
    for _ in range(20):
        fresh_target()
        p = subprocess.Popen(ZRHOST + ["convert", "out/large.ppm", target], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=environment, **as_other)
        deadline = time.monotonic() + 30
        while p.poll() is None and not os.listdir("scratch") and time.monotonic() < deadline:
            time.sleep(0.001)
        moved = p.poll() is None and bool(os.listdir("scratch"))
        if moved:
            locked(True)
            if os.path.lexists("locked/displaced.bmp"):
                os.remove("locked/displaced.bmp")
            os.link(target, "locked/displaced.bmp")
            os.rename("locked/pipe", target)
            locked(False)
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            check(False, "zrhost in place waited on a pipe swapped in for its target")
            break
        err = p.stderr.read().decode("utf-8", "replace")
        p.stderr.close()
        if moved and p.returncode != 0:
            swapped = True
            # Refused at the open, or, opened just before the swap, when the
            # name no longer leads to the file held.
            check(p.returncode == 2 and ("no longer a regular file" in err or "replaced or removed" in err),
                  "a pipe swapped in for the target is refused with a reason: %d %r" % (p.returncode, err))
            check(content("locked/displaced.bmp") == old, "the file the pipe displaced keeps its content")
            break
    locked(True)
    check(swapped, "the pipe was swapped in while zrhost was writing")
    check(os.listdir("scratch") == [], "in-place writes leave no scratch file: %s" % os.listdir("scratch"))
    return 0


CASES = {
    "info": case_info,
    "load": case_load,
    "load_refused": case_load_refused,
    "usage": case_usage,
    "cancel": case_cancel,
    "convert": case_convert,
    "convert_pictures": case_convert_pictures,
    "pillow": case_pillow,
    "pnm": case_pnm,
    "png": case_png,
    "outputs": case_outputs,
    "signals": case_signals,
    "names": case_names,
    "policy": case_policy,
    "bilevel": case_bilevel,
    "reasons": case_reasons,
    "inputs": case_inputs,
    "cli": case_cli,
    "resolution": case_resolution,
    "loading": case_loading,
    "unicode": case_unicode,
    "sharing": case_sharing,
}


def main(argv):
    sep = argv.index("--")
    case, workdir = argv[1], argv[2]
    # The command keeps working after the change of folder below.
    ZRHOST.extend(os.path.abspath(a) if os.path.isfile(a) else a for a in argv[sep + 1:])
    if windows() and "utf" not in (os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE")
                                   or os.environ.get("LANG") or "").lower():
        # Wine turns names into Unix ones by the locale's character set: a
        # UTF-8 one, as every current Linux has, carries every name.
        os.environ["LC_ALL"] = "C.UTF-8"
    folder = os.path.join(workdir, case)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "out"))
    shutil.copytree(os.path.join(SOURCE, "samples"), os.path.join(folder, "samples"))
    os.chdir(folder)
    result = CASES[case]()
    if result == SKIP:
        return SKIP
    if FAILURES:
        print("%d check(s) failed in %s" % (len(FAILURES), case))
        return 1
    print("%s: all checks passed" % case)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
