# SPDX-License-Identifier: MIT
"""1-bit BMP files as ImageMagick stores them, for the tests of hosts that
must show a file by its two stored colours: a blank page (stored white,
then black), a drawing (black, then white), the same drawing stored the
other way round, and a picture of two colours that are neither."""
import os
import struct
import subprocess

NAMES = ("page.bmp", "drawing.bmp", "drawing-white-first.bmp", "red-blue.bmp")


def make(folder):
    """Writes the files into FOLDER (ImageMagick's convert must be there);
    returns their paths, in the order of NAMES."""
    path = lambda name: os.path.join(folder, name)
    draw = ["-fill", "black", "-draw", "rectangle 2,2 8,6", "-draw", "circle 15,5 17,8"]
    for command in (["xc:white", "-type", "bilevel", "BMP3:" + path("page.bmp")],
                    ["xc:white"] + draw + ["-type", "bilevel", "BMP3:" + path("drawing.bmp")],
                    ["xc:red", "-fill", "blue", "-draw", "rectangle 2,2 8,6", "-type", "palette",
                     "BMP3:" + path("red-blue.bmp")]):
        subprocess.run(["convert", "-size", "21x11"] + command, check=True,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The drawing stored the other way round: the two entries swapped, every bit flipped.
    with open(path("drawing.bmp"), "rb") as f:
        data = bytearray(f.read())
    offset = struct.unpack("<I", data[10:14])[0]
    data[54:62] = data[58:62] + data[54:58]
    for i in range(offset, len(data)):
        data[i] ^= 0xFF
    with open(path("drawing-white-first.bmp"), "wb") as f:
        f.write(data)
    return [path(name) for name in NAMES]
