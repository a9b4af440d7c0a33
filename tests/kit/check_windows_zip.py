#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Windows distribution archive that cpack makes in a Windows tree.

    check_windows_zip.py --build DIR --workdir DIR --version VERSION --arch win32|win64 --sample FILE
                         --cpack CPACK [--TOOL PATH...] -- EMULATOR...

TOOLs (--help lists them): the tree's MinGW-w64 gcc, target prefix,
objdump, nm and windres; llvm-dlltool and llvm-readobj; clang, lld-link,
pkg-config, cmake and the tree's tool chain file; gdb and ImageMagick's
convert, which are optional.

Makes the archives into WORKDIR (the distribution and its symbols), unpacks
them into empty folders and checks, with objdump, windres and llvm-readobj
reading the binaries: their names carry VERSION (the
project's) and ARCH (win32 or win64); the programs and the module are of that
architecture, stripped, and name their debug files, which the symbols archive
holds and whose checksums they carry; README.txt's title names the
archive's version and kind, it has the sections of every archive's
README.txt, says what each file is, its commands for checking the files run
and its manifest makes UTF-8 a program's code page; the licence is there;
it holds exactly the files a host developer gets, as cmake/archive-files.txt
lists them; the checksum list matches
them; the module's version resource carries the archive's version; and,
run from the unpacked folder under EMULATOR (Wine) with nothing else on the
path, zrhost.exe describes SAMPLE, a copy of it under a name of CJK,
accented letters and an emoji, and every sample as samples.txt says, and
the example host copies each readable one into a file that zrhost.exe
describes alike. Also: the import definitions name the
module's six exports, decorated on win32 as a compiler decorates them; the
MinGW and MSVC import libraries name ZR_BMP.fmt, and a host linked against
each (MinGW gcc with the flags of the archive's pkg-config file; clang and
lld-link for the MSVC target) calls every entry point through it and gets
the right results; a MinGW-w64 project cross-built with the tree's tool
chain finds the archive's CMake package with find_package, and both its
hosts work under EMULATOR: one that links the module through
ZRFormatPlugin::ZR_BMP, run with the DLL the target names copied beside it,
and the example host loading ZRFormatPlugin::module's path; another major
version is refused; the package files show VERSION; every sample of the
tree is there, as make_samples.py makes it, with samples.txt describing
each and the two trap files; the text files for people (README.txt, the
notices, samples.txt, LICENSE and CHANGELOG.md, the source tree's) end
every line in CRLF; unpacking the symbols archive beside the archive puts
each NAME.debug beside its NAME, where objdump and gdb find it;
THIRD-PARTY-NOTICES.txt covers every runtime archive member the binaries'
link maps show.
"""

import argparse
import fnmatch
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
import binaries  # noqa: E402
import check_manifest  # noqa: E402
from kit_checks import (FAILURES, archive_files, check, check_files_named,  # noqa: E402
                        check_package_versions, check_readme_commands, check_readme_sections,
                        check_samples_described, description, make_and_unpack, make_samples)

FILES = archive_files("windows")
BINARIES = [path for path, kind in FILES if kind == "binary"]
PACKAGE = [path for path, kind in FILES if kind == "package"]
# What the archive's folder holds at its top: every file, and the folder samples.
CONTENTS = {path.split("/")[0] for path, _ in FILES}
# The text files for people, which end every line in CRLF.
CRLF = [path for path, kind in FILES if kind == "doc"] + \
    [path + "samples.txt" for path, kind in FILES if kind == "samples"]
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
ENTRY_POINTS = ("ZRF_GetCapability", "ZRF_GetFileInfo", "ZRF_GetImageInfo", "ZRF_ReadImage",
                "ZRF_SaveImage", "ZRF_DeleteImage")


# The file format, architecture and optional-header magic of each ARCH, as
# objdump names them.
MACHINES = {"win32": ("pei-i386", "i386", "010b"), "win64": ("pei-x86-64", "i386:x86-64", "020b")}


def run(command, cwd, extra=None):
    # Only the system's folders on the path: nothing of the build or the tree.
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env["PATH"] = "/usr/bin:/bin"
    env.update(extra or {})
    # Wine maps names to Unix ones through the locale's character set.
    if "utf" not in (env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG") or "").lower():
        env["LC_ALL"] = "C.UTF-8"
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    text = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, text(result.stdout), text(result.stderr)


def bmp_header(path):
    """(kind, width, height, xdpi, ydpi, top_down, table) of a BMP file, by the header's rules."""
    data = open(path, "rb").read()
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    xppm, yppm = struct.unpack_from("<ii", data, 38)
    entries = {1: 2, 4: 16, 8: 256}.get(bits, 0)
    table = [tuple(data[54 + 4 * i:54 + 4 * i + 3]) for i in range(entries)]
    gray = entries > 2 and all(b == g == r for b, g, r in table)
    kind = {1: 0, 4: 1 if gray else 2, 8: 3 if gray else 4, 24: 6}[bits]
    dpi = lambda p: (p * 254 + 5000) // 10000
    return kind, width, abs(height), dpi(xppm), dpi(yppm), height < 0, table


def is_trap(header):
    """A white-first 1-bit file, or an 8-bit gray one whose table is not the ramp."""
    kind, table = header[0], header[6]
    if kind == 0:
        return sum(table[0]) > sum(table[1])
    return kind == 3 and table != [(i, i, i) for i in range(256)]


def check_samples(folder):
    """Every sample of the tree, as make_samples.py makes it, with samples.txt
    (in CRLF), which describes each readable one as its headers say and
    names both trap files."""
    source = os.path.join(SOURCE, "samples")
    expected = sorted(os.path.relpath(os.path.join(here, n), source).replace(os.sep, "/")
                      for here, _, names in os.walk(source) for n in names)
    root = os.path.join(folder, "samples")
    listed = sorted(os.path.relpath(os.path.join(here, n), root).replace(os.sep, "/")
                    for here, _, names in os.walk(root) for n in names)
    check(listed == expected, f"the archive's samples are {listed}, not the tree's {expected}")
    made = os.path.join(os.path.dirname(folder), "made-samples")
    code = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make_samples.py"), made],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode
    check(code == 0, "make_samples.py failed")
    for name in expected:
        ours, fresh = os.path.join(root, name), os.path.join(made, name)
        if os.path.exists(ours) and os.path.exists(fresh):
            mine = open(ours, "rb").read()
            check((mine.replace(b"\r\n", b"\n") if name == "samples.txt" else mine) ==
                  open(fresh, "rb").read(), f"samples/{name} is not what make_samples.py makes")
    kinds = set()
    traps = {"bilevel": 0, "gray": 0}
    entries = {e["file"]: e for e in make_samples.read_list(os.path.join(root, "samples.txt"))}
    for name in (n for n in expected if "/" not in n and n.endswith(".bmp")):
        header = bmp_header(os.path.join(root, name))
        kind, width, height, xdpi, ydpi, top_down, _ = header
        kinds.add(kind)
        e = entries.get(name, {})
        said = tuple(e.get(k) for k in ("kind", "width", "height", "xdpi", "ydpi", "top_down"))
        check(said == header[:6], f"samples.txt says {said} of {name}, its headers {header[:6]}")
        trap = is_trap(header)
        check(trap == ("TRAP FILE" in e.get("shows", "")), f"samples.txt {'misses' if trap else 'invents'} "
              f"the trap of {name}: {e.get('shows')!r}")
        if trap:
            traps["bilevel" if kind == 0 else "gray"] += 1
    check(kinds == {0, 1, 2, 3, 4, 6}, f"the samples' kinds are {sorted(kinds)}")
    check(traps == {"bilevel": 1, "gray": 1}, f"the trap files: {traps}")


def check_crlf(folder):
    """The text files for Windows end every line in CRLF."""
    for name in CRLF:
        data = open(os.path.join(folder, name), "rb").read()
        lines = data.split(b"\n")
        bare = [i + 1 for i, line in enumerate(lines[:-1]) if not line.endswith(b"\r")]
        check(data.endswith(b"\r\n") and not bare, f"{name}: lines {bare} end in LF alone")


def check_symbols_layout(workdir, stem, tools):
    """Both archives unpacked in one place put NAME.debug beside NAME, where
    objdump and gdb follow the debug link."""
    place = os.path.join(workdir, "together")
    os.makedirs(place)
    for name in (stem + ".zip", stem + "-symbols.zip"):
        with zipfile.ZipFile(os.path.join(workdir, name)) as archive:
            archive.extractall(place)
    folder = os.path.join(place, stem)
    for binary in BINARIES:
        check(os.path.exists(os.path.join(folder, binary + ".debug")),
              f"unpacked beside the archive, {binary}.debug is not beside {binary}")
    module = os.path.join(folder, "ZR_BMP.fmt")
    code, out, err = run([tools["objdump"], "--dwarf=follow-links", "--dwarf=info", module], folder)
    check(code == 0 and "ZRF_ReadImage" in out,
          f"objdump finds no debug information of ZRF_ReadImage through the debug link: {err[-300:]!r}")
    if tools.get("gdb"):
        code, out, err = run([tools["gdb"], "-nx", "-batch", "-ex", "info line ZRF_ReadImage", module],
                             folder)
        check(code == 0 and re.search(r"Line \d+ of \".*entry_points", out) is not None,
              f"gdb finds no line of ZRF_ReadImage: {out[-300:]!r} {err[-300:]!r}")


def map_members(path):
    """The runtime parts a GNU ld map shows linked: ("ARCHIVE", "MEMBER") for
    each archive member, ("OBJECT", None) for each tool-chain object file."""
    text = open(path, encoding="latin-1").read()
    found = set()
    head = text.split("\nDiscarded input sections", 1)[0]
    for archive, member in re.findall(r"^(/\S+\.a)\((\S+?)\)$", head, re.M):
        found.add((os.path.basename(archive), member))
    for loaded in re.findall(r"^LOAD (/usr/\S+\.o)$", text, re.M):
        found.add((os.path.basename(loaded), None))
    return found


def check_notices(folder, build, tools):
    notices = open(os.path.join(folder, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8").read()
    notices = notices.replace("\r\n", "\n")
    sections = []  # (title, [globs], body)
    for block in notices.split("=" * 76 + "\n")[1:]:
        sections.append(block)
    covers = []
    for i in range(0, len(sections) - 1, 2):
        head, body = sections[i], sections[i + 1]
        globs = " ".join(l[len("Linked from: "):] for l in head.splitlines()
                         if l.startswith("Linked from: ")).split()
        covers.append((head.splitlines()[0], globs, body))
    check(len(covers) >= 4, f"THIRD-PARTY-NOTICES.txt has {len(covers)} sections")

    def sections_of(archive, member):
        name = archive if member is None else f"{archive}({member})"
        return [title for title, globs, _ in covers if any(fnmatch.fnmatchcase(name, g) for g in globs)]

    # gdtoa's code (and mingw_pformat, under its licence) defines or calls its
    # internal *_D2A functions, __gdtoa or __freedtoa: the oracle is the archive itself.
    gdtoa = set()
    for libdir in glob.glob(f"/usr/{tools['prefix']}/lib"):
        code, out, _ = run([tools["nm"], "-A", os.path.join(libdir, "libmingwex.a")], folder)
        for line in out.splitlines():
            m = re.match(r".*libmingwex\.a:(\S+):\s*\S* \S (\S+)$", line)
            if m and re.fullmatch(r"_{0,3}(\w+_D2A|gdtoa|freedtoa)", m.group(2)):
                gdtoa.add(m.group(1))
    check(gdtoa, "found no gdtoa members in libmingwex.a")
    maps = sorted(glob.glob(os.path.join(build, "windows-zip", "maps", "*.map")))
    check(sorted(os.path.basename(m) for m in maps) == sorted(b + ".map" for b in BINARIES),
          f"the link maps are {maps}")
    seen = set()
    for path in maps:
        members = map_members(path)
        check(any(a == "libmingw32.a" for a, _ in members), f"{path} shows no runtime member")
        for archive, member in sorted(members):
            seen.add((archive, member))
            titles = sections_of(archive, member)
            check(titles, f"{os.path.basename(path)}: {archive}({member}) is in no notice")
            if member in gdtoa:
                check(any(t.startswith("gdtoa") for t in titles),
                      f"{archive}({member}) is gdtoa code, not under its notice: {titles}")
            if "winpthread" in (member or ""):
                check(any(t.startswith("winpthreads") for t in titles),
                      f"{archive}({member}) is winpthreads code, not under its notice: {titles}")
            if archive in ("libgcc.a", "libgcc_eh.a", "libstdc++.a"):
                check(any(t.startswith("GCC runtime") for t in titles),
                      f"{archive}({member}) is GCC's, not under its notice: {titles}")
    check(any("winpthread" in (m or "") for _, m in seen) and any(m in gdtoa for _, m in seen),
          "the maps show no winpthreads or no gdtoa member: the link-map parse is broken")
    for text in ("Lucent Technologies", "David M. Gay", "Permission is hereby granted",
                 "Lockless Inc.", "GCC RUNTIME LIBRARY EXCEPTION", "Servicemarks (sm)"):
        check(text in notices, f"THIRD-PARTY-NOTICES.txt does not carry {text!r}")


def check_import_files(folder, arch, tools):
    exports = binaries.pe_exports(binaries.private_headers(tools["objdump"], os.path.join(folder, "ZR_BMP.fmt")))
    check(exports == sorted(ENTRY_POINTS), f"ZR_BMP.fmt exports {exports}")
    lines = [l.strip() for l in open(os.path.join(folder, "ZR_BMP.def")).read().splitlines()
             if l.strip() and not l.startswith(";")]
    check(lines[:2] == ['LIBRARY "ZR_BMP.fmt"', "EXPORTS"], f"ZR_BMP.def begins {lines[:2]}")
    names = lines[2:]
    # The decoration a compiler of this archive's kind gives each entry point:
    # __stdcall's bytes of arguments on win32, none on win64.
    argument_bytes = {"ZRF_GetCapability": 3, "ZRF_GetFileInfo": 2, "ZRF_GetImageInfo": 3,
                      "ZRF_ReadImage": 8, "ZRF_SaveImage": 5, "ZRF_DeleteImage": 2}
    wanted = sorted(f"{n}@{4 * k}" if arch == "win32" else n for n, k in argument_bytes.items())
    check(sorted(names) == wanted, f"ZR_BMP.def lists {names}, not {wanted}")
    # The MSVC library: a short import object of each entry point, named, as
    # llvm-dlltool names them, after the DLL ZR_BMP.fmt, each referring to
    # the import descriptor of ZR_BMP (nm: the descriptor is named after the
    # DLL each short import object names), whose name is ZR_BMP.fmt.
    library = os.path.join(folder, "ZR_BMP.lib")
    members = binaries.import_library_members(tools["llvm-readobj"], library)
    short = [(member, symbols) for member, kind, symbols in members if kind == "COFF-import-file"]
    imported = sorted(name for _, symbols in short for name in symbols if not name.startswith("__imp_"))
    # A C compiler's name of each: __stdcall's leading underscore on win32.
    called = sorted("_" + name if arch == "win32" else name for name in wanted)
    check(len(short) == 6 and {member for member, _ in short} == {"ZR_BMP.fmt"} and imported == called,
          f"ZR_BMP.lib holds the short import objects {short}, not one of ZR_BMP.fmt for each of {called}")
    listed = binaries.output([tools["nm"], library]).split("\n\n")
    descriptors = [re.findall(r"^\s+U (__IMPORT_DESCRIPTOR_\S+)$", block, re.M)
                   for block in listed if "__imp_" in block]
    check(len(descriptors) == 6 and all(d == ["__IMPORT_DESCRIPTOR_ZR_BMP"] for d in descriptors),
          f"the short import objects of ZR_BMP.lib refer to the import descriptors {descriptors}")
    names = binaries.section_data(tools["objdump"], library, ".idata$6")
    check(names.startswith(b"ZR_BMP.fmt\0"), f"ZR_BMP.lib's import descriptor names the DLL {names[:16]!r}")
    # The MinGW library: dlltool's objects (no short import objects), naming ZR_BMP.fmt.
    library = os.path.join(folder, "libZR_BMP.dll.a")
    members = binaries.import_library_members(tools["llvm-readobj"], library)
    check(members and not [m for m in members if m[1] == "COFF-import-file"] and
          binaries.section_data(tools["objdump"], library, ".idata$7").startswith(b"ZR_BMP.fmt\0"),
          f"libZR_BMP.dll.a is not a MinGW import library naming ZR_BMP.fmt: {members}")


def pkg_config(tools, folder, *arguments):
    """pkg-config's answer for the archive's zrformatplugin.pc alone, or None."""
    env = {"PKG_CONFIG_LIBDIR": folder, "PKG_CONFIG_PATH": ""}
    code, out, err = run([tools["pkg-config"]] + list(arguments) + ["zrformatplugin"], folder, env)
    return out.strip() if check(code == 0, f"pkg-config {' '.join(arguments)}: {err}") else None


def check_linked_host(folder, arch, kind, tools, emulator):
    """Builds tests/kit/linked_host.c against the archive's import library of
    KIND (mingw: libZR_BMP.dll.a with MinGW-w64's gcc and the flags of the
    archive's pkg-config file; msvc: ZR_BMP.lib with clang and lld-link) into
    the unpacked folder and runs it on samples."""
    source = os.path.join(HERE, "linked_host.c")
    exe = f"linked-{kind}.exe"
    work = os.path.join(os.path.dirname(folder), "linked-" + kind)
    os.makedirs(work, exist_ok=True)
    flags = ["-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-O0", "-ffreestanding"]
    if kind == "mingw":
        entry = "_zr_start@0" if arch == "win32" else "zr_start"
        found = pkg_config(tools, folder, "--cflags", "--libs")
        if found is None:
            return
        check(found.split() == [f"-I{folder}", f"-L{folder}", "-lZR_BMP"],
              f"pkg-config --cflags --libs gives {found!r}")
        command = [tools["cc"]] + flags + found.split()[:1] + ["-nostdlib", source, "-o",
                                                                os.path.join(folder, exe)] + \
            found.split()[1:] + ["-lkernel32", "-Wl,-e," + entry]
        code, out, err = run(command, work)
        if not check(code == 0, f"MinGW link against libZR_BMP.dll.a failed: {err}"):
            return
    else:
        target = "i686-pc-windows-msvc" if arch == "win32" else "x86_64-pc-windows-msvc"
        machine = "i386" if arch == "win32" else "i386:x86-64"
        # KERNEL32's import library, made as ZR_BMP.lib is: no Windows SDK here.
        sizes = {"ExitProcess": 4, "GetCommandLineA": 0, "GetProcessHeap": 0, "GetStdHandle": 4,
                 "HeapAlloc": 12, "HeapFree": 12, "WriteFile": 20}
        with open(os.path.join(work, "kernel32.def"), "w") as f:
            f.write("LIBRARY KERNEL32.dll\nEXPORTS\n")
            for name, size in sizes.items():
                f.write(f"    {name}@{size}\n" if arch == "win32" else f"    {name}\n")
        steps = [[tools["llvm-dlltool"], "-m", machine, "-k", "-d", "kernel32.def", "-l", "kernel32.lib"],
                 [tools["clang"], "--target=" + target] + flags + ["-I", folder, "-c", source, "-o",
                                                                   "linked_host.obj"],
                 [tools["lld-link"], "-nologo", "-nodefaultlib", "-entry:zr_start", "-subsystem:console",
                  "linked_host.obj", os.path.join(folder, "ZR_BMP.lib"), "kernel32.lib",
                  "-out:" + os.path.join(folder, exe)]]
        for command in steps:
            code, out, err = run(command, work)
            if not check(code == 0, f"{os.path.basename(command[0])} failed: {out}{err}"):
                return
    check_linked_program(folder, os.path.join(folder, exe), f"linked-{kind}", tools, emulator)
    os.remove(os.path.join(folder, exe))


def check_linked_program(folder, exe, label, tools, emulator):
    """Runs a build of linked_host.c, EXE, from the unpacked folder on samples:
    it imports the six entry points from ZR_BMP.fmt and KERNEL32 alone, and
    every call returns what the file says; its copies show the samples' pixels."""
    name_of = os.path.basename(exe)
    imports = binaries.pe_imports(binaries.private_headers(tools["objdump"], exe))
    check(sorted(imports) == ["KERNEL32.dll", "ZR_BMP.fmt"] or
          sorted(k.upper() for k in imports) == ["KERNEL32.DLL", "ZR_BMP.FMT"],
          f"{name_of} imports from {sorted(imports)}")
    module_imports = next((v for k, v in imports.items() if k.upper() == "ZR_BMP.FMT"), [])
    check(sorted(module_imports) == sorted(ENTRY_POINTS),
          f"{name_of} imports {module_imports} from ZR_BMP.fmt")
    for picture in ("24bit-triangle-topdown.bmp", "8bit-colour-cube-topdown.bmp",
                    "4bit-colour-flag-topdown.bmp"):
        name = "samples/" + picture
        out_name, scratch = f"{label}-{picture}", f"{label}-scratch.bmp"
        code, out, err = run(emulator + [exe, name, out_name, scratch], folder)
        header = bmp_header(os.path.join(folder, name))
        shape = " ".join(str(v) for v in header[:5])
        expected = ["capability 1 1 1 1 1 0 1 0 0 0 0 0 0 0 0 0 1 0",
                    f"probe {name} 0 1 0",
                    f"info {name} 0 {shape}",
                    f"table-info {name} 0 {shape}",
                    f"load {name} 0 {header[2]}",
                    f"save {out_name} 0 1",
                    f"save {scratch} 0 1",
                    f"delete {scratch} 0 -3"]
        check(code == 0 and out.splitlines() == expected,
              f"{name_of} {name}: exit {code}, output {out!r}, errors {err[-500:]!r}, not {expected}")
        check(not os.path.exists(os.path.join(folder, scratch)), f"{name_of} left {scratch}")
        saved = os.path.join(folder, out_name)
        if os.path.exists(saved):
            check(bmp_header(saved)[:5] == header[:5], f"{name_of}'s copy of {name} is {bmp_header(saved)}")
            if tools.get("convert"):
                pixels = [subprocess.run([tools["convert"], f, "rgb:-"], stdout=subprocess.PIPE).stdout
                          for f in (os.path.join(folder, name), saved)]
                check(pixels[0] and pixels[0] == pixels[1], f"{name_of}'s copy of {name} shows other pixels")
            os.remove(saved)


def check_package_hosts(folder, workdir, version, tools, emulator):
    """A MinGW-w64 project (tests/kit/consumer), cross-built with the tree's
    tool chain against the unpacked folder through find_package, whose two
    hosts run under EMULATOR: linked (ZRFormatPlugin::ZR_BMP, the DLL copied
    beside it by the target's IMPORTED_LOCATION) and consumer (the example
    host, loading ZRFormatPlugin::module's path). Another major version is
    not this package. The tool chain file keeps find_package to its own root,
    as Debian's MinGW-w64 ones do, so the package is named by its folder."""
    major = int(version.split(".")[0])

    def configure(build, want):
        return run([tools["cmake"], "-S", os.path.join(HERE, "consumer"), "-B", build,
                    "--toolchain", tools["toolchain"], "-DZRFormatPlugin_DIR=" + folder,
                    "-DZR_EXAMPLE_SOURCE=" + os.path.join(folder, "zr_example.c"),
                    "-DZR_LINKED_SOURCE=" + os.path.join(HERE, "linked_host.c"),
                    f"-DZR_WANT_VERSION={want}"], workdir)

    build = os.path.join(workdir, "package-hosts")
    code, out, err = configure(build, f"{major}.0")
    if not check(code == 0, f"find_package(ZRFormatPlugin {major}.0) against the archive: {out[-800:]}{err}"):
        return
    check(f"module {folder}/ZR_BMP.fmt" in out, f"the package names another module: {out[-800:]}")
    code, out, err = run([tools["cmake"], "--build", build], workdir)
    if not check(code == 0, f"the find_package project does not build: {out[-1500:]}{err}"):
        return
    check(os.path.exists(os.path.join(build, "ZR_BMP.fmt")),
          "the DLL of ZRFormatPlugin::ZR_BMP was not copied beside the linked host")
    check_linked_program(folder, os.path.join(build, "linked.exe"), "package-linked", tools, emulator)
    for picture in ("samples/24bit-gradient-bottomup.bmp", "samples/8bit-gray-gradient-bottomup.bmp"):
        copy = "package-consumer-" + os.path.basename(picture)
        code, out, err = run(emulator + [os.path.join(build, "consumer.exe"), picture, copy], folder)
        check(code == 0 and f"{copy}: 1 image written" in out,
              f"the find_package example host on {picture}: exit {code}, output {out!r}, errors {err!r}")
        original = description(run(emulator + [os.path.join(folder, "zrhost.exe"), "info", picture],
                                   folder)[1], picture)
        copied = description(run(emulator + [os.path.join(folder, "zrhost.exe"), "info", copy],
                                 folder)[1], copy)
        check(original is not None and copied == original,
              f"zrhost.exe info of the find_package host's copy of {picture}: {copied}, not {original}")
    code, out, err = configure(os.path.join(workdir, "package-other"), f"{major + 1}.0")
    check(code != 0 and f"version: {version}" in out + err,
          f"find_package(ZRFormatPlugin {major + 1}.0) does not refuse version {version}: {out[-500:]}{err}")


# The tools, by their options; each is given by its path.
TOOLS = {"cc": "the tree's MinGW-w64 gcc", "prefix": "the MinGW-w64 target (i686-w64-mingw32, ...)",
         "objdump": "the tree's objdump", "nm": "the tree's nm", "windres": "the tree's windres",
         "llvm-dlltool": "llvm-dlltool", "llvm-readobj": "llvm-readobj", "clang": "clang",
         "lld-link": "lld-link", "pkg-config": "pkg-config", "cmake": "cmake",
         "toolchain": "the tree's tool chain file"}
OPTIONAL_TOOLS = {"gdb": "gdb, which follows the debug link", "convert": "ImageMagick's convert"}


def arguments():
    parser = argparse.ArgumentParser(description="Checks the Windows distribution archive of a tree.")
    parser.add_argument("--build", required=True, help="the Windows tree whose archive cpack makes")
    parser.add_argument("--workdir", required=True, help="a folder for the archives and the runs, made afresh")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--arch", required=True, choices=sorted(MACHINES), help="the tree's Windows")
    parser.add_argument("--sample", required=True, help="a BMP file the programs describe and copy")
    parser.add_argument("--cpack", required=True, help="cpack, run with the tree's CPackConfig.cmake")
    for tool, what in TOOLS.items():
        parser.add_argument("--" + tool, required=True, help=what)
    for tool, what in OPTIONAL_TOOLS.items():
        parser.add_argument("--" + tool, help=what + " (optional)")
    parser.add_argument("emulator", nargs="+", help="after --: what runs the tree's programs (Wine)")
    return parser.parse_args()


def main():
    args = arguments()
    build, workdir, version, arch, sample = args.build, args.workdir, args.version, args.arch, args.sample
    tools = {tool: getattr(args, tool.replace("-", "_")) for tool in list(TOOLS) + list(OPTIONAL_TOOLS)}
    cpack = [args.cpack, "--config", os.path.join(build, "CPackConfig.cmake")]
    emulator = args.emulator

    stem = f"ZR_BMP-{version}-{arch}"

    def extract(path, into):
        with zipfile.ZipFile(path) as archive:
            archive.extractall(into)

    folders = make_and_unpack(cpack, "ZIP", ".zip", stem, build, workdir, run, extract)
    if folders is None:
        return 1
    folder, symbols = folders
    if not os.path.isdir(folder):
        return 1
    check(set(os.listdir(folder)) == CONTENTS, f"the archive holds {sorted(os.listdir(folder))}")
    check_samples(folder)
    check_crlf(folder)
    licence = open(os.path.join(folder, "LICENSE"), encoding="utf-8").read()
    check(licence.startswith("MIT License") and "Copyright (c)" in licence,
          "LICENSE is not the MIT licence with a copyright line")
    with open(os.path.join(SOURCE, "CHANGELOG.md"), "rb") as f:
        changes = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    with open(os.path.join(folder, "CHANGELOG.md"), "rb") as f:
        check(f.read() == changes, "CHANGELOG.md is not the source tree's, in CRLF")
    check(sorted(PACKAGE) == ["ZRFormatPluginConfig.cmake", "ZRFormatPluginConfigVersion.cmake",
                              "zrformatplugin.pc"], f"the package files are {PACKAGE}")
    check_package_versions(*[open(os.path.join(folder, name), encoding="utf-8").read()
                             for name in ("ZRFormatPluginConfig.cmake", "ZRFormatPluginConfigVersion.cmake",
                                          "zrformatplugin.pc")], version)

    # Release binaries, stripped: no symbol table, no debug sections; each
    # names its debug file, which the symbols archive holds.
    check(sorted(os.listdir(symbols)) == sorted(b + ".debug" for b in BINARIES),
          f"the symbols archive holds {sorted(os.listdir(symbols))}")
    objdump = tools["objdump"]
    for binary in BINARIES:
        path = os.path.join(folder, binary)
        symbol_table = binaries.has_symbol_table(objdump, path)
        names = binaries.sections(objdump, path)
        check(not symbol_table and not [n for n in names if n.startswith(".debug")],
              f"{binary} is not stripped: a symbol table {symbol_table}, sections {sorted(names)}")
        link = binaries.debuglink(objdump, path)
        debug = os.path.join(symbols, binary + ".debug")
        if check(link is not None and link[0] == binary + ".debug",
                 f"{binary} names {link} as its debug file") and os.path.exists(debug):
            crc = zlib.crc32(open(debug, "rb").read())
            check(link[1] == crc, f"{binary}'s debug link carries CRC {link[1]:08x}, the file {crc:08x}")
            check(".debug_info" in binaries.sections(objdump, debug), f"{binary}.debug holds no .debug_info")

    # The checksum list names every other file once, with its SHA-256.
    listed = {}
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        for line in f:
            digest, file = line.rstrip("\n").split("  ", 1)
            listed[file] = digest
    files = {os.path.relpath(os.path.join(here, n), folder).replace(os.sep, "/")
             for here, _, names in os.walk(folder) for n in names}
    check(set(listed) == files - {"SHA256SUMS"}, f"SHA256SUMS lists {sorted(listed)}")
    for file, digest in listed.items():
        path = os.path.join(folder, file)
        if os.path.exists(path):
            actual = hashlib.sha256(open(path, "rb").read()).hexdigest()
            check(actual == digest, f"{file}: SHA-256 {actual}, listed {digest}")

    # Each binary is of the archive's architecture; the programs carry the
    # manifest that makes UTF-8 their code page.
    for binary in BINARIES:
        path = os.path.join(folder, binary)
        try:
            found = binaries.file_format(objdump, path) + (binaries.pe_magic(binaries.private_headers(objdump, path)),)
        except (binaries.ToolError, TypeError) as error:
            found = error
        check(found == MACHINES[arch], f"{binary} is {found}, not {MACHINES[arch]}")
    for binary in ("zrhost.exe", "zr_example.exe"):
        check(check_manifest.main(["--windres", tools["windres"], "--objdump", objdump, "--console",
                                   os.path.join(folder, binary)]) == 0,
              f"{binary} does not carry activeCodePage UTF-8")

    # README.txt: the archive's version and kind in its title, the sections of
    # every archive's, each file said, its commands for checking the files,
    # and a manifest that makes UTF-8 a program's code page.
    readme = open(os.path.join(folder, "README.txt"), encoding="ascii").read()
    title = readme.splitlines()[0]
    check(version in title and f"{arch[3:]}-bit Windows" in title, f"README.txt's title is {title!r}")
    check_readme_sections(readme, "windows")
    check_files_named(readme, files - {"README.txt"})
    check_readme_commands(readme, folder)
    xml = re.search(r"<assembly .*?</assembly>", readme, re.S)
    check(xml is not None and check_manifest.code_page(xml.group(0)) == "UTF-8",
          f"README.txt's manifest does not make UTF-8 the code page: {xml and xml.group(0)!r}")

    resource = binaries.version_info(tools["windres"], os.path.join(folder, "ZR_BMP.fmt")) or {}
    for what, key in (("fixed file version", "FILEVERSION"), ("FileVersion", "FileVersion"),
                      ("ProductVersion", "ProductVersion")):
        check(resource.get(key) == version + ".0",
              f"the module's {what} is {resource.get(key)}, the archive's {version}")

    # From the unpacked folder, under the emulator, with nothing on the path.
    shutil.copy(sample, os.path.join(folder, "picture.bmp"))
    code, out, err = run(emulator + [os.path.join(folder, "zrhost.exe"), "info", "picture.bmp"], folder)
    original = description(out, "picture.bmp")
    check(code == 0 and original is not None and original[:2] == ["RESULT_OK", "RESULT_OK"],
          f"zrhost.exe info: exit {code}, output {out!r}, errors {err!r}")
    unicode_name = "\u65e5\u672c caf\u00e9 \U0001f3a8.bmp"
    shutil.copy(sample, os.path.join(folder, unicode_name))
    readable = check_samples_described(
        folder, lambda name: run(emulator + [os.path.join(folder, "zrhost.exe"), "info", name], folder)[1])
    for picture in ["picture.bmp", unicode_name] + readable:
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
    check_symbols_layout(workdir, stem, tools)
    check_notices(folder, build, tools)
    check_import_files(folder, arch, tools)
    for kind in ("mingw", "msvc"):
        check_linked_host(folder, arch, kind, tools, emulator)
    found = pkg_config(tools, folder, "--modversion")
    check(found == version, f"pkg-config gives version {found}, not {version}")
    found = pkg_config(tools, folder, "--variable=module")
    check(found == os.path.join(folder, "ZR_BMP.fmt"), f"pkg-config names the module {found!r}")
    check_package_hosts(folder, workdir, version, tools, emulator)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
