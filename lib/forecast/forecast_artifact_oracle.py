#!/usr/bin/env python3
"""Independent forecast artifact writer and reader, built from the container layout.

Usage:
  forecast_artifact_oracle.py write AUTHORITY_SHA256 OUT_DIR
      writes fixture.cm1fcp and fixture.cm1fhs for the fixed fixture frame below and
      facts.json with every digest of both files.
  forecast_artifact_oracle.py read KIND PATH
      takes the container apart (magic, header length, header, payload ranges) and
      prints the digests it recomputes as one JSON line.

Other oracles import take_apart() to read either kind of artifact.
"""
import hashlib
import json
import mmap
import os
import struct
import sys

KINDS = {
    "checkpoint": {
        "magic": b"CM1FCP1\x00",
        "schema": "nimbrel-cm1.forecast-checkpoint/generic-v1",
        "capability": "caller-contracted-complete-step-forecast-state",
        "claim_limit": "deterministic generic complete-step carrier/scalar/component envelope only; semantic CM1 "
        "inventory completeness is exactly the supplied contract, and live CUDA capture/restore plus "
        "uninterrupted/resumed trajectory identity remain deferred",
    },
    "history": {
        "magic": b"CM1FHS1\x00",
        "schema": "nimbrel-cm1.forecast-history/generic-v1",
        "capability": "caller-contracted-observational-forecast-frame",
        "claim_limit": "deterministic generic observational forecast frame only; semantic field selection is "
        "exactly the supplied contract, and live CUDA capture, NetCDF compatibility, weather rendering, and "
        "trajectory validation remain deferred",
    },
}
REPRESENTATION = ("arrays are raw IEEE-754 binary32 little-endian in caller-contracted dimension order; "
                  "component blobs are opaque bytes")
LIVE_STATE_WIRING = "deferred-no-cuda-device-copy-or-forecast-driver-restore"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def fixture():
    """The frame the C++ test builds too; words are raw binary32 bit patterns."""
    arrays = [
        {"name": "u3d", "meaning": "east wind \u00b5", "units": "m s-1", "stagger": "u",
         "bounds": [-1, 0, 0, 2], "shape": [2, 3],
         "words": [0x3F800000, 0x80000000, 0x7FC00001, 0xFF800000, 0x00000001, 0xC0490FDB]},
        {"name": "th", "meaning": "potential temperature", "units": "K", "stagger": "s",
         "bounds": [1, 4], "shape": [4], "words": [0x43960000, 0x43961000, 0x7FA00000, 0x00000000]},
        {"name": "qv.a-b_c", "meaning": "vapour", "units": "kg kg-1", "stagger": "s",
         "bounds": [0, 0], "shape": [1], "words": [0xFFFFFFFF]},
    ]
    scalars = [
        {"name": "nstep", "type": "u64", "value": 18446744073709551615},
        {"name": "offset", "type": "i64", "value": -5},
        {"name": "dtl", "type": "f64-bits", "value": "3fe0000000000000"},
        {"name": "restarted", "type": "bool", "value": True},
    ]
    blobs = [
        {"name": "zeta", "schema": "kz3.Example/v1", "max_nbytes": 64, "bytes": b"{\"a\":1}\n\x00\xff"},
        {"name": "empty", "schema": "kz3.empty/v1", "max_nbytes": 0, "bytes": b""},
    ]
    clock = {"step": 42, "model_time_f64_bits": "40a5180000000000", "dt_f64_bits": "3ff0000000000000"}
    contract = {
        "profile_id": "fixture/Profile-1.0",
        "config_sha256": sha(b"config"),
        "execution_identity_sha256": sha(b"execution"),
        "array_specs": [{k: a[k] for k in ("name", "meaning", "units", "stagger", "bounds", "shape")} for a in arrays],
        "scheduler_scalar_specs": [{"name": s["name"], "type": s["type"]} for s in scalars],
        "component_blob_specs": [{k: b[k] for k in ("name", "schema", "max_nbytes")} for b in blobs],
    }
    return arrays, scalars, blobs, clock, contract


def by_name(items):
    return sorted(items, key=lambda item: item["name"].encode("utf-8"))


