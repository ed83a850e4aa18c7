#!/usr/bin/python3
"""Reads an initialization directory's manifest.json with the standard json module and
checks it against the files beside it: every digest and byte count, the entry order, the
fixed keys, and the whole text against its fixed line template. Prints nothing and exits
0 when all hold; otherwise names the first mismatch on standard error and exits 1.

Usage: initialization_manifest_check.py DIRECTORY
"""

import hashlib
import json
import os
import sys

COORDINATES = ["xh", "xf", "yh", "yf", "zh", "zf"]
FIELDS = ["pi0", "prs0", "rho0", "thv0", "th0", "rth0", "qv0", "u0", "v0", "ua", "u3d", "va", "v3d", "wa", "w3d",
          "ppi", "pp3d", "tha", "th3d"]
TOP_KEYS = ["schema", "claim_limit", "profile", "dimensions", "spacing_m", "binary_contract", "coordinate_contract",
            "source_authority", "arrays", "deferred"]
COORDINATE_KEYS = ["name", "family", "stagger", "axes", "bounds", "shape", "dtype", "path", "nbytes", "sha256",
                   "native_reference_path", "location"]
FIELD_KEYS = COORDINATE_KEYS[:-1]


CLAIM_LIMIT = ("CM1 r21.1 flat-grid, isnd=5, iwnd=2 with moving frame, iinit=1, ibalance=0 initialization through "
               "the first nonrestart GETSET call for the sealed 120x120x40 product profile; no timestep, forecast, "
               "restart, CUDA, terrain, alternate namelist, or cross-platform libm bit-identity claim")
ANCHORS = [
    "run/config_files/supercell/namelist.input:27-30,44-47,53-57,64-81,99-100 (sealed inputs)",
    "src/constants.F:111-158 (default thermodynamic constants)",
    "src/param.F:6640-6695,7327-7408,7695-7745,7789-7812 (flat centered grid)",
    "src/base.F:359-450 (isnd=5 WK sounding)",
    "src/base.F:2041-2193,3204-3212 (base fills and reciprocals)",
    "src/base.F:2317-2360,2660-2718 (iwnd=2 and moving-frame fills)",
    "src/bc.F:528-934,1467-1711 (staggered open-boundary bands)",
    "src/comm.F:6511-6881 (MPI/global diagonal-corner semantics)",
    "src/init3d.F:204-223,280-324,445-482,1733-1743 (initial carriers and bubble)",
    "src/init3d.F:2140-2333 (GETSET fills and carrier copies)",
    "src/cm1.F:2390-2403,2660-2743,2884-2907 (call cadence and observation point)",
]
# name -> (axis, stagger, (lower, upper)) of each coordinate
COORDINATE_LAYOUT = {
    "xh": ("i", "mass", (-2, 123)), "xf": ("i", "face", (-2, 124)),
    "yh": ("j", "mass", (-2, 123)), "yf": ("j", "face", (-2, 124)),
    "zh": ("k", "mass-flat-reduction", (0, 41)), "zf": ("k", "face-flat-reduction", (0, 42)),
}
ALLOCATIONS = {
    "scalar": [(-2, 123), (-2, 123), (0, 41)], "u_face": [(-2, 124), (-2, 123), (0, 41)],
    "v_face": [(-2, 123), (-2, 124), (0, 41)], "w_face": [(-2, 123), (-2, 123), (0, 42)],
}
# name -> (family, stagger) of each field
FIELD_LAYOUT = {name: ("base", "scalar") for name in FIELDS[:7]}
FIELD_LAYOUT.update({"u0": ("base", "u_face"), "v0": ("base", "v_face"), "ua": ("core", "u_face"),
                     "u3d": ("core", "u_face"), "va": ("core", "v_face"), "v3d": ("core", "v_face"),
                     "wa": ("core", "w_face"), "w3d": ("core", "w_face"), "ppi": ("core", "scalar"),
                     "pp3d": ("core", "scalar"), "tha": ("core", "scalar"), "th3d": ("core", "scalar")})


def expected_entry_line(directory, name):
    with open(os.path.join(directory, name + ".f32le"), "rb") as f:
        data = f.read()
    if name in COORDINATE_LAYOUT:
        axes, stagger, bounds = COORDINATE_LAYOUT[name]
        family, bounds, native, location = "coordinate", [bounds], "null", stagger
    else:
        family, stagger = FIELD_LAYOUT[name]
        axes, bounds, native, location = "ijk", ALLOCATIONS[stagger], f'"post-getset-{name}.f32le"', None
    pairs = ", ".join(f"[{lower}, {upper}]" for lower, upper in bounds)
    shape = ", ".join(str(upper - lower + 1) for lower, upper in bounds)
    members = [f'"name": "{name}"', f'"family": "{family}"', f'"stagger": "{stagger}"', f'"axes": "{axes}"',
               f'"bounds": [{pairs}]', f'"shape": [{shape}]', '"dtype": "<f4"', f'"path": "{name}.f32le"',
               f'"nbytes": {len(data)}', f'"sha256": "{hashlib.sha256(data).hexdigest()}"',
               f'"native_reference_path": {native}']
    if location is not None:
        members.append(f'"location": "{location}"')
    return "{" + ", ".join(members) + "}"


