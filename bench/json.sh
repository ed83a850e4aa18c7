#!/usr/bin/env bash
# Canonical JSON parse and write rates (bytes of canonical text per second) on header,
# string, wide-object and number documents; each figure the median of three repetitions,
# in MB/s. Usage: bench/json.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build json_bench
bench_workdir json
machine_line
"$bin/json_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/report.json" --benchmark_out_format=json
python3 - "$work/report.json" <<'PY'
import json, sys
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("aggregate_name") == "median":
        name = run["run_name"].replace("/", ".")
        print("ratio json.%s_MBps %.1f goal none" % (name, run["bytes_per_second"] / 1e6))
PY
