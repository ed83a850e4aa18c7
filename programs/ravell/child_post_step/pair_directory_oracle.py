#!/usr/bin/env python3
"""Independent rebuild of a published post-step pair directory.

Written from the pair directory, identity and receipt tables alone (the contracts and the
configuration come from pair_contract_oracle.py, itself written from the tables); it
shares no code with the C++ tool.

Usage:
  pair_directory_oracle.py PINS_JSON FAMILY SAMPLE_DIR SAMPLE_LINE PAIR_DIR PRINTED_RECEIPT
FAMILY is "real" or "idealized"; SAMPLE_DIR holds what ravell_sample_state wrote and
SAMPLE_LINE is the line it printed; PRINTED_RECEIPT is what publish printed. Rebuilds
manifest.json, receipt.json, the identity blob and the printed receipt byte for byte,
takes both artifacts apart (every entry digest, the payload, the arrays back to back
against the raw arena) and compares the embedded blobs with the inputs. Prints "ok", or
the first difference on standard error with status 1. Standard library only.
"""

import hashlib
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "..", "lib", "forecast"))
import forecast_artifact_oracle as container  # noqa: E402
import pair_contract_oracle as contracts  # noqa: E402

TEXTS = {
    "real": {
        "manifest_schema": "kz3.real-50m-child-post-step-pair-manifest/v1",
        "receipt_schema": "kz3.real-50m-child-post-step-pair-receipt/v1",
        "status": "PASS_VORN_PAIRED_POST_STEP_ENVELOPE",
        "source_key": "source_full_state",
        "history_carrier_abi": "kz3.real-50m-child-render-carriers/v1",
    },
    "idealized": {
        "manifest_schema": "kz3.idealized-isnd7-iinit1-post-step-pair-manifest/v1",
        "receipt_schema": "kz3.idealized-isnd7-iinit1-post-step-pair-receipt/v1",
        "status": "PASS_VORN_IDEALIZED_ISND7_IINIT1_PAIRED_POST_STEP_ENVELOPE",
        "source_key": "source_idealized_authority",
        "history_carrier_abi": "kz3.idealized-isnd7-iinit1-render-carriers/v1",
    },
}
FILES = {"checkpoint": "checkpoint.cm1fcp", "history": "history.cm1fhs"}


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def differ(what):
    sys.stderr.write(what + "\n")
    sys.exit(1)


def expect_equal(what, found, expected):
    if found != expected:
        differ("%s differs:\n  found    %r\n  expected %r" % (what, found[:400], expected[:400]))


def take_apart(path, kind):
    """The artifact's header, blobs and digests, from the forecast container oracle."""
    try:
        return container.take_apart(path, kind)
    except container.ContainerFault as fault:
        differ(path + ": " + str(fault))


def source_block(family, pins, sample_dir):
    if family == "real":
        state = os.path.join(sample_dir, "child-full-state")
        member = lambda name: sha(read_bytes(os.path.join(state, name)))  # noqa: E731
        return {
            "base_wind_sha256": member("base-wind.f32le"),
            "checkpoint_admission_sha256": member("checkpoint-admission.json"),
            "directory": "child-full-state",
            "first_step_sha256": member("first-step.json"),
            "manifest_sha256": member("manifest.json"),
            "receipt_sha256": member("receipt.json"),
        }
    return {
        "initial_mass_f64_bits": pins["idealized_initial_mass1_f64_bits"],
        "schema": "kz3.idealized-isnd7-iinit1-source-authority/v1",
        "sha256": sha(read_bytes(os.path.join(sample_dir, "idealized-authority.json"))),
        "sounding_sha256": pins["idealized_source_sounding_sha256"],
        "status": "ADMITTED_SOURCE_AUDITED_CM1_R21_1_ISND7_IINIT1",
        "vorn_library_sha256": pins["idealized_source_vorn_library_sha256"],
    }