def expected_manifest_text(directory):
    """The manifest as its fixed line template lays it out, from the files beside it."""
    lines = ["{",
             '  "schema": "nimbrel-cm1.sealed-scientific-initialization/v1",',
             f'  "claim_limit": "{CLAIM_LIMIT}",',
             '  "profile": "sealed-product-120x120x40/v1",',
             '  "dimensions": {"nx": 120, "ny": 120, "nz": 40},',
             '  "spacing_m": [1000.0, 1000.0, 500.0],',
             '  "binary_contract": "raw f32 little-endian; fields use Fortran storage order (i fastest, then j, '
             'then k)",',
             '  "coordinate_contract": "flat-grid 1-D source reductions; field arrays retain complete native '
             'allocation bounds",',
             '  "source_authority": {',
             '    "model": "CM1 r21.1",',
             '    "anchors": [']
    lines += [f'      "{a}"' + ("," if n + 1 < len(ANCHORS) else "") for n, a in enumerate(ANCHORS)]
    lines += ["    ]", "  },", '  "arrays": [']
    names = COORDINATES + FIELDS
    lines += ["    " + expected_entry_line(directory, name) + ("," if n + 1 < len(names) else "")
              for n, name in enumerate(names)]
    lines += ["  ],",
              '  "deferred": ["moisture carrier families", "TKE", "derived rho/rr/rf/prs/ppx diagnostics"]',
              "}"]
    return "".join(line + "\n" for line in lines).encode("ascii")


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def check_entry(directory, entry, is_coordinate):
    name = entry["name"]
    keys = COORDINATE_KEYS if is_coordinate else FIELD_KEYS
    if list(entry) != keys:
        fail(f"{name}: keys {list(entry)}")
    with open(os.path.join(directory, entry["path"]), "rb") as f:
        data = f.read()
    if entry["path"] != name + ".f32le" or entry["dtype"] != "<f4":
        fail(f"{name}: path or dtype")
    if len(data) != entry["nbytes"] or hashlib.sha256(data).hexdigest() != entry["sha256"]:
        fail(f"{name}: file does not match its nbytes or sha256")
    words = 1
    for extent in entry["shape"]:
        words *= extent
    if 4 * words != entry["nbytes"]:
        fail(f"{name}: shape does not match nbytes")
    extents = [upper - lower + 1 for lower, upper in entry["bounds"]]
    if extents != entry["shape"]:
        fail(f"{name}: bounds do not match shape")
    if is_coordinate:
        if entry["family"] != "coordinate" or entry["native_reference_path"] is not None:
            fail(f"{name}: coordinate family or native path")
        if entry["location"] != entry["stagger"] or len(entry["bounds"]) != 1:
            fail(f"{name}: coordinate location or bounds")
    elif entry["axes"] != "ijk" or entry["native_reference_path"] != f"post-getset-{name}.f32le":
        fail(f"{name}: field axes or native path")


def main():
    directory = sys.argv[1]
    with open(os.path.join(directory, "manifest.json"), "rb") as f:
        text = f.read()
    if not text.endswith(b"}\n"):
        fail("manifest does not end with the closing brace and one line feed")
    expected = expected_manifest_text(directory)
    if text != expected:
        at = next((n for n, (a, b) in enumerate(zip(text, expected)) if a != b), min(len(text), len(expected)))
        fail(f"manifest text differs from its template at byte {at}: {text[at - 40:at + 40]!r}")
    manifest = json.loads(text)
    if list(manifest) != TOP_KEYS:
        fail(f"top-level keys {list(manifest)}")
    if manifest["schema"] != "nimbrel-cm1.sealed-scientific-initialization/v1":
        fail("schema")
    if manifest["dimensions"] != {"nx": 120, "ny": 120, "nz": 40} or manifest["spacing_m"] != [1000.0, 1000.0, 500.0]:
        fail("dimensions or spacing")
    if len(manifest["claim_limit"]) != 282 or len(manifest["source_authority"]["anchors"]) != 11:
        fail("claim limit or anchors")
    names = [e["name"] for e in manifest["arrays"]]
    if names != COORDINATES + FIELDS:
        fail(f"array order {names}")
    for n, entry in enumerate(manifest["arrays"]):
        check_entry(directory, entry, n < len(COORDINATES))
    listed = sorted(e["path"] for e in manifest["arrays"]) + ["manifest.json"]
    if sorted(os.listdir(directory)) != sorted(listed):
        fail(f"directory holds {sorted(os.listdir(directory))}")


if __name__ == "__main__":
    main()
