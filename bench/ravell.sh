#!/usr/bin/env bash
# ravell publish and publish-idealized of the production-size sample pair (a 976,696,992-byte
# checkpoint arena and a 461,340,000-byte history arena), each with wall time and peak
# memory, beside one `openssl dgst -sha256` pass over the two arenas and a `cp` + `sync` of
# them, all in one run on the same files. Each figure is the best of three rounds, since the
# machine may be shared; run it under the bigmem lock (about 5 GB on disk at most).
# Usage: bench/ravell.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build ravell ravell_sample_state
bench_workdir ravell
machine_line
sample=$("$bin/ravell_sample_state" "$work")
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$sample" "$1"; }
checkpoint="$work/checkpoint-raw.f32le"
real_history="$work/history-raw-real.f32le"
idealized_history="$work/history-raw-idealized.f32le"
clock=("$work/operator-manifest.json" "$(field operator_sha256)" "$work/scheduler-extension.json" "$(field step)"
  "$(field model_time_f64_bits)" "$(field mass1_f64_bits)")

# One round times all four in turn and the best of three rounds is kept for each, so the
# reference and the publish commands meet the same load on this shared machine.
results="$work/results"
contestant openssl_arenas : openssl dgst -sha256 "$checkpoint" "$real_history"
contestant cp_sync "rm -f $work/copy-*" sh -c "cp '$checkpoint' '$work/copy-checkpoint' && cp '$real_history' '$work/copy-history' && sync"
contestant publish "rm -rf $work/pair" "$bin/ravell" publish "$work/child-full-state" "$checkpoint" \
  "$(field checkpoint_raw_sha256)" "$real_history" "$(field history_raw_real_sha256)" "${clock[@]}" "$work/pair"
contestant publish_idealized "rm -rf $work/pair" "$bin/ravell" publish-idealized "$work/idealized-authority.json" \
  "$(field authority_sha256)" "$checkpoint" "$(field checkpoint_raw_sha256)" "$idealized_history" \
  "$(field history_raw_idealized_sha256)" "${clock[@]}" "$work/pair"
race >"$results"
rm -rf "$work"/copy-* "$work/pair"

python3 - "$results" "$(stat -c %s "$checkpoint")" "$(stat -c %s "$real_history")" <<'PY'
import sys
# The race gives each command's fastest round and the largest peak memory any round showed.
rows = {}
for line in open(sys.argv[1]):
    label, seconds, kib = line.split()
    rows[label] = (float(seconds), int(kib))
arenas = int(sys.argv[2]) + int(sys.argv[3])
reference = rows["openssl_arenas"][0] + rows["cp_sync"][0]
print("-- production pair (arenas %d bytes together)" % arenas)
print("%-24s %7.2f s" % ("openssl both arenas", rows["openssl_arenas"][0]))
print("%-24s %7.2f s" % ("cp + sync both arenas", rows["cp_sync"][0]))
for label in ("publish", "publish_idealized"):
    seconds, kib = rows[label]
    print("%-24s %7.2f s  peak %7.1f MiB" % (label.replace("_", "-"), seconds, kib / 1024))
for label in ("publish", "publish_idealized"):
    seconds, kib = rows[label]
    ratio = seconds / reference
    print("ratio ravell.%s/(openssl+cp_sync) %.2f goal 2" % (label, ratio))
    print("ratio ravell.%s_peak/both_arenas %.2f goal 1.1" % (label, kib * 1024 / arenas))
PY
