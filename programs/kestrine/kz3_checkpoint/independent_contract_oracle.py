#!/usr/bin/env python3
"""Independent generator of KZ3 checkpoint contracts, written from the carrier table alone.

It shares no code with the C++ carrier model: the inventory, the configuration and execution
identity documents and the canonical JSON writer are all spelled out again here, so a drift on
either side shows up as a difference in the contract text or its SHA-256.

Usage:
  independent_contract_oracle.py PINS_JSON OPERATOR_MANIFEST_SHA256
      prints one line per case: "profile origin_y origin_x ny nx admission sha256 contract_json"
  independent_contract_oracle.py PINS_JSON OPERATOR_MANIFEST_SHA256 Y X NY NX PROFILE ADMISSION
      prints the contract's canonical JSON text, then its SHA-256, one per line

PINS_JSON is the deployment constants table the program was built with (the authority digests).
Standard library only.
"""

import hashlib
import json
import sys

NZ = 75
SOURCE_NY = 300
SOURCE_NX = 300

# profile: (profile id, family name, packed rows, microphysics key)
PROFILES = [
    ("kz3-real-100m-forecast/v1", "WSM6", 6, "wsm6-mp6"),
    ("kz3-real-100m-forecast-morrison/v1", "Morrison", 10, "morrison-mp10"),
    ("kz3-real-100m-forecast-thompson/v1", "Thompson", 8, "thompson-mp8"),
    ("kz3-real-100m-forecast-wdm6/v1", "WDM6", 9, "wdm6-mp16"),
    ("kz3-real-100m-forecast-thompson-aerosol/v1", "Thompson aerosol-aware", 11, "thompson-aerosol-mp28"),
]
CARRIER_COUNTS = [37, 39, 37, 37, 39]
ADMISSIONS = ["production-full-domain", "bounded-corrected-real-proof"]

VOLUME = "{F} persistent volume carrier"
SURFACE = "{F} persistent surface carrier"
HELD = "{F} recaptured held tendency"
RADIATION = "padded all-open radiation history"
LATERAL = "lateral boundary plane with source-valid halo"
PACKED = "packed"  # meaning and units depend on the profile

# (name, meaning, units, stagger, shape class, only in profile or None), as in the carrier table
CARRIERS = [
    ("closure.tkea", "prognostic Deardorff TKE A carrier", "m2 s-2", "z face", "zface", None),
    ("component.effc", VOLUME, "m", "scalar", "cell", None),
    ("component.effi", VOLUME, "m", "scalar", "cell", None),
    ("component.effr", VOLUME, "m", "scalar", "cell", 1),
    ("component.effs", VOLUME, "m", "scalar", "cell", None),
    ("component.h_diabatic", VOLUME, "K s-1", "scalar", "cell", None),
    ("component.mp_graupelnc", SURFACE, "mm", "surface", "surface", None),
    ("component.mp_graupelncv", SURFACE, "mm", "surface", "surface", None),
    ("component.mp_rainnc", SURFACE, "mm", "surface", "surface", None),
    ("component.mp_rainncv", SURFACE, "mm", "surface", "surface", None),
    ("component.mp_snownc", SURFACE, "mm", "surface", "surface", None),
    ("component.mp_snowncv", SURFACE, "mm", "surface", "surface", None),
    ("component.mp_sr", SURFACE, "1", "surface", "surface", None),
    ("component.nc", VOLUME, "kg-1", "scalar", "cell", 1),
    ("component.nifa2d", VOLUME, "m", "scalar", "cell", 4),
    ("component.nwfa2d", VOLUME, "m", "scalar", "cell", 4),
    ("held.qcten", HELD, "kg kg-1 s-1", "scalar", "cell", None),
    ("held.qpten", HELD, "s-1", "scalar", "cell", None),
    ("held.qtten", HELD, "K s-1", "scalar", "cell", None),
    ("held.qvten", HELD, "kg kg-1 s-1", "scalar", "cell", None),
    ("pp3d", "current Exner perturbation", "1", "scalar", "cell", None),
    ("ppi", "Exner perturbation A carrier", "1", "scalar", "cell", None),
    ("ppx", "held pressure helper", "model-specific", "scalar", "cell", None),
    ("prs", "diagnostic pressure", "Pa", "scalar", "cell", None),
    ("q3d", PACKED, PACKED, "species,scalar", "packed", None),
    ("qa", PACKED, PACKED, "species,scalar", "packed", None),
    ("radbce", RADIATION, "varies", LATERAL, "westeast", None),
    ("radbcn", RADIATION, "varies", LATERAL, "southnorth", None),
    ("radbcs", RADIATION, "varies", LATERAL, "southnorth", None),
    ("radbcw", RADIATION, "varies", LATERAL, "westeast", None),
    ("rf", "interface density factor", "model-specific", "z face", "zface", None),
    ("rho", "diagnostic density", "kg m-3", "scalar", "cell", None),
    ("rr", "reciprocal density", "m3 kg-1", "scalar", "cell", None),
    ("th3d", "current theta perturbation", "K", "scalar", "cell", None),
    ("tha", "theta perturbation A carrier", "K", "scalar", "cell", None),
    ("u3d", "current zonal velocity", "m s-1", "x face", "xface", None),
    ("ua", "zonal velocity A carrier", "m s-1", "x face", "xface", None),
    ("v3d", "current meridional velocity", "m s-1", "y face", "yface", None),
    ("va", "meridional velocity A carrier", "m s-1", "y face", "yface", None),
    ("w3d", "current vertical velocity", "m s-1", "z face", "zface", None),
    ("wa", "vertical velocity A carrier", "m s-1", "z face", "zface", None),
]

