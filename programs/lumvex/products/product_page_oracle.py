"""Independent oracle for lumvex's storm product pages.

Usage: product_page_oracle.py CASE_DIR

Every CASE.json in CASE_DIR describes one rendered page (product, fields, grid, level,
label, valid seconds, selected record, and each field's values of the selected record);
CASE.png beside it is lumvex's image. The oracle paints the page itself from the page
layouts, colour tables, sampling rule and glyph table, decodes the image with Pillow and
compares them pixel for pixel. It prints "ok CASE" per case, in name order, or the first
differing pixel. Exit status 77 when numpy or Pillow is missing.
"""
import decimal
import json
import os
import sys

try:
    import numpy as np
    from PIL import Image
except ImportError as missing:
    print("peer missing: %s" % missing)
    sys.exit(77)

BACKGROUND = (9, 13, 23)
HEADER_BAND = (17, 25, 42)
TITLE = (245, 247, 251)
SUBTITLE = (143, 205, 255)
CLASSIFICATION = (252, 190, 92)
LEGEND_TEXT = (210, 217, 229)
OUTLINE = (200, 210, 226)
NAME_STRIP = (16, 22, 36)
NAME = (236, 240, 247)
MISSING = (90, 90, 90)

GLYPHS = {
    ' ': (0, 0, 0, 0, 0, 0, 0), '(': (2, 4, 8, 8, 8, 4, 2), ')': (8, 4, 2, 2, 2, 4, 8), '+': (0, 4, 4, 31, 4, 4, 0),
    '-': (0, 0, 0, 31, 0, 0, 0), '.': (0, 0, 0, 0, 0, 12, 12), '/': (1, 1, 2, 4, 8, 16, 16),
    '0': (14, 17, 19, 21, 25, 17, 14), '1': (4, 12, 4, 4, 4, 4, 14), '2': (14, 17, 1, 2, 4, 8, 31),
    '3': (30, 1, 1, 14, 1, 1, 30), '4': (2, 6, 10, 18, 31, 2, 2), '5': (31, 16, 16, 30, 1, 1, 30),
    '6': (14, 16, 16, 30, 17, 17, 14), '7': (31, 1, 2, 4, 8, 8, 8), '8': (14, 17, 17, 14, 17, 17, 14),
    '9': (14, 17, 17, 15, 1, 1, 14), ':': (0, 12, 12, 0, 12, 12, 0), '?': (31, 17, 2, 4, 0, 4, 0),
    'A': (14, 17, 17, 31, 17, 17, 17), 'B': (30, 17, 17, 30, 17, 17, 30), 'C': (14, 17, 16, 16, 16, 17, 14),
    'D': (30, 17, 17, 17, 17, 17, 30), 'E': (31, 16, 16, 30, 16, 16, 31), 'F': (31, 16, 16, 30, 16, 16, 16),
    'G': (14, 17, 16, 23, 17, 17, 15), 'H': (17, 17, 17, 31, 17, 17, 17), 'I': (14, 4, 4, 4, 4, 4, 14),
    'J': (7, 2, 2, 2, 2, 18, 12), 'K': (17, 18, 20, 24, 20, 18, 17), 'L': (16, 16, 16, 16, 16, 16, 31),
    'M': (17, 27, 21, 21, 17, 17, 17), 'N': (17, 25, 21, 19, 17, 17, 17), 'O': (14, 17, 17, 17, 17, 17, 14),
    'P': (30, 17, 17, 30, 16, 16, 16), 'Q': (14, 17, 17, 17, 21, 18, 13), 'R': (30, 17, 17, 30, 20, 18, 17),
    'S': (15, 16, 16, 14, 1, 1, 30), 'T': (31, 4, 4, 4, 4, 4, 4), 'U': (17, 17, 17, 17, 17, 17, 14),
    'V': (17, 17, 17, 17, 17, 10, 4), 'W': (17, 17, 17, 21, 21, 21, 10), 'X': (17, 17, 10, 4, 10, 17, 17),
    'Y': (17, 17, 10, 4, 4, 4, 4), 'Z': (31, 1, 2, 4, 8, 16, 31), '_': (0, 0, 0, 0, 0, 0, 31),
    '|': (4, 4, 4, 4, 4, 4, 4),
}
QUESTION = GLYPHS['?']

