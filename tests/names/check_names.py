#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that names of any script reach the module unchanged.

    check_names.py --workdir DIR --sample FILE --host PROGRAM [--ansi-host PROGRAM] [-- EMULATOR...]

PROGRAM is zr_names_host (tests/names/names_host.cpp), run under EMULATOR
when one is given (Wine for the Windows build, where the program carries the example
host's manifest, which makes UTF-8 its code page). For each name of the
table, in WORKDIR: the host saves SAMPLE's image under the name, probes,
describes and loads it, and deletes it, one step a run; between the steps
the disk, seen from here, must hold exactly that name (Wine keeps a Windows
name as the same Unix file), with the bytes of the same save under a plain
name, and nothing once it is deleted. The ANSI host, given for the
Windows build, is the same program without the manifest: a name beyond its
ANSI code page must not come through, which shows that the manifest is what
carries the others. Exit 0 passes, anything else fails.
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import program_runs  # noqa: E402

FAILURES = []

# Names, and folders with such names: accented letters, CJK, emoji (beyond
# the 16-bit range: a surrogate pair in UTF-16), Greek and Cyrillic, a
# decomposed accent (kept as it is, never normalised), spaces.
NAMES = [
    "caf\u00e9.bmp",
    "\u65e5\u672c.bmp",
    "\U0001f3a8.bmp",
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u0440\u0443\u0441\u0441\u043a\u0438\u0439.bmp",
    "e\u0301te\u0301 \u00e9t\u00e9.bmp",
    "dossier \u00e9t\u00e9/\u5199\u771f \U0001f3a8/\uc0ac\uc9c4 na\u00efve.bmp",
]
# Beyond every ANSI code page: what the program without the manifest gets wrong.
BEYOND_ANSI = ["\U0001f3a8.bmp", "\u65e5\u672c \U0001f600.bmp"]


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def environment():
    # Wine turns names and the command line into Unix ones by the locale's
    # character set: a UTF-8 one, as every current Linux has.
    env = dict(os.environ)
    if "utf" not in (env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG") or "").lower():
        env["LC_ALL"] = "C.UTF-8"
    return env


def run(command, *args):
    result = program_runs.run(command + list(args), timeout=300, env=environment())
    out = result.stdout.decode("utf-8", "replace").strip()
    words = dict(w.split("=", 1) for w in out.split() if "=" in w)
    return result.returncode, words, out + result.stderr.decode("utf-8", "replace")


def listing(top):
    """Every file under TOP, as paths relative to it."""
    found = []
    for folder, _, files in os.walk(top):
        found += [os.path.relpath(os.path.join(folder, f), top) for f in files]
    return sorted(found)


def arguments():
    parser = argparse.ArgumentParser(description="Checks that names of any script reach the module unchanged.")
    parser.add_argument("--workdir", required=True, help="the folder the names are made in, made afresh")
    parser.add_argument("--sample", required=True, help="the BMP file saved under each name")
    parser.add_argument("--host", required=True, help="zr_names_host")
    parser.add_argument("--ansi-host", help="zr_names_host without the manifest (Windows)")
    parser.add_argument("emulator", nargs="*", help="after --: what runs the programs (Wine)")
    return parser.parse_args()


def main():
    args = arguments()
    workdir = args.workdir
    windows = args.host.lower().endswith(".exe")
    host = args.emulator + [os.path.abspath(args.host)]
    ansi_host = args.emulator + [os.path.abspath(args.ansi_host)] if args.ansi_host else []
    sample = os.path.abspath(args.sample)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    os.chdir(workdir)
    shutil.copy(sample, "source.bmp")
    acp = "65001" if windows else "none"

    # The twin under a plain name, and what the module reads in the source.
    code, plain, text = run(host, "save", "source.bmp", "plain.bmp")
    check(code == 0 and plain.get("acp") == acp and plain.get("seen") == "present",
          "the host saves plain.bmp, code page %s: %d %s" % (acp, code, text))
    code, source, text = run(host, "read", "source.bmp")
    check(code == 0 and "pixels" in source, "the host reads source.bmp: %d %s" % (code, text))
    if not os.path.exists("plain.bmp") or "pixels" not in source:
        return 1
    with open("plain.bmp", "rb") as f:
        twin = f.read()
    before = listing(".")

    for name in NAMES:
        folder = os.path.dirname(name)
        if folder:
            os.makedirs(folder, exist_ok=True)
        code, saved, text = run(host, "save", "source.bmp", name)
        check(code == 0 and saved.get("result") == "0" and saved.get("seen") == "present",
              "%s: saved, and the system finds it by its name: %d %s" % (name, code, text))
        on_disk = sorted(set(listing(".")) - set(before))
        if check(on_disk == [name], "%s: the disk holds exactly that name, not %s" % (name, on_disk)):
            with open(name, "rb") as f:
                check(f.read() == twin, "%s: the file is not the bytes saved as plain.bmp" % name)
        code, read, text = run(host, "read", name)
        described = {k: read.get(k) for k in ("kind", "width", "height", "xdpi", "ydpi", "pixels")}
        check(code == 0 and described == {k: source.get(k) for k in described},
              "%s: probed, described and loaded as the source: %d %s, source %s" % (name, code, text, source))
        code, deleted, text = run(host, "delete", name)
        check(code == 0 and deleted.get("seen") == "absent" and not os.path.lexists(name),
              "%s: deleted, and gone from the disk: %d %s" % (name, code, text))
        check(listing(".") == before, "%s: the delete leaves %s" % (name, sorted(set(listing(".")) - set(before))))
        if folder:
            shutil.rmtree(folder.split("/")[0])

    # Without the manifest the names are in the ANSI code page, which holds
    # none of these: the name that reaches the module is another one.
    for name in BEYOND_ANSI if ansi_host else []:
        code, saved, text = run(ansi_host, "save", "source.bmp", name)
        check(saved.get("acp") not in (None, "65001"), "the program without the manifest has code page %s"
              % saved.get("acp"))
        check(not os.path.lexists(name) and saved.get("seen") == "absent",
              "%s came through a program without the manifest: %d %s" % (name, code, text))
        for stray in sorted(set(listing(".")) - set(before)):
            os.remove(stray)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("names: all checks passed (%d names%s)" % (len(NAMES), ", and the program without the manifest"
                                                      if ansi_host else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
