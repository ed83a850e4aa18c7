#!/usr/bin/env python3
"""Recompresses an 8-bit RGB PNG losslessly for the repository: row filters and zlib at its best
level, the text pairs kept. lumvex itself writes stored (uncompressed) blocks by design; only
copies committed to the tree go through this. Usage: scripts/recompress_png.py IN.png OUT.png"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_pixels import SIGNATURE, paeth, pixels_of, read_chunks  # noqa: E402


def filtered_rows(rows, stride):
    """For every row, its five filtered forms (none, sub, up, average, paeth), filter byte first."""
    out, previous = [], bytes(stride)
    for row in rows:
        left = bytes(3) + row[:-3]
        up_left = bytes(3) + previous[:-3]
        out.append([
            b"\0" + row,
            b"\1" + bytes((x - a) & 255 for x, a in zip(row, left)),
            b"\2" + bytes((x - b) & 255 for x, b in zip(row, previous)),
            b"\3" + bytes((x - ((a + b) >> 1)) & 255 for x, a, b in zip(row, left, previous)),
            b"\4" + bytes((x - paeth(a, b, c)) & 255 for x, a, b, c in zip(row, left, previous, up_left)),
        ])
        previous = row
    return out


def signed_sum(filtered):
    return sum(x if x < 128 else 256 - x for x in filtered[1:])


def smallest_stream(choices):
    """The smallest zlib stream over the usual filter choices: one filter for every row, or each
    row's filter by the smallest sum of signed differences."""
    candidates = [[forms[kind] for forms in choices] for kind in range(5)]
    candidates.append([min(forms, key=signed_sum) for forms in choices])
    best = None
    for rows in candidates:
        raw = b"".join(rows)
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
            packer = zlib.compressobj(9, zlib.DEFLATED, 15, 9, strategy)
            stream = packer.compress(raw) + packer.flush()
            if best is None or len(stream) < len(best):
                best = stream
    return best


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main(source, target):
    chunks = read_chunks(source)
    width, height, rows = pixels_of(source)
    stream = smallest_stream(filtered_rows(rows, 3 * width))
    out = SIGNATURE
    for kind, data in chunks:
        if kind == b"IDAT":
            continue
        if kind == b"IEND":
            out += chunk(b"IDAT", stream)
        out += chunk(kind, data)
    partial = target + ".partial"
    with open(partial, "wb") as f:
        f.write(out)
    if pixels_of(partial) != (width, height, rows):
        os.unlink(partial)
        sys.exit("recompress_png: the recompressed pixels differ from " + source)
    os.replace(partial, target)
    print("%s: %d bytes -> %s: %d bytes, same pixels" % (source, os.path.getsize(source), target, len(out)))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: scripts/recompress_png.py IN.png OUT.png")
    main(sys.argv[1], sys.argv[2])
