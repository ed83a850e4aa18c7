#!/usr/bin/env bash
# brosk on the demo's production checkpoint (u3d and v3d of 300 x 300 x 75 mass points):
# wall time and peak memory, beside one `openssl dgst -sha256` of the checkpoint plus a `cp`
# of the written volume, in the same run on the same files. Each figure is the best of
# three runs, the three commands taking turns, since the machine may be shared.
# Goals: brosk at most 1.5 times the reference; peak memory at most 1.1 times the
# checkpoint plus the volume.
# Usage: bench/brosk.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build brosk kestrine kz3_sample_state
bench_workdir brosk

"$bin/kz3_sample_state" "$work" >/dev/null
arena="$work/kz3-sample.f32le"
receipt=$("$bin/kestrine" build "$arena" "$work/state.cm1fcp" "$(sha256sum "$arena" | cut -d' ' -f1)" \
  "$work/operator-manifest.json" 12 4018000000000000 3ff8000000000000 12 "$work/scheduler-extension.json")
rm -f "$arena"
contract_sha=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["contract_sha256"])' "$receipt")
checkpoint="$work/state.cm1fcp"

openssl dgst -sha256 "$checkpoint" >/dev/null  # page cache warm for every reader
results="$work/results"
contestant brosk "rm -f $work/wspd.bin $work/wspd.ctl" "$bin/brosk" --input "$checkpoint" \
  --contract-sha256 "$contract_sha" --u-name u3d --v-name v3d --nx 300 --ny 300 --nz 75 \
  --output-bin "$work/wspd.bin" --output-ctl "$work/wspd.ctl"
contestant openssl_checkpoint : openssl dgst -sha256 "$checkpoint"
contestant cp_volume "rm -f $work/copy" cp "$work/wspd.bin" "$work/copy"
race >"$results"

machine_line
python3 - "$results" "$(stat -c %s "$checkpoint")" "$(stat -c %s "$work/wspd.bin")" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    label, seconds, kib = line.split()
    rows[label] = (float(seconds), int(kib) * 1024)
checkpoint_nbytes, volume_nbytes = int(sys.argv[2]), int(sys.argv[3])
brosk_s, brosk_peak = rows["brosk"]
reference_s = rows["openssl_checkpoint"][0] + rows["cp_volume"][0]
print(f"checkpoint {checkpoint_nbytes} bytes, volume {volume_nbytes} bytes")
for label, (seconds, peak) in rows.items():
    print(f"  {label:<20} {seconds:6.2f} s  peak {peak / 2**20:8.1f} MiB")
print(f"ratio brosk.time/(openssl+cp) {brosk_s / max(reference_s, 0.01):.2f} goal 1.5")
print(f"ratio brosk.peak/(checkpoint+volume) {brosk_peak / (checkpoint_nbytes + volume_nbytes):.2f} goal 1.1")
PY