# product: (kind, title, column maximum?, lo, hi, unit); kind 9 takes its range from the plane.
KINDS = {
    "reflectivity": (0, "COMPOSITE REFLECTIVITY", True, 0, 80, "DBZ"),
    "reflectivity-level": (1, "REFLECTIVITY AT LEVEL", False, 0, 80, "DBZ"),
    "updraft": (2, "MAXIMUM UPDRAFT", True, 0, 60, "M/S"),
    "vorticity": (3, "LOW-LEVEL VERTICAL VORTICITY", False, -0.025, 0.025, "1/S"),
    "cold-pool": (4, "LOW-LEVEL THETA PERTURBATION", False, -12, 4, "K"),
    "cape": (5, "CONVECTIVE AVAILABLE POTENTIAL ENERGY", False, 0, 6000, "J/KG"),
    "cin": (6, "CONVECTIVE INHIBITION", False, 0, 300, "J/KG"),
    "lcl": (7, "LIFTED CONDENSATION LEVEL", False, 0, 4000, "M AGL"),
    "lfc": (8, "LEVEL OF FREE CONVECTION", False, 0, 4000, "M AGL"),
    "scalar": (9, "SCALAR FIELD", False, None, None, "VALUE"),
    "updraft-helicity": (10, "UPDRAFT HELICITY 2-5 KM AGL", False, 0, 300, "M2/S2"),
    "swath-wind": (11, "SWATH: MAX SURFACE WIND", False, 0, 90, "M/S"),
    "swath-vorticity": (12, "SWATH: MAX SURFACE VERTICAL VORTICITY", False, 0, 0.5, "1/S"),
    "swath-pressure": (13, "SWATH: MIN SURFACE PRESSURE PERTURBATION", False, -8000, 0, "PA"),
    "swath-helicity": (14, "SWATH: MAX UPDRAFT HELICITY", False, 0, 300, "M2/S2"),
}
KIND_UNITS = {row[0]: row[5] for row in KINDS.values()}
KIND_RANGES = {row[0]: (row[3], row[4]) for row in KINDS.values()}

UPDRAFT = [(0, (10, 14, 25)), (0.12, (23, 55, 138)), (0.3, (20, 178, 209)), (0.48, (55, 213, 121)),
           (0.64, (249, 222, 58)), (0.8, (238, 79, 43)), (1, (255, 250, 245))]
HELICITY = [(0, (10, 14, 25)), (0.0833, (28, 62, 110)), (0.3333, (56, 170, 206)), (0.55, (235, 206, 66)),
            (0.8, (228, 96, 44)), (1, (255, 244, 238))]
LEVEL_HEIGHT = [(0, (248, 226, 120)), (0.25, (232, 142, 62)), (0.5, (150, 96, 150)), (0.75, (52, 96, 176)),
                (1, (14, 22, 44))]
RAMPS = {
    2: UPDRAFT,
    3: [(0, (18, 43, 120)), (0.25, (64, 150, 225)), (0.49, (220, 235, 244)), (0.5, (246, 246, 241)),
        (0.75, (235, 105, 72)), (1, (130, 10, 38))],
    4: [(0, (28, 44, 133)), (0.3, (39, 152, 212)), (0.55, (126, 215, 193)), (0.75, (241, 241, 218)),
        (1, (210, 74, 36))],
    5: [(0, (14, 18, 30)), (0.2, (30, 70, 120)), (0.4, (36, 160, 150)), (0.6, (200, 205, 80)),
        (0.8, (238, 128, 36)), (1, (206, 32, 40))],
    6: [(0, (245, 245, 240)), (0.25, (196, 206, 224)), (0.55, (120, 128, 176)), (0.8, (66, 52, 124)),
        (1, (24, 12, 48))],
    7: LEVEL_HEIGHT,
    8: LEVEL_HEIGHT,
    9: [(0, (17, 24, 60)), (0.25, (40, 116, 180)), (0.5, (43, 192, 166)), (0.75, (239, 211, 61)),
        (1, (181, 36, 50))],
    10: HELICITY,
    11: [(0, (10, 14, 25)), (0.3222, (37, 92, 165)), (0.4222, (48, 176, 190)), (0.5556, (226, 206, 72)),
         (0.6778, (233, 138, 44)), (0.8222, (214, 48, 44)), (0.9889, (151, 18, 92)), (1, (245, 238, 250))],
    12: [(0, (10, 14, 25)), (0.2, (46, 74, 150)), (0.45, (72, 180, 190)), (0.7, (238, 200, 62)),
         (1, (150, 12, 40))],
    13: [(0, (120, 6, 40)), (0.3, (216, 78, 48)), (0.6, (238, 196, 84)), (0.85, (96, 168, 204)),
         (1, (10, 14, 25))],
    14: HELICITY,
}
DBZ_STEPS = [(5, (4, 233, 231)), (10, (1, 159, 244)), (15, (3, 0, 244)), (20, (2, 253, 2)), (25, (1, 197, 1)),
             (30, (0, 142, 0)), (35, (253, 248, 2)), (40, (229, 188, 0)), (45, (253, 149, 0)), (50, (253, 0, 0)),
             (55, (212, 0, 0)), (60, (188, 0, 0)), (65, (248, 0, 253)), (70, (152, 84, 198)),
             (75, (253, 253, 253))]

