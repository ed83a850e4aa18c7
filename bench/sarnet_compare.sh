#!/usr/bin/env bash
# sarnet compare-scientific of an all-exact native capture (19 fields, 51 MB) beside `cmp`
# of each native file against its initialization file, and render-scientific-comparison,
# each with wall time (best of N runs, the machine may be shared) and peak memory.
# Usage: bench/sarnet_compare.sh [BUILD_DIR] [RUNS]
set -euo pipefail
runs=${2:-${BENCH_RUNS:-7}}
source "$(dirname "$0")/common.bash.inc"
bench_build sarnet
bench_workdir sarnet-compare
sarnet="$bin/sarnet"
"$sarnet" initialize-scientific "$work/init" >/dev/null
python3 "$root/programs/sarnet/native_comparison/tools/native_capture_sample.py" "$work/init" "$work/capture"
cat >"$work/cmp.sh" <<CMP
for f in "$work"/capture/post-getset-*.f32le; do
  name=\${f##*/post-getset-}
  cmp "\$f" "$work/init/\$name"
done
CMP

{
  best_of cmp_19_files : bash "$work/cmp.sh"
  best_of compare_scientific "rm -rf '$work/out'" "$sarnet" compare-scientific "$work/capture" "$work/out"
  best_of render_scientific_comparison "rm -f '$work/figure.png'" \
    "$sarnet" render-scientific-comparison "$work/capture" "$work/figure.png"
  best_of initialize_scientific "rm -rf '$work/init2'" "$sarnet" initialize-scientific "$work/init2"
} >"$work/results"

machine_line
awk '
  { seconds[$1] = $2; kib[$1] = $3; order[NR] = $1 }
  END {
    for (n = 1; n <= NR; n++) printf "%-30s %7.3f s  peak %7.1f MiB\n", order[n], seconds[order[n]], kib[order[n]] / 1024
    printf "ratio sarnet.compare_scientific/cmp %.2f goal 3\n", seconds["compare_scientific"] / (seconds["cmp_19_files"] < 0.01 ? 0.01 : seconds["cmp_19_files"])
  }' "$work/results"
