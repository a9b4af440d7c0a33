#!/usr/bin/env python3
"""Checks the example host, examples/zr_example.c, on the bundled samples.

    check_example.py WORKDIR [--module PATH] -- EXAMPLE_COMMAND...

EXAMPLE_COMMAND is the program with whatever runs it (Wine for the Windows
build). It runs in WORKDIR with a fresh copy of the samples and gets paths
relative to it; --module names the module file when the program should not
look for it in its default place. The expected kind, size and resolution come
from samples/samples.txt; the saved copy's pixels are held against the
original's through Pillow. Exit 0 passes, 77 skips (Pillow missing, after
every other check passed), anything else fails.
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "samples"))
SKIP = 77
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def run(command, *args):
    result = subprocess.run(command + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=300)
    clean = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, clean(result.stdout), clean(result.stderr)


def expected_samples():
    rows = {}
    with open(os.path.join(SAMPLES, "samples.txt")) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#") and fields[3] == "RESULT_OK":
                rows[fields[0]] = tuple(int(v) for v in fields[4:9])
    return rows


def same_pixels(a, b):
    from PIL import Image
    with Image.open(a) as first, Image.open(b) as second:
        return first.size == second.size and \
            first.convert("RGB").tobytes() == second.convert("RGB").tobytes()


def main():
    separator = sys.argv.index("--")
    workdir, options, example = sys.argv[1], sys.argv[2:separator], sys.argv[separator + 1:]
    module = options[1:2] if options[:1] == ["--module"] else []
    shutil.rmtree(workdir, ignore_errors=True)
    shutil.copytree(SAMPLES, workdir)
    os.chdir(workdir)
    try:
        import PIL  # noqa: F401
        have_pillow = True
    except ImportError:
        have_pillow = False

    # Every sample that loads: its description, both progress lines, a copy
    # with the same pixels.
    for name, (kind, width, height, xdpi, ydpi) in sorted(expected_samples().items()):
        copy = "copy-" + name
        code, out, err = run(example, name, copy, *module)
        if not check(code == 0, f"{name}: exit {code}, stderr {err!r}"):
            continue
        check(f"{name}: kind {kind}, {width} x {height} pixels, {xdpi} x {ydpi} dpi\n" in out,
              f"{name}: description missing from {out!r}")
        for step in ("load", "save"):
            check(re.search(rf"^{step}:( \d+%)* 100%$", out, re.M) is not None,
                  f"{name}: no {step} progress reaching 100% in {out!r}")
        check(f"{copy}: 1 image written" in out, f"{name}: no save report in {out!r}")
        if have_pillow:
            check(same_pixels(name, copy), f"{name}: the copy's pixels differ from the original's")

    # Refusals and failures: exit code, the result code named, no copy left.
    cases = [
        # input, output, exit code, text on stderr
        ("absent.bmp", "out1.bmp", 1, "absent.bmp: RESULT_FILE_ERROR"),
        ("refused/not-a-bmp.png", "out2.bmp", 1, "RESULT_BAD_FORMAT"),
        ("refused/16bit.bmp", "out3.bmp", 1, "RESULT_BAD_FORMAT"),
        ("refused/truncated-pixels.bmp", "out4.bmp", 1, "loading refused/truncated-pixels.bmp: RESULT_FILE_ERROR"),
        ("24bit-gradient-bottomup.bmp", "no-such-folder/out5.bmp", 1,
         "saving no-such-folder/out5.bmp: RESULT_FILE_ERROR"),
    ]
    for source, target, want, text in cases:
        code, out, err = run(example, source, target, *module)
        check(code == want, f"{source} -> {target}: exit {code}, not {want}")
        check(text in err, f"{source} -> {target}: {text!r} missing from {err!r}")
        check(not os.path.exists(target), f"{source} -> {target}: a file was left behind")

    code, _, err = run(example)
    check(code == 2 and "usage:" in err, f"no arguments: exit {code}, stderr {err!r}")
    code, _, err = run(example, "24bit-gradient-bottomup.bmp", "out6.bmp", "no-such-module.fmt")
    check(code == 2 and "cannot load the module no-such-module.fmt" in err,
          f"absent module: exit {code}, stderr {err!r}")

    if FAILURES:
        return 1
    if not have_pillow:
        print("skipped: the pixel comparison needs Pillow (Debian's python3-pil)")
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