FUSED = {
    "vortex-composite": dict(
        refl_span=60.0, updraft=lambda w: w / 30.0, zeta_scale=0.025,
        ramp=[(0, (13, 60, 55)), (0.35, (25, 157, 111)), (0.7, (153, 207, 78)), (1.0, (240, 224, 58))],
        updraft_tint=(38, 211, 230), anti_tint=(30, 60, 156), cyclonic_tint=(177, 14, 43), size=(1020, 1120),
        title="KZ3 VORTEX-FIELD COMPOSITE",
        evolved="EVOLVED SNAPSHOT | FIELD COMPOSITE | NO TORNADO DETECTION"),
    "storm-fusion": dict(
        refl_span=45.0, updraft=lambda w: w * 0.125, zeta_scale=0.01,
        ramp=[(0, (0, 51, 31)), (0.35, (0, 139, 69)), (0.7, (17, 190, 101)), (1.0, (137, 218, 105))],
        updraft_tint=(0, 224, 235), anti_tint=(19, 86, 202), cyclonic_tint=(157, 0, 31), size=(1020, 1160),
        title="KZ3 STORM-FIELD FUSION",
        evolved="EVOLVED SNAPSHOT | CONTINUOUS FIELD FUSION | NO TORNADO DETECTION"),
}


# ---- canvas and text ----

def new_page(width, height, band):
    page = np.empty((height, width, 3), dtype=np.uint8)
    page[:, :] = BACKGROUND
    page[:band, :] = HEADER_BAND
    return page


def fill(page, left, top, width, height, colour):
    h, w = page.shape[:2]
    x0, y0 = max(left, 0), max(top, 0)
    x1, y1 = min(left + width, w), min(top + height, h)
    if width > 0 and height > 0 and x0 < x1 and y0 < y1:
        page[y0:y1, x0:x1] = colour


def outline(page, left, top, width, height):
    fill(page, left, top, width, 1, OUTLINE)
    fill(page, left, top, 1, height, OUTLINE)
    fill(page, left + width - 1, top, 1, height, OUTLINE)
    fill(page, left, top + height - 1, width, 1, OUTLINE)


def text(page, x, y, words, scale, colour):
    for n, ch in enumerate(words):
        if 'a' <= ch <= 'z':
            ch = ch.upper()
        rows = GLYPHS.get(ch, QUESTION) if 32 <= ord(ch) <= 124 else QUESTION
        for r, bits in enumerate(rows):
            for k in range(5):
                if bits >> (4 - k) & 1:
                    fill(page, x + 6 * scale * n + k * scale, y + r * scale, scale, scale, colour)


def positional(value):
    """Shortest round-trip decimal, no exponent, no fraction on an integral value."""
    digits = format(decimal.Decimal(repr(value)), "f")
    if "." in digits:
        digits = digits.rstrip("0").rstrip(".")
    return digits


def time_text(case):
    seconds = case["valid_seconds"]
    if seconds is None:
        return "RECORD %d" % case["record"]
    return "T+0 S" if seconds == 0 else "T+%s S" % positional(seconds)


def page_subtitle(case):
    if case["valid_seconds"] is not None and case["valid_seconds"] == 0:
        return "KZ3 INITIALIZATION | T+0 S | NOT TORNADO | NOT FORECAST"
    if case["label"]:
        return case["label"] + " | " + time_text(case)
    return time_text(case)


