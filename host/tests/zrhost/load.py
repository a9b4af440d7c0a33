#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zrhost load: every sample into every host layout the rules allow,
written as PPM, PNG and PGM, each showing the picture the sample was made
from; and loads and saves cancelled from the progress callback. Run one
case: load.py CASE WORKDIR -- ZRHOST_COMMAND... (see zrhost_support.py).
"""

import os
import sys

from zrhost_support import (LAYOUTS, as_rgb, check, expected_stride_layouts, main, make_samples, read_png,
                            read_pnm, readable, sample_rgb, temporaries, zrhost)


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


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
