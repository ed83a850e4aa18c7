#!/usr/bin/env bash
# kestrine on the production arena (976,696,992 bytes): build, inspect and restore, each
# with wall time and peak memory, beside one `openssl dgst -sha256` pass over the arena and
# over the artifact and a `cp` + `sync` of the arena, all in one run on the same files.
# Each figure is the best of three runs, since the machine may be shared.
# Usage: bench/kestrine.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target kestrine kz3_sample_state -j 4 >/dev/null
bin="$build/bin"

work=$(mktemp -d /tmp/nimbrel-kestrine-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/kz3_sample_state" "$work" >/dev/null
arena="$work/kz3-sample.f32le"
raw_sha=$(sha256sum "$arena" | cut -d' ' -f1)

source "$root/bench/best_of.bash.inc"

results="$work/results"
{
  best_of openssl_arena : openssl dgst -sha256 "$arena"
  best_of cp_sync "rm -f $work/copy" sh -c "cp '$arena' '$work/copy' && sync"
  best_of build "rm -f $work/state.cm1fcp" "$bin/kestrine" build "$arena" "$work/state.cm1fcp" "$raw_sha" \
    "$work/operator-manifest.json" 12 4018000000000000 3ff8000000000000 12 "$work/scheduler-extension.json"
} >"$results"
rm -f "$work/copy"
# The last timed build left the artifact in place; its digests come from an independent reader.
read -r artifact_sha contract_sha <<<"$(python3 - "$work/state.cm1fcp" <<'PY'
import hashlib, json, struct, sys
data = open(sys.argv[1], "rb").read()
(h,) = struct.unpack("<Q", data[8:16])
print(hashlib.sha256(data).hexdigest(), json.loads(data[16:16 + h])["contract_sha256"])
PY
)"
manifest_sha=$(sha256sum "$work/operator-manifest.json" | cut -d' ' -f1)
{
  best_of openssl_artifact : openssl dgst -sha256 "$work/state.cm1fcp"
  best_of inspect : "$bin/kestrine" inspect "$work/state.cm1fcp" "$contract_sha" "$artifact_sha" "$manifest_sha"
  best_of restore "rm -rf $work/restored" "$bin/kestrine" restore "$work/state.cm1fcp" "$work/restored" \
    "$contract_sha" "$artifact_sha" "$manifest_sha"
} >>"$results"

python3 - "$results" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    label, seconds, kib = line.split()
    rows[label] = (float(seconds), int(kib))
arena_mib = 976696992 / 2**20
for label in ("openssl_arena", "cp_sync", "build", "openssl_artifact", "inspect", "restore"):
    seconds, kib = rows[label]
    print(f"{label:17s} {seconds:7.2f} s  peak {kib / 1024:8.1f} MiB")
build_goal = rows["build"][0] / (rows["openssl_arena"][0] + rows["cp_sync"][0])
inspect_goal = rows["inspect"][0] / rows["openssl_artifact"][0]
print(f"build / (openssl + cp+sync) = {build_goal:.2f}  (goal 3)")
print(f"inspect / openssl artifact  = {inspect_goal:.2f}  (goal 1.5)")
print(f"build peak / arena          = {rows['build'][1] / 1024 / arena_mib:.2f}  (goal about 2)")
PY
