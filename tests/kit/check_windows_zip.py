#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Windows distribution archive that cpack makes in a Windows tree.

    check_windows_zip.py BUILD_DIR WORKDIR VERSION ARCH SAMPLE -- CPACK -- EMULATOR...

Makes the archives into WORKDIR (the distribution and its symbols), unpacks
them into empty folders and checks: their names carry VERSION (the
project's) and ARCH (win32 or win64); the programs and the module are of that
architecture, stripped, and name their debug files, which the symbols archive
holds and whose checksums they carry; the README says which host loads which
archive; the licence and a few samples are there; it holds exactly the files a host
developer gets; the checksum list matches them; the module's version
resource carries the archive's version; and, run from the unpacked folder
under EMULATOR (Wine) with nothing else on the path, zrhost.exe describes
SAMPLE, a copy of it under a name of CJK, accented letters and an emoji,
and every bundled sample, and the example host copies each into a file that
zrhost.exe describes alike.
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
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "exports"))
import check_manifest  # noqa: E402

FAILURES = []
BINARIES = ("ZR_BMP.fmt", "zrhost.exe", "zr_example.exe")
CONTENTS = set(BINARIES) | {"format_plugin.h", "zr_example.c", "README.txt", "LICENSE", "SHA256SUMS",
                            "samples"}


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


def pe_sections(path):
    """(COFF symbol count, {section name: (raw offset, raw size)}) of a PE
    file. A name longer than 8 bytes, such as a debug section's, is "/N" in
    the header: an offset into the string table after the symbols."""
    data = open(path, "rb").read()
    at = struct.unpack_from("<I", data, 0x3C)[0]
    count, = struct.unpack_from("<H", data, at + 6)
    symbol_table, symbols = struct.unpack_from("<II", data, at + 12)
    optional, = struct.unpack_from("<H", data, at + 20)
    strings = symbol_table + 18 * symbols
    table = at + 24 + optional
    sections = {}
    for i in range(count):
        header = data[table + 40 * i:table + 40 * i + 40]
        name = header[:8].rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and symbol_table:
            offset = strings + int(name[1:])
            name = data[offset:data.index(b"\0", offset)].decode("latin-1")
        raw_size, raw_at = struct.unpack_from("<II", header, 16)
        sections[name] = (raw_at, raw_size)
    return symbols, sections