def main(argv):
    if len(argv) != 7:
        sys.stderr.write(__doc__)
        return 2
    pins_path, family, sample_dir, sample_line, pair_dir, printed = argv[1:]
    table = json.loads(read_bytes(pins_path).decode("utf-8"))
    pins = {name: entry.get("sha256", entry.get("f64_bits")) for name, entry in table["pins"].items()}
    sample = json.loads(sample_line)
    texts = TEXTS[family]
    operator_bytes = read_bytes(os.path.join(sample_dir, "operator-manifest.json"))
    extension_bytes = read_bytes(os.path.join(sample_dir, "scheduler-extension.json"))
    operator_sha, extension_sha = sha(operator_bytes), sha(extension_bytes)
    raw = {"checkpoint": sample["checkpoint_raw_sha256"], "history": sample["history_raw_" + family + "_sha256"]}
    block = source_block(family, pins, sample_dir)
    claim = contracts.FAMILIES[family]["claim_limit"]

    artifacts = {}
    for kind in ("checkpoint", "history"):
        facts = take_apart(os.path.join(pair_dir, FILES[kind]), kind)
        expected_contract = canonical(contracts.contract(family, kind, pins, operator_sha))
        expect_equal(kind + " contract", canonical(facts["header"]["contract"]), expected_contract)
        expect_equal(kind + " arrays back to back", facts["arrays_sha256"], raw[kind])
        expect_equal(kind + " step", facts["header"]["clock"]["step"], sample["step"])
        artifacts[kind] = facts

    identity = canonical({
        "authority": {"cm1_version": "r21.1", "tarball_sha256": pins["cm1_r21_1_tarball_sha256"]},
        "capture_phase": "post-large-step-after-finish-cuda-kz3-large-step",
        "checkpoint_carrier_abi": "kz3.forecast-checkpoint-carriers/v1",
        "checkpoint_raw_sha256": raw["checkpoint"],
        "claim_limit": claim,
        "configuration": contracts.configuration(family, pins),
        "history_carrier_abi": texts["history_carrier_abi"],
        "history_raw_sha256": raw["history"],
        "model": "KZ3",
        "operator_manifest_sha256": operator_sha,
        "scheduler_extension_sha256": extension_sha,
        "schema": contracts.FAMILIES[family]["identity_schema"],
        texts["source_key"]: block,
    })
    blobs = {"kz3_child_post_step_identity": identity, "kz3_child_operator_manifest": operator_bytes,
             "kz3_child_scheduler_extension": extension_bytes}
    if family == "idealized":
        blobs["kz3_idealized_isnd7_iinit1_source_authority"] = read_bytes(
            os.path.join(sample_dir, "idealized-authority.json"))
    for kind in ("checkpoint", "history"):
        expect_equal(kind + " blobs", artifacts[kind]["blobs"], blobs)

    def entry(kind):
        facts = artifacts[kind]
        return {"artifact_nbytes": facts["artifact_nbytes"], "artifact_sha256": facts["artifact_sha256"],
                "contract_sha256": facts["contract_sha256"], "file": FILES[kind],
                "payload_sha256": facts["payload_sha256"], "raw_arena_sha256": raw[kind]}

    manifest = canonical({
        "checkpoint": entry("checkpoint"),
        "claim_limit": claim,
        "configuration": contracts.configuration(family, pins),
        "history": entry("history"),
        "mass1_f64_bits": sample["mass1_f64_bits"],
        "model": "KZ3",
        "operator_count": len(json.loads(operator_bytes)["operators"]),
        "operator_manifest_sha256": operator_sha,
        "scheduler_extension_sha256": extension_sha,
        "schema": texts["manifest_schema"],
        texts["source_key"]: block,
        "status": texts["status"],
        "step": sample["step"],
    })
    expect_equal("manifest.json", read_bytes(os.path.join(pair_dir, "manifest.json")), manifest)
    shared = {
        "checkpoint_artifact_sha256": artifacts["checkpoint"]["artifact_sha256"],
        "checkpoint_raw_sha256": raw["checkpoint"],
        "claim_limit": claim,
        "history_artifact_sha256": artifacts["history"]["artifact_sha256"],
        "history_raw_sha256": raw["history"],
        "manifest_sha256": sha(manifest),
        "model": "KZ3",
        "operator_manifest_sha256": operator_sha,
        "scheduler_extension_sha256": extension_sha,
        "schema": texts["receipt_schema"],
        "step": sample["step"],
    }
    receipt = canonical(dict(shared, status=texts["status"]))
    expect_equal("receipt.json", read_bytes(os.path.join(pair_dir, "receipt.json")), receipt)
    printed_receipt = canonical(dict(shared, checkpoint_contract_sha256=artifacts["checkpoint"]["contract_sha256"],
                                     history_contract_sha256=artifacts["history"]["contract_sha256"],
                                     receipt_sha256=sha(receipt))) + b"\n"
    expect_equal("printed receipt", printed.encode("utf-8"), printed_receipt)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
