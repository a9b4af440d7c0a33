#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes an archive's README.txt: that system's own part, then the host guide.

    make_readme.py PART GUIDE OUTPUT [--crlf] [--glibc NAME=ELF --objdump OBJDUMP]...

PART is the system's part as configured by CMake (cmake/README-*.md.in),
GUIDE is docs/host-guide.md. Both are Markdown of the small kind these pages
use, and come out as plain text wrapped for a terminal: "#" a page's
title (underlined with "#"), "##" a section (with "="), "###" a part of
one (with "-"), paragraphs and list items reflowed, code blocks (fenced, or indented
by four spaces) kept as they are, inline code, emphasis and links reduced
to their text. --crlf ends every line in CRLF (the Windows archives).

--glibc NAME=ELF replaces ${NAME} in PART with the newest glibc symbol
version that ELF needs, as OBJDUMP -T lists them: the oldest C library
that runs it. A ${...} of PART that no option names is an error.

headings() gives the sections of a page, for the kit tests that check that
every archive's README.txt has the same ones.
"""

import argparse
import re
import subprocess
import sys
import textwrap

WIDTH = 76


def headings(markdown):
    """The "##" and "###" headings of a page, in order, as (level, text)."""
    found, fenced = [], False
    for line in markdown.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            m = re.match(r"^(##|###) (.+)$", line)
            if m:
                found.append((len(m.group(1)), inline(m.group(2))))
    return found


def text_headings(text):
    """The headings of a README.txt that render() made, as (level, text)."""
    lines = text.replace("\r\n", "\n").split("\n")
    found = []
    for above, line in zip(lines, lines[1:]):
        if above.strip() and line and len(line) == len(above) and set(line) in ({"="}, {"-"}):
            found.append((2 if line[0] == "=" else 3, above))
    return found


def inline(text):
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)  # links: their text
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    return text.replace("`", "")


def render(markdown):
    """Plain text of a page, as lines."""
    out = []
    lines = markdown.splitlines()
    i = 0

    def blank():
        if out and out[-1] != "":
            out.append("")

    while i < len(lines):
        line = lines[i]
        if not line.strip():
            blank()
            i += 1
        elif line.startswith("```"):
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append("    " + lines[i] if lines[i] else "")
                i += 1
            i += 1
        elif line.startswith("    "):
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                out.append(lines[i].rstrip())
                i += 1
            while out and out[-1] == "":
                out.pop()
            out.append("")
        elif line.startswith("#"):
            level, title = line.split(" ", 1)
            title = inline(title)
            blank()
            out.append(title)
            out.append({1: "#", 2: "=", 3: "-"}[len(level)] * len(title))
            out.append("")
            i += 1
        else:
            m = re.match(r"^(- |\d+\. )", line)
            marker = m.group(1) if m else ""
            words = [line[len(marker):]]
            i += 1
            # A paragraph or a list item runs to a blank line, a heading, a
            # fence or the next item; an item's own lines are indented.
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(("#", "```")) \
                    and not re.match(r"^(- |\d+\. )", lines[i]) \
                    and not (not marker and lines[i].startswith("    ")):
                words.append(lines[i].strip())
                i += 1
            text = " ".join(inline(" ".join(words)).split())
            out.extend(textwrap.wrap(text, WIDTH, initial_indent=marker,
                                     subsequent_indent=" " * len(marker),
                                     break_long_words=False, break_on_hyphens=False))
    while out and out[-1] == "":
        out.pop()
    return out


def glibc_floor(objdump, elf):
    listed = subprocess.run([objdump, "-T", elf], check=True, stdout=subprocess.PIPE).stdout.decode()
    versions = {tuple(int(p) for p in v.split(".")) for v in re.findall(r"\bGLIBC_([0-9.]+)\b", listed)}
    if not versions:
        sys.exit(f"make_readme: {elf} needs no glibc symbol version")
    return ".".join(str(p) for p in max(versions))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("part")
    parser.add_argument("guide")
    parser.add_argument("output")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--glibc", action="append", default=[], metavar="NAME=ELF")
    parser.add_argument("--objdump", default="objdump")
    args = parser.parse_args(argv)

    part = open(args.part, encoding="utf-8").read()
    for item in args.glibc:
        name, elf = item.split("=", 1)
        part = part.replace("${" + name + "}", glibc_floor(args.objdump, elf))
    left = re.findall(r"\$\{\w+\}", part)
    if left:
        sys.exit(f"make_readme: {args.part} leaves {sorted(set(left))} unreplaced")
    guide = open(args.guide, encoding="utf-8").read()
    lines = render(part) + ["", ""] + render(guide)
    text = "\n".join(lines) + "\n"
    try:
        text.encode("ascii")
    except UnicodeEncodeError as e:
        sys.exit(f"make_readme: a character beyond ASCII: {text[e.start - 30:e.end + 10]!r}")
    with open(args.output, "w", encoding="ascii", newline="\r\n" if args.crlf else "\n") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
