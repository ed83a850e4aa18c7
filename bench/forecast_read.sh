#!/usr/bin/env bash
# Read + verify of a 1 GiB and a 4 GiB artifact (16 arrays) through the kind-generic
# reader, with wall time and peak memory, beside one `openssl dgst -sha256` pass over the
# same file (page cache warm for both), the two taking turns.
# Usage: bench/forecast_read.sh [BUILD_DIR]
# Sizes in GiB from FORECAST_BENCH_GIB (default "1 4").
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build forecast_driver
bench_workdir forecast-read
driver="$bin/forecast_driver"
sizes=${FORECAST_BENCH_GIB:-1 4}
machine_line

for gib in $sizes; do
  nbytes=$((gib * 1073741824))
  echo "-- ${gib} GiB artifact"
  contract=$("$driver" publish "$nbytes" "$work/a.cm1fcp" | cut -d' ' -f3)
  file_nbytes=$(stat -c %s "$work/a.cm1fcp")
  openssl dgst -sha256 "$work/a.cm1fcp" >/dev/null  # warm the page cache
  contestant ours : "$driver" read "$work/a.cm1fcp" "$contract"
  contestant openssl : openssl dgst -sha256 "$work/a.cm1fcp"
  race >/dev/null
  ours=${race_seconds[ours]} ours_kib=${race_peak_kib[ours]} ssl=${race_seconds[openssl]}
  echo "read+verify $ours s, peak $((ours_kib / 1024)) MiB; openssl dgst -sha256 $ssl s"
  ratio_of "forecast.read_${gib}gib/openssl" "$ours" "$ssl" 1.0
  ratio_of "forecast.read_${gib}gib_peak/artifact" "$((ours_kib * 1024))" "$file_nbytes" 1.1
  rm -f "$work"/*.cm1fcp
done
