#!/usr/bin/python3 -S
"""Independent scientific snapshot encoder, reader and rewriter, written from the container
layout and its vocabulary tables with the standard library only.

Usage:
  snapshot_oracle.py encode INIT_DIR PINS_JSON OUT_DIR
      builds checkpoint.cm1ckpt and history.cm1hist from an initialization directory's
      manifest.json and array files, with the authority digest of the pin table.
  snapshot_oracle.py read KIND PATH PINS_JSON [RECEIPT]
      takes a snapshot apart, checks its frame, canonical header, offsets, payload order and
      every digest, and prints the receipt values it recomputes as one JSON line; with
      RECEIPT, a file holding the printed receipt, also checks that it is canonical JSON and
      says exactly what the receipt of this file must say.
  snapshot_oracle.py rewrite IN OUT OPERATION [ARGS...]
      writes a damaged copy for refusal tests; the header length always follows the header:
        reseal                  every array digest, the payload digest and payload_nbytes
                                recomputed from the payload as it stands
        set KEY JSON            a header member set (added when absent)
        set-array N KEY JSON    a member of array object N set
        drop KEY                a header member removed
        spaced                  the header written with blanks after ',' and ':'
        header-length N         the frame's header length set to N, nothing else changed
"""
import hashlib
import json
import os
import struct
import sys

KINDS = {
    "checkpoint": {
        "magic": b"CM1CKP1\x00",
        "schema": "nimbrel-cm1.checkpoint/startup-post-getset-v1",
        "capability": "startup-post-getset-state-only",
        "claim_limit": "exact Vorn scientific-initializer state at the first nonrestart post-GETSET startup "
        "boundary; no forecast timestep, mid-step state, moisture carriers, TKE/SGS, derived rho/rr/rf/prs/ppx, "
        "tendencies, radiative-boundary history, component persistence, scheduler clocks, uninterrupted/resumed "
        "identity, CUDA, or product-restart claim",
        "coordinate_role": "coordinate-complete-allocation",
        "field_role": "complete-allocation",
    },
    "history": {
        "magic": b"CM1HST1\x00",
        "schema": "nimbrel-cm1.history/post-getset-observational-v1",
        "capability": "observational-post-getset-history-only",
        "claim_limit": "observational physical-domain slice of the Vorn scientific initializer at model time zero; "
        "no forecast trajectory, halos, restart semantics, NetCDF compatibility, moisture, closure, precipitation, "
        "reflectivity, CUDA, or weather-render claim",
        "coordinate_role": "coordinate-physical-domain",
        "field_role": "observational-physical-domain",
    },
}
COORDINATES = {
    "xh": ("x mass-point coordinate", "x_mass"),
    "xf": ("x face coordinate", "x_face"),
    "yh": ("y mass-point coordinate", "y_mass"),
    "yf": ("y face coordinate", "y_face"),
    "zh": ("geometric mass-level height", "z_mass_flat_reduction"),
    "zf": ("geometric interface height", "z_face_flat_reduction"),
}
FIELDS = {
    "pi0": ("base nondimensional Exner pressure", "1"),
    "prs0": ("base pressure", "Pa"),
    "rho0": ("base dry-air density", "kg m-3"),
    "thv0": ("base virtual potential temperature", "K"),
    "th0": ("base potential temperature", "K"),
    "rth0": ("reciprocal base potential temperature", "K-1"),
    "qv0": ("base water-vapor mixing ratio", "kg kg-1"),
    "u0": ("base zonal wind", "m s-1"),
    "v0": ("base meridional wind", "m s-1"),
    "ua": ("zonal velocity A time-level carrier", "m s-1"),
    "u3d": ("current zonal velocity", "m s-1"),
    "va": ("meridional velocity A time-level carrier", "m s-1"),
    "v3d": ("current meridional velocity", "m s-1"),
    "wa": ("vertical velocity A time-level carrier", "m s-1"),
    "w3d": ("current vertical velocity", "m s-1"),
    "ppi": ("Exner pressure perturbation A carrier", "1"),
    "pp3d": ("current Exner pressure perturbation", "1"),
    "tha": ("potential-temperature perturbation A carrier", "K"),
    "th3d": ("current potential-temperature perturbation", "K"),
}
HISTORY_FIELDS = ["pi0", "prs0", "rho0", "thv0", "th0", "qv0", "u0", "v0", "u3d", "v3d", "w3d", "pp3d", "th3d"]
PHYSICAL_UPPER = {"xh": 120, "yh": 120, "xf": 121, "yf": 121, "zh": 40, "zf": 41}
PHYSICAL_BOX = {
    "scalar": [(1, 120), (1, 120), (1, 40)],
    "u_face": [(1, 121), (1, 120), (1, 40)],
    "v_face": [(1, 120), (1, 121), (1, 40)],
    "w_face": [(1, 120), (1, 120), (1, 41)],
}
DEFERRED = [
    "moisture carriers and semantic species mapping",
    "TKE/SGS prognostic, tendency, and coefficient state",
    "derived rho/rr/rf/prs/ppx state",
    "held and stage tendencies",
    "radiative-boundary history",
    "TeSk component persistence and precipitation accumulators",
    "forecast output/restart clocks and domain translation",
    "deterministic reduction identity",
]
HEADER_LIMIT = 262144
PAYLOAD_LIMIT = 67108864


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def authority_from(pins_path):
    with open(pins_path, encoding="utf-8") as f:
        return json.load(f)["pins"]["sarnet_sealed_authority_sha256"]["sha256"]


