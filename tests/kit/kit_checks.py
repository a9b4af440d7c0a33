# SPDX-License-Identifier: MIT
"""What the kit's check scripts share: the list of failures and check()
(every script), zrhost info's rows, and cpack's two archives of a tree,
made afresh and unpacked (check_linux_archive.py, check_windows_zip.py)."""

import glob
import os
import shutil

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def description(info_output, name):
    """zrhost info's row for NAME, without the name."""
    for line in info_output.splitlines():
        if line.startswith(name + " "):
            return line[len(name):].split()
    return None


def make_and_unpack(cpack, generator, extension, stem, build, workdir, run, extract):
    """Runs cpack (a command list) with GENERATOR for the tree BUILD into a
    fresh WORKDIR, checks that it made STEM+EXTENSION and
    STEM-symbols+EXTENSION alone, and unpacks each into a folder of its own
    with extract(archive, into). Returns the two STEM folders inside them
    (main, symbols), or None when cpack failed or made other archives."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    code, out, err = run(cpack + ["-G", generator, "-B", workdir], build)
    if not check(code == 0, f"cpack failed: {out}{err}"):
        return None
    archives = sorted(os.path.basename(a) for a in glob.glob(os.path.join(workdir, "*" + extension)))
    if not check(archives == [stem + "-symbols" + extension, stem + extension],
                 f"cpack made {archives}, not {stem}{extension} and {stem}-symbols{extension}"):
        return None

    def unpack(name):
        into = os.path.join(workdir, "unpacked-" + name[:-len(extension)])
        os.makedirs(into)
        extract(os.path.join(workdir, name), into)
        check(os.listdir(into) == [stem], f"{name}'s top level is {os.listdir(into)}, not {stem}")
        return os.path.join(into, stem)

    return unpack(stem + extension), unpack(stem + "-symbols" + extension)
