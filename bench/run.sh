#!/usr/bin/env bash
# Runs every benchmark script of this folder in turn, each to its end even when another failed,
# then prints a line "summary" and below it every "ratio NAME VALUE goal GOAL" line the scripts
# printed, one table, with the goals missed marked; last the scripts that failed, if any.
# Exits 1 when a script failed (a missed goal is a figure, not a failure).
# Usage: bench/run.sh [BUILD_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench-run.XXXXXX")
trap 'rm -rf "$logs"' EXIT
: >"$logs/ratios"

failed=()
for script in "$here"/*.sh; do
  name=$(basename "$script" .sh)
  [ "$name" = run ] && continue
  echo "== $name"
  bash "$script" "$@" | tee "$logs/$name.out"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $name failed (status $status)"
    failed+=("$name")
  fi
  awk -v script="$name" '$1 == "ratio" && NF == 5 && $4 == "goal" {print script, $2, $3, $5}' \
    "$logs/$name.out" >>"$logs/ratios"
done

echo
echo summary
awk '
  BEGIN {printf "%-24s %-58s %10s %8s\n", "script", "ratio", "value", "goal"}
  {
    mark = ($4 != "none" && $3 + 0 > $4 + 0) ? "  MISSED" : ""
    printf "%-24s %-58s %10s %8s%s\n", $1, $2, $3, $4, mark
  }' "$logs/ratios"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
