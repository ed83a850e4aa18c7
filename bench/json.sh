#!/usr/bin/env bash
# Canonical JSON parse and write rates (bytes of canonical text per second) on header,
# string, wide-object and number documents. Usage: bench/json.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target json_bench -j 4 >/dev/null
"$build/bin/json_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