# ---- numbers and colours ----

def round_half_away(x):
    whole = np.trunc(x)
    return whole + np.where(np.abs(x - whole) >= 0.5, np.sign(x), 0.0)


def mix(c0, c1, f):
    c0 = np.asarray(c0, dtype=np.float64)
    return np.clip(round_half_away(c0 + (float(c1) - c0) * f), 0, 255)


def ramp_colours(ramp, t):
    """Colours of the ramp at shares t (array): on the first segment whose upper position is
    at least t; NaN shares, which no segment takes, get the last colour."""
    uppers = np.array([p for p, _ in ramp[1:]])
    segment = np.searchsorted(uppers, t, side="left")
    inside = segment < len(uppers)
    segment = np.minimum(segment, len(uppers) - 1)
    p0 = np.array([p for p, _ in ramp[:-1]])[segment]
    p1 = uppers[segment]
    with np.errstate(all="ignore"):
        f = np.where(p1 == p0, 0.0, (t - p0) / (p1 - p0))
    out = np.empty(t.shape + (3,))
    for ch in range(3):
        c0 = np.array([c[ch] for _, c in ramp[:-1]], dtype=np.float64)[segment]
        c1 = np.array([c[ch] for _, c in ramp[1:]], dtype=np.float64)[segment]
        out[..., ch] = np.where(inside, np.clip(round_half_away(c0 + (c1 - c0) * f), 0, 255), ramp[-1][1][ch])
    return out


def scale_colours(kind, values, lo, hi):
    values = np.asarray(values, dtype=np.float64)
    out = np.empty(values.shape + (3,))
    with np.errstate(all="ignore"):
        if kind in (0, 1):
            out[:] = BACKGROUND
            as_f32 = values.astype(np.float32)
            for threshold, colour in DBZ_STEPS:
                out[np.isfinite(as_f32) & (as_f32 >= threshold)] = colour
        else:
            t = (values - lo) / (hi - lo)
            t = np.where(t < 0, 0.0, t)
            t = np.where(t > 1, 1.0, t)
            out = ramp_colours(RAMPS[kind], t)
    out[~np.isfinite(values)] = MISSING
    return out.astype(np.uint8)


def finite_extent(plane):
    lo = hi = None
    for v in plane:
        if v != v or v in (float("inf"), float("-inf")):
            continue
        if lo is None:
            lo = hi = v
        lo, hi = (v if v < lo else lo), (v if v > hi else hi)
    return lo, hi


def legend_range(kind, plane):
    if kind != 9:
        return KIND_RANGES[kind]
    lo, hi = finite_extent(plane)
    if lo is None:
        lo, hi = 0.0, 1.0
    if abs(hi - lo) < 2.0 ** -52:
        lo, hi = lo - 0.5, hi + 0.5
    return lo, hi


# ---- sampling ----

def samples(plane, nx, ny, width, height):
    """Display values of a width x height panel (NaN where absent), rows top to bottom."""
    cells = np.asarray(plane, dtype=np.float64)
    if nx == 0 or ny == 0 or len(cells) != nx * ny:
        return np.full((height, width), np.nan)
    grid = cells.reshape(ny, nx)
    absent = np.zeros((height, width), dtype=bool)
    lowest = np.full((height, width), np.inf)
    highest = np.full((height, width), -np.inf)
    total = None
    cols = np.arange(width, dtype=np.float64)
    rows = np.arange(height, dtype=np.float64)
    # The sub-samples in the order they are added.
    for dy, dx in ((0.25, 0.25), (0.25, 0.75), (0.75, 0.25), (0.75, 0.75)):
        gx = np.clip((cols + dx) / width * nx - 0.5, 0, nx - 1)
        gy = np.clip((1 - (rows + dy) / height) * ny - 0.5, 0, ny - 1)
        i0 = np.floor(gx).astype(np.int64)
        j0 = np.floor(gy).astype(np.int64)
        i1 = np.minimum(i0 + 1, nx - 1)
        j1 = np.minimum(j0 + 1, ny - 1)
        fx = (gx - i0)[None, :]
        fy = (gy - j0)[:, None]
        terms = [((1 - fx) * (1 - fy), j0[:, None], i0[None, :]), (fx * (1 - fy), j0[:, None], i1[None, :]),
                 ((1 - fx) * fy, j1[:, None], i0[None, :]), (fx * fy, j1[:, None], i1[None, :])]
        sub = None
        for weight, j, i in terms:
            weight = np.broadcast_to(weight, (height, width))
            value = grid[np.broadcast_to(j, (height, width)), np.broadcast_to(i, (height, width))]
            read = weight > 0
            absent |= read & ~np.isfinite(value)
            lowest = np.where(read & (value < lowest), value, lowest)
            highest = np.where(read & (value > highest), value, highest)
            with np.errstate(all="ignore"):
                term = weight * value
                if sub is None:
                    sub, has = np.where(read, term, 0.0), read.copy()
                else:
                    sub = np.where(read, np.where(has, sub + term, term), sub)
                    has |= read
        with np.errstate(all="ignore"):
            total = sub if total is None else total + sub
    with np.errstate(all="ignore"):
        sample = 0.25 * total
        sample = np.where(sample < lowest, lowest, sample)
        sample = np.where(sample > highest, highest, sample)
    return np.where(absent, np.nan, sample)


