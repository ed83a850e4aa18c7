#!/usr/bin/python3
"""Independent generator of the KZ3 checkpoint contract, written from the carrier table.

usage: checkpoint_contract_oracle.py PROFILE OY OX NY NX ADMISSION MANIFEST_SHA CM1_F SOLVE1 SOLVE2 SOLVE3 TARBALL
Prints the canonical contract text on the first line and its SHA-256 on the second.
"""
import hashlib
import json
import sys

PROFILES = [
    ("kz3-real-100m-forecast/v1", "WSM6", "wsm6-mp6", 6),
    ("kz3-real-100m-forecast-morrison/v1", "Morrison", "morrison-mp10", 10),
    ("kz3-real-100m-forecast-thompson/v1", "Thompson", "thompson-mp8", 8),
    ("kz3-real-100m-forecast-wdm6/v1", "WDM6", "wdm6-mp16", 9),
    ("kz3-real-100m-forecast-thompson-aerosol/v1", "Thompson aerosol-aware", "thompson-aerosol-mp28", 11),
]

VOLUME = "{F} persistent volume carrier"
SURFACE = "{F} persistent surface carrier"
HELD = "{F} recaptured held tendency"
RAD = "padded all-open radiation history"
PLANE = "lateral boundary plane with source-valid halo"

# name, meaning, units, stagger, shape class, only-in-profile
TABLE = [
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
    ("q3d", "PACKED_CURRENT", "PACKED_UNITS", "species,scalar", "packed", None),
    ("qa", "PACKED_A", "PACKED_UNITS", "species,scalar", "packed", None),
    ("radbce", RAD, "varies", PLANE, "we", None),
    ("radbcn", RAD, "varies", PLANE, "sn", None),
    ("radbcs", RAD, "varies", PLANE, "sn", None),
    ("radbcw", RAD, "varies", PLANE, "we", None),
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

SCALARS = [
    ("completed_large_steps", "u64"), ("completed_wsm6_bridge_calls", "u64"),
    ("completed_wsm6_component_calls", "u64"), ("completed_wsm6_transitions", "u64"),
    ("large_step_boundary", "bool"), ("mass1_f64", "f64-bits"), ("moist_buoyancy_applied", "bool"),
    ("moist_post_acoustic_ready", "bool"), ("moist_terms_ready", "bool"), ("next_stage", "i64"),
    ("post_stage_hook_active", "bool"), ("quiescent_capture", "bool"),
    ("radiation_history_initialized", "bool"), ("scalar_completed", "bool"), ("scalar_next_nrk", "i64"),
    ("solve1_ready", "bool"),
]

BLOBS = [
    ("kz3_identity", "kz3.forecast-checkpoint-identity/v1"),
    ("kz3_operator_manifest", "kz3.operator-source-manifest/v1"),
    ("kz3_scheduler_extension", "kz3.scheduler-extension/v1"),
]


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


def shape_of(kind, rows, ny, nx):
    return {"cell": [75, ny, nx], "xface": [75, ny, nx + 1], "yface": [75, ny + 1, nx],
            "zface": [76, ny, nx], "packed": [rows, 75, ny, nx], "surface": [ny, nx],
            "we": [77, ny + 6], "sn": [77, nx + 6]}[kind]


def texts(meaning, units, profile, family):
    if meaning == "PACKED_CURRENT":
        meaning = ("packed six-species current carrier" if profile == 0 else
                   "packed ten-scalar current carrier: six mass mixing ratios then four number concentrations")
    elif meaning == "PACKED_A":
        meaning = ("packed six-species A carrier" if profile == 0 else
                   "packed ten-scalar A carrier: six mass mixing ratios then four number concentrations")
    if units == "PACKED_UNITS":
        units = "kg kg-1" if profile == 0 else "kg kg-1 (rows 1-6), kg-1 (rows 7-10)"
    return meaning.replace("{F}", family), units


def main(argv):
    profile, oy, ox, ny, nx = (int(a) for a in argv[1:6])
    admission, manifest_sha = argv[6], argv[7]
    cm1_f, solve1, solve2, solve3, tarball = argv[8:13]
    profile_id, family, micro, rows = PROFILES[profile]
    configuration = {
        "admission": admission,
        "capture_domain": {"crop_origin_yx": [oy, ox], "crop_shape_zyx": [75, ny, nx],
                           "source_shape_zyx": [75, 300, 300]},
        "selection": {"acoustic_substeps": 6, "coriolis": 0, "dry_mass_correction": True,
                      "dt_f64_bits": "3fe0000000000000", "equation_set": 2, "grid_shape_zyx": [75, 300, 300],
                      "grid_spacing_m_f64_bits": ["4059000000000000", "4059000000000000", "4069000000000000"],
                      "lateral_boundaries": [2, 2, 2, 2], "microphysics": micro, "moving_frame": False,
                      "psolver": 3, "terrain": True},
    }
    execution = {
        "authority": {"model": "CM1", "release": "r21.1",
                      "source_sha256": {"src/cm1.F": cm1_f, "src/solve1.F": solve1, "src/solve2.F": solve2,
                                        "src/solve3.F": solve3},
                      "tarball_sha256": tarball},
        "carrier_abi": "kz3.forecast-checkpoint-carriers/v1",
        "model": "KZ3",
        "operator_manifest_sha256": manifest_sha,
        "transition_contracts": {
            "initialized_product_carrier_abi": "nimbrel-cm1.cuda-initialized-product-carriers/v1",
            "wsm6_bridge_abi": "nimbrel-cm1.eqtset2-wsm6-bridge/v1",
            "wsm6_carrier_abi": "nimbrel-cm1.initialized-product-eqtset2-wsm6-restart-carriers/v1",
            "wsm6_component_abi": "nimbrel-cm1.tesk-wsm6-component/v1",
            "wsm6_geopotential_carrier_abi": "nimbrel-cm1.tesk-wsm6-total-geopotential/v1",
            "wsm6_in_memory_restart_schema": "nimbrel-cm1.initialized-product-eqtset2-wsm6-restart/v1",
            "wsm6_transition_abi": "nimbrel-cm1.initialized-product-eqtset2-wsm6-transition/v1",
        },
    }
    arrays = []
    for name, meaning, units, stagger, kind, only in TABLE:
        if only is not None and only != profile:
            continue
        shape = shape_of(kind, rows, ny, nx)
        meaning, units = texts(meaning, units, profile, family)
        bounds = [b for extent in shape for b in (1, extent)]
        arrays.append({"bounds": bounds, "meaning": meaning, "name": name, "shape": shape, "stagger": stagger,
                       "units": units})
    arrays.sort(key=lambda spec: spec["name"].encode())
    contract = {
        "array_specs": arrays,
        "component_blob_specs": [{"max_nbytes": 65536, "name": n, "schema": s} for n, s in BLOBS],
        "config_sha256": hashlib.sha256(canonical(configuration).encode()).hexdigest(),
        "execution_identity_sha256": hashlib.sha256(canonical(execution).encode()).hexdigest(),
        "profile_id": profile_id,
        "scheduler_scalar_specs": [{"name": n, "type": t} for n, t in SCALARS],
    }
    text = canonical(contract)
    print(text)
    print(hashlib.sha256(text.encode()).hexdigest())


if __name__ == "__main__":
    main(sys.argv)
