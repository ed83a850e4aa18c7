#!/usr/bin/env python3
"""Independent generator of Cartesian restart contracts and layouts, written from the
inventory, contract and layout tables alone.

It shares no code with the C++ tool: the inventory documents, the derived contract and the
layout are spelled out again here with the standard library's json and hashlib, so a drift
on either side shows up as a difference in bytes or digests.

Usage: cartesian_restart_oracle.py OUT_DIR
  writes, for every case K, OUT_DIR/inventory-K.json, OUT_DIR/contract-K.json (the contract's
  canonical text) and OUT_DIR/layout-K.json (the layout's canonical text), and prints one
  line per case: "K CONTRACT_SHA256".
Usage: cartesian_restart_oracle.py documents INVENTORY SCHEDULER ARENA ARTIFACT STEP
         MODEL_TIME_F64_BITS DT_F64_BITS DOMAINLOCX_F64_BITS DOMAINLOCY_F64_BITS MASS1_F64_BITS
  prints three lines: the build receipt, the restore manifest and the restore receipt that
  a build of these inputs into ARTIFACT and a restore of it must give, each canonical.
"""

import hashlib
import json
import os
import random
import struct
import sys

CLAIM_LIMIT = (
    "exact post-solve3 completed-large-step persistence and raw-bit restore of the declared Cartesian "
    "registry inventory, its clock, its domain-location integral and its dry-mass reference; the inventory "
    "itself is declared by the producing runtime and bound by hash, so this artifact proves byte identity "
    "and configuration identity, not that the declaring runtime enumerated every word its own next step reads"
)
SCALARS = [
    ("completed_large_steps", "u64"),
    ("completed_physics_step", "u64"),
    ("completed_solve3_step", "u64"),
    ("domainlocx_m", "f64-bits"),
    ("domainlocy_m", "f64-bits"),
    ("large_step_boundary", "bool"),
    ("mass1_f64", "f64-bits"),
    ("quiescent_capture", "bool"),
]
BLOBS = [
    ("cartesian_restart_inventory", "kz3.cartesian-restart-inventory/v1", 1048576),
    ("cartesian_restart_scheduler", "kz3.cartesian-restart-scheduler/v1", 1048576),
]
NAME_FIRST = "abcdefghijklmnopqrstuvwxyz"
NAME_REST = NAME_FIRST + "0123456789._-"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def f64_bits(value):
    return "%016x" % struct.unpack(">Q", struct.pack(">d", value))[0]


def product(values):
    result = 1
    for v in values:
        result *= v
    return result


def inventory_document(rng, carriers):
    return {
        "carriers": [{"dtype": d, "name": n, "shape": s} for n, d, s in carriers],
        "dt_f64_bits": f64_bits(rng.choice([0.5, 1.0, 2.5, 0.1])),
        "grid_shape_zyx": [rng.randint(1, 80), rng.randint(1, 400), rng.randint(1, 400)],
        "grid_spacing_m_f64_bits": [f64_bits(rng.choice([25.0, 100.0, 250.0])) for _ in range(3)],
        "identity_sha256": hashlib.sha256(b"identity %d" % rng.randint(0, 10**9)).hexdigest(),
        "lane": "cartesian",
        "model": "KZ3",
        "schema": "kz3.cartesian-restart-inventory/v1",
        "source_identity_sha256": hashlib.sha256(b"source %d" % rng.randint(0, 10**9)).hexdigest(),
    }


