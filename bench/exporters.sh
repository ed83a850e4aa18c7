#!/usr/bin/env bash
# Wall time of pelmor and fendrel on production-like sizes, one run each, in seconds.
# Usage: bench/exporters.sh [BUILD_DIR]   (temporary files under /tmp, removed at exit)
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build pelmor fendrel
bench_workdir exporters
machine_line

# seconds NAME COMMAND...: one run's wall time, printed as a figure without a goal.
seconds() {
  local name=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  ratio "$name" "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')" none
}

# pelmor: an 8192 x 8192 float64 array (512 MiB).
/usr/bin/python3 - "$work/in.f64le" <<'PY'
import array, sys
row = array.array("d", (float(i) * 0.5 for i in range(8192)))
with open(sys.argv[1], "wb") as f:
    for _ in range(8192):
        row.tofile(f)
PY
# The whole 8192x8192 window (512 MiB in, 256 MiB out), a 1000x8192 column strip (positioned
# row reads) and an 8192x100 row band.
seconds pelmor.whole_window_seconds "$bin/pelmor" "$work/in.f64le" "$work/o1" 8192 8192 0 8191 0 8191
seconds pelmor.column_strip_seconds "$bin/pelmor" "$work/in.f64le" "$work/o2" 8192 8192 100 1099 0 8191
seconds pelmor.row_band_seconds "$bin/pelmor" "$work/in.f64le" "$work/o3" 8192 8192 0 8191 4000 4099
rm -f "$work"/in.f64le "$work"/o?

# fendrel: a 100 x 400 x 400 grid, eight volumes, one profile and the six species (about 1 GiB).
mkdir "$work/frame"
/usr/bin/python3 - "$work/frame" <<'PY'
import os, sys
nz, ny, nx = 100, 400, 400
rows = [("prs", [nz, ny, nx]), ("u3d", [nz, ny, nx + 1]), ("v3d", [nz, ny + 1, nx]), ("w3d", [nz + 1, ny, nx]),
        ("th3d", [nz, ny, nx]), ("pp3d", [nz, ny, nx]), ("th0", [nz]), ("q", [6, nz, ny, nx])]
offset = 0
lines = []
with open(os.path.join(sys.argv[1], "arena.bin"), "wb") as arena:
    for name, shape in rows:
        count = 1
        for e in shape:
            count *= e
        arena.write(os.urandom(4 * count))
        lines.append("\t".join([name, name, "1", "mass", ",".join(map(str, shape)), "f4", "arena.bin", str(offset)]))
        offset += 4 * count
with open(os.path.join(sys.argv[1], "history-field-table.tsv"), "w") as table:
    table.write("\n".join(lines) + "\n")
PY
# Four families, about 1.4 GiB written.
seconds fendrel.frame_100x400x400_seconds "$bin/fendrel" --frame "$work/frame" --out "$work/out" --dx 50 --dy 50 --dz 25
