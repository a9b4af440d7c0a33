# SPDX-License-Identifier: MIT
"""What the kit's check scripts share: the list of failures and check()
(every script), zrhost info's rows, cpack's two archives of a tree, made
afresh and unpacked, and the versions their package files show
(check_linux_archive.py, check_windows_zip.py)."""

import glob
import os
import re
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


def check_package_versions(config, config_version, pc, version):
    """The versions that the package files (the texts of
    ZRFormatPluginConfig.cmake, ZRFormatPluginConfigVersion.cmake and
    zrformatplugin.pc) show are VERSION, the project's: the find_package
    calls of the CMake package's comment ask for its major.minor, the version
    file gives it whole, and so does the pkg-config file."""
    asked = re.findall(r"find_package\(ZRFormatPlugin\s+([0-9][0-9.]*)", config)
    check(asked and all(version == a or version.startswith(a + ".") for a in asked),
          f"ZRFormatPluginConfig.cmake asks for version {asked}, not this one, {version}")
    given = re.findall(r'set\(PACKAGE_VERSION "([0-9][0-9.]*)"\)', config_version)
    check(given == [version], f"ZRFormatPluginConfigVersion.cmake gives version {given}, not {version}")
    given = re.findall(r"^Version:\s*(\S*)\s*$", pc, re.M)
    check(given == [version], f"zrformatplugin.pc gives version {given}, not {version}")
