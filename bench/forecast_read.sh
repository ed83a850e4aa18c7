#!/usr/bin/env bash
# Read + verify of a 1 GiB and a 4 GiB artifact (16 arrays), with wall time and peak
# memory, beside one `openssl dgst -sha256` pass over the same file (page cache warm for
# both). Usage: bench/forecast_read.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/forecast_common.bash.inc"
work=$(mktemp -d /tmp/nimbrel-forecast-read.XXXXXX)
trap 'rm -rf "$work" "$driver"' EXIT

for gib in $sizes; do
  nbytes=$((gib * 1073741824))
  echo "-- ${gib} GiB artifact"
  contract=$("$driver" publish "$nbytes" "$work/a.cm1fcp" | cut -d' ' -f3)
  openssl dgst -sha256 "$work/a.cm1fcp" >/dev/null  # warm the page cache
  ours=$(timed "$driver" read "$work/a.cm1fcp" "$contract")
  echo "read+verify: $ours"
  ssl=$(timed openssl dgst -sha256 "$work/a.cm1fcp")
  echo "openssl dgst -sha256: $ssl"
  ours_wall=$(echo "$ours" | sed -n 's/.*wall=\([0-9.]*\).*/\1/p')
  ssl_wall=$(echo "$ssl" | sed -n 's/.*wall=\([0-9.]*\).*/\1/p')
  rss=$(echo "$ours" | sed -n 's/.*rss_kib=\([0-9]*\).*/\1/p')
  awk -v o="$ours_wall" -v s="$ssl_wall" -v r="$rss" -v n="$nbytes" \
    'BEGIN {printf "read %.2f s vs openssl %.2f s: ratio %.2f (goal <= 1.5); peak %.2f x file size\n", o, s, o / s, r * 1024 / n}'
  rm -f "$work"/*.cm1fcp
done
