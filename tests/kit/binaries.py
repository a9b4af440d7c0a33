# SPDX-License-Identifier: MIT
"""What the tool chain's tools say of a built binary, for the kit and export
checks: objdump (ELF and PE files), windres (the resources of a PE file) and
llvm-readobj (the members of an import library). Each function runs its
tool and reads its output; a tool that fails raises ToolError."""

import codecs
import re
import subprocess


class ToolError(Exception):
    pass


def output(command):
    """The standard output of COMMAND (a list), as text."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if result.returncode != 0:
        raise ToolError(f"{' '.join(command)}: exit {result.returncode}: "
                        f"{result.stderr.decode('utf-8', 'replace')[-500:]}")
    return result.stdout.decode("utf-8", "replace")


def file_format(objdump, path):
    """(BFD format, architecture) of a binary, as objdump -f names them:
    ("elf64-x86-64", "i386:x86-64"), ("pei-i386", "i386"), ..."""
    text = output([objdump, "-f", path])
    found = re.search(r"file format (\S+)\s*\narchitecture: ([^,\s]+)", text)
    return (found.group(1), found.group(2)) if found else None


def sections(objdump, path):
    """The names of a binary's sections, as objdump -h lists them."""
    return re.findall(r"^\s*\d+\s+(\S+)\s+[0-9a-f]+\s", output([objdump, "-h", path]), re.M)


def has_symbol_table(objdump, path):
    """Whether a binary has a symbol table (ELF .symtab, COFF symbols):
    objdump -t lists one, where a stripped file has "no symbols"."""
    text = output([objdump, "-t", path])
    table = text.split("SYMBOL TABLE:", 1)[-1]
    return table.strip() != "no symbols"


def debuglink(objdump, path):
    """(file name, CRC-32) that a binary's .gnu_debuglink section names, as
    objdump --dwarf=links shows it, or None."""
    text = output([objdump, "--dwarf=links", path])
    name = re.search(r"Separate debug info file: (\S+)", text)
    crc = re.search(r"CRC value: 0x([0-9a-fA-F]+)", text)
    return (name.group(1), int(crc.group(1), 16)) if name and crc else None


def private_headers(objdump, path):
    """objdump -p: the headers of a binary's format (ELF: the dynamic
    section and the version references; PE: the optional header, the
    import and export tables)."""
    return output([objdump, "-p", path])


def elf_needed(headers):
    """The NEEDED libraries of a dynamic ELF file, from objdump -p."""
    return re.findall(r"^\s+NEEDED\s+(\S+)$", headers, re.M)


def elf_glibc_floor(headers):
    """The newest GLIBC_x.y version that a dynamic ELF file requires, from
    objdump -p's version references: the oldest C library it runs on."""
    references = headers.split("Version References:", 1)[-1] if "Version References:" in headers else ""
    versions = [tuple(int(p) for p in v.split(".")) for v in re.findall(r"\bGLIBC_([0-9.]+)\b", references)]
    return ".".join(map(str, max(versions))) if versions else None


def pe_magic(headers):
    """The optional header's magic of a PE file, from objdump -p: "010b"
    (PE32) or "020b" (PE32+)."""
    found = re.search(r"^Magic\s+([0-9a-fA-F]{4})", headers, re.M)
    return found.group(1).lower() if found else None


def pe_exports(headers):
    """The names of a PE file's export table, from objdump -p."""
    table = headers.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0] \
        if "[Ordinal/Name Pointer] Table" in headers else ""
    return sorted(re.findall(r"\]\s+(\S+)$", table, re.M))


def pe_imports(headers):
    """{DLL name: [imported names]} of a PE file, from objdump -p."""
    imports = {}
    for block in headers.split("DLL Name: ")[1:]:
        lines = block.splitlines()
        imports[lines[0].strip()] = re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)$", "\n".join(lines[2:]), re.M)
    return imports


def resources(windres, path):
    """The resources of a PE file, as windres writes them out as a resource
    script: [(type, name, language, head, body)], the type and the name as
    windres gives them ("24" for a manifest, "version"; "1"), the language
    as its 16-bit id, the head the script's lines before BEGIN and the body
    those between BEGIN and END. A file without resources has none."""
    result = subprocess.run([windres, "-i", path, "-O", "rc"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    errors = result.stderr.decode("utf-8", "replace")
    if result.returncode != 0:
        if "no resource section" in errors:
            return []
        raise ToolError(f"{windres} -i {path}: exit {result.returncode}: {errors[-500:]}")
    script = result.stdout.decode("latin-1")
    found = []
    for kind, name, primary, sub, head, body in re.findall(
            r"/\* Type: (\S+)\s+Name: (.+?)\.\s+\*/\s*LANGUAGE (\d+), (\d+)\s*\n(.*?)^BEGIN\n(.*?)^END$",
            script, re.M | re.S):
        found.append((kind, name, int(primary) | int(sub) << 10, head, body))
    return found


def resource_bytes(body):
    """The data of a resource that windres writes as string literals (a
    manifest's), as bytes."""
    data = b""
    for literal in re.findall(r'^\s*"((?:[^"]|"")*)"\s*$', body, re.M):
        data += codecs.escape_decode(literal.replace('""', '"').encode("latin-1"))[0]
    return data


def version_info(windres, path):
    """The version resource of a PE file: {"FILEVERSION": "a.b.c.d",
    "PRODUCTVERSION": ..., and each VALUE of its strings: "FileVersion", ...},
    or None when it has none."""
    for kind, _, _, head, body in resources(windres, path):
        if kind == "version":
            break
    else:
        return None
    found = {}
    for key in ("FILEVERSION", "PRODUCTVERSION"):
        numbers = re.search(rf"^\s*{key}\s+(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\s*$", head, re.M)
        if numbers:
            found[key] = ".".join(numbers.groups())
    for key, value in re.findall(r'^\s*VALUE "([^"]+)", "((?:[^"]|"")*)"\s*$', body, re.M):
        found[key] = value.replace('""', '"')
    return found


def import_library_members(readobj, path):
    """The members of an import library, as llvm-readobj lists them:
    [(member, format, [symbols])]; a short import object's format is
    "COFF-import-file"."""
    text = output([readobj, path])
    members = []
    for block in re.split(r"^\s*\n(?=File: )", text, flags=re.M):
        member = re.search(r"^File: (.+)$", block, re.M)
        kind = re.search(r"^Format: (\S+)", block, re.M)
        if member and kind:
            members.append((member.group(1), kind.group(1), re.findall(r"^Symbol: (\S+)$", block, re.M)))
    return members


def section_data(objdump, path, section):
    """The bytes of SECTION in every member of an object file or archive
    that has it, joined, from objdump -s's hex dump."""
    text = output([objdump, "-s", "-j", section, path])
    data = b""
    for words in re.findall(r"^ [0-9a-f]{4,} ((?:[0-9a-f]{2,8} ){1,4})", text, re.M):
        data += bytes.fromhex("".join(words.split()))
    return data
