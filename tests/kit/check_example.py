#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the example host, examples/zr_example.c, on the bundled samples.

    check_example.py --workdir DIR [--module PATH] --example PROGRAM [-- EMULATOR...]

PROGRAM is the example host, run under EMULATOR when one is given (Wine for
the Windows build). It runs in WORKDIR with a fresh copy of the samples and gets paths
relative to it; --module names the module file when the program should not
look for it in its default place. The expected kind, size and resolution come
from samples/samples.txt; the colours the program says two corner pixels
show, and the saved copy's pixels, are held against Pillow's reading of the
original. Both traps of the interface get files of their own: 1-bit files
stored white first (made by ImageMagick) and the 8-bit gray sample whose
table runs from white to black. The program must load the module from its
own folder, never from the current one, and give dlopen a path with a
slash. Exit 0 passes, 77 skips (Pillow or ImageMagick missing, after every
other check passed), anything else fails.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "samples"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import bilevel_files  # noqa: E402
import make_samples  # noqa: E402
from kit_checks import FAILURES, check  # noqa: E402

SKIP = 77


def utf8_locale(env):
    """ENV in a UTF-8 locale: Wine turns names into Unix ones by its character set."""
    if "utf" not in (env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG") or "").lower():
        env = dict(env, LC_ALL="C.UTF-8")
    return env


def run(command, *args, env=None):
    result = subprocess.run(command + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=300, env=utf8_locale(env if env is not None else os.environ))
    clean = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, clean(result.stdout), clean(result.stderr)


def expected_samples():
    """{file: (kind, width, height, xdpi, ydpi)} of the samples that load."""
    return {e["file"]: tuple(e[k] for k in ("kind", "width", "height", "xdpi", "ydpi"))
            for e in make_samples.read_list(os.path.join(SAMPLES, "samples.txt"))
            if e["load"] == "RESULT_OK"}


def same_pixels(a, b):
    from PIL import Image
    with Image.open(a) as first, Image.open(b) as second:
        return first.size == second.size and \
            first.convert("RGB").tobytes() == second.convert("RGB").tobytes()


def corners(name):
    """The colours Pillow sees at the top left and the bottom right, as #rrggbb."""
    from PIL import Image
    with Image.open(name) as picture:
        rgb = picture.convert("RGB")
        w, h = rgb.size
        return tuple("#%02x%02x%02x" % rgb.getpixel(at) for at in ((0, 0), (w - 1, h - 1)))


def check_shown(name, out):
    """The program's line of what the corners show, against Pillow's reading."""
    shown = re.search(rf"^{re.escape(name)}: shows (#\w+) at the top left, (#\w+) at the bottom right$",
                      out, re.M)
    if check(shown is not None, f"{name}: no line of the colours shown in {out!r}"):
        check(shown.groups() == corners(name),
              f"{name}: shows {shown.groups()}, Pillow sees {corners(name)}")


def table(name, entries):
    with open(name, "rb") as f:
        data = f.read(54 + 4 * entries)
    return [tuple(data[54 + 4 * i:57 + 4 * i]) for i in range(entries)]


def have_imagemagick():
    return shutil.which("convert") is not None and \
        subprocess.run(["convert", "-version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode == 0




def arguments():
    parser = argparse.ArgumentParser(description="Checks the example host on the bundled samples.")
    parser.add_argument("--workdir", required=True, help="the folder it runs in, made afresh")
    parser.add_argument("--module", help="the module file, when the program should not look beside itself")
    parser.add_argument("--example", required=True, help="the example host, zr_example")
    parser.add_argument("emulator", nargs="*", help="after --: what runs the program (Wine)")
    return parser.parse_args()


def main():
    args = arguments()
    workdir = args.workdir
    example = args.emulator + [os.path.abspath(args.example)]
    module = [os.path.abspath(args.module)] if args.module else []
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
            check_shown(name, out)
            check(same_pixels(name, copy), f"{name}: the copy's pixels differ from the original's")

    # The two traps. Gray: the sample's table must run from white to black,
    # or this proves nothing; its copy was compared above, here its corners.
    gray = "8bit-gray-gradient-bottomup.bmp"
    check(table(gray, 256)[0] == (255, 255, 255) and table(gray, 256)[255] == (0, 0, 0),
          f"{gray}: its table no longer runs from white to black")
    # Bilevel: files stored white first show and copy as Pillow reads them;
    # a file of two other colours shows them (its copy is black and white).
    have_magick = have_imagemagick()
    if have_pillow and have_magick:
        bilevel_files.make(".")
        files = list(bilevel_files.NAMES)
        white_first = [(255, 255, 255), (0, 0, 0)]
        check(table("page.bmp", 2) == white_first, "ImageMagick's blank page is not stored white first")
        check(sorted([table("drawing.bmp", 2), table("drawing-white-first.bmp", 2)]) == sorted(
              [white_first, white_first[::-1]]), "the drawing is not stored both ways round")
        for name in files:
            check(struct.unpack("<H", open(name, "rb").read(30)[28:30])[0] == 1, f"{name} is a 1-bit file")
            copy = "copy-" + name
            code, out, err = run(example, name, copy, *module)
            if check(code == 0, f"{name}: exit {code}, stderr {err!r}"):
                check_shown(name, out)
                if name != "red-blue.bmp":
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

    # Names of any script, in folders of such names: the program (on Windows
    # through its manifest, which makes UTF-8 its code page) describes,
    # loads and copies the file, prints the names as given, and the copy is
    # the very name on disk, with the original's pixels.
    source = "24bit-gradient-bottomup.bmp"
    os.makedirs("dossier \u00e9t\u00e9/\u5199\u771f \U0001f3a8")
    for name, copy in (("caf\u00e9.bmp", "copie de caf\u00e9.bmp"),
                       ("\u65e5\u672c.bmp", "\U0001f3a8.bmp"),
                       ("dossier \u00e9t\u00e9/\u5199\u771f \U0001f3a8/\uc0ac\uc9c4.bmp",
                        "dossier \u00e9t\u00e9/\u5199\u771f \U0001f3a8/e\u0301te\u0301 \U0001f600.bmp")):
        shutil.copy(source, name)
        folder = os.path.dirname(copy) or "."
        before = set(os.listdir(folder))
        code, out, err = run(example, name, copy, *module)
        check(code == 0 and out.startswith(f"{name}: kind 6, ") and f"{copy}: 1 image written" in out,
              f"{name} -> {copy}: exit {code}, {out!r} {err!r}")
        check(set(os.listdir(folder)) - before == {os.path.basename(copy)},
              f"{name} -> {copy}: the folder gained {sorted(set(os.listdir(folder)) - before)}")
        if have_pillow and os.path.exists(copy):
            check(same_pixels(source, copy), f"{copy}: the copy's pixels differ from the original's")

    code, _, err = run(example)
    check(code == 2 and "usage:" in err, f"no arguments: exit {code}, stderr {err!r}")
    code, _, err = run(example, "24bit-gradient-bottomup.bmp", "out6.bmp", "no-such-module.fmt")
    check(code == 2 and re.search(r"cannot load the module \S*no-such-module\.fmt", err),
          f"absent module: exit {code}, stderr {err!r}")

    # Loading by full path. The module this run uses, in the current folder,
    # and the program alone in another: the copy must not find the module.
    program = example[-1]
    module_file = module[0] if module else os.path.join(os.path.dirname(program), "ZR_BMP.fmt")
    shutil.copy(module_file, "ZR_BMP.fmt")
    os.mkdir("alone")
    alone = example[:-1] + [shutil.copy(program, os.path.join("alone", os.path.basename(program)))]
    code, out, err = run(alone, "24bit-gradient-bottomup.bmp", "out7.bmp")
    check(code == 2 and "cannot load the module" in err and not os.path.exists("out7.bmp"),
          f"a program without a module beside it loaded one: exit {code}, {out!r} {err!r}")
    # A module named on the command line is a path from the current folder.
    code, _, err = run(alone, "24bit-gradient-bottomup.bmp", "out8.bmp", "ZR_BMP.fmt")
    check(code == 0 and os.path.exists("out8.bmp"), f"MODULE ZR_BMP.fmt from here: exit {code}, {err!r}")
    if not module:
        pass  # the Windows program: PATH is never searched for a full path
    else:
        # dlopen of a bare name would search LD_LIBRARY_PATH: it must not.
        os.mkdir("empty")
        env = dict(os.environ, LD_LIBRARY_PATH=os.getcwd())
        os.chdir("empty")
        code, _, err = run(example[:-1] + [os.path.join("..", alone[-1])],
                           "../24bit-gradient-bottomup.bmp", "out9.bmp", "ZR_BMP.fmt", env=env)
        check(code == 2 and "cannot load the module ./ZR_BMP.fmt" in err,
              f"MODULE ZR_BMP.fmt came from the library path: exit {code}, {err!r}")
        os.chdir("..")

    if FAILURES:
        return 1
    if not have_pillow:
        print("skipped: the pixel comparison needs Pillow (Debian's python3-pil)")
        return SKIP
    if not have_magick:
        print("skipped: the white-first 1-bit files need ImageMagick (Debian's imagemagick)")
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
