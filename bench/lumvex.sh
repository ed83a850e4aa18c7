#!/usr/bin/env bash
# lumvex: the last record of a 75x300x300 field read from a ten-record GrADS file, beside
# `dd` of the same block; a 1020x1100 page encoded and published, beside python3's zlib at
# level 0 over the same rows plus write and fsync. Best of several runs (the machine is
# shared). Usage: bench/lumvex.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target lumvex nimbrel_lumvex nimbrel_test_support -j 3 >/dev/null
work=$(mktemp -d /tmp/nimbrel-bench-lumvex.XXXXXX)
trap 'rm -rf "$work"' EXIT
g++ -std=c++23 -O2 -ffp-contract=off -I"$root/programs/lumvex" -I"$root/lib" -I"$build/generated" \
  "$root/bench/lumvex_publish_driver.cpp" "$build/programs/lumvex/libnimbrel_lumvex.a" "$build/lib/libnimbrel_core.a" \
  "$build/lib/float_text/libnimbrel_float_text.a" "$build/lib/test_support/libnimbrel_test_support.a" \
  -lgtest -lpthread -o "$work/publish_driver"
/usr/bin/python3 "$root/bench/lumvex_bench.py" "$build/bin/lumvex" "$work/publish_driver" "$work"
