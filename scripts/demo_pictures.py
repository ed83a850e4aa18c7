#!/usr/bin/env python3
"""The demo's picture helpers, standard library only.

  frame-table INIT_DIR FRAME_DIR     a history frame of sarnet's initialization directory for fendrel
  section INIT_DIR FIELD NAME OUT I0 I1 K0 K1
                                     the x-z section of FIELD at y = 0, columns I0..I1 and levels K0..K1
                                     (model indices), as OUT.ctl and OUT.dat with height as second axis
  export-summary REPORT              one line per grid of fendrel's report
  describe PNG...                    one line per image: path, product, field, legend range
  same-pixels A.png B.png            whether the two images decode to the same pixels
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_pixels import pixels_of, read_chunks, text_pairs  # noqa: E402

# What each field of the initial state is, for the GrADS descriptors: (description, units).
MEANINGS = {
    "pi0": ("base-state Exner pressure", "1"),
    "prs0": ("base-state pressure", "Pa"),
    "rho0": ("base-state density", "kg/m^3"),
    "thv0": ("base-state virtual potential temperature", "K"),
    "th0": ("base-state potential temperature", "K"),
    "rth0": ("reciprocal base-state potential temperature", "1/K"),
    "qv0": ("base-state water vapour mixing ratio", "kg/kg"),
    "u0": ("base-state x wind", "m/s"),
    "v0": ("base-state y wind", "m/s"),
    "ua": ("x wind (ua)", "m/s"),
    "u3d": ("x wind", "m/s"),
    "va": ("y wind (va)", "m/s"),
    "v3d": ("y wind", "m/s"),
    "wa": ("vertical wind (wa)", "m/s"),
    "w3d": ("vertical wind", "m/s"),
    "ppi": ("Exner pressure perturbation (ppi)", "1"),
    "pp3d": ("Exner pressure perturbation", "1"),
    "tha": ("potential temperature perturbation (tha)", "K"),
    "th3d": ("potential temperature perturbation", "K"),
}


def manifest_arrays(init_dir):
    manifest = json.load(open(os.path.join(init_dir, "manifest.json")))
    return {entry["name"]: entry for entry in manifest["arrays"]}


def frame_table(init_dir, frame_dir):
    """One row a field, its shape slowest first (k, j, i, halos included), and a row prs on prs0's
    words: at the initial time the full pressure is the base-state pressure."""
    arrays = manifest_arrays(init_dir)
    fields = [entry for entry in arrays.values() if entry["family"] != "coordinate"]
    rows = [(entry["name"], entry) for entry in fields] + [("prs", arrays["prs0"])]
    os.makedirs(frame_dir)
    with open(os.path.join(frame_dir, "history-field-table.tsv"), "w") as table:
        for name, entry in rows:
            meaning, units = MEANINGS.get(name, ("pressure (the base-state pressure at the initial time)", "Pa"))
            shape = ",".join(str(n) for n in reversed(entry["shape"]))
            arena = os.path.abspath(os.path.join(init_dir, entry["path"]))
            table.write("\t".join([name, meaning, units, entry["stagger"], shape, "f32le", arena, "0"]) + "\n")


def export_summary(report):
    for grid in json.loads(report)["files"]:
        print("   %s grid: %s and %s, %d variables: %s" % (grid["grid"], grid["descriptor"],
                                                       os.path.basename(grid["data"]), len(grid["variables"]),
                                                       " ".join(grid["variables"])))


def read_f32(path):
    data = open(path, "rb").read()
    return struct.unpack("<%df" % (len(data) // 4), data)


def coordinate(arrays, init_dir, name):
    """{model index: value} of a coordinate array."""
    entry = arrays[name]
    lower = entry["bounds"][0][0]
    return {lower + n: v for n, v in enumerate(read_f32(os.path.join(init_dir, entry["path"])))}


def linear_axis(values):
    """(first, step) of evenly spaced coordinates; the descriptor says linear only where it is."""
    step = values[1] - values[0] if len(values) > 1 else 1.0
    if any(abs(values[0] + n * step - v) > 1e-3 for n, v in enumerate(values)):
        raise ValueError("section coordinates are not evenly spaced")
    return values[0], step


def grads_number(value):
    return ("%.6f" % value).rstrip("0").rstrip(".")


def section(init_dir, field, name, out, i_first, i_last, k_first, k_last):
    arrays = manifest_arrays(init_dir)
    entry = arrays[field]
    (ilo, ihi), (jlo, jhi), (klo, khi) = entry["bounds"]
    if not (ilo <= i_first <= i_last <= ihi and klo <= k_first <= k_last <= khi):
        raise ValueError("section outside %s's allocation" % field)
    x = coordinate(arrays, init_dir, "xf" if entry["stagger"] == "u_face" else "xh")
    y = coordinate(arrays, init_dir, "yf" if entry["stagger"] == "v_face" else "yh")
    z = coordinate(arrays, init_dir, "zf" if entry["stagger"] == "w_face" else "zh")
    # The rows on either side of y = 0, weighted by distance: on a mass grid of even size
    # y = 0 falls between two rows.
    below = max(j for j in range(jlo, jhi + 1) if y[j] <= 0)
    above = min(j for j in range(jlo, jhi + 1) if y[j] >= 0)
    weight = 0.0 if above == below else (0 - y[below]) / (y[above] - y[below])
    words = read_f32(os.path.join(init_dir, entry["path"]))
    ni, nj = ihi - ilo + 1, jhi - jlo + 1

    def at(i, j, k):
        return words[(i - ilo) + ni * ((j - jlo) + nj * (k - klo))]

    values = [(1 - weight) * at(i, below, k) + weight * at(i, above, k)
              for k in range(k_first, k_last + 1) for i in range(i_first, i_last + 1)]
    with open(out + ".dat", "wb") as data:
        data.write(struct.pack("<%df" % len(values), *values))
    x0, dx = linear_axis([x[i] for i in range(i_first, i_last + 1)])
    z0, dz = linear_axis([z[k] for k in range(k_first, k_last + 1)])
    description, units = MEANINGS[field]
    with open(out + ".ctl", "w") as ctl:
        ctl.write("dset ^%s.dat\n" % os.path.basename(out))
        ctl.write("title %s (%s) on the x-z section at y = 0 m; x and y are metres, y is height\n"
                  % (description, field))
        ctl.write("undef -999999.0\n")
        ctl.write("xdef %d linear %s %s\n" % (i_last - i_first + 1, grads_number(x0), grads_number(dx)))
        ctl.write("ydef %d linear %s %s\n" % (k_last - k_first + 1, grads_number(z0), grads_number(dz)))
        ctl.write("zdef 1 levels 0\n")
        ctl.write("tdef 1 linear 00:00Z01JAN0001 1YR\n")
        ctl.write("vars 1\n%s 0 99 %s (%s)\nendvars\n" % (name, description, units))


def scalar_legend(pairs):
    """The two range labels of the scalar panel: the plane's finite range, two decimals."""
    ranges = pairs["FiniteRanges"]
    if ranges == "[None]":
        lo, hi = 0.0, 1.0
    else:
        lo, hi = (float(v) for v in ranges[len("[Some(("):-len("))]")].split(", "))
    if abs(hi - lo) < 2.0 ** -52:
        lo, hi = lo - 0.5, hi + 0.5
    return "%.2f .. %.2f VALUE" % (lo, hi)


def describe(paths):
    for path in paths:
        pairs = text_pairs(read_chunks(path))
        product = pairs["Title"][len("KZ3 "):]
        legend = scalar_legend(pairs) if product == "scalar" else "fixed"
        print("   %s: %s %s, legend %s" % (path, product, pairs["Fields"], legend))


def same_pixels(first, second):
    same = pixels_of(first) == pixels_of(second)
    print("identical" if same else "DIFFERENT")


def main(args):
    commands = {"frame-table": (frame_table, 2), "section": (section, 8), "export-summary": (export_summary, 1),
                "same-pixels": (same_pixels, 2)}
    if args and args[0] == "describe":
        return describe(args[1:])
    if not args or args[0] not in commands or len(args) - 1 != commands[args[0]][1]:
        sys.exit(__doc__.strip())
    run, _ = commands[args[0]]
    words = args[1:]
    if args[0] == "section":
        words = words[:4] + [int(n) for n in words[4:]]
    run(*words)


if __name__ == "__main__":
    main(sys.argv[1:])
