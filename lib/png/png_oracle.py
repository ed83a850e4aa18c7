#!/usr/bin/env python3
"""Independent check of PNG files written by the suite's encoder.

Usage: png_oracle.py CASE_DIR

CASE_DIR holds, for every case NAME, NAME.png (the file under test), NAME.rgb (the image's
RGB8 rows) and NAME.json ({"width": W, "height": H, "pairs": [[KEY_HEX, VALUE_HEX], ...]}).
For each case the PNG is encoded again from the file format alone (stored deflate blocks
of 65535 bytes, zlib's own CRC-32 and Adler-32) and compared byte for byte, the IDAT stream
is inflated by zlib, and Pillow decodes the pixels and the text chunks in file order.
Prints one line per case; exit status 0 when every case agrees, 1 otherwise, 77 when Pillow
is missing.
"""
import json
import os
import struct
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    print("python3-pil is missing")
    sys.exit(77)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode(width, height, rgb, pairs):
    stride = 3 * width
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    stream = bytearray(b"\x78\x01")
    for start in range(0, len(raw), 65535):
        block = raw[start:start + 65535]
        final = 1 if start + len(block) == len(raw) else 0
        stream += struct.pack("<BHH", final, len(block), len(block) ^ 0xFFFF) + block
    stream += struct.pack(">I", zlib.adler32(raw))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    for key, value in pairs:
        out += chunk(b"tEXt", key + b"\x00" + value.replace(b"\x00", b""))
    return out + chunk(b"IDAT", bytes(stream)) + chunk(b"IEND", b""), raw


def idat_data(png):
    at, data = 8, b""
    while at < len(png):
        (length,) = struct.unpack(">I", png[at:at + 4])
        if png[at + 4:at + 8] == b"IDAT":
            data += png[at + 8:at + 8 + length]
        at += 12 + length
    return data


def check(case_dir, name):
    with open(os.path.join(case_dir, name + ".json")) as f:
        spec = json.load(f)
    with open(os.path.join(case_dir, name + ".rgb"), "rb") as f:
        rgb = f.read()
    with open(os.path.join(case_dir, name + ".png"), "rb") as f:
        png = f.read()
    width, height = spec["width"], spec["height"]
    pairs = [(bytes.fromhex(k), bytes.fromhex(v)) for k, v in spec["pairs"]]
    expected, raw = encode(width, height, rgb, pairs)
    if png != expected:
        first = next((i for i, (a, b) in enumerate(zip(png, expected)) if a != b), min(len(png), len(expected)))
        return "bytes differ from the format's encoding at offset %d (%d vs %d bytes)" % (first, len(png), len(expected))
    if zlib.decompress(idat_data(png)) != raw:
        return "IDAT does not inflate to the filtered rows"
    image = Image.open(os.path.join(case_dir, name + ".png"))
    image.load()
    if image.size != (width, height) or image.mode != "RGB":
        return "Pillow reads %r %s" % (image.size, image.mode)
    if image.tobytes() != rgb:
        return "Pillow decodes other pixels"
    want_text = [(k.decode("latin-1"), v.replace(b"\x00", b"").decode("latin-1")) for k, v in pairs]
    if list(image.text.items()) != want_text:
        return "Pillow reads the texts %r" % (list(image.text.items()),)
    return None


def main():
    case_dir = sys.argv[1]
    names = sorted(n[:-5] for n in os.listdir(case_dir) if n.endswith(".json"))
    failed = False
    for name in names:
        problem = check(case_dir, name)
        print(("ok " if problem is None else "FAIL ") + name + ("" if problem is None else ": " + problem))
        failed = failed or problem is not None
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
