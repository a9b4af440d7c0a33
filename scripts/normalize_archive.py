#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Rewrites a release archive (.zip or .tar.gz) so that it depends on nothing
but the files it holds: entries in name order, every time set to one moment
(SOURCE_DATE_EPOCH), owners 0/0 with no names, modes 0755 for folders and
programs and 0644 for the rest, no gzip time or name.

    normalize_archive.py ARCHIVE [EPOCH]

EPOCH defaults to $SOURCE_DATE_EPOCH. The archive is replaced in place.
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def mode_of(is_dir, mode):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def normalize_zip(path, epoch):
    # A ZIP time is local DOS time with 2-second steps, from 1980 on.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        entries = sorted(source.infolist(), key=lambda e: e.filename)
        contents = [(e, source.read(e) if not e.is_dir() else b"") for e in entries]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as target:
        for entry, data in contents:
            info = zipfile.ZipInfo(entry.filename, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            is_dir = entry.is_dir()
            unix_mode = mode_of(is_dir, entry.external_attr >> 16)
            info.external_attr = ((0o040000 if is_dir else 0o100000) | unix_mode) << 16
            if is_dir:
                info.external_attr |= 0x10  # the MS-DOS folder flag
            info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)
    with open(path, "wb") as f:
        f.write(out.getvalue())


def normalize_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        members = sorted(source.getmembers(), key=lambda m: m.name)
        contents = [(m, source.extractfile(m).read() if m.isfile() else None) for m in members]
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as target:
        for member, data in contents:
            member.mtime = epoch
            member.uid = member.gid = 0
            member.uname = member.gname = ""
            member.mode = mode_of(member.isdir(), member.mode)
            member.pax_headers = {}
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as packed:
            packed.write(raw.getvalue())


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    path = sys.argv[1]
    epoch = int(sys.argv[2] if len(sys.argv) == 3 else os.environ["SOURCE_DATE_EPOCH"])
    if path.endswith(".zip"):
        normalize_zip(path, epoch)
    elif path.endswith(".tar.gz"):
        normalize_tar_gz(path, epoch)
    else:
        sys.exit(f"normalize_archive.py: {path} is neither .zip nor .tar.gz")


if __name__ == "__main__":
    main()
