#!/usr/bin/env bash
# lumvex on sealed and NetCDF input: one mass carrier (th) of a production-size reduced
# history frame (75x300x300, 16 carriers, sealed through the library) rendered beside
# `openssl dgst -sha256` of the file and beside the same field rendered from GrADS; prs of
# the frame (rebuilt on the way) and the rebuild alone; the NetCDF road beside the decoder
# script alone. Best of several runs; the figures hold only on a quiet machine. Peak memory:
# about 550 MiB (the sealed frame is read and verified whole).
# The NetCDF road is the decoder, a read of the file it writes, and the render of the GrADS
# road: 1.0 of the decoder plus that render by construction, and its goal is that plus the
# spread the ratio shows. Over eight runs of this script on a quiet machine it lay from 0.95
# to 1.03 (the python decoder alone swings by tens of milliseconds), so 1.1 is the most it may
# be: above that the road does work of its own, beyond noise.
# Usage: bench/lumvex_sealed.sh [BUILD_DIR]
set -euo pipefail
runs=${BENCH_RUNS:-5}
source "$(dirname "$0")/common.bash.inc"
bench_build lumvex lumvex_sealed_driver
bench_workdir lumvex-sealed
driver="$bin/lumvex_sealed_driver"
decoder="$root/programs/lumvex/history_input/testdata/netcdf_slab_decoder.py"

sha=$("$driver" publish "$work")
/usr/bin/python3 - "$work" <<'PY'
import sys, numpy, netCDF4
work = sys.argv[1]
th = numpy.fromfile(work + "/th.bin", dtype="<f4").reshape(1, 75, 300, 300)
with netCDF4.Dataset(work + "/th.nc", "w") as nc:
    for name, n in (("time", None), ("z", 75), ("y", 300), ("x", 300)):
        nc.createDimension(name, n)
    nc.createVariable("th", "f4", ("time", "z", "y", "x"))[:] = th
PY
machine_line
echo "frame $(stat -c %s "$work/frame.cm1fhs") bytes; th as GrADS $(stat -c %s "$work/th.bin") bytes," \
  "as NetCDF $(stat -c %s "$work/th.nc") bytes"

page() { echo --output "$work/out.png" --product scalar --field "$1" --nx 300 --ny 300 --nz 75; }
lumvex="$bin/lumvex"
sealed=(--input "$work/frame.cm1fhs" --format cm1fhs --contract-sha256 "$sha")
# Every command takes its turn in each round, so a slow spell of the machine falls on a ratio's
# two sides alike.
out_png="rm -f '$work/out.png'"
contestant openssl "$out_png" openssl dgst -sha256 "$work/frame.cm1fhs"
contestant reader "$out_png" "$driver" read "$work/frame.cm1fhs" "$sha"
contestant sealed "$out_png" "$lumvex" "${sealed[@]}" $(page th)
contestant prs "$out_png" "$lumvex" "${sealed[@]}" $(page prs)
contestant grads "$out_png" "$lumvex" --input "$work/th.ctl" --format grads --valid-seconds 900 $(page th)
mkdir "$work/slab"
contestant decoder "rm -f '$work'/slab/*" "$decoder" dump "$work/th.nc" "$work/slab" th
contestant netcdf "$out_png" "$lumvex" --input "$work/th.nc" --format netcdf --decoder "$decoder" --valid-seconds 900 \
  $(page th)
race >/dev/null
for label in openssl reader sealed prs grads decoder netcdf; do
  printf -v "${label}_s" %s "${race_seconds[$label]}"
  printf -v "${label}_kib" %s "${race_peak_kib[$label]}"
done
rebuild_s=$("$driver" rebuild "$work/frame.cm1fhs" "$sha")

field_kib=$((75 * 300 * 300 * 8 / 1024))
rebuilt_kib=$(((75 + 76) * 300 * 300 * 4 / 1024))  # prs and zf, rebuilt for every read of a reduced frame
image_kib=$((2 * 1020 * 1100 * 3 / 1024))  # the page and its PNG file
awk -v o="$openssl_s" -v s="$sealed_s" -v g="$grads_s" -v p="$prs_s" -v r="$rebuild_s" -v d="$decoder_s" \
  -v n="$netcdf_s" -v rk="$reader_kib" -v sk="$sealed_kib" -v pk="$prs_kib" -v gk="$grads_kib" -v nk="$netcdf_kib" \
  -v fk="$field_kib" -v ik="$image_kib" -v bk="$rebuilt_kib" -v rs="$reader_s" 'BEGIN {
  goal = 1.5 * (o + g)
  printf "sealed th:  lumvex %.3f s; openssl dgst %.3f s + GrADS-road render %.3f s = %.3f s; ratio %.2f (goal <= 1.5) %s\n",
    s, o, g, o + g, s / (o + g), (s <= goal ? "met" : "missed")
  printf "            of which the artifact read and verification alone %.3f s (%.2f x openssl)\n", rs, rs / o
  printf "sealed prs: lumvex %.3f s, of which the rebuild of prs and zf %.3f s\n", p, r
  printf "netcdf th:  lumvex %.3f s; decoder alone %.3f s + render %.3f s = %.3f s; ratio %.2f (goal <= 1.1) %s\n",
    n, d, g, d + g, n / (d + g), (sprintf("%.2f", n / (d + g)) + 0 <= 1.1 ? "met" : "missed")
  goal_kib = rk + bk + fk + ik
  printf "peak KiB: sealed th %d; goal reader %d + rebuilt prs and zf %d + field %d + image %d = %d (%s); prs %d\n",
    sk, rk, bk, fk, ik, goal_kib, (sk <= 1.05 * goal_kib ? "met" : "missed"), pk
  printf "peak KiB: grads %d; netcdf %d (the decoder child counts: wait4 reports the larger of the two)\n", gk, nk
  printf "ratio lumvex_sealed.th/(openssl+grads_render) %.2f goal 1.5\n", s / (o + g)
  printf "ratio lumvex_sealed.netcdf_th/(decoder+grads_render) %.2f goal 1.1\n", n / (d + g)
  printf "ratio lumvex_sealed.th_peak/goal_memory %.2f goal 1.05\n", sk / goal_kib
}'
