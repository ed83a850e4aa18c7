#!/usr/bin/env python3
"""Turns a sealed scientific initialization directory into a native post-GETSET capture
whose every word is exact: one {prefix}post-getset-{name}.f32le per field, a copy of the
initialization file, and {prefix}post-getset-layout.tsv describing each field from the
manifest's bounds and stagger. Tests and the demo start from it and mutate what they need.

Usage: native_capture_sample.py INIT_DIR CAPTURE_DIR [PREFIX]
CAPTURE_DIR is created when missing; files already in it are never replaced.
"""
import json
import os
import shutil
import sys

COLUMNS = ("field", "stagger", "ilo", "ihi", "jlo", "jhi", "klo", "khi", "words", "phase",
           "call_ordinal", "dtype", "byte_order", "path")


def layout_row(entry, prefix):
    (ilo, ihi), (jlo, jhi), (klo, khi) = entry["bounds"]
    words = (ihi - ilo + 1) * (jhi - jlo + 1) * (khi - klo + 1)
    return (entry["name"], entry["stagger"], str(ilo), str(ihi), str(jlo), str(jhi), str(klo), str(khi),
            str(words), "post_getset", "1", "f32", "little", prefix + entry["native_reference_path"])


def copy_new(source, target):
    with open(source, "rb") as src, open(target, "xb") as dst:
        shutil.copyfileobj(src, dst, 1 << 20)


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit("usage: native_capture_sample.py INIT_DIR CAPTURE_DIR [PREFIX]")
    init_dir, capture_dir = argv[1], argv[2]
    prefix = argv[3] if len(argv) == 4 else ""
    with open(os.path.join(init_dir, "manifest.json"), "rb") as f:
        manifest = json.load(f)
    fields = [e for e in manifest["arrays"] if e["family"] != "coordinate"]
    os.makedirs(capture_dir, exist_ok=True)
    rows = ["\t".join(COLUMNS)]
    for entry in fields:
        copy_new(os.path.join(init_dir, entry["path"]),
                 os.path.join(capture_dir, prefix + entry["native_reference_path"]))
        rows.append("\t".join(layout_row(entry, prefix)))
    with open(os.path.join(capture_dir, prefix + "post-getset-layout.tsv"), "x", encoding="utf-8", newline="") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv)
