#!/usr/bin/env python3
"""Writes valid structural zero-step envelopes (.cm1szs) for the tests.

Written from the envelope format alone (magic, header keys, state plan, grid profiles,
stagger geometry, sentinel words), in the standard library only, so the C++ decoder is
checked against an encoder it shares no code with. Test support, not a feature: no
program builds envelopes.

    structural_envelope_fixture.py LANE OUTPUT [--config-sha256 HEX] [--pins TABLE]

The authority digest is the sarnet_sealed_authority_sha256 pin of deployment/pins.json, or
of the table a build was configured with (--pins).

As a module, build(lane) returns an Envelope whose header (a dict) and payload words
(array('I') per field) a test edits; seal() then recomputes plan_sha256, each row's
digest over the bytes the row declares and total_payload_bytes, so one edit changes one
thing; encode() returns the file's bytes.
"""

import argparse
import copy
import hashlib
import json
import os
import struct
import sys
from array import array

MAGIC = b"CM1SZS1\0"
INTERIOR_WORD = 0x00000000
OUTSIDE_WORD = 0x7FC00000
CLAIM_LIMIT = (
    "layout/interior-sentinel self-test only; not CM1 base-state or perturbation initialization, CUDA "
    "residency, a native oracle, or forecast output"
)
HALO = {"x": 3, "y": 3, "z": 1}

# lane: nx, ny, nz, spacing x, y, z in metres
LANES = {
    "product": (120, 120, 40, [1000.0, 1000.0, 500.0]),
    "native-context": (120, 120, 40, [1000.0, 1000.0, 500.0]),
    "dry-dycore": (16, 16, 16, [1000.0, 1000.0, 1000.0]),
}

# name, meaning, units, stagger, live_region_policy, persistence, output_name
FIELDS = [
    ("ua", "zonal velocity A carrier", "m s-1", "x-face", "x-face-a-time-level", "restart", "u"),
    ("u3d", "current zonal velocity", "m s-1", "x-face", "x-face-current-3d", "stage", "u"),
    ("va", "meridional velocity A carrier", "m s-1", "y-face", "y-face-a-time-level", "restart", "v"),
    ("v3d", "current meridional velocity", "m s-1", "y-face", "y-face-current-3d", "stage", "v"),
    ("wa", "vertical velocity A carrier", "m s-1", "z-face", "z-face-a-time-level", "restart", "w"),
    ("w3d", "current vertical velocity", "m s-1", "z-face", "z-face-current-3d", "stage", "w"),
    ("ppi", "Exner perturbation A carrier", "1", "scalar", "scalar-a-time-level", "restart", "ppi"),
    ("pp3d", "current Exner perturbation", "1", "scalar", "scalar-current-3d", "stage", "ppi"),
    ("tha", "theta perturbation A carrier", "K", "scalar", "scalar-a-time-level", "restart", "thpert"),
    ("th3d", "current theta perturbation", "K", "scalar", "scalar-current-3d", "stage", "thpert"),
]

DEFERRED = [
    ("grid-metrics-and-base-state-values", "O-GRID",
     "allocation geometry is source-known, but coordinate rounding, sounding, hydrostatic base values, and "
     "exact native live regions lack an executable oracle",
     "xh xf yh yf zh zf mh rmh mf rmf pi0 rho0 prs0 th0 qv0 rr0 rf0 u0 v0"),
    ("packed-moisture", "O-TESK-WSM6",
     "species order, energy carriers, and component persistence await the public CM1-neutral TeSk seam",
     "qa q3d qten qpten qtten qvten qcten"),
    ("sgs-tke", "O-CLOSURES", "closure-specific bounds and live regions have no native sentinel fixture",
     "tkea tke3d tketen kmh kmv khh khv"),
    ("tendencies-boundary-history-and-clocks", "O-INSTRUMENT",
     "exact lifetime, halo access, and restart cadence remain uninstrumented",
     "uten uten1 vten vten1 wten wten1 ppten thten thten1 radbcw radbce radbcs radbcn nrk acoustic_substep"),
]

DEFAULT_CONFIG_SHA256 = hashlib.sha256(b"structural envelope fixture configuration").hexdigest()
PINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "deployment", "pins.json")


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def pinned_authority(pins_path=PINS):
    with open(pins_path, encoding="utf-8") as table:
        return json.load(table)["pins"]["sarnet_sealed_authority_sha256"]["sha256"]


def bounds(lower, upper):
    return {"lower": lower, "upper": upper}


def geometry(lane, stagger):
    nx, ny, nz, _ = LANES[lane]
    face = {"x": stagger == "x-face", "y": stagger == "y-face", "z": stagger == "z-face"}
    confirmed = {"x": nx + face["x"], "y": ny + face["y"], "z": nz + face["z"]}
    allocation = {a: bounds(1 - HALO[a], HALO[a] + confirmed[a]) for a in "xyz"}
    return {
        "allocated_shape_zyx": [confirmed[a] + 2 * HALO[a] for a in "zyx"],
        "allocation_native_bounds": allocation,
        "confirmed_interior_native_bounds": {a: bounds(1, confirmed[a]) for a in "xyz"},
        "confirmed_interior_slices_zyx": [{"start": HALO[a], "stop": HALO[a] + confirmed[a]} for a in "zyx"],
        "halo_authority": "unconfirmed-outside-physical-interior",
        "stagger": stagger,
    }


def geometry_nbytes(geo):
    z, y, x = geo["allocated_shape_zyx"]
    return z * y * x * 4


