#!/usr/bin/env bash
# Time of `sarnet initialize-scientific` end to end: regenerating the flat-grid state and
# sealing its 25 array files (50.9 MB) and manifest into a new directory; the fastest of
# hyperfine's runs, in seconds. Usage: bench/sarnet_initialize.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build sarnet
bench_workdir sarnet-initialize
machine_line
hyperfine --warmup 2 --runs 20 --export-json "$work/times.json" \
  --prepare "rm -rf '$work/init'" \
  "'$bin/sarnet' initialize-scientific '$work/init'"
python3 - "$work/times.json" <<'PY'
import json, sys
times = json.load(open(sys.argv[1]))["results"][0]["times"]
print("ratio sarnet.initialize_scientific_seconds %.3f goal none" % min(times))
PY
