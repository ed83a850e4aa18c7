"""float64 -> float32 conversion as python's struct performs it (round to nearest even).

Reads one float64 bit pattern (16 hexadecimal digits) a line on standard input and
prints the float32 bit pattern (8 hexadecimal digits), or "refuse" for a value that is
not finite or that struct refuses to pack because it rounds past the float32 range.
"""
import math
import struct
import sys

for line in sys.stdin:
    value = struct.unpack("<d", struct.pack("<Q", int(line, 16)))[0]
    if not math.isfinite(value):
        print("refuse")
        continue
    try:
        packed = struct.pack("<f", value)
    except OverflowError:
        print("refuse")
        continue
    print("%08x" % struct.unpack("<I", packed)[0])
