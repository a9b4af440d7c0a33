#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Pillow as an independent BMP encoder and decoder, for the reader's
differential test.

usage: pillow_bmp.py encode MODE SRC OUT.bmp   MODE: 1, L, P or RGB
       pillow_bmp.py decode IN.bmp OUT.rgb     R, G, B bytes per pixel, top row first
"""
import sys

from PIL import Image

NO_DITHER = getattr(Image, "Dither", Image).NONE


def encode(mode, src, out):
    picture = Image.open(src).convert("RGB")
    if mode == "1":
        picture = picture.convert("L").point(lambda v: 255 if v >= 128 else 0)
        picture = picture.convert("1", dither=NO_DITHER)
    elif mode == "P":
        picture = picture.quantize(colors=48, dither=NO_DITHER)
    else:
        picture = picture.convert(mode)
    picture.save(out, format="BMP")


def decode(src, out):
    with Image.open(src) as picture:
        data = picture.convert("RGB").tobytes()
    with open(out, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) == 5 and argv[1] == "encode":
        encode(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "decode":
        decode(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
