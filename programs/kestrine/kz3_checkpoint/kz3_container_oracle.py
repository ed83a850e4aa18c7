#!/usr/bin/python3
"""Independent reader of a CM1FCP1 forecast checkpoint: the forecast container oracle.

usage: kz3_container_oracle.py ARTIFACT
Checks the envelope, the canonical header, every entry's offset and digest and the payload
digest, then prints one canonical JSON line with the recomputed digests. Exit 1 on any fault.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "lib", "forecast"))
import forecast_artifact_oracle as container  # noqa: E402


def main(path):
    try:
        facts = container.take_apart(path, "checkpoint")
    except container.ContainerFault as fault:
        sys.stderr.write("container fault: " + str(fault) + "\n")
        sys.exit(1)
    print(json.dumps({
        "arena_sha256": facts["arrays_sha256"],
        "arrays": len(facts["header"]["arrays"]),
        "artifact_nbytes": facts["artifact_nbytes"],
        "artifact_sha256": facts["artifact_sha256"],
        "contract_sha256": facts["header"]["contract_sha256"],
        "header_sha256": facts["header_sha256"],
        "payload_sha256": facts["payload_sha256"],
        "step": facts["header"]["clock"]["step"],
    }, sort_keys=True, separators=(",", ":")))


if __name__ == "__main__":
    main(sys.argv[1])
