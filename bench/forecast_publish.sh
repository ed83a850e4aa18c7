#!/usr/bin/env bash
# Encode + atomic publication of a 1 GiB and a 4 GiB frame (16 arrays viewing one buffer),
# with wall time and peak memory, beside one `openssl dgst -sha256` pass over the
# published file and a `cp` + `sync` of it. Usage: bench/forecast_publish.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/forecast_common.bash.inc"
work=$(mktemp -d /tmp/nimbrel-forecast-publish.XXXXXX)
trap 'rm -rf "$work" "$driver"' EXIT
machine_line

for gib in $sizes; do
  nbytes=$((gib * 1073741824))
  echo "-- ${gib} GiB frame"
  # The driver prints the seconds of the publish call itself (the frame is built first).
  best=
  peak_kib=0
  for _ in $(seq "$runs"); do
    rm -f "$work/a.cm1fcp"
    /usr/bin/time -f '%M' -o "$work/time" "$driver" publish "$nbytes" "$work/a.cm1fcp" >"$work/out"
    call=$(cut -d' ' -f1 "$work/out")
    kib=$(cat "$work/time")
    if [ -z "$best" ] || awk "BEGIN{exit !($call < $best)}"; then best=$call; peak_kib=$kib; fi
  done
  file_nbytes=$(stat -c %s "$work/a.cm1fcp")
  read -r ssl _ <<<"$(measure : openssl dgst -sha256 "$work/a.cm1fcp")"
  read -r copy _ <<<"$(measure "rm -f '$work/b.cm1fcp'" sh -c "cp '$work/a.cm1fcp' '$work/b.cm1fcp' && sync")"
  echo "publish call $best s, peak $((peak_kib / 1024)) MiB; openssl $ssl s; cp + sync $copy s"
  ratio_line "publish / (openssl + cp + sync)" "$best" "$(awk -v a="$ssl" -v b="$copy" 'BEGIN {print a + b}')" 1.5
  ratio_line "publish peak memory / artifact" "$((peak_kib * 1024))" "$file_nbytes" 1.1
  rm -f "$work"/*.cm1fcp
done
