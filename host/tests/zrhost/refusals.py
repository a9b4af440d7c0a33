#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What zrhost refuses to read, and the reason it gives: the refused
samples, files of other BMP variants made by ImageMagick, file errors with
the system's reason, a file cut inside its pixels, and inputs that are no
regular file (FIFOs, devices). The answers that do not depend on the
system's wording are in refusals/ beside this file. Run one case:
refusals.py CASE WORKDIR -- ZRHOST_COMMAND... (see zrhost_support.py).
"""

import os
import struct
import sys

from zrhost_support import (SKIP, base_picture, check, check_transcript, expected_folder, gradient_picture,
                            have, main, manifest, readable, run_tool, temporaries, windows, write_ppm, zrhost)

EXPECTED = expected_folder(__file__)


def case_load_refused():
    for e in manifest():
        if e["load"] == "RESULT_OK":
            continue
        out = "out/%s.png" % os.path.basename(e["file"])
        code, _, err = zrhost("load", e["file"], "-o", out)
        check(code == 1 and e["load"] in err and err.count("\n") == 1,
              "load %s exits 1 naming %s: %d %r" % (e["file"], e["load"], code, err))
        check(not os.path.exists(out), "a refused load writes no picture: " + e["file"])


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

    # File errors with the operating system's reason, and a file cut inside
    # its pixels, which info warns of and load refuses: the answers are in
    # refusals/file-errors.txt.
    os.makedirs("why/folder.bmp", exist_ok=True)
    open("why/empty.bmp", "wb").close()
    with open("why/" + base, "rb") as f:
        ppm = f.read()
    with open("why/notbmp.bmp", "wb") as f:
        f.write(ppm)
    with open("samples/" + readable()[8].name, "rb") as f:
        whole = f.read()
    with open("why/cut.bmp", "wb") as f:
        f.write(whole[:len(whole) - 100])
    check_transcript(os.path.join(EXPECTED, "file-errors.txt"))
    check(not os.path.exists("out/cut.ppm"), "the load of a cut file writes no picture")
    if not windows() and os.geteuid() != 0:
        with open("why/locked.bmp", "wb") as f:
            f.write(ppm)
        os.chmod("why/locked.bmp", 0)
        for args in (("load", "why/locked.bmp", "-o", "out/x.ppm"), ("info", "why/locked.bmp")):
            code, _, err = zrhost(*args)
            check(code == 1 and "permission denied" in err and
                  ("RESULT_FILE_ERROR" in err or "RESULT_BAD_FORMAT" in err),
                  "%s why/locked.bmp names 'permission denied': %d %r" % (args[0], code, err))
    else:
        print("running as root (or under Wine): the permission case is not checked")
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
    # info, load and convert of each, whose answers are in
    # refusals/not-regular-files.txt: convert reads a name with a picture's
    # extension as a picture.
    check_transcript(os.path.join(EXPECTED, "not-regular-files.txt"), timeout=60)
    check(not os.path.exists("out/x.ppm") and not os.path.exists("out/x.bmp") and temporaries("out") == [],
          "refused inputs leave no output and no temporary file: %s" % os.listdir("out"))
    check(all(stat.S_ISFIFO(os.stat("out/" + n).st_mode) for n in ("pipe.bmp", "pipe.ppm")),
          "the FIFOs are left as they were")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
