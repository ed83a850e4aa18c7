#!/usr/bin/env python3
"""Independent rebuild of a post-step restore directory.

Written from the restore directory's tables alone; it shares no code with the C++ tool.

Usage:
  pair_restore_oracle.py FAMILY LAYOUT_JSON PAIR_DIR RESTORE_DIR PRINTED_RECEIPT
FAMILY is "real" or "idealized"; LAYOUT_JSON is the text `ravell layout` (or
`layout-idealized`) printed for the pair's operator manifest; PAIR_DIR is the published
pair; RESTORE_DIR is what restore wrote; PRINTED_RECEIPT is what restore printed. The
arena objects come from the layout's carriers (names, byte counts, offsets) with every
digest taken by hashlib over the restored files; the artifact and manifest digests over
the pair's files. Rebuilds manifest.json, receipt.json and the printed receipt byte for
byte. Prints "ok", or the first difference on standard error with status 1.
"""

import hashlib
import json
import os
import sys

TEXTS = {
    "real": {
        "schema": "kz3.real-50m-child-post-step-restore/v1",
        "receipt_schema": "kz3.real-50m-child-post-step-restore-receipt/v1",
        "status": "PASS_RAW_BIT_RESTORE",
    },
    "idealized": {
        "schema": "kz3.idealized-isnd7-iinit1-post-step-restore/v1",
        "receipt_schema": "kz3.idealized-isnd7-iinit1-post-step-restore-receipt/v1",
        "status": "PASS_IDEALIZED_ISND7_IINIT1_RAW_BIT_RESTORE",
    },
}

CHUNK = 1 << 20


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                return digest.hexdigest()
            digest.update(chunk)


def arena_object(layout_arena, path, file_name):
    carriers = []
    total = 0
    with open(path, "rb") as f:
        for carrier in layout_arena["carriers"]:
            f.seek(carrier["offset_nbytes"])
            data = f.read(carrier["nbytes"])
            if len(data) != carrier["nbytes"]:
                raise SystemExit(f"{file_name} ends inside carrier {carrier['name']}")
            carriers.append({
                "name": carrier["name"],
                "nbytes": carrier["nbytes"],
                "offset_nbytes": carrier["offset_nbytes"],
                "sha256": hashlib.sha256(data).hexdigest(),
            })
            total += carrier["nbytes"]
    if os.path.getsize(path) != total:
        raise SystemExit(f"{file_name} holds {os.path.getsize(path)} bytes; the layout {total}")
    return {
        "carriers": carriers,
        "dtype": "little-endian-f32",
        "file": file_name,
        "nbytes": total,
        "order": "C",
        "sha256": file_sha256(path),
    }


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    family, layout_text, pair_dir, restore_dir, printed = argv[1:]
    texts = TEXTS[family]
    layout = json.loads(layout_text)
    with open(os.path.join(pair_dir, "manifest.json"), "rb") as f:
        pair_manifest_bytes = f.read()
    pair_manifest = json.loads(pair_manifest_bytes)
    step = pair_manifest["step"]
    claim = layout["claim_limit"]
    checkpoint = arena_object(layout["checkpoint"], os.path.join(restore_dir, "checkpoint-arena.f32le"),
                              "checkpoint-arena.f32le")
    history = arena_object(layout["history"], os.path.join(restore_dir, "history-arena.f32le"),
                           "history-arena.f32le")
    manifest = canonical({
        "checkpoint": checkpoint,
        "checkpoint_artifact_sha256": file_sha256(os.path.join(pair_dir, "checkpoint.cm1fcp")),
        "claim_limit": claim,
        "history": history,
        "history_artifact_sha256": file_sha256(os.path.join(pair_dir, "history.cm1fhs")),
        "model": "KZ3",
        "schema": texts["schema"],
        "source_pair_manifest_sha256": hashlib.sha256(pair_manifest_bytes).hexdigest(),
        "step": step,
    })
    manifest_sha256 = hashlib.sha256(manifest.encode()).hexdigest()
    receipt_members = {
        "checkpoint_arena_sha256": checkpoint["sha256"],
        "claim_limit": claim,
        "history_arena_sha256": history["sha256"],
        "manifest_sha256": manifest_sha256,
        "model": "KZ3",
        "schema": texts["receipt_schema"],
        "step": step,
    }
    receipt = canonical(dict(receipt_members, source_pair_manifest_sha256=hashlib.sha256(
        pair_manifest_bytes).hexdigest(), status=texts["status"]))
    printed_rebuilt = canonical(dict(receipt_members, receipt_sha256=hashlib.sha256(receipt.encode()).hexdigest()))
    checks = [
        ("manifest.json", manifest.encode(), os.path.join(restore_dir, "manifest.json")),
        ("receipt.json", receipt.encode(), os.path.join(restore_dir, "receipt.json")),
    ]
    for name, rebuilt, path in checks:
        with open(path, "rb") as f:
            written = f.read()
        if written != rebuilt:
            print(f"{name} differs:\n  written {written[:400]!r}\n  rebuilt {rebuilt[:400]!r}", file=sys.stderr)
            return 1
    if printed != printed_rebuilt + "\n":
        print(f"printed receipt differs:\n  printed {printed!r}\n  rebuilt {printed_rebuilt!r}", file=sys.stderr)
        return 1
    if checkpoint["sha256"] != pair_manifest["checkpoint"]["raw_arena_sha256"] or \
            history["sha256"] != pair_manifest["history"]["raw_arena_sha256"]:
        print("a restored arena differs from the pair manifest's raw_arena_sha256", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
