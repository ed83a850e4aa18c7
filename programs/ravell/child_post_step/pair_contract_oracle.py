#!/usr/bin/env python3
"""Independent generator of the post-step pair contracts, layouts and idealized source authority.

Written from the carrier, configuration, identity and layout tables alone; it shares no code
with the C++ tool, so a drift on either side shows as a different text or digest.

Usage:
  pair_contract_oracle.py PINS_JSON OPERATOR_SHA256 AUTHORITY_SHA256
Prints, one per line, "NAME SHA256 TEXT" for:
  real-checkpoint, real-history, idealized-checkpoint, idealized-history (contract texts),
  real-layout, idealized-layout (layout documents), authority (the accepted authority text).
PINS_JSON is the deployment constants table the program was built with. Standard library only.
"""

import hashlib
import json
import struct
import sys

NZ, NY, NX = 75, 300, 300

SHAPES = {
    "mass": [NZ, NY, NX],
    "xface": [NZ, NY, NX + 1],
    "yface": [NZ, NY + 1, NX],
    "zface": [NZ + 1, NY, NX],
    "species": [6, NZ, NY, NX],
    "surface": [NY, NX],
    "we": [NZ + 2, NY + 6],
    "sn": [NZ + 2, NX + 6],
}

EFF = "WSM6 persistent effective-size carrier"
SFC = "WSM6 persistent surface carrier"
HELD = "WSM6 held tendency"
EXNER = "Exner perturbation carrier"
PACKED = "packed six-species moisture carrier"
RAD = "all-open radiation history"
THETA = "theta perturbation carrier"

CHECKPOINT = [
    ("closure.tkea", "prognostic Deardorff TKE A carrier", "m2 s-2", "z face", "zface"),
    ("component.effc", EFF, "m", "scalar", "mass"),
    ("component.effi", EFF, "m", "scalar", "mass"),
    ("component.effs", EFF, "m", "scalar", "mass"),
    ("component.h_diabatic", "WSM6 persistent diabatic heating", "K s-1", "scalar", "mass"),
    ("component.mp_graupelnc", SFC, "mm", "surface", "surface"),
    ("component.mp_graupelncv", SFC, "mm", "surface", "surface"),
    ("component.mp_rainnc", SFC, "mm", "surface", "surface"),
    ("component.mp_rainncv", SFC, "mm", "surface", "surface"),
    ("component.mp_snownc", SFC, "mm", "surface", "surface"),
    ("component.mp_snowncv", SFC, "mm", "surface", "surface"),
    ("component.mp_sr", SFC, "1", "surface", "surface"),
    ("held.qcten", HELD, "kg kg-1 s-1", "scalar", "mass"),
    ("held.qpten", HELD, "s-1", "scalar", "mass"),
    ("held.qtten", HELD, "K s-1", "scalar", "mass"),
    ("held.qvten", HELD, "kg kg-1 s-1", "scalar", "mass"),
    ("pp3d", EXNER, "1", "scalar", "mass"),
    ("ppi", EXNER, "1", "scalar", "mass"),
    ("ppx", EXNER, "1", "scalar", "mass"),
    ("prs", "diagnostic pressure", "Pa", "scalar", "mass"),
    ("q3d", PACKED, "kg kg-1", "species,scalar", "species"),
    ("qa", PACKED, "kg kg-1", "species,scalar", "species"),
    ("radbce", RAD, "varies", "west/east boundary plane", "we"),
    ("radbcn", RAD, "varies", "south/north boundary plane", "sn"),
    ("radbcs", RAD, "varies", "south/north boundary plane", "sn"),
    ("radbcw", RAD, "varies", "west/east boundary plane", "we"),
    ("rf", "interface density factor", "model-specific", "z face", "zface"),
    ("rho", "diagnostic density", "kg m-3", "scalar", "mass"),
    ("rr", "reciprocal density", "m3 kg-1", "scalar", "mass"),
    ("th3d", THETA, "K", "scalar", "mass"),
    ("tha", THETA, "K", "scalar", "mass"),
    ("u3d", "zonal velocity carrier", "m s-1", "x face", "xface"),
    ("ua", "zonal velocity carrier", "m s-1", "x face", "xface"),
    ("v3d", "meridional velocity carrier", "m s-1", "y face", "yface"),
    ("va", "meridional velocity carrier", "m s-1", "y face", "yface"),
    ("w3d", "vertical velocity carrier", "m s-1", "z face", "zface"),
    ("wa", "vertical velocity carrier", "m s-1", "z face", "zface"),
]

