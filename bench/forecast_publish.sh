#!/usr/bin/env bash
# Encode + atomic publication of a 1 GiB and a 4 GiB frame (16 arrays viewing one buffer),
# with wall time and peak memory, beside one `openssl dgst -sha256` pass over the
# published file and a `cp` + `sync` of it, the three taking turns. Like with like: the
# publish call hashes the payload once for its digests (the ranges on other workers) and
# writes and flushes the file while a worker hashes it again, from a frame held as the sealing
# tools hold theirs; openssl is the one hash pass and `cp` + `sync` the one synced write.
# Peak memory: the frame, 4 GiB.
# Usage: bench/forecast_publish.sh [BUILD_DIR]
# Sizes in GiB from FORECAST_BENCH_GIB (default "1 4").
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build forecast_driver
bench_workdir forecast-publish
driver="$bin/forecast_driver"
sizes=${FORECAST_BENCH_GIB:-1 4}
machine_line

for gib in $sizes; do
  nbytes=$((gib * 1073741824))
  echo "-- ${gib} GiB frame"
  # The driver prints the seconds of the publish call itself (the frame is built first). The
  # three take turns, so a slow spell of the disk falls on the publish and its floor alike.
  self_timed_contestant publish "rm -f '$work/a.cm1fcp'" "$driver" publish "$nbytes" "$work/a.cm1fcp"
  contestant openssl : openssl dgst -sha256 "$work/a.cm1fcp"
  contestant cp_sync "rm -f '$work/b.cm1fcp'" sh -c "cp '$work/a.cm1fcp' '$work/b.cm1fcp' && sync"
  race >/dev/null
  best=${race_seconds[publish]} peak_kib=${race_peak_kib[publish]}
  ssl=${race_seconds[openssl]} copy=${race_seconds[cp_sync]}
  file_nbytes=$(stat -c %s "$work/a.cm1fcp")
  echo "publish call $best s, peak $((peak_kib / 1024)) MiB; openssl $ssl s; cp + sync $copy s"
  ratio_of "forecast.publish_${gib}gib/(openssl+cp_sync)" "$best" "$(awk -v a="$ssl" -v b="$copy" 'BEGIN {print a + b}')" 1.5
  ratio_of "forecast.publish_${gib}gib_peak/artifact" "$((peak_kib * 1024))" "$file_nbytes" 1.1
  rm -f "$work"/*.cm1fcp
done