def column_maximum(volume, nx, ny, nz):
    levels = np.asarray(volume, dtype=np.float64).reshape(nz, ny * nx)
    result = np.full(ny * nx, -np.inf)
    for level in levels:
        result = np.where(level > result, level, result)
    return list(result)


def level_plane(volume, nx, ny, level):
    return list(volume[level * nx * ny:(level + 1) * nx * ny])


# ---- pages ----

def panel(page, plane, nx, ny, left, top, width, height, kind, name):
    lo, hi = legend_range(kind, plane)
    s = samples(plane, nx, ny, width, height)
    colours = scale_colours(kind, s, lo, hi)
    colours[~np.isfinite(s)] = MISSING
    page[top:top + height, left:left + width] = colours
    outline(page, left, top, width, height)
    if top >= 28:
        fill(page, left, top - 28, width, 28, NAME_STRIP)
        text(page, left + 8, top - 22, name, 2, NAME)
    with np.errstate(all="ignore"):
        bar = lo + np.arange(width, dtype=np.float64) * (hi - lo) / (width - 1)
    page[top + height + 12:top + height + 26, left:left + width] = scale_colours(kind, bar, lo, hi)[None, :, :]
    text(page, left, top + height + 32, format(lo, ".2f"), 1, LEGEND_TEXT)
    right = format(hi, ".2f") + " " + KIND_UNITS[kind]
    text(page, left + max(0, width - 6 * len(right)), top + height + 32, right, 1, LEGEND_TEXT)


def single_field_page(case, volume):
    kind, title, column_max, _, _, _ = KINDS.get(case["product"], KINDS["scalar"])
    nx, ny, nz = case["nx"], case["ny"], case["nz"]
    plane = column_maximum(volume, nx, ny, nz) if column_max else level_plane(volume, nx, ny, case["level"])
    page = new_page(1020, 1100, 92)
    text(page, 38, 22, "KZ3 " + title, 4, TITLE)
    text(page, 40, 66, page_subtitle(case), 2, SUBTITLE)
    panel(page, plane, nx, ny, 60, 142, 900, 900, kind, case["fields"][0])
    return page


def storm_planes(case, volumes):
    nx, ny, nz = case["nx"], case["ny"], case["nz"]
    return (column_maximum(volumes[0], nx, ny, nz), column_maximum(volumes[1], nx, ny, nz),
            level_plane(volumes[2], nx, ny, case["level"]))


def supercell_page(case, volumes):
    refl, updraft, zeta = storm_planes(case, volumes)
    nx, ny = case["nx"], case["ny"]
    page = new_page(1620, 700, 92)
    text(page, 32, 20, "KZ3 THREE-FIELD STORM DIAGNOSTICS", 4, TITLE)
    text(page, 34, 66, page_subtitle(case), 2, SUBTITLE)
    panel(page, refl, nx, ny, 35, 138, 500, 500, 0, "COMPOSITE REFLECTIVITY")
    panel(page, updraft, nx, ny, 560, 138, 500, 500, 2, "MAXIMUM UPDRAFT")
    panel(page, zeta, nx, ny, 1085, 138, 500, 500, 3, "LOW-LEVEL VERTICAL VORTICITY")
    return page


def share(x):
    return np.where(x < 0, 0.0, np.where(x > 1, 1.0, x))


