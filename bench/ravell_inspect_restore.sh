#!/usr/bin/env bash
# ravell inspect and restore of the production-size real pair of the sample, each with
# wall time and peak memory, beside `openssl dgst -sha256` of the two artifacts (for
# inspect) and `cp` + `sync` plus `openssl dgst -sha256` of the two raw arenas (for
# restore), all in one run on the same files. Each figure is the best of three runs, each
# command's runs taking turns with its floors', since the machine may be shared; run it under
# the bigmem lock.
# Usage: bench/ravell_inspect_restore.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build ravell ravell_sample_state
bench_workdir ravell-inspect-restore
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
sample=$("$bin/ravell_sample_state" "$work")
checkpoint_raw="$work/checkpoint-raw.f32le"
history_raw="$work/history-raw-real.f32le"
operator_sha=$(field "$sample" operator_sha256)
receipt=$("$bin/ravell" publish "$work/child-full-state" "$checkpoint_raw" "$(field "$sample" checkpoint_raw_sha256)" \
  "$history_raw" "$(field "$sample" history_raw_real_sha256)" "$work/operator-manifest.json" "$operator_sha" \
  "$work/scheduler-extension.json" "$(field "$sample" step)" "$(field "$sample" model_time_f64_bits)" \
  "$(field "$sample" mass1_f64_bits)" "$work/pair")
pins=("$(field "$receipt" manifest_sha256)" "$(field "$receipt" receipt_sha256)"
  "$(field "$receipt" checkpoint_artifact_sha256)" "$(field "$receipt" history_artifact_sha256)" "$operator_sha")

results="$work/results"
# Each command and its floors take turns, a run of each a round.
contestant openssl_artifacts : openssl dgst -sha256 "$work/pair/checkpoint.cm1fcp" "$work/pair/history.cm1fhs"
contestant inspect : "$bin/ravell" inspect "$work/child-full-state" "$work/pair" "${pins[@]}"
contestant openssl_arenas : openssl dgst -sha256 "$checkpoint_raw" "$history_raw"
contestant cp_sync "rm -rf $work/copy; mkdir $work/copy" sh -c "cp '$checkpoint_raw' '$history_raw' '$work/copy' && sync"
contestant restore "rm -rf $work/restored" "$bin/ravell" restore "$work/child-full-state" "$work/pair" \
  "$work/restored" "${pins[@]}"
race >"$results"
rm -rf "$work/copy"
cmp -s "$checkpoint_raw" "$work/restored/checkpoint-arena.f32le" || { echo "restored checkpoint differs" >&2; exit 1; }
cmp -s "$history_raw" "$work/restored/history-arena.f32le" || { echo "restored history differs" >&2; exit 1; }

artifacts=$(( $(stat -c %s "$work/pair/checkpoint.cm1fcp") + $(stat -c %s "$work/pair/history.cm1fhs") ))
machine_line
python3 - "$results" "$artifacts" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    label, seconds, kib = line.split()
    rows[label] = (float(seconds), int(kib))
artifacts = int(sys.argv[2])
print(f"both artifacts {artifacts} bytes")
for label in ("openssl_artifacts", "inspect", "openssl_arenas", "cp_sync", "restore"):
    seconds, kib = rows[label]
    print(f"{label:17s} {seconds:7.2f} s  peak {kib / 1024:8.1f} MiB")
print(f"ratio ravell.inspect/openssl_artifacts {rows['inspect'][0] / rows['openssl_artifacts'][0]:.2f} goal 1.0")
floor = rows["cp_sync"][0] + rows["openssl_arenas"][0]
print(f"ratio ravell.restore/(cp_sync+openssl_arenas) {rows['restore'][0] / floor:.2f} goal 2")
for label in ("inspect", "restore"):
    print(f"ratio ravell.{label}_peak/both_artifacts {rows[label][1] * 1024 / artifacts:.2f} goal 1.1")
PY