PACKED_TEXTS_PROFILE0 = {
    "q3d": "packed six-species current carrier",
    "qa": "packed six-species A carrier",
    "units": "kg kg-1",
}
PACKED_TEXTS_OTHERS = {
    "q3d": "packed ten-scalar current carrier: six mass mixing ratios then four number concentrations",
    "qa": "packed ten-scalar A carrier: six mass mixing ratios then four number concentrations",
    "units": "kg kg-1 (rows 1-6), kg-1 (rows 7-10)",
}

SCALARS = [
    ("completed_large_steps", "u64"),
    ("completed_wsm6_bridge_calls", "u64"),
    ("completed_wsm6_component_calls", "u64"),
    ("completed_wsm6_transitions", "u64"),
    ("large_step_boundary", "bool"),
    ("mass1_f64", "f64-bits"),
    ("moist_buoyancy_applied", "bool"),
    ("moist_post_acoustic_ready", "bool"),
    ("moist_terms_ready", "bool"),
    ("next_stage", "i64"),
    ("post_stage_hook_active", "bool"),
    ("quiescent_capture", "bool"),
    ("radiation_history_initialized", "bool"),
    ("scalar_completed", "bool"),
    ("scalar_next_nrk", "i64"),
    ("solve1_ready", "bool"),
]

BLOBS = [
    ("kz3_identity", "kz3.forecast-checkpoint-identity/v1", 65536),
    ("kz3_operator_manifest", "kz3.operator-source-manifest/v1", 65536),
    ("kz3_scheduler_extension", "kz3.scheduler-extension/v1", 65536),
]

TRANSITION_CONTRACTS = {
    "initialized_product_carrier_abi": "nimbrel-cm1.cuda-initialized-product-carriers/v1",
    "wsm6_bridge_abi": "nimbrel-cm1.eqtset2-wsm6-bridge/v1",
    "wsm6_carrier_abi": "nimbrel-cm1.initialized-product-eqtset2-wsm6-restart-carriers/v1",
    "wsm6_component_abi": "nimbrel-cm1.tesk-wsm6-component/v1",
    "wsm6_geopotential_carrier_abi": "nimbrel-cm1.tesk-wsm6-total-geopotential/v1",
    "wsm6_in_memory_restart_schema": "nimbrel-cm1.initialized-product-eqtset2-wsm6-restart/v1",
    "wsm6_transition_abi": "nimbrel-cm1.initialized-product-eqtset2-wsm6-transition/v1",
}

