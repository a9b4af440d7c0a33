#!/usr/bin/env python3
"""Checks the Windows distribution archive that cpack makes in a Windows tree.

    check_windows_zip.py BUILD_DIR WORKDIR VERSION ARCH SAMPLE -- CPACK -- EMULATOR...

Makes the archive into WORKDIR, unpacks it into an empty folder and checks:
its name carries VERSION (the project's) and ARCH (win32 or win64); its
programs and module are of that architecture; its README says which host
loads it; it holds exactly the files a host
developer gets; the checksum list matches them; the module's version
resource carries the archive's version; and, run from the unpacked folder
under EMULATOR (Wine) with nothing else on the path, zrhost.exe describes
SAMPLE and the example host copies it into a file that zrhost.exe describes
alike.
"""

import glob
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

FAILURES = []
CONTENTS = {"ZR_BMP.fmt", "zrhost.exe", "format_plugin.h", "zr_example.c", "zr_example.exe",
            "README.txt", "SHA256SUMS"}


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def fixed_file_version(module):
    """The file version of a PE file's VS_FIXEDFILEINFO, as "a.b.c.d"."""
    data = open(module, "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


# PE machine and optional-header magic of each architecture.
MACHINES = {"win32": ("i386", 0x10B), "win64": ("x86-64", 0x20B)}


def pe_machine(path):
    """(machine, optional-header magic) of a PE file, or None."""
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        return None
    at = struct.unpack_from("<I", data, 0x3C)[0]
    if data[at:at + 4] != b"PE\0\0":
        return None
    machine = struct.unpack_from("<H", data, at + 4)[0]
    magic = struct.unpack_from("<H", data, at + 24)[0]
    return ({0x14C: "i386", 0x8664: "x86-64"}.get(machine, hex(machine)), magic)


def string_value(module, key):
    """The value after KEY in the UTF-16 strings of a version resource."""
    data = open(module, "rb").read()
    at = data.find((key + "\0").encode("utf-16-le"))
    if at < 0:
        return None
    at += len(key + "\0") * 2
    at += at % 4  # values start on a 32-bit boundary
    end = data.find(b"\0\0", at)
    while end >= 0 and (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    return data[at:end].decode("utf-16-le")


def run(command, cwd):
    # Only the system's folders on the path: nothing of the build or the tree.
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env["PATH"] = "/usr/bin:/bin"
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    text = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, text(result.stdout), text(result.stderr)


def description(info_output, name):
    """zrhost info's row for NAME, without the name."""
    for line in info_output.splitlines():
        if line.startswith(name + " "):
            return line[len(name):].split()
    return None


def main():
    first = sys.argv.index("--")
    second = sys.argv.index("--", first + 1)
    build, workdir, version, arch, sample = sys.argv[1:first]
    cpack, emulator = sys.argv[first + 1:second], sys.argv[second + 1:]

    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    code, out, err = run(cpack + ["-G", "ZIP", "-B", workdir], build)
    if not check(code == 0, f"cpack failed: {out}{err}"):
        return 1
    archives = glob.glob(os.path.join(workdir, "*.zip"))
    if not check(len(archives) == 1, f"cpack made {archives}, not one archive"):
        return 1
    name = os.path.basename(archives[0])
    check(name == f"ZR_BMP-{version}-{arch}.zip", f"archive named {name}, not for {version} {arch}")

    unpacked = os.path.join(workdir, "unpacked")
    os.makedirs(unpacked)
    with zipfile.ZipFile(archives[0]) as archive:
        archive.extractall(unpacked)
    folder = os.path.join(unpacked, name[:-len(".zip")])
    if not check(os.listdir(unpacked) == [os.path.basename(folder)],
                 f"the archive's top level is {os.listdir(unpacked)}"):
        return 1
    check(set(os.listdir(folder)) == CONTENTS, f"the archive holds {sorted(os.listdir(folder))}")

    # The checksum list names every other file once, with its SHA-256.
    listed = {}
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        for line in f:
            digest, file = line.rstrip("\n").split("  ", 1)
            listed[file] = digest
    check(set(listed) == CONTENTS - {"SHA256SUMS"}, f"SHA256SUMS lists {sorted(listed)}")
    for file, digest in listed.items():
        path = os.path.join(folder, file)
        if os.path.exists(path):
            actual = hashlib.sha256(open(path, "rb").read()).hexdigest()
            check(actual == digest, f"{file}: SHA-256 {actual}, listed {digest}")

    # Each binary is of the archive's architecture, and the README says which
    # host loads which archive.
    for binary in ("ZR_BMP.fmt", "zrhost.exe", "zr_example.exe"):
        found = pe_machine(os.path.join(folder, binary))
        check(found == MACHINES[arch], f"{binary} is {found}, not {MACHINES[arch]}")
    readme = open(os.path.join(folder, "README.txt"), encoding="ascii").read()
    bits = arch[3:]
    check(f"{bits}-bit Windows" in readme.splitlines()[0], f"README.txt's title is {readme.splitlines()[0]!r}")
    for needed in ("-win32.zip", "-win64.zip", "193", "ERROR_BAD_EXE_FORMAT", f"This archive is the {bits}-bit one"):
        check(needed in readme.replace("\r\n", " ").replace("\n", " ").replace("  ", " "),
              f"README.txt does not say {needed!r}")

    module = os.path.join(folder, "ZR_BMP.fmt")
    for what, found in (("fixed file version", fixed_file_version(module)),
                        ("FileVersion", string_value(module, "FileVersion")),
                        ("ProductVersion", string_value(module, "ProductVersion"))):
        check(found == version + ".0", f"the module's {what} is {found}, the archive's {version}")

    # From the unpacked folder, under the emulator, with nothing on the path.
    shutil.copy(sample, os.path.join(folder, "picture.bmp"))
    code, out, err = run(emulator + [os.path.join(folder, "zrhost.exe"), "info", "picture.bmp"], folder)
    original = description(out, "picture.bmp")
    check(code == 0 and original is not None and original[:2] == ["RESULT_OK", "RESULT_OK"],
          f"zrhost.exe info: exit {code}, output {out!r}, errors {err!r}")
    code, out, err = run(emulator + [os.path.join(folder, "zr_example.exe"), "picture.bmp", "copy.bmp"],
                         folder)
    check(code == 0 and "copy.bmp: 1 image written" in out,
          f"zr_example.exe: exit {code}, output {out!r}, errors {err!r}")
    code, out, err = run(emulator + [os.path.join(folder, "zrhost.exe"), "info", "copy.bmp"], folder)
    check(code == 0 and description(out, "copy.bmp") == original,
          f"zrhost.exe info copy.bmp: exit {code}, output {out!r}, not like {original}")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
