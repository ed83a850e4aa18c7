#!/usr/bin/python3
"""Reads an initialization directory's manifest.json with the standard json module and
checks it against the files beside it: every digest and byte count, the entry order and
the fixed keys. Prints nothing and exits 0 when all hold; otherwise names the first
mismatch on standard error and exits 1.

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
