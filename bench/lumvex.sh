#!/usr/bin/env bash
# lumvex: one level of a 75x300x300 field drawn from the last and from the first record of a
# ten-record GrADS file; the last record's block read as a column product reads it, beside
# numpy reading the same block and widening it to binary64; a 1020x1100 page encoded and
# published, beside python3's zlib at
# level 0 over the same rows plus write and fsync; one level of a 75x300x300 potential-
# temperature field (a warm bubble in a stable layer) drawn as a 1020x1100 PNG page by lumvex's
# scalar product, beside GrADS (`d th`, `gxprint` at 1020x1100), with the peak memory of both.
# Best of seven runs; the figures hold only on a quiet machine. Peak memory: about 300 MiB
# (the ten-record file is written from python). Usage: bench/lumvex.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build lumvex lumvex_publish_driver lumvex_read_driver
bench_workdir lumvex
machine_line
/usr/bin/python3 "$root/bench/lumvex_bench.py" "$bin/lumvex" "$bin/lumvex_publish_driver" \
  "$bin/lumvex_read_driver" "$work"
