#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Linux distribution archive that cpack makes in a Linux tree.

    check_linux_archive.py --build DIR --workdir DIR --version VERSION --arch ARCH --sample FILE
                           --cpack CPACK --cmake CMAKE --cc C_COMPILER --objdump OBJDUMP
                           [--toolchain FILE] [-- EMULATOR...]

Makes the archives into WORKDIR (the distribution and its symbols), unpacks
each into a fresh folder and checks: their names carry VERSION and ARCH
(x86_64 or aarch64); the distribution holds exactly the files a host
developer gets, as cmake/archive-files.txt lists them, laid out as a prefix
with the module at lib/zr, and the source tree's samples, unchanged;
SHA256SUMS lists every other file with its SHA-256 (and sha256sum -c
agrees); the module and zrhost are ELF files of ARCH, executable, stripped,
and name their debug files, which the symbols archive holds beside them (as
OBJDUMP, the tree's, reads them); no text file of the kit names a folder of
the build; README.txt has the sections of every archive's README.txt, says
what each file is, names the Debian release, each library zrhost needs
beyond the C and C++ runtimes and the oldest glibc that the module and
zrhost each need, and its commands for checking the files run; CHANGELOG.md
is the source tree's; the versions the package files show are VERSION; the
man page renders with man -l and names every verb and option that zrhost
--help lists. Then, from the unpacked folder with nothing of the build on
the path and under EMULATOR (qemu-user for ARM64): zrhost describes every
sample as samples/samples.txt says and writes each readable one as PNG and
PNM and back; and a host is built there through find_package and through
pkg-config (build_consumers.sh, cross-compiled with the tool chain FILE when
one is given), and each copies every readable sample into a file that
zrhost describes alike. Exit 0 passes, 77 skips (no pkg-config, after every
other check passed), anything else fails.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import zlib

import binaries
from kit_checks import (FAILURES, archive_files, check, check_files_named,  # noqa: E402
                        check_package_versions, check_readme_commands, check_readme_sections,
                        check_samples_described, description, make_and_unpack)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
SKIP = 77
FILES = archive_files("linux")
BINARIES = [path for path, kind in FILES if kind == "binary"]
MODULE = next(path for path in BINARIES if path.endswith("/ZR_BMP.fmt"))
ZRHOST = next(path for path in BINARIES if path.endswith("/zrhost"))
PACKAGE = {os.path.basename(path): path for path, kind in FILES if kind == "package"}
MAN_PAGE = next(path for path, kind in FILES if kind == "man")
# The kit's text files, the samples aside.
KIT = {path for path, kind in FILES if kind in ("package", "source", "doc", "man")}
# The file format and architecture, as objdump names them, of each ARCH.
MACHINES = {"x86_64": ("elf64-x86-64", "i386:x86-64"), "aarch64": ("elf64-littleaarch64", "aarch64")}
# Libraries every C or C++ program needs, which the README need not name.
RUNTIMES = ("libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "ld-linux")


def source_samples():
    root = os.path.join(SOURCE, "samples")
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


# ---------------------------------------------------------------- programs


def run(command, cwd, env=None):
    # Only the system's folders on the path: nothing of the build or the tree.
    environment = dict(env or os.environ)
    environment["PATH"] = "/usr/bin:/bin"
    environment.pop("LD_LIBRARY_PATH", None)
    result = subprocess.run(command, cwd=cwd, env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    text = lambda b: b.decode("utf-8", "replace")
    return result.returncode, text(result.stdout), text(result.stderr)


def picture_size(path):
    """(width, height) of a PNG or a binary PNM file, or None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR":
        return struct.unpack_from(">II", data, 16)
    if data[:1] == b"P" and data[1:2] in b"456":
        fields = data[2:64].split()
        return int(fields[0]), int(fields[1])
    return None


def check_man_page(folder, zrhost, version):
    """man -l renders zrhost.1, whose footer carries VERSION, and the page
    names every verb and every option that zrhost --help lists."""
    code, usage, err = run(zrhost + ["--help"], folder)
    if not check(code == 0, f"zrhost --help: exit {code}, {err!r}"):
        return
    verbs = re.findall(r"^usage: zrhost \[--module PATH\] (\w+)", usage, re.M)
    options = set()
    for line in usage.splitlines():
        listed = re.match(r"^ +((?:-{1,2}[\w-]*(?:, )?)+)(?: |$)", line)
        if listed:
            options.update(o for o in listed.group(1).split(", ") if o)
    check(len(verbs) == 3 and {"--module", "--help", "-o", "--stride"} <= options,
          f"zrhost --help lists the verbs {verbs} and the options {sorted(options)}: the parse is broken")
    if not check(shutil.which("man", path="/usr/bin:/bin"),
                 "no man to render zrhost.1 with (Debian: man-db)"):
        return
    env = dict(os.environ, MANPAGER="cat", MANWIDTH="160", LC_ALL="C.UTF-8")
    code, page, err = run(["man", "--nh", "--nj", "-l", os.path.join(folder, MAN_PAGE)], folder, env)
    check(code == 0 and not err.strip(), f"man -l {MAN_PAGE}: exit {code}, {err!r}")
    lines = page.splitlines()
    check(lines and lines[0].split()[:1] == ["zrhost(1)"] and f"ZR_BMP {version}" in lines[-1],
          f"{MAN_PAGE} renders with the heading {lines[:1]} and the footer {lines[-1:]}")
    # A line may break after a hyphen, inside an option's name.
    flat = re.sub(r"-\n\s+", "-", page)
    for name in verbs + sorted(options):
        check(re.search(r"(?<![\w-])" + re.escape(name) + r"(?![\w-])", flat),
              f"{MAN_PAGE} does not name {name}, which zrhost --help lists")


def arguments():
    parser = argparse.ArgumentParser(description="Checks the Linux distribution archive of a tree.")
    parser.add_argument("--build", required=True, help="the Linux tree whose archive cpack makes")
    parser.add_argument("--workdir", required=True, help="a folder for the archives and the runs, made afresh")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--arch", required=True, choices=sorted(MACHINES), help="the tree's processor")
    parser.add_argument("--sample", required=True, help="a BMP file the hosts built against the kit copy")
    parser.add_argument("--cpack", required=True, help="cpack, run with the tree's CPackConfig.cmake")
    parser.add_argument("--cmake", required=True, help="cmake, which builds a host against the kit")
    parser.add_argument("--cc", required=True, help="the tree's C compiler")
    parser.add_argument("--objdump", required=True, help="the tree's objdump")
    parser.add_argument("--toolchain", default="", help="the tree's tool chain file, for a cross build")
    parser.add_argument("emulator", nargs="*", help="after --: what runs the tree's programs (qemu-user)")
    return parser.parse_args()


def main():
    args = arguments()
    build, workdir, version, arch, sample = args.build, args.workdir, args.version, args.arch, args.sample
    cmake, cc, toolchain, objdump, emulator = args.cmake, args.cc, args.toolchain, args.objdump, args.emulator
    cpack = [args.cpack, "--config", os.path.join(build, "CPackConfig.cmake")]

    stem = f"ZR_BMP-{version}-linux-{arch}"

    def extract(path, into):
        with tarfile.open(path) as archive:
            check(all(not m.name.startswith("/") and ".." not in m.name.split("/") for m in archive),
                  f"{os.path.basename(path)} holds a name outside its folder")
            archive.extractall(into)

    folders = make_and_unpack(cpack, "TGZ", ".tar.gz", stem, build, workdir, run, extract)
    if folders is None:
        return 1
    folder, symbols = folders
    if not os.path.isdir(folder):
        return 1

    def files_of(root):
        found = set()
        for here, _, names in os.walk(root):
            found.update(os.path.relpath(os.path.join(here, n), root) for n in names)
        return found

    # Exactly the host developer's files, and the source tree's samples as they are.
    samples = source_samples()
    contents = files_of(folder)
    expected = {path for path, kind in FILES if kind != "samples"} | {"samples/" + s for s in samples}
    check(contents == expected, f"the archive holds {sorted(contents - expected)} beyond and lacks "
                                f"{sorted(expected - contents)}")
    for name in samples:
        path = os.path.join(folder, "samples", name)
        if os.path.exists(path):
            with open(path, "rb") as a, open(os.path.join(SOURCE, "samples", name), "rb") as b:
                check(a.read() == b.read(), f"samples/{name} differs from the source tree's")
    licence = open(os.path.join(folder, "LICENSE"), encoding="utf-8").read()
    check(licence.startswith("MIT License") and "Copyright (c)" in licence,
          "LICENSE is not the MIT licence with a copyright line")

    with open(os.path.join(folder, "CHANGELOG.md"), "rb") as a:
        with open(os.path.join(SOURCE, "CHANGELOG.md"), "rb") as b:
            check(a.read() == b.read(), "CHANGELOG.md differs from the source tree's")
    check_package_versions(*[open(os.path.join(folder, PACKAGE[name]), encoding="utf-8").read()
                             for name in ("ZRFormatPluginConfig.cmake", "ZRFormatPluginConfigVersion.cmake",
                                          "zrformatplugin.pc")], version)

    # The checksum list names every other file once, with its SHA-256.
    listed = {}
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        for line in f:
            digest, file = line.rstrip("\n").split("  ", 1)
            check(file not in listed, f"SHA256SUMS lists {file} twice")
            listed[file] = digest
    check(set(listed) == contents - {"SHA256SUMS"}, f"SHA256SUMS lists {sorted(set(listed) ^ (contents - {'SHA256SUMS'}))} "
                                                    "wrongly")
    for file, digest in listed.items():
        path = os.path.join(folder, file)
        if os.path.exists(path):
            actual = hashlib.sha256(open(path, "rb").read()).hexdigest()
            check(actual == digest, f"{file}: SHA-256 {actual}, listed {digest}")
    if shutil.which("sha256sum"):
        code, out, err = run(["sha256sum", "--strict", "-c", "SHA256SUMS"], folder)
        check(code == 0, f"sha256sum -c SHA256SUMS: exit {code}: {out}{err}")

    # The binaries: of the archive's architecture, executable, stripped, each
    # naming its debug file, which the symbols archive holds beside it.
    check(files_of(symbols) == {b + ".debug" for b in BINARIES},
          f"the symbols archive holds {sorted(files_of(symbols))}")
    zrhost_needs = []
    floors = {}
    for binary in BINARIES:
        path = os.path.join(folder, binary)
        try:
            found = binaries.file_format(objdump, path) if os.path.exists(path) else None
        except binaries.ToolError as error:
            found = error
        if not check(found == MACHINES[arch], f"{binary} is {found}, not {arch}'s ELF file {MACHINES[arch]}"):
            continue
        check(os.access(path, os.X_OK), f"{binary} is not executable")
        sections = binaries.sections(objdump, path)
        symbol_table = binaries.has_symbol_table(objdump, path)
        check(not symbol_table and not [n for n in sections if n.startswith(".debug")],
              f"{binary} is not stripped: a symbol table {symbol_table}, sections {sorted(sections)}")
        link = binaries.debuglink(objdump, path)
        debug = os.path.join(symbols, binary + ".debug")
        if check(link is not None and link[0] == os.path.basename(binary) + ".debug",
                 f"{binary} names {link} as its debug file") and os.path.exists(debug):
            crc = zlib.crc32(open(debug, "rb").read())
            check(link[1] == crc, f"{binary}'s debug link carries CRC {link[1]:08x}, the file {crc:08x}")
            check(binaries.file_format(objdump, debug) == MACHINES[arch] and
                  ".debug_info" in binaries.sections(objdump, debug), f"{binary}.debug holds no .debug_info")
        headers = binaries.private_headers(objdump, path)
        floors[binary] = binaries.elf_glibc_floor(headers)
        if binary == ZRHOST:
            zrhost_needs = binaries.elf_needed(headers)

    # The kit's text files name nothing of the build or the source tree: they
    # find everything from their own place.
    for file in sorted(KIT - {"LICENSE"}):
        text = open(os.path.join(folder, file), encoding="utf-8").read()
        for tree in {os.path.realpath(build), SOURCE}:
            check(tree not in text, f"{file} names {tree}")
    with open(os.path.join(folder, PACKAGE["zrformatplugin.pc"])) as f:
        check("prefix=${pcfiledir}/" in f.read(), "the pkg-config file's prefix is not from ${pcfiledir}")

    # README.txt: the archive's version and architecture in its title, the
    # sections of every archive's, each file said, the release whose
    # libraries zrhost is built for, each of those libraries and the oldest
    # glibc of each binary; its commands for checking the files run.
    readme = open(os.path.join(folder, "README.txt"), encoding="ascii").read()
    flat = " ".join(readme.split())
    check(version in readme.splitlines()[0] and arch in readme.splitlines()[0],
          f"README.txt's title is {readme.splitlines()[0]!r}")
    check_readme_sections(readme, "linux")
    check_files_named(readme, contents - {"README.txt"})
    if os.path.exists("/etc/debian_version"):
        release = open("/etc/debian_version").read().split(".")[0].strip()
        if release.isdigit():
            check(f"Debian {release}" in flat, f"README.txt does not name Debian {release}")
    libraries = [n for n in zrhost_needs if not n.startswith(RUNTIMES)]
    check(libraries, f"zrhost needs no library beyond the runtimes: {zrhost_needs}")
    for library in libraries:
        check(library in flat, f"README.txt does not name {library}, which zrhost needs")
    for binary, floor in sorted(floors.items()):
        check(floor is not None and f"glibc {floor} " in flat,
              f"README.txt does not give glibc {floor}, the oldest that {binary} runs on")
    check_readme_commands(readme, folder)

    # zrhost, run from the unpacked folder: it finds the module at ../lib/zr.
    zrhost = emulator + [os.path.join(folder, ZRHOST)]
    code, out, err = run(zrhost + ["--version"], folder)
    check(code == 0 and version in out, f"zrhost --version: exit {code}, {out!r} {err!r}")
    check_man_page(folder, zrhost, version)
    scratch = os.path.join(workdir, "runs")
    os.makedirs(scratch)
    shutil.copy(sample, os.path.join(scratch, "picture.bmp"))
    readable = check_samples_described(folder, lambda name: run(zrhost + ["info", name], folder)[1])
    check(len(readable) >= 6, f"only {readable} load")
    for name in readable:
        base = os.path.basename(name)[:-len(".bmp")]
        original = description(run(zrhost + ["info", name], folder)[1], name)
        for suffix in (".png", ".pnm"):
            out_path = os.path.join(scratch, base + suffix)
            code, out, err = run(zrhost + ["load", name, "-o", out_path], folder)
            size = picture_size(out_path) if code == 0 and os.path.exists(out_path) else None
            check(size is not None and original is not None and [str(v) for v in size] == original[-4:-2],
                  f"zrhost load {name} -o {suffix}: exit {code}, {err!r}, size {size}, described {original}")
        back = os.path.join(scratch, base + "-from-png.bmp")
        code, out, err = run(zrhost + ["convert", os.path.join(scratch, base + ".png"), back], folder)
        again = description(run(zrhost + ["info", back], folder)[1], back)
        check(code == 0 and again is not None and original is not None and again[-4:-2] == original[-4:-2]
              and again[:2] == ["RESULT_OK", "RESULT_OK"],
              f"zrhost convert {base}.png back: exit {code}, {err!r}, described {again}")

    # A host built there through the package and through pkg-config.
    kit = os.path.join(workdir, "kit")
    command = ["sh", os.path.join(HERE, "build_consumers.sh"), folder, kit, os.path.join(scratch, "picture.bmp"),
               cmake, cc, "", toolchain] + emulator
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    report = result.stdout.decode("utf-8", "replace")
    print(report, end="")
    check(result.returncode in (0, SKIP), f"build_consumers.sh: exit {result.returncode}")
    env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(folder, "lib", "pkgconfig"))
    if shutil.which("pkg-config"):
        code, out, err = run(["pkg-config", "--variable=module", "zrformatplugin"], folder, env)
        check(code == 0 and os.path.realpath(out.strip()) == os.path.realpath(os.path.join(folder, MODULE)),
              f"pkg-config names the module {out.strip()!r}, not the archive's {MODULE}")
    for host in ("cmake/consumer", "pkgconfig-host"):
        program = os.path.join(kit, host)
        if not os.path.exists(program):
            check(result.returncode == SKIP and host == "pkgconfig-host", f"no {host} was built")
            continue
        for name in readable:
            copy = os.path.join(scratch, host.replace("/", "-") + "-" + os.path.basename(name))
            code, out, err = run(emulator + [program, name, copy], folder)
            check(code == 0 and f"{copy}: 1 image written" in out,
                  f"{host} {name}: exit {code}, output {out!r}, errors {err!r}")
            original = description(run(zrhost + ["info", name], folder)[1], name)
            copied = description(run(zrhost + ["info", copy], folder)[1], copy)
            check(original is not None and copied == original,
                  f"zrhost info of {host}'s copy of {name}: {copied}, the original {original}")
    if FAILURES:
        return 1
    return SKIP if result.returncode == SKIP else 0


if __name__ == "__main__":
    sys.exit(main())
