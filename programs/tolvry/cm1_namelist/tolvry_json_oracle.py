#!/usr/bin/env python3
"""Independent reading of tolvry's JSON outputs with python's json and hashlib.

    tolvry_json_oracle.py document LINE            # summary lines, then "ok"
    tolvry_json_oracle.py inspection FILE          # summary lines, then "ok"
    tolvry_json_oracle.py binding FILE RECEIPT     # "ok" or the first broken expectation
    tolvry_json_oracle.py normalize OUTPUT RECEIPT # "ok" or the first broken expectation

Every check raises on the first mismatch, so the caller sees its message on stderr.
"""
import hashlib
import json
import sys


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def sha256(text):
    return hashlib.sha256(text.encode("utf-8") if isinstance(text, str) else text).hexdigest()


def expect(condition, what):
    if not condition:
        raise SystemExit("oracle: " + what)


def check_document(document, document_sha256):
    expect(sorted(document) == ["authority_release", "groups", "schema", "support_schema_sha256"],
           "document keys " + repr(sorted(document)))
    expect(sha256(canonical(document)) == document_sha256, "document_sha256 is not the digest of the document")


def document(line):
    """The document as `tolvry inspect` prints it: one canonical line."""
    expect(line.endswith("\n") and line.count("\n") == 1, "document is not one line")
    data = json.loads(line)
    expect(canonical(data) == line[:-1], "document is not canonical JSON")
    expect(sorted(data) == ["authority_release", "groups", "schema", "support_schema_sha256"],
           "document keys " + repr(sorted(data)))
    print("schema", data["schema"])
    print("authority", data["authority_release"])
    print("support", data["support_schema_sha256"])
    for group, fields in sorted(data["groups"].items()):
        for field, entry in sorted(fields.items()):
            expect(sorted(entry) == ["type", "value"], "document entry keys")
            print("value", group + "." + field, entry["type"], json.dumps(entry["value"]))
    print("ok")


def inspection(path):
    with open(path, "rb") as f:
        data = json.loads(f.read())
    expect(sorted(data) == ["document", "document_sha256", "group_order", "outside_groups", "schema",
                            "support_schema_sha256", "unknown", "unknown_policy", "values"],
           "inspection keys " + repr(sorted(data)))
    check_document(data["document"], data["document_sha256"])
    expect(data["support_schema_sha256"] == data["document"]["support_schema_sha256"], "schema digests differ")
    print("policy", data["unknown_policy"])
    print("order", " ".join(data["group_order"]))
    for line in data["outside_groups"]:
        expect(sorted(line) == ["line", "text"], "outside line keys")
        print("outside", line["line"], json.dumps(line["text"]))
    for group, fields in sorted(data["values"].items()):
        for field, entry in sorted(fields.items()):
            expect(sorted(entry) == ["text", "type", "value"], "value entry keys")
            expect(data["document"]["groups"][group][field]["type"] == entry["type"], "types differ")
            print("value", group + "." + field, entry["type"], json.dumps(entry["text"]), json.dumps(entry["value"]))
    for entry in data["unknown"]:
        expect(sorted(entry) == ["field", "group", "group_declared", "text", "value", "value_type"],
               "unknown entry keys")
        print("unknown", entry["group"] + "." + entry["field"], json.dumps(entry["group_declared"]),
              json.dumps(entry["text"]), entry["value_type"], json.dumps(entry["value"]))
    print("ok")


def binding(path, receipt_line):
    with open(path, "rb") as f:
        raw = f.read()
    data = json.loads(raw)
    expect(canonical(data).encode("ascii") == raw, "binding file is not canonical JSON")
    expect(sorted(data) == ["blockers", "claim_limit", "document", "document_sha256", "execution_admission",
                            "model", "schema", "support_schema_sha256"], "binding keys " + repr(sorted(data)))
    check_document(data["document"], data["document_sha256"])
    expect(len(data["claim_limit"]) == 277, "claim_limit length")
    expect(data["blockers"] == sorted(set(data["blockers"])), "blockers not distinct and sorted")
    receipt = json.loads(receipt_line)
    expect(canonical(receipt) == receipt_line.rstrip("\n"), "receipt is not canonical")
    expect(sorted(receipt) == ["binding_sha256", "blocker_count", "document_sha256", "schema"], "receipt keys")
    expect(receipt["binding_sha256"] == sha256(raw), "receipt binding_sha256 is not the digest of the file")
    expect(receipt["blocker_count"] == len(data["blockers"]), "blocker_count")
    expect(receipt["document_sha256"] == data["document_sha256"], "receipt document_sha256")
    expect(receipt["schema"] == "kz3.cm1-r21.1-configuration-binding-receipt/v1", "receipt schema")
    print("ok")


def normalize(path, receipt_line):
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\n")
    expect(lines[-1] == "", "output does not end with a line feed")
    lines = lines[:-1]
    receipt = json.loads(receipt_line)
    expect(canonical(receipt) == receipt_line.rstrip("\n"), "receipt is not canonical")
    expect(sorted(receipt) == ["assignment_count", "document_sha256", "group_count", "schema",
                               "support_schema_sha256"], "receipt keys")
    expect(receipt["schema"] == "kz3.cm1-r21.1-namelist-normalize-receipt/v1", "receipt schema")
    expect(receipt["group_count"] == sum(1 for line in lines if line.startswith("&")), "group_count")
    expect(receipt["assignment_count"] == sum(1 for line in lines if line.startswith(" ")), "assignment_count")
    print("ok")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "document":
        document(sys.argv[2])
    elif mode == "inspection":
        inspection(sys.argv[2])
    elif mode == "binding":
        binding(sys.argv[2], sys.argv[3])
    else:
        normalize(sys.argv[2], sys.argv[3])
