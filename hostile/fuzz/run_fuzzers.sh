#!/usr/bin/env bash
# Runs every libFuzzer harness of the sanitize preset for a bounded time, one per core, on the
# checked-in seeds (corpus/<harness>/) plus seeds made from the test fixtures at run time.
# Prints each harness's executions; keeps any crashing input under FINDINGS_DIR and exits 1.
# Usage: hostile/fuzz/run_fuzzers.sh BUILD_DIR SECONDS_EACH [FINDINGS_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
findings=${3:-$build/fuzz-findings}
mkdir -p "$findings"
work=$(mktemp -d /tmp/nimbrel-fuzz-run.XXXXXX)
trap 'rm -rf "$work"' EXIT

harnesses=(fuzz_canonical_json fuzz_forecast_artifact fuzz_structural_envelope fuzz_snapshot_reader
           fuzz_native_layout fuzz_namelist fuzz_grads_control fuzz_netcdf_decoder fuzz_fendrel_table fuzz_kestrine_documents
           fuzz_dorvish_inventory fuzz_ravell_documents)
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h"
  cp "$here/corpus/$h/"* "$work/$h/" 2>/dev/null || true
done
# The envelope seed is too large to keep in the tree: the fixture writes it.
python3 -S "$source_dir/programs/sarnet/structural_envelope/structural_envelope_fixture.py" dry-dycore \
  "$work/fuzz_structural_envelope/dry-dycore.cm1szs" --pins "$source_dir/deployment/pins.json"

run_one() {
  local h=$1 log="$work/$1.log" status=0
  # -rss_limit_mb leaves room for the reader's own admission; a slower input than 30 s is a finding.
  "$build/bin/$h" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$findings/$h-" "$work/$h" >"$log" 2>&1 || status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  if [ "$status" -ne 0 ]; then
    echo "$h: FINDING after $runs executions (status $status):"
    grep -E 'ERROR|promise broken|SUMMARY|Test unit written' "$log" | head -n 8 | sed 's/^/  /'
    return 1
  fi
  echo "$h: $runs executions, corpus $(ls "$work/$h" | wc -l), no finding"
}

# Each harness is one process of one thread: one per core, so a run takes its seconds times the
# harnesses over the cores.
parallel=$(nproc)
failed=0
pids=()
for h in "${harnesses[@]}"; do
  run_one "$h" > "$work/$h.summary" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for h in "${harnesses[@]}"; do cat "$work/$h.summary"; done
exit "$failed"