def coordinates(lane):
    nx, ny, _, _ = LANES[lane]
    rows = []
    for name, axis, location, face in (("xh", "x", "mass", 0), ("xf", "x", "face", 1),
                                       ("yh", "y", "mass", 0), ("yf", "y", "face", 1)):
        n = nx if axis == "x" else ny
        lower, upper = 1 - HALO[axis], HALO[axis] + n + face
        rows.append({"axis": axis, "count": upper - lower + 1, "location": location, "name": name,
                     "native_bounds": bounds(lower, upper),
                     "status": "allocation-only-values-deferred-to-O-GRID", "units": "m"})
    return rows


def plan(lane, config_sha256, authority_sha256):
    nx, ny, nz, spacing = LANES[lane]
    fields = []
    for name, meaning, units, stagger, policy, persistence, output_name in FIELDS:
        geo = geometry(lane, stagger)
        fields.append({
            "dtype": "<f4", "geometry": geo,
            "initialization": {"confirmed_interior_word": "0x00000000",
                               "outside_confirmed_interior_word": "0x7fc00000",
                               "status": "structural-sentinel-only"},
            "itemsize": 4, "live_region_policy": policy, "meaning": meaning, "name": name,
            "nbytes": geometry_nbytes(geo), "output_name": output_name, "persistence": persistence,
            "units": units,
        })
    return {
        "authority_sha256": authority_sha256,
        "claim_limit": CLAIM_LIMIT,
        "config_sha256": config_sha256,
        "deferred_state_families": [{"gate": gate, "name": name, "native_names": names.split(), "reason": reason}
                                    for name, gate, reason, names in DEFERRED],
        "fields": fields,
        "grid": {
            "axis_order": "zyx",
            "coordinates": coordinates(lane),
            "dimensions": {"nx": nx, "ny": ny, "nz": nz},
            "fortran_bounds": "inclusive",
            "halo": dict(HALO),
            "spacing_m": list(spacing),
            "stagger_geometry": {s: geometry(lane, s) for s in ("scalar", "x-face", "y-face", "z-face")},
        },
        "lane": lane,
        "schema": "nimbrel-cm1.structural-state-plan/v1",
        "status": "structural-allocation-contract-only",
        "total_nbytes": sum(f["nbytes"] for f in fields),
    }


def sentinel_words(geo):
    z_extent, y_extent, x_extent = geo["allocated_shape_zyx"]
    (z0, z1), (y0, y1), (x0, x1) = ((s["start"], s["stop"]) for s in geo["confirmed_interior_slices_zyx"])
    words = array("I", [OUTSIDE_WORD]) * (z_extent * y_extent * x_extent)
    interior_run = array("I", [INTERIOR_WORD]) * (x1 - x0)
    for z in range(z0, z1):
        for y in range(y0, y1):
            start = (z * y_extent + y) * x_extent
            words[start + x0:start + x1] = interior_run
    return words


def little_endian_bytes(words):
    if sys.byteorder == "big":
        words = array("I", words)
        words.byteswap()
    return words.tobytes()


class Envelope:
    def __init__(self, header, words):
        self.header = header
        self.words = words            # one array('I') per row, in row order
        self.header_text = None       # bytes written instead of the canonical header when set

    @property
    def plan(self):
        return self.header["plan"]

    def field_shape(self, name):
        for field in self.plan["fields"]:
            if field["name"] == name:
                return field["geometry"]["allocated_shape_zyx"]
        raise KeyError(name)

    def set_word(self, name, z, y, x, word):
        """Sets one word of a payload by its allocated z/y/x position."""
        _, y_extent, x_extent = self.field_shape(name)
        row = [r["name"] for r in self.header["payloads"]].index(name)
        self.words[row][(z * y_extent + y) * x_extent + x] = word

    def payload(self):
        return b"".join(little_endian_bytes(w) for w in self.words)

    def seal(self):
        payload = self.payload()
        self.header["plan_sha256"] = hashlib.sha256(canonical(self.plan)).hexdigest()
        for row in self.header["payloads"]:
            start = row["offset"]
            row["sha256"] = hashlib.sha256(payload[start:start + row["nbytes"]]).hexdigest()
        self.header["total_payload_bytes"] = len(payload)

    def header_bytes(self):
        return self.header_text if self.header_text is not None else canonical(self.header)

    def encode(self):
        text = self.header_bytes()
        return MAGIC + struct.pack("<Q", len(text)) + text + self.payload()

    def copy(self):
        return copy.deepcopy(self)


def build(lane, config_sha256=DEFAULT_CONFIG_SHA256, authority_sha256=None):
    if lane not in LANES:
        raise ValueError(f"unknown lane {lane}")
    the_plan = plan(lane, config_sha256, authority_sha256 or pinned_authority())
    words = [sentinel_words(f["geometry"]) for f in the_plan["fields"]]
    rows, offset = [], 0
    for field in the_plan["fields"]:
        rows.append({"name": field["name"], "nbytes": field["nbytes"], "offset": offset, "sha256": ""})
        offset += field["nbytes"]
    header = {
        "claim_limit": CLAIM_LIMIT,
        "payload_byte_order": "little",
        "payload_order": "plan-field-order",
        "payloads": rows,
        "plan": the_plan,
        "plan_sha256": "",
        "schema": "nimbrel-cm1.structural-zero-step/v1",
        "state_schema": "nimbrel-cm1.structural-state/v1",
        "total_payload_bytes": 0,
    }
    envelope = Envelope(header, words)
    envelope.seal()
    return envelope


def main(argv):
    parser = argparse.ArgumentParser(description="Write a valid structural zero-step envelope.")
    parser.add_argument("lane", choices=sorted(LANES))
    parser.add_argument("output")
    parser.add_argument("--config-sha256", default=DEFAULT_CONFIG_SHA256)
    parser.add_argument("--pins", default=PINS, help="deployment constants table")
    args = parser.parse_args(argv)
    data = build(args.lane, args.config_sha256, pinned_authority(args.pins)).encode()
    with open(args.output, "xb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
