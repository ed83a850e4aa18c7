#!/usr/bin/env bash
# dorvish build, inspect and restore of a generated Cartesian registry of at least 1 GiB,
# each with wall time and peak memory, beside one `openssl dgst -sha256` pass over the
# arena and over the artifact and a `cp` + `sync` of the arena, all in one run on the same
# files. Each figure is the best of three runs, each command's runs taking turns with its
# floors', since the machine may be shared; run it under the bigmem lock.
# Usage: bench/dorvish_restart.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build dorvish cartesian_sample_state
bench_workdir dorvish-restart
# 80 x 560 x 560 cells hold 1.11 GB (1.03 GiB) of carriers.
"$bin/cartesian_sample_state" "$work" 80 560 560 >/dev/null
arena="$work/cartesian-sample.f32le"
raw_sha=$(sha256sum "$arena" | cut -d' ' -f1)
layout=$("$bin/dorvish" layout "$work/INVENTORY.json")
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
contract_sha=$(field "$layout" contract_sha256)
inventory_sha=$(field "$layout" inventory_sha256)

build=("$bin/dorvish" build "$arena" "$work/restart.cm1fcp" "$raw_sha" "$work/INVENTORY.json" 1200 4082c00000000000
  3fe0000000000000 1200 1200 8000000000000000 40c3880000000000 4142a05f20000000 "$work/SCHEDULER.json")
"${build[@]}" >/dev/null
artifact_sha=$(sha256sum "$work/restart.cm1fcp" | cut -d' ' -f1)  # every build writes the same bytes
# One round runs each command and its floors in turn; the build leaves the artifact that the
# round's inspect and restore read.
contestant openssl_arena : openssl dgst -sha256 "$arena"
contestant cp_sync "rm -f $work/copy" sh -c "cp '$arena' '$work/copy' && sync"
contestant build "rm -f $work/restart.cm1fcp" "${build[@]}"
contestant openssl_artifact : openssl dgst -sha256 "$work/restart.cm1fcp"
contestant inspect : "$bin/dorvish" inspect "$work/restart.cm1fcp" "$contract_sha" "$artifact_sha" "$inventory_sha"
contestant restore "rm -rf $work/restored" "$bin/dorvish" restore "$work/restart.cm1fcp" "$work/restored" \
  "$contract_sha" "$artifact_sha" "$inventory_sha"
results="$work/results"
race >"$results"
rm -f "$work/copy"
cmp -s "$arena" "$work/restored/cartesian-carriers.f32le" || { echo "restored arena differs" >&2; exit 1; }

machine_line
python3 - "$results" "$(stat -c %s "$arena")" "$(stat -c %s "$work/restart.cm1fcp")" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    label, seconds, kib = line.split()
    rows[label] = (float(seconds), int(kib))
arena, artifact = int(sys.argv[2]), int(sys.argv[3])
print(f"arena {arena} bytes, artifact {artifact} bytes")
for label in ("openssl_arena", "cp_sync", "build", "openssl_artifact", "inspect", "restore"):
    seconds, kib = rows[label]
    print(f"{label:17s} {seconds:7.2f} s  peak {kib / 1024:8.1f} MiB")
floor = rows["openssl_arena"][0] + rows["cp_sync"][0]
larger = max(arena, artifact)
print(f"ratio dorvish.build/(openssl_arena+cp_sync) {rows['build'][0] / floor:.2f} goal 2.5")
print(f"ratio dorvish.inspect/openssl_artifact {rows['inspect'][0] / rows['openssl_artifact'][0]:.2f} goal 1.0")
print(f"ratio dorvish.restore/(openssl_artifact+cp_sync) "
      f"{rows['restore'][0] / (rows['openssl_artifact'][0] + rows['cp_sync'][0]):.2f} goal none")
for label in ("build", "inspect", "restore"):
    print(f"ratio dorvish.{label}_peak/larger_file {rows[label][1] * 1024 / larger:.2f} goal 1.1")
PY
