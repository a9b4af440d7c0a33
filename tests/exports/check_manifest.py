#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the application manifests embedded in Windows programs.

    check_manifest.py [--console] PROGRAM... [--without PROGRAM...]

Each PROGRAM before --without must hold, among its resources, an
RT_MANIFEST (type 24) of id 1 whose XML says, in the namespaces Windows
reads, application/windowsSettings/activeCodePage = UTF-8, the element that
makes UTF-8 the process's code page; with --console it must also import
SetConsoleOutputCP, which sets the console to show what it prints as UTF-8.
Each PROGRAM after --without must hold no manifest (it shows that the
checks find what is missing). Exit 0 passes, anything else fails.
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_MANIFEST = 24
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


class Pe:
    """The parts of a PE file read here: sections and data directories."""

    def __init__(self, path):
        self.data = data = open(path, "rb").read()
        if data[:2] != b"MZ":
            raise ValueError("not a PE file")
        at = struct.unpack_from("<I", data, 0x3C)[0]
        if data[at:at + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        count, = struct.unpack_from("<H", data, at + 6)
        optional_size, = struct.unpack_from("<H", data, at + 20)
        optional = at + 24
        magic, = struct.unpack_from("<H", data, optional)
        self.pe64 = magic == 0x20B
        directories = optional + (112 if self.pe64 else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = []
        for i in range(count):
            virtual_size, virtual_at, raw_size, raw_at = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((virtual_at, max(virtual_size, raw_size), raw_at))

    def offset(self, rva):
        for virtual_at, size, raw_at in self.sections:
            if virtual_at <= rva < virtual_at + size:
                return raw_at + rva - virtual_at
        raise ValueError("address %#x is in no section" % rva)

    def resources(self, kind):
        """{(id, language): bytes} of every resource of type KIND with a numeric id."""
        rva, size = self.directories[2]
        if size == 0:
            return {}
        base = self.offset(rva)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                yield name, target

        found = {}
        for name, target in entries(0):
            if name != kind or not target & 0x80000000:
                continue
            for ident, language_table in entries(target & 0x7FFFFFFF):
                if ident & 0x80000000 or not language_table & 0x80000000:
                    continue
                for language, leaf in entries(language_table & 0x7FFFFFFF):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    found[(ident, language)] = self.data[at:at + data_size]
        return found

    def imports(self):
        """The names a program imports, from every DLL."""
        rva, size = self.directories[1]
        names = set()
        if size == 0:
            return names
        at = self.offset(rva)
        pe64 = self.pe64
        while True:
            lookup, _, _, dll, first = struct.unpack_from("<IIIII", self.data, at)
            if dll == 0:
                break
            thunk = self.offset(lookup or first)
            step, ordinal_bit = (8, 1 << 63) if pe64 else (4, 1 << 31)
            while True:
                value = struct.unpack_from("<Q" if pe64 else "<I", self.data, thunk)[0]
                if value == 0:
                    break
                if not value & ordinal_bit:
                    hint_at = self.offset(value & 0x7FFFFFFF) + 2
                    names.add(self.data[hint_at:self.data.index(b"\0", hint_at)].decode("latin-1"))
                thunk += step
            at += 20
        return names


def code_page(manifest):
    """The activeCodePage the manifest's XML sets, or None."""
    root = ElementTree.fromstring(manifest)
    if root.tag != "{%s}assembly" % ASM_V1:
        return None
    for application in [e for e in root if e.tag in ("{%s}application" % ASM_V1, "{%s}application" % ASM_V3)]:
        for settings in [e for e in application if e.tag.endswith("}windowsSettings")]:
            for element in settings.findall("{%s}activeCodePage" % SETTINGS_2019):
                return (element.text or "").strip()
    return None


def main(argv):
    console = "--console" in argv
    argv = [a for a in argv if a != "--console"]
    split = argv.index("--without") if "--without" in argv else len(argv)
    failures = []
    for program in argv[:split]:
        try:
            pe = Pe(program)
            manifests = pe.resources(RT_MANIFEST)
        except (ValueError, struct.error) as error:
            failures.append("%s: its resources cannot be read: %s" % (program, error))
            continue
        ids = sorted({ident for ident, _ in manifests})
        if ids != [1]:
            failures.append("%s: manifests of ids %s, not one of id 1" % (program, ids))
            continue
        for (_, language), manifest in manifests.items():
            try:
                found = code_page(manifest)
            except ElementTree.ParseError as error:
                found = "unreadable XML (%s)" % error
            if found != "UTF-8":
                failures.append("%s: the manifest (language %#x) sets activeCodePage %r, not UTF-8:\n%s"
                                % (program, language, found, manifest.decode("utf-8", "replace")))
        if console and "SetConsoleOutputCP" not in pe.imports():
            failures.append("%s: does not import SetConsoleOutputCP" % program)
    for program in argv[split + 1:]:
        try:
            found = Pe(program).resources(RT_MANIFEST)
        except (ValueError, struct.error) as error:
            failures.append("%s: its resources cannot be read: %s" % (program, error))
            continue
        if found:
            failures.append("%s: holds manifests %s, where none should be" % (program, sorted(found)))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("manifests: %d program(s) carry activeCodePage UTF-8, %d none"
              % (split, max(len(argv) - split - 1, 0)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
