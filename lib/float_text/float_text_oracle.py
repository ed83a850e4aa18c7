"""Positional shortest decimal text of float32 and float64 values, computed exactly.

Reads lines "f32 XXXXXXXX" or "f64 XXXXXXXXXXXXXXXX" (IEEE bits in hexadecimal) on
standard input and writes one text a line. float64 digits come from repr (shortest
round trip); float32 digits are searched with exact rational arithmetic, so neither
side relies on the code under test.
"""
import struct
import sys
from decimal import Decimal
from fractions import Fraction


def f32_from_bits(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def f32_neighbour_midpoints(bits):
    """Exact interval of reals that round (nearest, ties to even) to this positive float32."""
    value = Fraction(f32_from_bits(bits))
    below = Fraction(f32_from_bits(bits - 1)) if bits > 0 else -value
    if bits + 1 == 0x7F800000:  # the largest finite: the next step is the overflow boundary
        above = value + (value - below)
    else:
        above = Fraction(f32_from_bits(bits + 1))
    return (below + value) / 2, (value + above) / 2


def f32_shortest_digits(bits):
    """Shortest decimal reading back to a positive finite float32, nearest of the shortest."""
    value = Fraction(f32_from_bits(bits))
    if value == 0:
        return Decimal(0)
    low, high = f32_neighbour_midpoints(bits)
    ties_ok = bits % 2 == 0
    exponent = Decimal(f32_from_bits(bits)).adjusted()
    for digits in range(1, 12):
        candidates = []
        for e in (exponent + 1, exponent, exponent - 1):
            scale = Fraction(10) ** (e - digits + 1)
            floor = (value / scale).numerator // (value / scale).denominator
            for m in (floor, floor + 1):
                if m <= 0 or len(str(m)) != digits:
                    continue
                d = m * scale
                inside = low < d < high or (ties_ok and (d == low or d == high))
                if inside:
                    candidates.append((abs(d - value), m % 2, d))
        if candidates:
            best = min(candidates)[2]  # a tie in distance goes to the even digit string
            return Decimal(best.numerator) / Decimal(best.denominator)
    raise AssertionError("no shortest digits for %08x" % bits)


def positional(dec, negative):
    text = format(dec.normalize() if dec != 0 else Decimal(0), "f")
    return ("-" if negative else "") + text


def main():
    for line in sys.stdin:
        kind, hex_bits = line.split()
        bits = int(hex_bits, 16)
        if kind == "f32":
            negative = bits >> 31 == 1
            print(positional(f32_shortest_digits(bits & 0x7FFFFFFF), negative))
        else:
            value = struct.unpack("<d", struct.pack("<Q", bits))[0]
            negative = bits >> 63 == 1
            print(positional(Decimal(repr(abs(value))), negative))


main()
