#!/usr/bin/env bash
# `sarnet verify` of a product-lane structural envelope (26.9 MB) beside one
# `openssl dgst -sha256` of the same file: wall time and peak memory. The runs are short, so
# hyperfine times them and the fastest run counts (the machine may be shared); peak memory
# is the smallest of three /usr/bin/time readings. Goal: verify within 1.2x of openssl. sarnet
# runs on one thread, so it computes the two digests of every payload byte (its row's and
# the file's) in one interleaved pass, which on a processor whose SHA unit overlaps two
# streams costs little more than openssl's one; 1.2 leaves room for that and for reading the
# whole file into memory before the checks, where openssl streams it through a small buffer.
# Usage: bench/sarnet_envelope.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build sarnet
bench_workdir sarnet-envelope
sarnet="$bin/sarnet"
# The envelope must carry the authority pin the program was built with.
pins=$(sed -n 's/^NIMBREL_DEPLOYMENT_PINS:[A-Z]*=//p' "$build/CMakeCache.txt")
envelope="$work/product.cm1szs"
python3 "$root/programs/sarnet/structural_envelope/structural_envelope_fixture.py" product "$envelope" --pins "$pins"
"$sarnet" verify "$envelope" >/dev/null

hyperfine --shell=none --warmup 5 --runs 40 --export-json "$work/times.json" \
  -n openssl "openssl dgst -sha256 $envelope" \
  -n verify "$sarnet verify $envelope" \
  -n inspect "$sarnet inspect $envelope" >/dev/null

peak_kib() {
  local best=
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null
    kib=$(cat "$work/peak")
    if [ -z "$best" ] || [ "$kib" -lt "$best" ]; then best=$kib; fi
  done
  echo "$best"
}
openssl_kib=$(peak_kib openssl dgst -sha256 "$envelope")
verify_kib=$(peak_kib "$sarnet" verify "$envelope")
inspect_kib=$(peak_kib "$sarnet" inspect "$envelope")

machine_line
python3 - "$work/times.json" "$(stat -c %s "$envelope")" "$openssl_kib" "$verify_kib" "$inspect_kib" <<'PY'
import json, sys
times, nbytes, openssl_kib, verify_kib, inspect_kib = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:])
best = {r["command"]: min(r["times"]) for r in json.load(open(times))["results"]}
peak = {"openssl": openssl_kib, "verify": verify_kib, "inspect": inspect_kib}
print(f"product-lane envelope: {nbytes} bytes (fastest of 40 runs)")
for name in ("openssl", "verify", "inspect"):
    ratio = best[name] / best["openssl"]
    print(f"{name:<8} {best[name] * 1000:7.1f} ms  {ratio:4.2f}x openssl  peak {peak[name] / 1024:6.1f} MiB"
          f"  ({peak[name] * 1024 / nbytes:4.2f}x the file)")
print(f"ratio sarnet.verify_envelope/openssl {best['verify'] / best['openssl']:.2f} goal 1.2")
print(f"ratio sarnet.inspect_envelope/openssl {best['inspect'] / best['openssl']:.2f} goal none")
for name in ("verify", "inspect"):
    print(f"ratio sarnet.{name}_envelope_peak/file {peak[name] * 1024 / nbytes:.2f} goal none")
PY
