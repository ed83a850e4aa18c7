#!/usr/bin/env bash
# tolvry on the largest namelist it admits: every declared field assigned once (long REAL
# literals) and comment lines up to the 4 MiB cap. Times inspect, inspect --json,
# normalize and bind, each the best of three runs. Usage: bench/tolvry.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target tolvry -j 4 >/dev/null
tolvry="$build/bin/tolvry"

work=$(mktemp -d /tmp/nimbrel-tolvry-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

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

best_of_three() {
  local best=1e9
  for _ in 1 2 3; do
    rm -f "$work/out"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{s = $2 - $1; print (s < $3) ? s : $3}')
  done
  echo "$best"
}

size=$(stat -c %s "$work/big.nml")
echo "namelist: $size bytes, 583 assignments"
printf 'inspect:           %6.1f ms\n' "$(echo "$(best_of_three "$tolvry" inspect "$work/big.nml") * 1000" | bc -l)"
printf 'inspect --json:    %6.1f ms\n' "$(echo "$(best_of_three "$tolvry" inspect --json "$work/big.nml") * 1000" | bc -l)"
printf 'normalize:         %6.1f ms\n' "$(echo "$(best_of_three "$tolvry" normalize "$work/big.nml" "$work/out") * 1000" | bc -l)"
printf 'bind:              %6.1f ms\n' "$(echo "$(best_of_three "$tolvry" bind "$work/big.nml" "$work/out") * 1000" | bc -l)"
printf 'schema:            %6.1f ms\n' "$(echo "$(best_of_three "$tolvry" schema) * 1000" | bc -l)"