HISTORY = [
    ("closure.tkea", "live Deardorff TKE A carrier", "m2 s-2", "z face", "zface"),
    ("pp3d", "live Exner perturbation", "1", "scalar", "mass"),
    ("prs", "live diagnostic pressure", "Pa", "scalar", "mass"),
    ("q3d", "live packed six-species moisture", "kg kg-1", "species,scalar", "species"),
    ("rf", "live interface density factor", "model-specific", "z face", "zface"),
    ("rho", "live diagnostic density", "kg m-3", "scalar", "mass"),
    ("terrain_msl", "sealed child terrain elevation", "m", "surface", "surface"),
    ("th3d", "live theta perturbation", "K", "scalar", "mass"),
    ("total_geopotential_zf", "sealed total z-face geopotential", "m2 s-2", "z face", "zface"),
    ("u3d", "live zonal velocity", "m s-1", "x face", "xface"),
    ("v3d", "live meridional velocity", "m s-1", "y face", "yface"),
    ("w3d", "live vertical velocity", "m s-1", "z face", "zface"),
    ("zf", "sealed child z-face height", "m", "z face", "zface"),
]

SCALARS = [
    ("completed_large_steps", "u64"), ("completed_wsm6_bridge_calls", "u64"),
    ("completed_wsm6_component_calls", "u64"), ("completed_wsm6_transitions", "u64"),
    ("history_record", "u64"), ("large_step_boundary", "bool"), ("mass1_f64", "f64-bits"),
    ("moist_buoyancy_applied", "bool"), ("moist_post_acoustic_ready", "bool"), ("moist_terms_ready", "bool"),
    ("next_stage", "i64"), ("post_stage_hook_active", "bool"), ("quiescent_capture", "bool"),
    ("radiation_history_initialized", "bool"), ("scalar_completed", "bool"), ("scalar_next_nrk", "i64"),
    ("solve1_ready", "bool"),
]

AUTHORITY_SCHEMA = "kz3.idealized-isnd7-iinit1-source-authority/v1"

FAMILIES = {
    "real": {
        "checkpoint_profile": "kz3-real-50m-child-post-large-step/v1",
        "history_profile": "kz3-real-50m-child-render-history/v1",
        "identity_schema": "kz3.real-50m-child-post-step-identity/v1",
        "layout_schema": "kz3.real-50m-child-post-step-layout/v1",
        "claim_limit": (
            "exact Vorn-owned paired CM1FCP1 checkpoint and CM1FHS1 render-history persistence for one quiescent "
            "completed large step of the sealed real source-coordinate 50 m child; raw-bit carrier restore and "
            "checkpoint/history overlap identity are admitted, while live device binding, a completed child step, "
            "uninterrupted/resumed trajectory identity, forecast skill, tornado, and performance remain unclaimed "
            "until separately proved"),
    },
    "idealized": {
        "checkpoint_profile": "kz3-idealized-isnd7-iinit1-post-large-step/v1",
        "history_profile": "kz3-idealized-isnd7-iinit1-render-history/v1",
        "identity_schema": "kz3.idealized-isnd7-iinit1-post-step-identity/v1",
        "layout_schema": "kz3.idealized-isnd7-iinit1-post-step-layout/v1",
        "claim_limit": (
            "exact Vorn-owned paired CM1FCP1 checkpoint and CM1FHS1 render-history persistence for one completed "
            "large step of the source-audited CM1 r21.1 isnd=7 single-sounding, iinit=1 official warm-bubble, flat "
            "50 m horizontal and uniform 200 m vertical idealized configuration; raw-bit carrier restore, "
            "independent artifact inspection, and checkpoint/history overlap identity are admitted, while "
            "native-CM1 bitwise trajectory identity, forecast skill, tornado, and production-real-child authority "
            "remain unclaimed"),
    },
}