def contract_of(inventory, inventory_bytes):
    arrays = []
    for carrier in inventory["carriers"]:
        shape = list(carrier["shape"]) + ([2] if carrier["dtype"] == "<f8" else [])
        bounds = []
        for extent in shape:
            bounds += [1, extent]
        stagger = "registry allocation"
        if carrier["dtype"] == "<f8":
            stagger = "registry allocation, binary64 as binary32 word pairs"
        arrays.append({
            "bounds": bounds,
            "meaning": "Cartesian runtime device registry carrier, raw words",
            "name": carrier["name"],
            "shape": shape,
            "stagger": stagger,
            "units": "model-specific",
        })
    return {
        "array_specs": arrays,
        "component_blob_specs": [{"max_nbytes": m, "name": n, "schema": s} for n, s, m in BLOBS],
        "config_sha256": inventory["identity_sha256"],
        "execution_identity_sha256": hashlib.sha256(inventory_bytes).hexdigest(),
        "profile_id": "kz3.cartesian-restart/v1",
        "scheduler_scalar_specs": [{"name": n, "type": t} for n, t in SCALARS],
    }


def layout_of(inventory, inventory_bytes, contract_sha256):
    entries = []
    offset = 0
    for carrier in inventory["carriers"]:
        nbytes = product(carrier["shape"]) * (8 if carrier["dtype"] == "<f8" else 4)
        entries.append({"dtype": carrier["dtype"], "name": carrier["name"], "nbytes": nbytes,
                        "offset_nbytes": offset, "shape": carrier["shape"]})
        offset += nbytes
    return {
        "capture_phase": "post-solve3-completed-large-step",
        "carrier_abi": "kz3.cartesian-restart-carriers/v1",
        "carrier_count": len(entries),
        "carriers": entries,
        "claim_limit": CLAIM_LIMIT,
        "contract_sha256": contract_sha256,
        "identity_sha256": inventory["identity_sha256"],
        "inventory_sha256": hashlib.sha256(inventory_bytes).hexdigest(),
        "lane": "cartesian",
        "model": "KZ3",
        "order": "C",
        "payload_nbytes": offset,
        "profile_id": "kz3.cartesian-restart/v1",
        "restore_phase": "before-the-next-large-step",
        "schema": "kz3.cartesian-restart-layout/v1",
        "source_identity_sha256": inventory["source_identity_sha256"],
    }


def random_name(rng):
    return rng.choice(NAME_FIRST) + "".join(rng.choice(NAME_REST) for _ in range(rng.randint(0, 12)))


