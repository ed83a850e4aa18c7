#!/usr/bin/env python3
"""An independent reading of a native comparison, from the report's format alone: given a
sealed initialization directory (the generated words) and a native capture, writes the
comparison.json text and the per-field lines that compare-scientific must produce.

Usage: native_comparison_oracle.py INIT_DIR CAPTURE_DIR OUT_REPORT OUT_LINES
Standard library only; bit patterns are compared as integers, differences taken in
binary64 from the exactly widened float32 values, numbers spelled through Decimal.
"""
import hashlib
import json
import math
import os
import struct
import sys
from decimal import Decimal

INTERIOR = {"scalar": (120, 120, 40), "u_face": (121, 120, 40), "v_face": (120, 121, 40), "w_face": (120, 120, 41)}
ALL_ONES = 4294967295


def exponent_form(value, digits):
    if value == 0:
        return "0." + "0" * digits + "e0"
    mantissa, exponent = format(Decimal(value), "." + str(digits) + "e").split("e")
    return mantissa + "e" + str(int(exponent))


def max_abs_text(value):
    return "null" if math.isinf(value) else exponent_form(value, 17)


def ordered_key(bits):
    return (~bits) & 0xFFFFFFFF if bits & 0x80000000 else (bits + 0x80000000) & 0xFFFFFFFF


def non_finite(bits):
    return (bits >> 23) & 0xFF == 0xFF


class Region:
    def __init__(self):
        self.words = self.exact = self.non_finite = self.max_ulp = 0
        self.max_abs = 0.0

    def mismatch(self, g, h):
        if non_finite(g) or non_finite(h):
            self.non_finite += 1
            self.max_ulp = ALL_ONES
            self.max_abs = math.inf
            return
        self.max_ulp = max(self.max_ulp, abs(ordered_key(g) - ordered_key(h)))
        x = struct.unpack("<f", struct.pack("<I", g))[0]
        y = struct.unpack("<f", struct.pack("<I", h))[0]
        self.max_abs = max(self.max_abs, abs(x - y))

    def json(self):
        return ('{"words":%d,"exact_bits":%d,"max_ulp":%d,"max_abs":%s,"non_finite_mismatches":%d}'
                % (self.words, self.exact, self.max_ulp, max_abs_text(self.max_abs), self.non_finite))


def compare(entry, generated, native):
    (ilo, ihi), (jlo, jhi), (klo, khi) = entry["bounds"]
    imax, jmax, kmax = INTERIOR[entry["stagger"]]
    ni = ihi - ilo + 1
    regions = {"all": Region(), "interior": Region(), "boundary": Region()}
    row = 0
    for k in range(klo, khi + 1):
        for j in range(jlo, jhi + 1):
            start = 4 * ni * row
            row += 1
            inside_row = 1 <= j <= jmax and 1 <= k <= kmax
            g_row = generated[start:start + 4 * ni]
            h_row = native[start:start + 4 * ni]
            if g_row == h_row:
                interior_words = sum(1 for i in range(ilo, ihi + 1) if inside_row and 1 <= i <= imax)
                for name, count in (("all", ni), ("interior", interior_words), ("boundary", ni - interior_words)):
                    regions[name].words += count
                    regions[name].exact += count
                continue
            gs = struct.unpack("<%dI" % ni, g_row)
            hs = struct.unpack("<%dI" % ni, h_row)
            for n, i in enumerate(range(ilo, ihi + 1)):
                region = regions["interior" if inside_row and 1 <= i <= imax else "boundary"]
                for r in (regions["all"], region):
                    r.words += 1
                    if gs[n] == hs[n]:
                        r.exact += 1
                    else:
                        r.mismatch(gs[n], hs[n])
    return regions


def main(argv):
    init_dir, capture_dir, out_report, out_lines = argv[1:5]
    with open(os.path.join(init_dir, "manifest.json"), "rb") as f:
        manifest = json.load(f)
    layouts = [n for n in os.listdir(capture_dir) if n.endswith("post-getset-layout.tsv")]
    assert len(layouts) == 1, layouts
    prefix = layouts[0][: -len("post-getset-layout.tsv")]
    results = []
    for entry in manifest["arrays"]:
        if entry["family"] == "coordinate":
            continue
        with open(os.path.join(init_dir, entry["path"]), "rb") as f:
            generated = f.read()
        with open(os.path.join(capture_dir, prefix + entry["native_reference_path"]), "rb") as f:
            native = f.read()
        results.append((entry, compare(entry, generated, native), hashlib.sha256(generated).hexdigest(),
                        hashlib.sha256(native).hexdigest()))

    exact_fields = sum(1 for _, r, _, _ in results if r["all"].exact == r["all"].words)
    max_ulp = max([r["all"].max_ulp for _, r, _, _ in results], default=0)
    max_abs = 0.0
    for _, r, _, _ in results:
        if r["all"].max_abs > max_abs:
            max_abs = r["all"].max_abs
    lines = ["{", '  "schema": "nimbrel-cm1.native-scientific-comparison/v1",',
             '  "claim_limit": "%s",' % manifest["claim_limit"],
             '  "reference_contract": "post_getset call 1, raw f32 little-endian, Fortran i-fastest, identical '
             'native indices, no regridding",',
             '  "fields_exact": %d,' % exact_fields, '  "fields_compared": %d,' % len(results),
             '  "max_ulp": %d,' % max_ulp, '  "max_abs": %s,' % max_abs_text(max_abs), '  "fields": [']
    field_lines = []
    for n, (entry, r, generated_sha, native_sha) in enumerate(results):
        shape = "[%s]" % ", ".join(str(s) for s in entry["shape"])
        lines += ["    {", '      "name": "%s",' % entry["name"], '      "stagger": "%s",' % entry["stagger"],
                  '      "shape_ijk": %s,' % shape, '      "generated_sha256": "%s",' % generated_sha,
                  '      "native_sha256": "%s",' % native_sha, '      "all": %s,' % r["all"].json(),
                  '      "interior": %s,' % r["interior"].json(), '      "boundary": %s' % r["boundary"].json(),
                  "    }," if n + 1 < len(results) else "    }"]
        a = r["all"]
        field_lines.append("%s %s: %d/%d exact, max %d ULP, max abs %s; interior %d/%d, boundary %d/%d" % (
            entry["name"], shape, a.exact, a.words, a.max_ulp,
            "inf" if math.isinf(a.max_abs) else exponent_form(a.max_abs, 9),
            r["interior"].exact, r["interior"].words, r["boundary"].exact, r["boundary"].words))
    lines += ["  ]", "}"]
    with open(out_report, "w", newline="") as f:
        f.write("\n".join(lines) + "\n")
    with open(out_lines, "w", newline="") as f:
        f.write("".join(line + "\n" for line in field_lines))


if __name__ == "__main__":
    main(sys.argv)
