#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The names zrhost reads and writes: after "--", up to the file-name
limit, through links (to files, to standard output, to deleted files, to
names not there yet), the temporary name beside the target, device names on
Windows, and names and folders of any script. Run one case: names.py CASE
WORKDIR -- ZRHOST_COMMAND... (see zrhost_support.py).
"""

import os
import shutil
import subprocess
import sys

from zrhost_support import (ZRHOST, as_rgb, both_verbs, check, info_row, main, make_big_bmp, make_samples,
                            read_png, read_pnm, read_pnm_bytes, readable, sample_rgb, temporaries, windows,
                            write_ppm, zrhost, zrhost_in)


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


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