def canonical_json(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def sha256_hex(text):
    return hashlib.sha256(text.encode("ascii")).hexdigest()


def configuration(family, pins):
    shared = {
        "domain_shape_zyx": [NZ, NY, NX],
        "dt_f64_bits": "3fe0000000000000",
        "dx_m_f64_bits": "4049000000000000",
        "dy_m_f64_bits": "4049000000000000",
        "equation_set": 2,
        "lateral_boundaries": [2, 2, 2, 2],
        "microphysics": "wsm6-mp6",
        "psolver": 3,
        "ztop_m_f64_bits": "40cd4c0000000000",
    }
    if family == "real":
        shared.update({
            "admission": "production-real-50m-child",
            "grid_sha256": pins["real_child_grid_sha256"],
            "imove": 0,
            "stretch_schema": "nimbrel-cm1.stretch-z1-child-15km/v1",
            "terrain": True,
        })
    else:
        shared.update({
            "admission": "idealized-isnd7-iinit1-single-sounding-warm-bubble",
            "dz_m_f64_bits": "4069000000000000",
            "iinit": 1,
            "irst": 0,
            "isnd": 7,
            "terrain": "flat-zero-terrain",
            "vertical_grid": "uniform-200m",
        })
    return shared


def execution_identity(family, pins, operator_sha):
    if family == "real":
        return {
            "child_full_state_manifest_sha256": pins["real_child_full_state_manifest_sha256"],
            "operator_manifest_sha256": operator_sha,
            "schema": "kz3.real-50m-child-execution-identity/v1",
        }
    return {
        "idealized_source_schema": AUTHORITY_SCHEMA,
        "operator_manifest_sha256": operator_sha,
        "schema": "kz3.idealized-isnd7-iinit1-execution-identity/v1",
    }


def array_specs(table):
    specs = []
    for name, meaning, units, stagger, shape_class in table:
        shape = SHAPES[shape_class]
        bounds = []
        for extent in shape:
            bounds += [1, extent]
        specs.append({"bounds": bounds, "meaning": meaning, "name": name, "shape": shape, "stagger": stagger,
                      "units": units})
    return specs


def blob_specs(family):
    blobs = [
        ("kz3_child_operator_manifest", "kz3.operator-source-manifest/v1"),
        ("kz3_child_post_step_identity", FAMILIES[family]["identity_schema"]),
        ("kz3_child_scheduler_extension", "kz3.scheduler-extension/v1"),
    ]
    if family == "idealized":
        blobs.append(("kz3_idealized_isnd7_iinit1_source_authority", AUTHORITY_SCHEMA))
    return [{"max_nbytes": 131072, "name": n, "schema": s} for n, s in sorted(blobs)]


def contract(family, kind, pins, operator_sha):
    return {
        "array_specs": array_specs(CHECKPOINT if kind == "checkpoint" else HISTORY),
        "component_blob_specs": blob_specs(family),
        "config_sha256": sha256_hex(canonical_json(configuration(family, pins))),
        "execution_identity_sha256": sha256_hex(canonical_json(execution_identity(family, pins, operator_sha))),
        "profile_id": FAMILIES[family][kind + "_profile"],
        "scheduler_scalar_specs": [{"name": n, "type": t} for n, t in SCALARS],
    }


def contract_layout(document):
    carriers = []
    offset = 0
    for spec in document["array_specs"]:
        nbytes = 4
        for extent in spec["shape"]:
            nbytes *= extent
        carriers.append({"name": spec["name"], "nbytes": nbytes, "offset_nbytes": offset, "shape": spec["shape"]})
        offset += nbytes
    return {
        "carrier_count": len(carriers),
        "carriers": carriers,
        "contract_sha256": sha256_hex(canonical_json(document)),
        "dtype": "little-endian-f32",
        "nbytes": offset,
        "order": "C",
        "profile": document["profile_id"],
    }


def layout(family, pins, operator_sha, authority_sha):
    document = {
        "checkpoint": contract_layout(contract(family, "checkpoint", pins, operator_sha)),
        "claim_limit": FAMILIES[family]["claim_limit"],
        "history": contract_layout(contract(family, "history", pins, operator_sha)),
        "model": "KZ3",
        "operator_manifest_sha256": operator_sha,
        "schema": FAMILIES[family]["layout_schema"],
    }
    if family == "real":
        document["checkpoint_admission_sha256"] = pins["real_child_checkpoint_admission_sha256"]
        document["child_full_state_manifest_sha256"] = pins["real_child_full_state_manifest_sha256"]
    else:
        document["idealized_source_authority_sha256"] = authority_sha
    return document


def authority(pins):
    mass_bits = pins["idealized_initial_mass1_f64_bits"]
    mass_le = struct.pack("<Q", int(mass_bits, 16))
    return {
        "authority": {"cm1_version": "r21.1", "tarball_sha256": pins["cm1_r21_1_tarball_sha256"]},
        "domain": {
            "bubble_center_xy_m_f32_bits": ["%08x" % struct.unpack("<I", struct.pack("<f", 7500.0))[0]] * 2,
            "domain_shape_zyx": [NZ, NY, NX],
            "dt_s_f64_bits": struct.pack(">d", 0.5).hex(),
            "origin_xy_m_f32_bits": ["00000000", "00000000"],
            "spacing_m_f64_bits": [struct.pack(">d", v).hex() for v in (50.0, 50.0, 200.0)],
            "ztop_m_f64_bits": struct.pack(">d", 15000.0).hex(),
        },
        "initial_dry_mass": {
            "mass1_f64_bits": mass_bits,
            "mass1_f64_le_sha256": hashlib.sha256(mass_le).hexdigest(),
            "source_order": "binary32 products; k/j/i source order into binary64",
        },
        "initialization": {
            "equation_set": 2, "iinit": 1, "irst": 0, "isnd": 7,
            "warm_bubble": {
                "amplitude_k_f32_bits": struct.pack(">f", 1.0).hex(),
                "center_z_agl_m_f32_bits": struct.pack(">f", 1400.0).hex(),
                "horizontal_radius_m_f32_bits": struct.pack(">f", 10000.0).hex(),
                "maintain_relative_humidity": False,
                "vertical_radius_m_f32_bits": struct.pack(">f", 1400.0).hex(),
            },
        },
        "model": "KZ3",
        "schema": AUTHORITY_SCHEMA,
        "source_sha256": {key: pins["idealized_source_" + key + "_sha256"] for key in (
            "cm1_init3d_f", "cm1_param_f", "python_zero_disk_bridge", "vorn_idealized_ffi",
            "vorn_idealized_initialization", "vorn_library", "sounding")},
        "static_carrier_sha256": {key: pins["idealized_static_" + key + "_sha256"] for key in (
            "terrain_msl", "total_geopotential_zf", "zf")},
        "status": "ADMITTED_SOURCE_AUDITED_CM1_R21_1_ISND7_IINIT1",
    }


def check_own_figures(pins):
    for family in FAMILIES:
        claim = FAMILIES[family]["claim_limit"]
        if len(claim) != {"real": 423, "idealized": 505}[family]:
            raise SystemExit("oracle %s claim limit has %d characters" % (family, len(claim)))
        for kind, total in (("checkpoint", 976696992), ("history", 461340000)):
            got = contract_layout(contract(family, kind, pins, "0" * 64))["nbytes"]
            if got != total:
                raise SystemExit("oracle %s %s carriers total %d bytes" % (family, kind, got))


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as pins_file:
        table = json.loads(pins_file.read().decode("utf-8"))
    pins = {name: entry.get("sha256", entry.get("f64_bits")) for name, entry in table["pins"].items()}
    operator_sha, authority_sha = argv[2], argv[3]
    check_own_figures(pins)
    texts = []
    for family in ("real", "idealized"):
        for kind in ("checkpoint", "history"):
            texts.append((family + "-" + kind, canonical_json(contract(family, kind, pins, operator_sha))))
    for family in ("real", "idealized"):
        texts.append((family + "-layout", canonical_json(layout(family, pins, operator_sha, authority_sha))))
    texts.append(("authority", canonical_json(authority(pins))))
    for name, text in texts:
        sys.stdout.write(name + " " + sha256_hex(text) + " " + text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
