#!/usr/bin/env bash
# sarnet snapshots: checkpoint-scientific and history-scientific beside their floor,
# `sarnet initialize-scientific` plus `openssl dgst -sha256` of the written file plus `cp` +
# `sync` of it (goal: within 1.1x); restore-checkpoint and verify-history beside one
# `openssl dgst -sha256` pass over the file. Wall time and peak memory, each the best of five
# runs; the figures hold only on a quiet machine. Peak memory: about 120 MiB.
# Usage: bench/sarnet_snapshots.sh [BUILD_DIR]
set -euo pipefail
runs=${BENCH_RUNS:-5}
source "$(dirname "$0")/common.bash.inc"
bench_build sarnet
bench_workdir sarnet-snapshots
sarnet="$bin/sarnet"

results="$work/results"
best_of initialize "rm -rf $work/init" "$sarnet" initialize-scientific "$work/init" >>"$results"
rm -rf "$work/init"
for kind in checkpoint history; do
  if [ $kind = checkpoint ]; then
    file="$work/s.cm1ckpt"; write=checkpoint-scientific; read=restore-checkpoint
  else
    file="$work/s.cm1hist"; write=history-scientific; read=verify-history
  fi
  {
    best_of "${kind}_write" "rm -f $file" "$sarnet" $write "$file"
    best_of "${kind}_openssl" : openssl dgst -sha256 "$file"
    best_of "${kind}_cp_sync" "rm -f $work/copy" sh -c "cp '$file' '$work/copy' && sync"
    best_of "${kind}_read" : "$sarnet" $read "$file"
  } >>"$results"
  rm -f "$work/copy"
done

machine_line
python3 - "$results" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    label, seconds, kib = line.split()
    rows[label] = (float(seconds), int(kib))
for label, (seconds, kib) in rows.items():
    print(f"{label:19s} {seconds:6.2f} s  peak {kib / 1024:7.1f} MiB")
for kind, write, read in (("checkpoint", "checkpoint-scientific", "restore-checkpoint"),
                          ("history", "history-scientific", "verify-history")):
    # A snapshot writer regenerates the initial state before it seals it, so the floor is that
    # regeneration (initialize-scientific) plus one hash of the snapshot and one synced copy.
    floor = rows["initialize"][0] + rows[kind + "_openssl"][0] + rows[kind + "_cp_sync"][0]
    print(f"ratio sarnet.{write}/(initialize+openssl+cp_sync) {rows[kind + '_write'][0] / max(floor, 0.01):.2f} goal 1.1")
    print(f"ratio sarnet.{read}/openssl {rows[kind + '_read'][0] / max(rows[kind + '_openssl'][0], 0.01):.2f} goal none")
PY
