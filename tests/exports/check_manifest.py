#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the application manifests embedded in Windows programs.

    check_manifest.py --windres WINDRES --objdump OBJDUMP [--console] PROGRAM...
                      [--without PROGRAM...]

Each PROGRAM before --without must hold, among its resources (as WINDRES,
the tree's windres, writes them out), an RT_MANIFEST (type 24) of id 1
whose XML says, in the namespaces Windows reads,
application/windowsSettings/activeCodePage = UTF-8, the element that makes
UTF-8 the process's code page; with --console it must also import
SetConsoleOutputCP (as OBJDUMP lists its imports), which sets the console
to show what it prints as UTF-8. Each PROGRAM after --without must hold no
manifest (it shows that the checks find what is missing). Exit 0 passes,
anything else fails.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kit"))
import binaries  # noqa: E402

RT_MANIFEST = "24"
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


def manifests(windres, program):
    """{(id, language): bytes} of every manifest of PROGRAM with a numeric id."""
    return {(int(name), language): binaries.resource_bytes(body)
            for kind, name, language, _, body in binaries.resources(windres, program)
            if kind == RT_MANIFEST and name.isdigit()}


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
    parser = argparse.ArgumentParser(description="Checks the manifests embedded in Windows programs.")
    parser.add_argument("--windres", required=True, help="the tree's windres")
    parser.add_argument("--objdump", required=True, help="the tree's objdump")
    parser.add_argument("--console", action="store_true", help="each must import SetConsoleOutputCP too")
    parser.add_argument("programs", nargs="+", help="the programs that must carry the manifest")
    parser.add_argument("--without", nargs="+", default=[], help="the programs that must carry none")
    args = parser.parse_args(argv)
    failures = []
    for program in args.programs:
        try:
            found = manifests(args.windres, program)
        except binaries.ToolError as error:
            failures.append("%s: its resources cannot be read: %s" % (program, error))
            continue
        ids = sorted({ident for ident, _ in found})
        if ids != [1]:
            failures.append("%s: manifests of ids %s, not one of id 1" % (program, ids))
            continue
        for (_, language), manifest in found.items():
            try:
                setting = code_page(manifest)
            except ElementTree.ParseError as error:
                setting = "unreadable XML (%s)" % error
            if setting != "UTF-8":
                failures.append("%s: the manifest (language %#x) sets activeCodePage %r, not UTF-8:\n%s"
                                % (program, language, setting, manifest.decode("utf-8", "replace")))
        if args.console:
            imports = binaries.pe_imports(binaries.private_headers(args.objdump, program))
            if "SetConsoleOutputCP" not in [name for names in imports.values() for name in names]:
                failures.append("%s: does not import SetConsoleOutputCP" % program)
    for program in args.without:
        try:
            found = manifests(args.windres, program)
        except binaries.ToolError as error:
            failures.append("%s: its resources cannot be read: %s" % (program, error))
            continue
        if found:
            failures.append("%s: holds manifests %s, where none should be" % (program, sorted(found)))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("manifests: %d program(s) carry activeCodePage UTF-8, %d none"
              % (len(args.programs), len(args.without)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