def cases():
    rng = random.Random(20240417)
    # The worked example: a <f4 [2, 3] and b <f8 [4], 24 and 32 bytes.
    yield rng, [("a", "<f4", [2, 3]), ("b", "<f8", [4])]
    # Byte order of names: "." before "_" before letters, a prefix before its extensions.
    yield rng, [("a", "<f8", [1]), ("a.b", "<f4", [3]), ("a_b", "<f8", [2, 2]), ("ab", "<f4", [5])]
    # Every rank from 1 to 7 in both dtypes; the <f8 of rank 7 becomes an array of rank 8.
    yield rng, [("r%d%s" % (rank, dtype[-1]), dtype, [rng.randint(1, 3) for _ in range(rank)])
                for rank in range(1, 8) for dtype in ("<f4", "<f8")]
    # The largest extent an i32 bound holds.
    yield rng, [("wide", "<f4", [2147483647])]
    for _ in range(12):
        names = sorted({random_name(rng) for _ in range(rng.randint(1, 20))}, key=lambda n: n.encode())
        yield rng, [(n, rng.choice(["<f4", "<f8"]), [rng.randint(1, 6) for _ in range(rng.randint(1, 7))])
                    for n in names]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def documents(argv):
    inventory_bytes, scheduler_bytes, arena, artifact = (read_bytes(p) for p in argv[:4])
    step, model_time, dt, locx, locy, mass1 = argv[4:]
    step = int(step)
    inventory = json.loads(inventory_bytes)
    contract_sha256 = hashlib.sha256(canonical(contract_of(inventory, inventory_bytes)).encode()).hexdigest()
    inventory_sha256 = hashlib.sha256(inventory_bytes).hexdigest()
    artifact_sha256 = hashlib.sha256(artifact).hexdigest()
    arena_sha256 = hashlib.sha256(arena).hexdigest()
    # The payload is the arrays in contract (inventory) order, then the two blobs by name.
    payload = arena + inventory_bytes + scheduler_bytes
    receipt = {
        "artifact_nbytes": len(artifact),
        "artifact_sha256": artifact_sha256,
        "capture_phase": "post-solve3-completed-large-step",
        "carrier_abi": "kz3.cartesian-restart-carriers/v1",
        "carrier_count": len(inventory["carriers"]),
        "claim_limit": CLAIM_LIMIT,
        "contract_sha256": contract_sha256,
        "dt_f64_bits": dt,
        "inventory_sha256": inventory_sha256,
        "lane": "cartesian",
        "model": "KZ3",
        "model_time_f64_bits": model_time,
        "payload_nbytes": len(payload),
        "payload_sha256": hashlib.sha256(payload).hexdigest(),
        "profile_id": "kz3.cartesian-restart/v1",
        "publication_contract": "Vorn validates the complete declared arena and every metadata field, publishes "
                                "one new synchronized CM1FCP1 artifact atomically, and never replaces an "
                                "existing target",
        "raw_arena_nbytes": len(arena),
        "raw_arena_sha256": arena_sha256,
        "schema": "kz3.cartesian-restart-receipt/v1",
        "step": step,
    }
    layout = layout_of(inventory, inventory_bytes, contract_sha256)
    manifest = {
        "arena_file": "cartesian-carriers.f32le",
        "arena_nbytes": len(arena),
        "arena_sha256": arena_sha256,
        "carrier_abi": "kz3.cartesian-restart-carriers/v1",
        "carriers": layout["carriers"],
        "contract_sha256": contract_sha256,
        "dtype_default": "<f4",
        "identity_sha256": inventory["identity_sha256"],
        "inventory_sha256": inventory_sha256,
        "lane": "cartesian",
        "model": "KZ3",
        "order": "C",
        "restore_phase": "before-the-next-large-step",
        "schema": "kz3.cartesian-restart-directory/v1",
        "source_identity_sha256": inventory["source_identity_sha256"],
    }
    restore_receipt = {
        "arena_file": "cartesian-carriers.f32le",
        "arena_sha256": arena_sha256,
        "artifact_sha256": artifact_sha256,
        "carrier_count": len(inventory["carriers"]),
        "claim_limit": CLAIM_LIMIT,
        "contract_sha256": contract_sha256,
        "dt_f64_bits": dt,
        "inventory_sha256": inventory_sha256,
        "manifest_file": "manifest.json",
        "model_time_f64_bits": model_time,
        "restore_phase": "before-the-next-large-step",
        "scheduler": json.loads(scheduler_bytes),
        "scheduler_scalars": {
            "completed_large_steps": step,
            "completed_physics_step": step,
            "completed_solve3_step": step,
            "domainlocx_m": locx,
            "domainlocy_m": locy,
            "large_step_boundary": True,
            "mass1_f64": mass1,
            "quiescent_capture": True,
        },
        "schema": "kz3.cartesian-restart-restore-receipt/v1",
        "step": step,
    }
    for document in (receipt, manifest, restore_receipt):
        print(canonical(document))


def main():
    if len(sys.argv) == 12 and sys.argv[1] == "documents":
        documents(sys.argv[2:])
        return
    out_dir = sys.argv[1]
    for k, (rng, carriers) in enumerate(cases()):
        inventory = inventory_document(rng, carriers)
        inventory_bytes = canonical(inventory).encode()
        contract_text = canonical(contract_of(inventory, inventory_bytes))
        contract_sha256 = hashlib.sha256(contract_text.encode()).hexdigest()
        layout_text = canonical(layout_of(inventory, inventory_bytes, contract_sha256))
        for name, data in (("inventory", inventory_bytes), ("contract", contract_text.encode()),
                           ("layout", layout_text.encode())):
            with open(os.path.join(out_dir, "%s-%d.json" % (name, k)), "wb") as f:
                f.write(data)
        print(k, contract_sha256)


if __name__ == "__main__":
    main()