def coordinate_array(name, role, lower, upper, data):
    meaning, stagger = COORDINATES[name]
    return {"name": name, "meaning": meaning, "units": "m", "stagger": stagger, "role": role,
            "bounds": [lower, upper], "shape": [upper - lower + 1], "data": data}


def field_array(entry, role_word, box, data):
    meaning, units = FIELDS[entry["name"]]
    return {"name": entry["name"], "meaning": meaning, "units": units, "stagger": entry["stagger"],
            "role": entry["family"] + "-" + role_word, "bounds": [b for pair in box for b in pair],
            "shape": [hi - lo + 1 for lo, hi in box], "data": data}


def box_bytes(data, allocation, box):
    """The box's words in i-fastest order, cut from a field stored i-fastest over its allocation."""
    (ai, _), (aj, _), (ak, _) = allocation
    ni = allocation[0][1] - ai + 1
    nj = allocation[1][1] - aj + 1
    (ilo, ihi), (jlo, jhi), (klo, khi) = box
    rows = []
    for k in range(klo, khi + 1):
        for j in range(jlo, jhi + 1):
            start = 4 * ((ilo - ai) + ni * ((j - aj) + nj * (k - ak)))
            rows.append(data[start:start + 4 * (ihi - ilo + 1)])
    return b"".join(rows)


