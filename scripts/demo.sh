#!/usr/bin/env bash
# The main roads of the suite on deterministic synthetic model state: generate a production
# raw arena, seal it with `kestrine build`, verify it with `kestrine inspect`, restore it with
# `kestrine restore` and compare the restored arena with the input, byte for byte and by
# SHA-256; then write sarnet's scientific snapshots and prove them by regeneration, and
# compare sarnet's scientific initial state with an all-exact native capture and draw the
# comparison figure twice. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin="$build/bin"

echo "nimbrel-cm1 programs built in $bin:"
for p in kestrine ravell dorvish lumvex sarnet tolvry brosk fendrel pelmor; do
  if [ -x "$bin/$p" ]; then printf '  %-9s %s\n' "$p" "$("$bin/$p" --abi 2>/dev/null | head -n 1)"; fi
done

work=$(mktemp -d /tmp/nimbrel-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

echo
echo "1. generate: deterministic production-size state for profile 0"
"$bin/kz3_sample_state" "$work" >/dev/null
arena="$work/kz3-sample.f32le"
raw_sha=$(sha256sum "$arena" | cut -d' ' -f1)
echo "   raw arena $(stat -c %s "$arena") bytes, SHA-256 $raw_sha"

echo "2. kestrine build (step 12, model time 6.0 s, mass1 1.5, 12 completed transitions)"
receipt=$("$bin/kestrine" build "$arena" "$work/state.cm1fcp" "$raw_sha" "$work/operator-manifest.json" \
  12 4018000000000000 3ff8000000000000 12 "$work/scheduler-extension.json")
artifact_sha=$(field "$receipt" artifact_sha256)
contract_sha=$(field "$receipt" contract_sha256)
manifest_sha=$(field "$receipt" operator_manifest_sha256)
echo "   $(field "$receipt" artifact_nbytes) bytes, $(field "$receipt" carrier_count) carriers"
echo "   artifact SHA-256 $artifact_sha"
echo "   contract SHA-256 $contract_sha"
echo "   sha256sum of the file agrees: $([ "$(sha256sum "$work/state.cm1fcp" | cut -d' ' -f1)" = "$artifact_sha" ] && echo yes || echo NO)"

echo "3. kestrine inspect against the three independent digests"
inspected=$("$bin/kestrine" inspect "$work/state.cm1fcp" "$contract_sha" "$artifact_sha" "$manifest_sha")
echo "   $(field "$inspected" kind) at step $(field "$inspected" step), payload SHA-256 $(field "$inspected" payload_sha256)"

echo "4. kestrine restore into a new directory"
restored=$("$bin/kestrine" restore "$work/state.cm1fcp" "$work/restored" "$contract_sha" "$artifact_sha" "$manifest_sha")
echo "   $(ls "$work/restored" | tr '\n' ' ')"
echo "   payload SHA-256 $(field "$restored" payload_sha256)"

echo "5. compare the restored arena with the input"
cmp "$arena" "$work/restored/kz3-carriers.f32le" && echo "   cmp: identical"
restored_sha=$(sha256sum "$work/restored/kz3-carriers.f32le" | cut -d' ' -f1)
if [ "$restored_sha" = "$raw_sha" ]; then
  echo "   SHA-256: identical ($restored_sha)"
else
  echo "   SHA-256: DIFFERENT ($restored_sha)"; exit 1
fi

echo "5b. brosk: mass-point wind speed of the checkpoint (u3d, v3d; nx = ny = 300, nz = 75) as a GrADS volume"
"$bin/brosk" --input "$work/state.cm1fcp" --contract-sha256 "$contract_sha" --u-name u3d --v-name v3d \
  --nx 300 --ny 300 --nz 75 --output-bin "$work/wspd.bin" --output-ctl "$work/wspd.ctl" | sed 's/^/   /'
wspd_nbytes=$(stat -c %s "$work/wspd.bin")
if [ "$wspd_nbytes" = $((4 * 300 * 300 * 75)) ]; then
  echo "   data file holds 4 x nx x ny x nz = $wspd_nbytes bytes; control file $(wc -l <"$work/wspd.ctl") lines"
else
  echo "   data file holds $wspd_nbytes bytes, not 4 x nx x ny x nz = $((4 * 300 * 300 * 75))"; exit 1
fi

echo "6. sarnet: scientific snapshots, written atomically and proven by regeneration"
for pair in "checkpoint-scientific restore-checkpoint state.cm1ckpt" "history-scientific verify-history state.cm1hist"; do
  read -r write verify file <<<"$pair"
  written=$("$bin/sarnet" "$write" "$work/$file")
  verified=$("$bin/sarnet" "$verify" "$work/$file")
  snapshot_sha=$(field "$written" artifact_sha256)
  echo "   $write: $(field "$written" arrays) arrays, $(field "$written" artifact_nbytes) bytes, SHA-256 $snapshot_sha"
  if [ "$verified" = "$written" ]; then
    echo "   $verify: receipt identical"
  else
    echo "   $verify: receipt DIFFERENT"; exit 1
  fi
  if [ "$(sha256sum "$work/$file" | cut -d' ' -f1)" = "$snapshot_sha" ]; then
    echo "   sha256sum of the file agrees"
  else
    echo "   sha256sum of the file DIFFERS"; exit 1
  fi
done

echo "7. sarnet initialize-scientific: the CM1 r21.1 flat-grid initial state, sealed"
"$bin/sarnet" initialize-scientific "$work/scientific" | sed 's/^/   /'

echo "8. an all-exact native post-GETSET capture of it (sample tool)"
python3 "$(dirname "$0")/../sarnet/src/native_comparison/tools/native_capture_sample.py" "$work/scientific" "$work/capture"
echo "   $(ls "$work/capture" | wc -l) files, layout $(ls "$work/capture" | grep layout)"

echo "9. sarnet compare-scientific: word by word at identical indices"
"$bin/sarnet" compare-scientific "$work/capture" "$work/compared" > "$work/compared.txt"
sed -n '1p;$p' "$work/compared.txt" | sed 's/^/   /'
grep -q '^compared 19 fields (19 bit-exact); ' "$work/compared.txt" || { echo "   NOT 19 bit-exact"; exit 1; }

echo "10. sarnet render-scientific-comparison: the figure alone"
"$bin/sarnet" render-scientific-comparison "$work/capture" "$work/figure.png" | sed 's/^/   /'

echo "11. pngcheck of both figures"
pngcheck "$work/compared/comparison.png" "$work/figure.png" | grep -v '^$' | sed 's/^/   /'

echo "12. the two figures are the same bytes"
cmp "$work/compared/comparison.png" "$work/figure.png" && echo "   cmp: identical"
