#!/usr/bin/env bash
# tolvry on the largest namelist it admits: every declared field assigned once (long REAL
# literals) and comment lines up to the 4 MiB cap. Times inspect, inspect --json,
# normalize and bind, each the best of three runs. Usage: bench/tolvry.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build tolvry
bench_workdir tolvry
machine_line
tolvry="$bin/tolvry"

"$tolvry" schema | /usr/bin/python3 -c '
import json, sys
schema = json.load(sys.stdin)
spell = {"integer": "-2147483647", "logical": ".true.", "real32": "1.00000005960464477550000000001e-3",
         "real64": "3.14159265358979323846264338327950288d+100"}
out = []
for group in schema["groups"]:
    out.append("&" + group["name"])
    out.extend(" %s = %s," % (f["name"], spell[f["type"]]) for f in group["fields"])
    out.append("/")
text = "\n".join(out) + "\n"
comment = "! " + "x" * 77 + "\n"
text += comment * ((4194304 - len(text)) // len(comment))
sys.stdout.write(text)
' >"$work/big.nml"

# milliseconds NAME COMMAND...: the best of three runs, in milliseconds, as a figure without a goal.
milliseconds() {
  local name=$1 best=1e9 start end
  shift
  for _ in 1 2 3; do
    rm -f "$work/out"
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" 'BEGIN {s = b - a; print (s < best) ? s : best}')
  done
  ratio "$name" "$(awk -v s="$best" 'BEGIN {printf "%.1f", s * 1000}')" none
}

size=$(stat -c %s "$work/big.nml")
echo "namelist: $size bytes, 583 assignments"
milliseconds tolvry.inspect_ms "$tolvry" inspect "$work/big.nml"
milliseconds tolvry.inspect_json_ms "$tolvry" inspect --json "$work/big.nml"
milliseconds tolvry.normalize_ms "$tolvry" normalize "$work/big.nml" "$work/out"
milliseconds tolvry.bind_ms "$tolvry" bind "$work/big.nml" "$work/out"
milliseconds tolvry.schema_ms "$tolvry" schema