def arrays_of(kind, directory):
    with open(os.path.join(directory, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    spec = KINDS[kind]
    coordinates = [e for e in manifest["arrays"] if e["family"] == "coordinate"]
    fields = {e["name"]: e for e in manifest["arrays"] if e["family"] != "coordinate"}

    def data_of(entry):
        with open(os.path.join(directory, entry["path"]), "rb") as f:
            return f.read()

    arrays = []
    for entry in coordinates:
        (lower, upper), = entry["bounds"]
        data = data_of(entry)
        if kind == "checkpoint":
            arrays.append(coordinate_array(entry["name"], spec["coordinate_role"], lower, upper, data))
        else:
            top = PHYSICAL_UPPER[entry["name"]]
            arrays.append(coordinate_array(entry["name"], spec["coordinate_role"], 1, top,
                                           data[4 * (1 - lower):4 * (top - lower + 1)]))
    names = [e["name"] for e in manifest["arrays"] if e["family"] != "coordinate"]
    for name in names if kind == "checkpoint" else HISTORY_FIELDS:
        entry = fields[name]
        allocation = [tuple(pair) for pair in entry["bounds"]]
        data = data_of(entry)
        if kind == "checkpoint":
            arrays.append(field_array(entry, spec["field_role"], allocation, data))
        else:
            box = PHYSICAL_BOX[entry["stagger"]]
            arrays.append(field_array(entry, spec["field_role"], box, box_bytes(data, allocation, box)))
    return arrays


def header_of(kind, arrays, authority):
    spec = KINDS[kind]
    offset = 0
    described = []
    for a in arrays:
        described.append({"bounds": a["bounds"], "meaning": a["meaning"], "name": a["name"],
                          "nbytes": len(a["data"]), "offset": offset, "rank": len(a["shape"]), "role": a["role"],
                          "sha256": sha(a["data"]), "shape": a["shape"], "stagger": a["stagger"],
                          "units": a["units"]})
        offset += len(a["data"])
    payload = b"".join(a["data"] for a in arrays)
    assert len(payload) <= PAYLOAD_LIMIT
    return {
        "arrays": described,
        "authority_sha256": authority,
        "byte_order": "little-endian",
        "capability": spec["capability"],
        "claim_limit": spec["claim_limit"],
        "clock": {"acoustic_substep": 0, "boundary": "startup-post-getset-before-first-solve",
                  "model_time_f64_bits": "0000000000000000", "nstep": 0, "rk_stage": 0},
        "deferred": DEFERRED,
        "payload_nbytes": len(payload),
        "payload_order": [a["name"] for a in arrays],
        "payload_sha256": sha(payload),
        "profile": "sealed-product-120x120x40/v1",
        "representation": "raw IEEE-754 binary32 little-endian; fields use native Fortran i-fastest order",
        "schema": spec["schema"],
        "source_state_schema": "nimbrel-cm1.sealed-scientific-initialization/v1",
    }, payload


def frame(magic, header_bytes, payload):
    return magic + struct.pack("<Q", len(header_bytes)) + header_bytes + payload


def encode(directory, pins_path, out_dir):
    authority = authority_from(pins_path)
    for kind, file_name in (("checkpoint", "checkpoint.cm1ckpt"), ("history", "history.cm1hist")):
        header, payload = header_of(kind, arrays_of(kind, directory), authority)
        header_bytes = canonical(header)
        assert len(header_bytes) <= HEADER_LIMIT
        with open(os.path.join(out_dir, file_name), "wb") as f:
            f.write(frame(KINDS[kind]["magic"], header_bytes, payload))


def split(data):
    (header_nbytes,) = struct.unpack_from("<Q", data, 8)
    header_bytes = data[16:16 + header_nbytes]
    return data[:8], header_bytes, data[16 + header_nbytes:]


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


ATOMIC_WRITE_CONTRACT = ("create-new same-directory temporary file, write_all, sync_all, create-new hard-link "
                         "publish, unlink owned temporary; target is never overwritten")


def check_receipt(kind, facts, receipt_path):
    with open(receipt_path, "rb") as f:
        text = f.read().rstrip(b"\n")
    receipt = json.loads(text)
    if canonical(receipt) != text:
        fail("receipt is not canonical JSON")
    expected = dict(facts, atomic_write_contract=ATOMIC_WRITE_CONTRACT, capability=KINDS[kind]["capability"],
                    kind=kind, schema="nimbrel-cm1.vorn-snapshot-receipt/v1", snapshot_schema=KINDS[kind]["schema"])
    if receipt != expected:
        fail("receipt %r; expected %r" % (receipt, expected))


def read(kind, path, pins_path, receipt_path=None):
    with open(path, "rb") as f:
        data = f.read()
    magic, header_bytes, payload = split(data)
    spec = KINDS[kind]
    if magic != spec["magic"]:
        fail("magic %r" % magic)
    header = json.loads(header_bytes)
    if canonical(header) != header_bytes:
        fail("header is not canonical")
    for key, expected in (("schema", spec["schema"]), ("capability", spec["capability"]),
                          ("claim_limit", spec["claim_limit"]), ("authority_sha256", authority_from(pins_path))):
        if header[key] != expected:
            fail("%s is %r" % (key, header[key]))
    offset = 0
    for a in header["arrays"]:
        if a["offset"] != offset or a["rank"] != len(a["shape"]):
            fail("array %s offset %d rank %d" % (a["name"], a["offset"], a["rank"]))
        words = 1
        for extent in a["shape"]:
            words *= extent
        if a["nbytes"] != 4 * words or sha(payload[offset:offset + a["nbytes"]]) != a["sha256"]:
            fail("array %s bytes or digest" % a["name"])
        offset += a["nbytes"]
    if offset != len(payload) or header["payload_nbytes"] != len(payload):
        fail("payload length %d, arrays end at %d" % (len(payload), offset))
    if header["payload_order"] != [a["name"] for a in header["arrays"]] or header["payload_sha256"] != sha(payload):
        fail("payload order or digest")
    facts = {"arrays": len(header["arrays"]), "artifact_nbytes": len(data), "artifact_sha256": sha(data),
             "header_sha256": sha(header_bytes), "payload_nbytes": len(payload), "payload_sha256": sha(payload)}
    if receipt_path is not None:
        check_receipt(kind, facts, receipt_path)
    print(json.dumps(facts, sort_keys=True))


def rewrite(source, target, operation, args):
    with open(source, "rb") as f:
        data = f.read()
    magic, header_bytes, payload = split(data)
    header = json.loads(header_bytes)
    separators = (",", ":")
    if operation == "reseal":
        for a in header["arrays"]:
            a["sha256"] = sha(payload[a["offset"]:a["offset"] + a["nbytes"]])
        header["payload_sha256"] = sha(payload)
        header["payload_nbytes"] = len(payload)
    elif operation == "set":
        header[args[0]] = json.loads(args[1])
    elif operation == "set-array":
        header["arrays"][int(args[0])][args[1]] = json.loads(args[2])
    elif operation == "drop":
        del header[args[0]]
    elif operation == "spaced":
        separators = (", ", ": ")
    elif operation == "header-length":
        with open(target, "wb") as f:
            f.write(magic + struct.pack("<Q", int(args[0])) + data[16:])
        return
    else:
        fail("unknown operation " + operation)
    new_header = json.dumps(header, sort_keys=True, separators=separators, ensure_ascii=True).encode("ascii")
    with open(target, "wb") as f:
        f.write(frame(magic, new_header, payload))


def main(argv):
    if len(argv) == 5 and argv[1] == "encode":
        encode(argv[2], argv[3], argv[4])
    elif len(argv) in (5, 6) and argv[1] == "read":
        read(*argv[2:])
    elif len(argv) >= 5 and argv[1] == "rewrite":
        rewrite(argv[2], argv[3], argv[4], argv[5:])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)