# Arena byte totals on the full 300 x 300 crop, stated beside the carrier table; they keep this
# oracle's own shapes honest before it is compared with anything.
FULL_DOMAIN_ARENA_NBYTES = [976696992, 1246696992, 1084696992, 1138696992, 1300696992]

# (origin_y, origin_x, ny, nx, admission) for every profile
CROPS = [
    (0, 0, 300, 300, 0),
    (0, 0, 300, 300, 1),
    (299, 299, 1, 1, 1),
    (17, 5, 3, 7, 1),
]


def canonical_string(text):
    out = ['"']
    for ch in text:
        cp = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif cp < 0x20 or 0x7F <= cp <= 0xFFFF:
            out.append("\\u%04x" % cp)
        elif cp > 0xFFFF:
            v = cp - 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical_json(value):
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "null"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return canonical_string(value)
    if isinstance(value, list):
        return "[" + ",".join(canonical_json(v) for v in value) + "]"
    if isinstance(value, dict):
        keys = sorted(value.keys(), key=lambda k: k.encode("utf-8"))
        return "{" + ",".join(canonical_string(k) + ":" + canonical_json(value[k]) for k in keys) + "}"
    raise TypeError("unsupported value %r" % (value,))


def sha256_hex(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def shape_of(shape_class, rows, ny, nx):
    return {
        "cell": [NZ, ny, nx],
        "xface": [NZ, ny, nx + 1],
        "yface": [NZ, ny + 1, nx],
        "zface": [NZ + 1, ny, nx],
        "packed": [rows, NZ, ny, nx],
        "surface": [ny, nx],
        "westeast": [NZ + 2, ny + 6],
        "southnorth": [NZ + 2, nx + 6],
    }[shape_class]


def array_specs(profile, ny, nx):
    _, family, rows, _ = PROFILES[profile]
    packed = PACKED_TEXTS_PROFILE0 if profile == 0 else PACKED_TEXTS_OTHERS
    specs = []
    for name, meaning, units, stagger, shape_class, only_in in CARRIERS:
        if only_in is not None and only_in != profile:
            continue
        if meaning == PACKED:
            meaning = packed[name]
        if units == PACKED:
            units = packed["units"]
        shape = shape_of(shape_class, rows, ny, nx)
        bounds = []
        for extent in shape:
            bounds += [1, extent]
        specs.append({
            "bounds": bounds,
            "meaning": meaning.replace("{F}", family),
            "name": name,
            "shape": shape,
            "stagger": stagger,
            "units": units,
        })
    specs.sort(key=lambda spec: spec["name"].encode("ascii"))
    if len(specs) != CARRIER_COUNTS[profile]:
        raise SystemExit("oracle inventory of profile %d has %d carriers" % (profile, len(specs)))
    return specs


def arena_nbytes(specs):
    total = 0
    for spec in specs:
        count = 1
        for extent in spec["shape"]:
            count *= extent
        total += 4 * count
    return total


def configuration_document(origin_y, origin_x, ny, nx, profile, admission):
    return {
        "admission": ADMISSIONS[admission],
        "capture_domain": {
            "crop_origin_yx": [origin_y, origin_x],
            "crop_shape_zyx": [NZ, ny, nx],
            "source_shape_zyx": [NZ, SOURCE_NY, SOURCE_NX],
        },
        "selection": {
            "acoustic_substeps": 6,
            "coriolis": 0,
            "dry_mass_correction": True,
            "dt_f64_bits": "3fe0000000000000",
            "equation_set": 2,
            "grid_shape_zyx": [NZ, SOURCE_NY, SOURCE_NX],
            "grid_spacing_m_f64_bits": ["4059000000000000", "4059000000000000", "4069000000000000"],
            "lateral_boundaries": [2, 2, 2, 2],
            "microphysics": PROFILES[profile][3],
            "moving_frame": False,
            "psolver": 3,
            "terrain": True,
        },
    }


def authority_document(pins):
    def pin(name):
        return pins["pins"][name]["sha256"]

    return {
        "model": "CM1",
        "release": "r21.1",
        "source_sha256": {
            "src/cm1.F": pin("cm1_r21_1_src_cm1_f_sha256"),
            "src/solve1.F": pin("cm1_r21_1_src_solve1_f_sha256"),
            "src/solve2.F": pin("cm1_r21_1_src_solve2_f_sha256"),
            "src/solve3.F": pin("cm1_r21_1_src_solve3_f_sha256"),
        },
        "tarball_sha256": pin("cm1_r21_1_tarball_sha256"),
    }


def execution_identity_document(pins, operator_manifest_sha256):
    return {
        "authority": authority_document(pins),
        "carrier_abi": "kz3.forecast-checkpoint-carriers/v1",
        "model": "KZ3",
        "operator_manifest_sha256": operator_manifest_sha256,
        "transition_contracts": dict(TRANSITION_CONTRACTS),
    }


def contract_text(pins, operator_manifest_sha256, origin_y, origin_x, ny, nx, profile, admission):
    config = configuration_document(origin_y, origin_x, ny, nx, profile, admission)
    execution = execution_identity_document(pins, operator_manifest_sha256)
    contract = {
        "array_specs": array_specs(profile, ny, nx),
        "component_blob_specs": [{"max_nbytes": m, "name": n, "schema": s} for n, s, m in BLOBS],
        "config_sha256": sha256_hex(canonical_json(config)),
        "execution_identity_sha256": sha256_hex(canonical_json(execution)),
        "profile_id": PROFILES[profile][0],
        "scheduler_scalar_specs": [{"name": n, "type": t} for n, t in SCALARS],
    }
    return canonical_json(contract)


def check_own_figures():
    production = canonical_json(configuration_document(0, 0, 300, 300, 0, 0))
    expected = (
        '{"admission":"production-full-domain","capture_domain":{"crop_origin_yx":[0,0],'
        '"crop_shape_zyx":[75,300,300],"source_shape_zyx":[75,300,300]},"selection":'
        '{"acoustic_substeps":6,"coriolis":0,"dry_mass_correction":true,"dt_f64_bits":'
        '"3fe0000000000000","equation_set":2,"grid_shape_zyx":[75,300,300],'
        '"grid_spacing_m_f64_bits":["4059000000000000","4059000000000000","4069000000000000"],'
        '"lateral_boundaries":[2,2,2,2],"microphysics":"wsm6-mp6","moving_frame":false,'
        '"psolver":3,"terrain":true}}'
    )
    if production != expected:
        raise SystemExit("oracle production configuration text drifted")
    for profile, expected_nbytes in enumerate(FULL_DOMAIN_ARENA_NBYTES):
        got = arena_nbytes(array_specs(profile, 300, 300))
        if got != expected_nbytes:
            raise SystemExit("oracle arena of profile %d has %d bytes" % (profile, got))
    sample = '{"a":"\\u007f\\u00e9\\ud83d\\ude00\\t"}'
    if canonical_json({"a": "\x7f\u00e9\U0001F600\t"}) != sample:
        raise SystemExit("oracle canonical string escapes drifted")


def main(argv):
    if len(argv) not in (3, 9):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as pins_file:
        pins = json.loads(pins_file.read().decode("utf-8"))
    digest = argv[2]
    check_own_figures()
    if len(argv) == 9:
        origin_y, origin_x, ny, nx, profile, admission = (int(a) for a in argv[3:9])
        text = contract_text(pins, digest, origin_y, origin_x, ny, nx, profile, admission)
        sys.stdout.write(text + "\n" + sha256_hex(text) + "\n")
        return 0
    for profile in range(len(PROFILES)):
        for origin_y, origin_x, ny, nx, admission in CROPS:
            text = contract_text(pins, digest, origin_y, origin_x, ny, nx, profile, admission)
            fields = [origin_y, origin_x, ny, nx, admission]
            sys.stdout.write(" ".join(str(f) for f in [profile] + fields) + " ")
            sys.stdout.write(sha256_hex(text) + " " + text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
