#!/usr/bin/env bash
# Canonical JSON parse and write rates: bench/json.sh [build-dir]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target json_bench -j 4 >/dev/null
"$build/bin/json_bench"
