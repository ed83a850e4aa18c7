#!/usr/bin/python3
"""Python's json module as the outside judge of the canonical JSON reader and writer.

generate SEED COUNT
    Prints COUNT random documents, two lines each: the canonical text (sorted keys,
    compact separators, ASCII escapes) and a loose text of the same value (blanks
    after separators, keys in insertion order, non-ASCII characters raw).
check PATH
    Reads pairs of lines written by the C++ side: a canonical text and the same value
    with every string (keys too) replaced by the hexadecimal of its UTF-8 bytes. Each
    canonical text must load to the value the hex form describes and must be exactly
    what json.dumps writes for it. Prints "ok N" or the first disagreement.
"""

import json
import random
import struct
import sys


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True, allow_nan=False)


def random_char(rng):
    pool = rng.randrange(6)
    if pool == 0:
        return chr(rng.randrange(0x20, 0x7F))
    if pool == 1:
        return chr(rng.choice([rng.randrange(0x00, 0x20), 0x7F, 0x22, 0x5C, 0x2F]))
    if pool == 2:
        return chr(rng.randrange(0x80, 0x800))
    if pool == 3:
        cp = rng.randrange(0x800, 0x10000 - 0x800)
        return chr(cp if cp < 0xD800 else cp + 0x800)  # no surrogates
    if pool == 4:
        return chr(rng.choice([0x2028, 0x2029, 0xFEFF, 0xFFFD, 0xFFFF, 0xE000, 0xFF61]))
    return chr(rng.randrange(0x10000, 0x110000))


def random_text(rng, max_len):
    return "".join(random_char(rng) for _ in range(rng.randrange(max_len + 1)))


def random_float(rng):
    kind = rng.randrange(5)
    if kind == 0:
        while True:
            value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
            if value == value and abs(value) != float("inf"):
                return value
    if kind == 1:
        return rng.uniform(-1e6, 1e6)
    if kind == 2:
        return rng.choice([0.0, -0.0, 1e16, 1e15, 9999999999999998.0, 1e-4, 9.999e-5, 1e-5, 5e-324,
                           2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 100.0, 1e22, 1e100])
    if kind == 3:
        return rng.randrange(-10**6, 10**6) / 10 ** rng.randrange(0, 8)
    return rng.uniform(-1, 1) * 10.0 ** rng.randrange(-330, 309)


def random_scalar(rng):
    kind = rng.randrange(7)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return rng.randrange(-2**70, 2**70) if rng.random() < 0.3 else rng.randrange(-1000, 1000)
    if kind == 3:
        return rng.randrange(10**29, 10**30) * rng.choice([1, -1])
    if kind in (4, 5):
        return random_float(rng)
    return random_text(rng, 12)


def random_value(rng, depth):
    kind = rng.randrange(4) if depth < 5 else 3
    if kind == 0:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(5))]
    if kind == 1:
        return {random_text(rng, 6): random_value(rng, depth + 1) for _ in range(rng.randrange(6))}
    return random_scalar(rng)


def generate(seed, count):
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        doc = {random_text(rng, 6): random_value(rng, 1) for _ in range(rng.randrange(1, 6))}
        lines.append(canonical(doc))
        lines.append(json.dumps(doc, separators=(", ", ": "), ensure_ascii=False))
    sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))


def from_hex_form(value):
    if isinstance(value, str):
        return bytes.fromhex(value).decode("utf-8")
    if isinstance(value, list):
        return [from_hex_form(v) for v in value]
    if isinstance(value, dict):
        return {from_hex_form(k): from_hex_form(v) for k, v in value.items()}
    return value


def check(path):
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\n")[:-1]
    for i in range(0, len(lines), 2):
        written, hex_form = lines[i], lines[i + 1]
        expected = from_hex_form(json.loads(hex_form))
        loaded = json.loads(written)
        if loaded != expected:
            print(f"document {i // 2}: loads to {loaded!r}; expected {expected!r}")
            return 1
        if canonical(expected) != written:
            print(f"document {i // 2}: wrote {written}; python writes {canonical(expected)}")
            return 1
    print(f"ok {len(lines) // 2}")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(int(sys.argv[2]), int(sys.argv[3]))
        sys.exit(0)
    sys.exit(check(sys.argv[2]))