def fused_colours(refl, updraft, zeta, c):
    with np.errstate(all="ignore"):
        r = share((refl + 10) / c["refl_span"])
        u = share(c["updraft"](updraft))
        p = share(zeta / c["zeta_scale"])
        n = share(-zeta / c["zeta_scale"])
        colour = ramp_colours(c["ramp"], r)
        for tint, f in ((c["updraft_tint"], u), (c["anti_tint"], n), (c["cyclonic_tint"], p)):
            for ch in range(3):
                colour[..., ch] = mix(colour[..., ch], tint[ch], f)
    bad = ~(np.isfinite(refl) & np.isfinite(updraft) & np.isfinite(zeta))
    colour[bad] = MISSING
    return colour.astype(np.uint8)


def fused_page(case, volumes):
    c = FUSED[case["product"]]
    refl, updraft, zeta = storm_planes(case, volumes)
    nx, ny = case["nx"], case["ny"]
    page = new_page(c["size"][0], c["size"][1], 128)
    text(page, 38, 18, c["title"], 4, TITLE)
    text(page, 40, 64, (case["label"] or "KZ3 REAL STATE") + " | " + time_text(case), 2, SUBTITLE)
    at_zero = case["valid_seconds"] is not None and case["valid_seconds"] == 0
    text(page, 40, 92, "INITIALIZATION | NOT TORNADO | NOT FORECAST" if at_zero else c["evolved"], 2,
         CLASSIFICATION)
    page[146:1046, 60:960] = fused_colours(samples(refl, nx, ny, 900, 900), samples(updraft, nx, ny, 900, 900),
                                           samples(zeta, nx, ny, 900, 900), c)
    outline(page, 60, 146, 900, 900)
    if case["product"] == "vortex-composite":
        text(page, 60, 1063, "FIXED CHANNELS: REFL -10..50 DBZ | UPDRAFT 0..30 M/S | ZETA +/-0.025 1/S", 1,
             LEGEND_TEXT)
        text(page, 60, 1083, "BILINEAR 2X2 DISPLAY RECONSTRUCTION | SOURCE VALUES UNCHANGED", 1, SUBTITLE)
    else:
        for swatch_x, colour, label_x, label in ((60, (17, 190, 101), 86, "REFLECTIVITY -10..35 DBZ"),
                                                 (310, (0, 224, 235), 336, "UPDRAFT 0..8 M/S"),
                                                 (540, (157, 0, 31), 566, "CYCLONIC 0..0.010 1/S"),
                                                 (800, (19, 86, 202), 826, "ANTI 0..0.010 1/S")):
            fill(page, swatch_x, 1064, 18, 18, colour)
            text(page, label_x, 1068, label, 1, LEGEND_TEXT)
        text(page, 60, 1102, "FIXED PHYSICAL CHANNELS | NO PER-FRAME NORMALIZATION | SOURCE VALUES UNCHANGED", 1,
             LEGEND_TEXT)
        text(page, 60, 1122, "BILINEAR 2X2 DISPLAY RECONSTRUCTION | SINGLE CONTINUOUS CANVAS", 1, SUBTITLE)
    return page


def expected_page(case):
    volumes = [[float(v) for v in volume] for volume in case["volumes"]]
    if case["product"] == "supercell":
        return supercell_page(case, volumes)
    if case["product"] in FUSED:
        return fused_page(case, volumes)
    return single_field_page(case, volumes[0])


def main():
    folder = sys.argv[1]
    failed = False
    for name in sorted(f[:-5] for f in os.listdir(folder) if f.endswith(".json")):
        with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
            case = json.load(f)
        want = expected_page(case)
        with Image.open(os.path.join(folder, name + ".png")) as image:
            got = np.asarray(image.convert("RGB"))
        if got.shape != want.shape:
            print("FAIL %s: image %s, expected %s" % (name, got.shape, want.shape))
            failed = True
            continue
        differs = np.argwhere(np.any(got != want, axis=2))
        if len(differs):
            y, x = differs[0]
            print("FAIL %s: %d pixels differ, first (%d, %d): got %s, expected %s"
                  % (name, len(differs), x, y, tuple(got[y, x]), tuple(want[y, x])))
            failed = True
            continue
        print("ok %s" % name)
    sys.exit(1 if failed else 0)


main()