def debuglink(path):
    """(file name, CRC-32) that a binary's .gnu_debuglink section names, or None."""
    found = pe_sections(path)[1].get(".gnu_debuglink")
    if found is None:
        return None
    raw_at, raw_size = found
    body = open(path, "rb").read()[raw_at:raw_at + raw_size]
    name = body[:body.index(b"\0")]
    return name.decode("latin-1"), struct.unpack_from("<I", body, (len(name) + 4) & ~3)[0]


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
    # Wine maps names to Unix ones through the locale's character set.
    if "utf" not in (env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG") or "").lower():
        env["LC_ALL"] = "C.UTF-8"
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
    stem = f"ZR_BMP-{version}-{arch}"
    archives = sorted(os.path.basename(a) for a in glob.glob(os.path.join(workdir, "*.zip")))
    if not check(archives == [stem + "-symbols.zip", stem + ".zip"],
                 f"cpack made {archives}, not {stem}.zip and {stem}-symbols.zip"):
        return 1

    def unpack(name):
        into = os.path.join(workdir, "unpacked-" + name[:-len(".zip")])
        os.makedirs(into)
        with zipfile.ZipFile(os.path.join(workdir, name)) as archive:
            archive.extractall(into)
        check(os.listdir(into) == [stem], f"{name}'s top level is {os.listdir(into)}, not {stem}")
        return os.path.join(into, stem)

    folder = unpack(stem + ".zip")
    symbols = unpack(stem + "-symbols.zip")
    if not os.path.isdir(folder):
        return 1
    check(set(os.listdir(folder)) == CONTENTS, f"the archive holds {sorted(os.listdir(folder))}")
    samples = sorted(os.listdir(os.path.join(folder, "samples")))
    check(len(samples) >= 3 and all(s.endswith(".bmp") for s in samples),
          f"the archive's samples are {samples}")
    licence = open(os.path.join(folder, "LICENSE"), encoding="utf-8").read()
    check(licence.startswith("MIT License") and "Copyright (c)" in licence,
          "LICENSE is not the MIT licence with a copyright line")

    # Release binaries, stripped: no symbol table, no debug sections; each
    # names its debug file, which the symbols archive holds.
    check(sorted(os.listdir(symbols)) == sorted(b + ".debug" for b in BINARIES),
          f"the symbols archive holds {sorted(os.listdir(symbols))}")
    for binary in BINARIES:
        path = os.path.join(folder, binary)
        count, names = pe_sections(path)
        check(count == 0 and not [n for n in names if n.startswith(".debug")],
              f"{binary} is not stripped: {count} symbols, sections {sorted(names)}")
        link = debuglink(path)
        debug = os.path.join(symbols, binary + ".debug")
        if check(link is not None and link[0] == binary + ".debug",
                 f"{binary} names {link} as its debug file") and os.path.exists(debug):
            crc = zlib.crc32(open(debug, "rb").read())
            check(link[1] == crc, f"{binary}'s debug link carries CRC {link[1]:08x}, the file {crc:08x}")
            check(".debug_info" in pe_sections(debug)[1], f"{binary}.debug holds no .debug_info")

    # The checksum list names every other file once, with its SHA-256.
    listed = {}
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        for line in f:
            digest, file = line.rstrip("\n").split("  ", 1)
            listed[file] = digest
    check(set(listed) == CONTENTS - {"SHA256SUMS", "samples"} | {"samples/" + s for s in samples},
          f"SHA256SUMS lists {sorted(listed)}")
    for file, digest in listed.items():
        path = os.path.join(folder, file)
        if os.path.exists(path):
            actual = hashlib.sha256(open(path, "rb").read()).hexdigest()
            check(actual == digest, f"{file}: SHA-256 {actual}, listed {digest}")

    # Each binary is of the archive's architecture, and the README says which
    # host loads which archive.
    for binary in BINARIES:
        found = pe_machine(os.path.join(folder, binary))
        check(found == MACHINES[arch], f"{binary} is {found}, not {MACHINES[arch]}")
    readme = open(os.path.join(folder, "README.txt"), encoding="ascii").read()
    bits = arch[3:]
    check(f"{bits}-bit Windows" in readme.splitlines()[0], f"README.txt's title is {readme.splitlines()[0]!r}")
    for needed in ("-win32.zip", "-win64.zip", "193", "ERROR_BAD_EXE_FORMAT", f"This archive is the {bits}-bit one"):
        check(needed in readme.replace("\r\n", " ").replace("\n", " ").replace("  ", " "),
              f"README.txt does not say {needed!r}")

    # Names of any script: the programs carry the manifest that makes UTF-8
    # their code page, and the README tells hosts how, and on which Windows.
    for binary in ("zrhost.exe", "zr_example.exe"):
        check(check_manifest.main(["--console", os.path.join(folder, binary)]) == 0,
              f"{binary} does not carry activeCodePage UTF-8")
    flat = re.sub(r"\s+", " ", readme)
    for needed in ("activeCodePage", "http://schemas.microsoft.com/SMI/2019/WindowsSettings", ">UTF-8<",
                   "RT_MANIFEST", "Windows 10 version 1903 or later", "Older Windows ignores the element",
                   "ANSI code page", "SetConsoleOutputCP(CP_UTF8)"):
        check(needed in flat, f"README.txt does not say {needed!r}")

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
    unicode_name = "\u65e5\u672c caf\u00e9 \U0001f3a8.bmp"
    shutil.copy(sample, os.path.join(folder, unicode_name))
    for picture in ["picture.bmp", unicode_name] + ["samples/" + s for s in samples]:
        copy = "copy-" + os.path.basename(picture)
        code, out, err = run(emulator + [os.path.join(folder, "zrhost.exe"), "info", picture], folder)
        original = description(out, picture)
        code, out, err = run(emulator + [os.path.join(folder, "zr_example.exe"), picture, copy], folder)
        check(code == 0 and f"{copy}: 1 image written" in out,
              f"zr_example.exe {picture}: exit {code}, output {out!r}, errors {err!r}")
        code, out, err = run(emulator + [os.path.join(folder, "zrhost.exe"), "info", copy], folder)
        check(code == 0 and original is not None and description(out, copy) == original,
              f"zrhost.exe info {copy}: exit {code}, output {out!r}, not like {original}")
        check(os.path.exists(os.path.join(folder, copy)), f"no file named {copy!r} in the folder")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
