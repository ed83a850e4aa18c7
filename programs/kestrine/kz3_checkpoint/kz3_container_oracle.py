#!/usr/bin/python3
"""Independent reader of a CM1FCP1 forecast checkpoint: json, hashlib and struct only.

usage: kz3_container_oracle.py ARTIFACT
Checks the envelope, the canonical header, every entry's offset and digest and the payload
digest, then prints one canonical JSON line with the recomputed digests. Exit 1 on any fault.
"""
import hashlib
import json
import mmap
import struct
import sys


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


def sha(data):
    return hashlib.sha256(data).hexdigest()


def check(condition, what):
    if not condition:
        sys.stderr.write("container fault: " + what + "\n")
        sys.exit(1)


def main(path):
    with open(path, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    check(len(data) >= 16, "short file")
    check(data[:8] == b"CM1FCP1\0", "magic")
    (header_nbytes,) = struct.unpack("<Q", data[8:16])
    check(header_nbytes <= 1048576, "header length")
    header_text = data[16:16 + header_nbytes].decode("ascii")
    header = json.loads(header_text)
    check(canonical(header) == header_text, "header is not canonical")
    payload = memoryview(data)[16 + header_nbytes:]
    check(len(payload) == header["payload_nbytes"], "payload length")
    check(sha(payload) == header["payload_sha256"], "payload digest")
    check(sha(canonical(header["contract"]).encode()) == header["contract_sha256"], "contract digest")
    offset = 0
    order = []
    for kind, entries in (("array", header["arrays"]), ("component", header["component_blobs"])):
        for entry in entries:
            check(entry["offset"] == offset, "offset of " + entry["name"])
            part = payload[offset:offset + entry["nbytes"]]
            check(sha(part) == entry["sha256"], "digest of " + entry["name"])
            offset += entry["nbytes"]
            order.append(kind + ":" + entry["name"])
        if kind == "array":
            arena_nbytes = offset
    check(offset == len(payload), "payload end")
    check(order == header["payload_order"], "payload order")
    names = [spec["name"] for spec in header["contract"]["array_specs"]]
    check(names == [entry["name"] for entry in header["arrays"]], "array order")
    print(canonical({
        "arena_sha256": sha(payload[:arena_nbytes]),
        "arrays": len(header["arrays"]),
        "artifact_nbytes": len(data),
        "artifact_sha256": sha(data),
        "contract_sha256": header["contract_sha256"],
        "header_sha256": sha(data[16:16 + header_nbytes]),
        "payload_sha256": sha(payload),
        "step": header["clock"]["step"],
    }))


if __name__ == "__main__":
    main(sys.argv[1])
