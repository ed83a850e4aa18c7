#!/usr/bin/env bash
# kestrine on the production arena (976,696,992 bytes): build, inspect and restore, each
# with wall time and peak memory, beside one `openssl dgst -sha256` pass over the arena and
# over the artifact and a `cp` + `sync` of the arena, all on the same files; then the
# checkpoint reader of kestrine inspect on a 4 GiB artifact written through the library
# driver (a generated arena is one size only). Each figure is the best of BENCH_RUNS
# runs (default 3), a program's runs taking turns with its floors'.
# Usage: bench/kestrine.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build kestrine kz3_sample_state forecast_driver
bench_workdir kestrine
driver="$bin/forecast_driver"
machine_line

"$bin/kz3_sample_state" "$work" >/dev/null
arena="$work/kz3-sample.f32le"
raw_sha=$(sha256sum "$arena" | cut -d' ' -f1)
arena_nbytes=$(stat -c %s "$arena")

build=("$bin/kestrine" build "$arena" "$work/state.cm1fcp" "$raw_sha" "$work/operator-manifest.json" 12
  4018000000000000 3ff8000000000000 12 "$work/scheduler-extension.json")
"${build[@]}" >/dev/null
# The artifact's digests come from an independent reader; every build writes the same bytes.
read -r artifact_sha contract_sha <<<"$(python3 - "$work/state.cm1fcp" <<'PY'
import hashlib, json, struct, sys
data = open(sys.argv[1], "rb").read()
(h,) = struct.unpack("<Q", data[8:16])
print(hashlib.sha256(data).hexdigest(), json.loads(data[16:16 + h])["contract_sha256"])
PY
)"
manifest_sha=$(sha256sum "$work/operator-manifest.json" | cut -d' ' -f1)
artifact_nbytes=$(stat -c %s "$work/state.cm1fcp")
# One round runs each step and its floors in turn; the build leaves the artifact that the
# round's inspect and restore read.
contestant openssl_arena : openssl dgst -sha256 "$arena"
contestant cp_sync "rm -f $work/copy" sh -c "cp '$arena' '$work/copy' && sync"
contestant build "rm -f $work/state.cm1fcp" "${build[@]}"
contestant openssl_artifact : openssl dgst -sha256 "$work/state.cm1fcp"
contestant inspect : "$bin/kestrine" inspect "$work/state.cm1fcp" "$contract_sha" "$artifact_sha" "$manifest_sha"
contestant restore "rm -rf $work/restored" "$bin/kestrine" restore "$work/state.cm1fcp" "$work/restored" \
  "$contract_sha" "$artifact_sha" "$manifest_sha"
race >/dev/null
rm -f "$work/copy"
ssl_arena=${race_seconds[openssl_arena]} cp_sync=${race_seconds[cp_sync]}
ssl_artifact=${race_seconds[openssl_artifact]}
build_s=${race_seconds[build]} build_kib=${race_peak_kib[build]}
inspect=${race_seconds[inspect]} inspect_kib=${race_peak_kib[inspect]}
restore=${race_seconds[restore]} restore_kib=${race_peak_kib[restore]}
cmp "$arena" "$work/restored/kz3-carriers.f32le"

mib() { awk -v k="$1" 'BEGIN {print k / 1024}'; }
larger=$((arena_nbytes > artifact_nbytes ? arena_nbytes : artifact_nbytes))
echo "-- production arena ($arena_nbytes bytes, artifact $artifact_nbytes bytes)"
printf '%-18s %6.2f s\n' "openssl arena" "$ssl_arena" "cp + sync arena" "$cp_sync" "openssl artifact" "$ssl_artifact"
printf '%-18s %6.2f s  peak %7.1f MiB\n' build "$build_s" "$(mib $build_kib)" \
  inspect "$inspect" "$(mib $inspect_kib)" restore "$restore" "$(mib $restore_kib)"
ratio_of kestrine.inspect/openssl_artifact "$inspect" "$ssl_artifact" 1.0
ratio_of "kestrine.build/(openssl_arena+cp_sync)" "$build_s" "$(awk -v a="$ssl_arena" -v b="$cp_sync" 'BEGIN {print a + b}')" 1.5
ratio_of "kestrine.restore/(openssl_artifact+cp_sync)" "$restore" \
  "$(awk -v a="$ssl_artifact" -v b="$cp_sync" 'BEGIN {print a + b}')" 1.5
for step in build inspect restore; do
  kib_var=${step}_kib
  ratio_of "kestrine.${step}_peak/larger_file" "$((${!kib_var} * 1024))" "$larger" 1.1
done
rm -rf "$work/restored" "$work/state.cm1fcp" "$arena"

echo "-- 4 GiB artifact, read as kestrine inspect reads it"
nbytes=$((4 * 1073741824))
contract=$("$driver" publish "$nbytes" "$work/big.cm1fcp" | cut -d' ' -f3)
big_nbytes=$(stat -c %s "$work/big.cm1fcp")
contestant big_read : "$driver" inspect "$work/big.cm1fcp" "$contract"
contestant big_openssl : openssl dgst -sha256 "$work/big.cm1fcp"
race >/dev/null
big_ssl=${race_seconds[big_openssl]} big_read=${race_seconds[big_read]} big_kib=${race_peak_kib[big_read]}
printf '%-18s %6.2f s\n' "openssl artifact" "$big_ssl"
printf '%-18s %6.2f s  peak %7.1f MiB\n' "read + verify" "$big_read" "$(mib $big_kib)"
ratio_of kestrine.read_4gib/openssl "$big_read" "$big_ssl" 1.0
ratio_of kestrine.read_4gib_peak/artifact "$((big_kib * 1024))" "$big_nbytes" 1.1
