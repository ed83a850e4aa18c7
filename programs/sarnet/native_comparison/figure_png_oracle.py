#!/usr/bin/env python3
"""Decodes a comparison figure with PIL, writes its raw RGB rows, and checks every cell of
the left panel against the colour formula evaluated in binary32 on tha's words.

Usage: figure_png_oracle.py FIGURE.png REGENERATED_THA.f32le LEVEL OUT.rgb
Exit 3 when PIL is missing, 1 on any disagreement.
"""
import struct
import sys

try:
    from PIL import Image
except ImportError:
    sys.stderr.write("python3-pil is missing\n")
    sys.exit(3)

ILO, IHI, JLO, JHI, KLO = -2, 123, -2, 123, 0


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def channel(x):
    if x != x or x <= 0:
        return 0
    return 255 if x >= 255 else int(x)


def colour(g):
    t = 0.0 if g < 0 else (1.0 if g > 1 else g)
    r = f32(38.0 + f32(217.0 * t))
    green = f32(74.0 + f32(90.0 * f32(1.0 - abs(f32(f32(2.0 * t) - 1.0)))))
    b = f32(35.0 + f32(162.0 * f32(1.0 - t)))
    return channel(r), channel(green), channel(b)


def main(argv):
    png_path, tha_path, level, out_path = argv[1], argv[2], int(argv[3]), argv[4]
    image = Image.open(png_path)
    image.load()
    if image.mode != "RGB" or image.size != (1200, 860):
        sys.exit("decoded %s %s" % (image.mode, image.size))
    with open(out_path, "wb") as f:
        f.write(image.tobytes())
    with open(tha_path, "rb") as f:
        tha = f.read()
    ni, nj = IHI - ILO + 1, JHI - JLO + 1
    pixels = image.load()
    for j in range(1, 121):
        for i in range(1, 121):
            n = ((level - KLO) * nj + (j - JLO)) * ni + (i - ILO)
            g = struct.unpack_from("<f", tha, 4 * n)[0]
            want = colour(g)
            for x in range(46 + 4 * i, 50 + 4 * i):
                for y in range(606 - 4 * j, 610 - 4 * j):
                    if pixels[x, y] != want:
                        sys.exit("left cell %d,%d at %d,%d is %s; formula gives %s" % (i, j, x, y, pixels[x, y], want))


if __name__ == "__main__":
    main(sys.argv)
