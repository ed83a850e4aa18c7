"""Reads the 8-bit RGB PNG files lumvex writes, and the recompressed copies of them, with the
standard library only: the chunks, the text pairs and the decoded pixel rows."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_chunks(path):
    """The file's chunks as (type, data) pairs, in file order."""
    data = open(path, "rb").read()
    if data[:8] != SIGNATURE:
        raise ValueError(path + ": not a PNG file")
    chunks, at = [], 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        chunks.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def text_pairs(chunks):
    """The tEXt pairs as a dict, key to value."""
    pairs = {}
    for kind, data in chunks:
        if kind == b"tEXt":
            key, _, value = data.partition(b"\0")
            pairs[key.decode("latin-1")] = value.decode("utf-8", "replace")
    return pairs


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter_row(kind, row, previous):
    """One scanline with its filter undone; three bytes a pixel."""
    if kind == 0:
        return row
    out = bytearray(row)
    if kind == 2:
        return bytes((x + up) & 255 for x, up in zip(row, previous))
    for i in range(len(out)):
        left = out[i - 3] if i >= 3 else 0
        if kind == 1:
            out[i] = (out[i] + left) & 255
        elif kind == 3:
            out[i] = (out[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            up_left = previous[i - 3] if i >= 3 else 0
            out[i] = (out[i] + paeth(left, previous[i], up_left)) & 255
        else:
            raise ValueError("unknown PNG row filter %d" % kind)
    return bytes(out)


def decode_rgb(chunks):
    """(width, height, rows): the pixel rows, top to bottom, 3 bytes a pixel."""
    header = next(data for kind, data in chunks if kind == b"IHDR")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", header)
    if (depth, colour, interlace) != (8, 2, 0):
        raise ValueError("only 8-bit RGB PNG files without interlacing are read here")
    raw = zlib.decompress(b"".join(data for kind, data in chunks if kind == b"IDAT"))
    stride = 3 * width
    if len(raw) != height * (stride + 1):
        raise ValueError("PNG image data holds %d bytes, not %d" % (len(raw), height * (stride + 1)))
    rows, previous = [], bytes(stride)
    for r in range(height):
        start = r * (stride + 1)
        previous = unfilter_row(raw[start], raw[start + 1:start + 1 + stride], previous)
        rows.append(previous)
    return width, height, rows


def pixels_of(path):
    return decode_rgb(read_chunks(path))