def build(kind, authority):
    arrays, scalars, blobs, clock, contract = fixture()
    for key in ("array_specs", "scheduler_scalar_specs", "component_blob_specs"):
        contract[key] = by_name(contract[key])
    arrays, scalars, blobs = by_name(arrays), by_name(scalars), by_name(blobs)
    payload = b""
    array_entries, blob_entries, order = [], [], []
    for a in arrays:
        data = struct.pack("<%dI" % len(a["words"]), *a["words"])
        array_entries.append({"name": a["name"], "nbytes": len(data), "offset": len(payload), "sha256": sha(data)})
        order.append("array:" + a["name"])
        payload += data
    for b in blobs:
        blob_entries.append({"name": b["name"], "nbytes": len(b["bytes"]), "offset": len(payload),
                             "schema": b["schema"], "sha256": sha(b["bytes"])})
        order.append("component:" + b["name"])
        payload += b["bytes"]
    info = KINDS[kind]
    header = canonical({
        "arrays": array_entries, "authority_sha256": authority, "capability": info["capability"],
        "claim_limit": info["claim_limit"], "clock": clock, "component_blobs": blob_entries,
        "contract": contract, "contract_sha256": sha(canonical(contract)),
        "live_state_wiring": LIVE_STATE_WIRING, "payload_nbytes": len(payload), "payload_order": order,
        "payload_sha256": sha(payload), "representation": REPRESENTATION,
        "scheduler_scalars": [{"name": s["name"], "type": s["type"], "value": s["value"]} for s in scalars],
        "schema": info["schema"],
    })
    artifact = info["magic"] + struct.pack("<Q", len(header)) + header + payload
    arena = payload[:sum(e["nbytes"] for e in array_entries)]
    facts = {"artifact_sha256": sha(artifact), "header_sha256": sha(header), "payload_sha256": sha(payload),
             "contract_sha256": sha(canonical(contract)), "arena_sha256": sha(arena),
             "artifact_nbytes": len(artifact), "payload_nbytes": len(payload),
             "array_sha256s": [e["sha256"] for e in array_entries],
             "blob_sha256s": [e["sha256"] for e in blob_entries]}
    return artifact, facts


class ContainerFault(Exception):
    """The first rule of the container that the file breaks."""


def check(condition, what):
    if not condition:
        raise ContainerFault(what)


def take_apart(path, kind):
    """The artifact's header and payload, with every layout rule and digest checked on the
    way: envelope, canonical header, payload length and digest, contract digest, entries
    back to back in payload order, each with its digest. The file is mapped, not read, so
    production-size artifacts cost no copy."""
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if size else b""
    view = memoryview(data)
    check(len(view) >= 16, "short file")
    check(bytes(view[:8]) == KINDS[kind]["magic"], "magic does not match")
    (header_nbytes,) = struct.unpack("<Q", view[8:16])
    check(header_nbytes <= 1048576 and header_nbytes <= len(view) - 16, "header length")
    header_bytes = bytes(view[16:16 + header_nbytes])
    header = json.loads(header_bytes)
    check(canonical(header) == header_bytes, "header is not canonical")
    payload = view[16 + header_nbytes:]
    check(len(payload) == header["payload_nbytes"], "payload length")
    check(sha(payload) == header["payload_sha256"], "payload digest")
    check(sha(canonical(header["contract"])) == header["contract_sha256"], "contract digest")
    offset = 0
    order = []
    arrays_nbytes = 0
    for section, entries in (("array", header["arrays"]), ("component", header["component_blobs"])):
        for entry in entries:
            check(entry["offset"] == offset, "offset of " + entry["name"])
            check(sha(payload[offset:offset + entry["nbytes"]]) == entry["sha256"], "digest of " + entry["name"])
            offset += entry["nbytes"]
            order.append(section + ":" + entry["name"])
        if section == "array":
            arrays_nbytes = offset
    check(offset == len(payload), "payload end")
    check(order == header["payload_order"], "payload order")
    names = [spec["name"] for spec in header["contract"]["array_specs"]]
    check(names == [entry["name"] for entry in header["arrays"]], "array order")
    return {
        "header": header,
        "artifact_nbytes": len(view),
        "artifact_sha256": sha(view),
        "header_sha256": sha(header_bytes),
        "payload_sha256": sha(payload),
        "arrays_sha256": sha(payload[:arrays_nbytes]),
        "contract_sha256": sha(canonical(header["contract"])),
        "blobs": {e["name"]: bytes(payload[e["offset"]:e["offset"] + e["nbytes"]]) for e in header["component_blobs"]},
    }


def read(kind, path):
    try:
        facts = take_apart(path, kind)
    except ContainerFault as fault:
        raise SystemExit(str(fault))
    print(json.dumps({key: facts[key] for key in ("artifact_sha256", "header_sha256", "payload_sha256",
                                                  "contract_sha256")}, sort_keys=True))


def main(argv):
    if len(argv) == 4 and argv[1] == "write":
        facts = {}
        for kind, ending in (("checkpoint", "cm1fcp"), ("history", "cm1fhs")):
            artifact, facts[kind] = build(kind, argv[2])
            with open(argv[3] + "/fixture." + ending, "wb") as f:
                f.write(artifact)
        with open(argv[3] + "/facts.json", "w") as f:
            json.dump(facts, f, sort_keys=True)
        return 0
    if len(argv) == 4 and argv[1] == "read":
        read(argv[2], argv[3])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
