#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zrhost's command line: the commands it refuses and why, the help of
every verb, what it does when standard output cannot be written, its table's
columns for names that are not ASCII, and where it finds the module. The
help texts and the answers to refused commands are in cli/ beside this
file. Run one case: cli.py CASE WORKDIR -- ZRHOST_COMMAND... (see
zrhost_support.py).
"""

import os
import shutil
import subprocess
import sys

from zrhost_support import (SOURCE, ZRHOST, check, check_expected, check_transcript, expected_folder, main,
                            make_samples, readable, windows, zrhost)

EXPECTED = expected_folder(__file__)


def case_usage():
    s = make_samples.SAMPLES[8]  # 24-bit, 45 pixels: packed 135, BMP row 136
    name = "samples/" + s.name
    # Strides off the rule, outputs of the wrong kind, missing operands,
    # unknown options and verbs, a picture that is not there: the whole
    # answer of each is in the transcript.
    check_transcript(os.path.join(EXPECTED, "refused-commands.txt"))
    # The system's own reason follows the words.
    code, _, err = zrhost("--module", "no-such-module.fmt", "info", name)
    check(code == 2 and "cannot load module" in err,
          "a module that is not there: exit 2 with 'cannot load module': %d %r" % (code, err))
    check(not os.path.exists("out/a.ppm") and not os.path.exists("out/a.bmp"),
          "refused commands write no file")
    code, out, _ = zrhost("help")
    check(code == 0 and "convert" in out, "help exits 0 with the usage")
    check_expected(EXPECTED, "help.txt", out, "zrhost help")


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
            check_expected(EXPECTED, "help.%s.txt" % verb, out, "zrhost %s %s" % (verb, flag))
    code, out, _ = zrhost("--help")
    check(code == 0 and all(v in out for v in options) and "lib/zr/ZR_BMP.fmt" in out,
          "--help names every verb and the installed module's place: %r" % out)
    check_expected(EXPECTED, "help.txt", out, "zrhost --help")
    code, out, _ = zrhost("--version")
    check(code == 0 and out.startswith("zrhost ") and out.split()[1][0].isdigit(),
          "--version prints the version: %d %r" % (code, out))
    with open(os.path.join(SOURCE, "docs", "zrhost.md"), encoding="utf-8") as f:
        page = f.read()
    for opt in sorted({o for opts in options.values() for o in opts} | {"--module", "--help", "--version"}):
        check(opt in page, "docs/zrhost.md documents %s" % opt)

    # Output names must end in an extension the verb writes, and each
    # option belongs to its verbs: the answers are in the transcript.
    check_transcript(os.path.join(EXPECTED, "refused-options.txt"))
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


if __name__ == "__main__":
    sys.exit(main(sys.modules[__name__]))
