#!/usr/bin/env bash
# The main roads of the suite on deterministic synthetic model state: generate a production
# raw arena, seal it with `kestrine build`, verify it with `kestrine inspect`, restore it with
# `kestrine restore` and compare the restored arena with the input, byte for byte and by
# SHA-256; draw its prs with lumvex from the checkpoint and from fendrel's GrADS export of
# the restored carriers and compare the pixels; then write sarnet's scientific snapshots and
# prove them by regeneration, and compare sarnet's scientific initial state with an all-exact native capture and draw the
# comparison figure twice; then the dorvish road: a Cartesian restart generated, laid out,
# built, inspected and restored; last the ravell road: a post-step pair generated, then for the real
# and the idealized family in turn published, inspected and restored, the restored arenas compared
# with the generated ones, the real pair's prs drawn from both artifacts before the pair goes; last the
# picture road: the initial state exported by fendrel as GrADS records, its warm bubble drawn on a
# horizontal plane and on x-z sections beside the winds, potential temperature and pressure, and the
# ravell pair's drawings named. Images go to BUILD_DIR/demo-images, the picture road's GrADS files to
# BUILD_DIR/demo-data. Usage: scripts/demo.sh [BUILD_DIR]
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
# same_bytes INPUT RESTORED INPUT_SHA: cmp and SHA-256 of a restored arena against its input.
same_bytes() {
  cmp "$1" "$2" && echo "   cmp: identical"
  local restored_sha
  restored_sha=$(sha256sum "$2" | cut -d' ' -f1)
  if [ "$restored_sha" = "$3" ]; then
    echo "   SHA-256: identical ($restored_sha)"
  else
    echo "   SHA-256: DIFFERENT ($restored_sha)"; return 1
  fi
}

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
same_bytes "$arena" "$work/restored/kz3-carriers.f32le" "$raw_sha"

echo "5b. brosk: mass-point wind speed of the checkpoint (u3d, v3d; nx = ny = 300, nz = 75) as a GrADS volume"
"$bin/brosk" --input "$work/state.cm1fcp" --contract-sha256 "$contract_sha" --u-name u3d --v-name v3d \
  --nx 300 --ny 300 --nz 75 --output-bin "$work/wspd.bin" --output-ctl "$work/wspd.ctl" | sed 's/^/   /'
wspd_nbytes=$(stat -c %s "$work/wspd.bin")
if [ "$wspd_nbytes" = $((4 * 300 * 300 * 75)) ]; then
  echo "   data file holds 4 x nx x ny x nz = $wspd_nbytes bytes; control file $(wc -l <"$work/wspd.ctl") lines"
else
  echo "   data file holds $wspd_nbytes bytes, not 4 x nx x ny x nz = $((4 * 300 * 300 * 75))"; exit 1
fi

echo "5c. lumvex: prs of the sealed checkpoint (synthetic sample words), and of fendrel's GrADS export of the restored carriers"
images="$build/demo-images"
mkdir -p "$images"
"$bin/lumvex" --input "$work/state.cm1fcp" --format cm1fcp --contract-sha256 "$contract_sha" \
  --output "$images/checkpoint-prs.png" --product scalar --field prs --nx 300 --ny 300 --nz 75 | sed 's/^/   /'
# A history frame directory whose one row points at prs in the restored arena, and the
# checkpoint's model time, both from the restore manifest.
mkdir "$work/frame"
model_time=$(python3 - "$work/restored/manifest.json" "$work/frame/history-field-table.tsv" <<'PY'
import json, struct, sys
manifest = json.load(open(sys.argv[1]))
prs = next(c for c in manifest["carriers"] if c["name"] == "prs")
arena = sys.argv[1].rsplit("/", 1)[0] + "/" + manifest["payload"]["file"]
with open(sys.argv[2], "w") as table:
    table.write("\t".join(["prs", "pressure", "Pa", "mass", ",".join(map(str, prs["shape"])), "f32le", arena,
                           str(prs["offset_nbytes"])]) + "\n")
print(repr(struct.unpack(">d", bytes.fromhex(manifest["source_checkpoint"]["model_time_f64_bits"]))[0]))
PY
)
"$bin/fendrel" --frame "$work/frame" --out "$work/grads" --dx 1000 --dy 1000 --dz 250 >/dev/null
echo "   fendrel wrote $(ls "$work/grads" | tr '\n' ' ')"
"$bin/lumvex" --input "$work/grads/cm1out_s.ctl" --format grads --output "$images/export-prs.png" --product scalar \
  --field prs --nx 300 --ny 300 --nz 75 --valid-seconds "$model_time" | sed 's/^/   /'
python3 - "$images/checkpoint-prs.png" "$images/export-prs.png" <<'PY'
import struct, sys
def idat(path):
    data, at, out = open(path, "rb").read(), 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            out += data[at + 8:at + 8 + length]
        at += 12 + length
    return out
same = idat(sys.argv[1]) == idat(sys.argv[2])
print("   pixel data (IDAT) of the two images:", "identical" if same else "DIFFERENT")
sys.exit(0 if same else 1)
PY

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
python3 "$(dirname "$0")/../programs/sarnet/native_comparison/tools/native_capture_sample.py" "$work/scientific" "$work/capture"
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
echo
echo "dorvish road: a Cartesian restart of the generator's 40 x 120 x 120 registry"
(
  dwork="$work/dorvish"
  mkdir "$dwork"
  echo "d1. generate: deterministic registry, inventory and scheduler blob"
  "$bin/cartesian_sample_state" "$dwork" 40 120 120 >/dev/null
  darena="$dwork/cartesian-sample.f32le"
  draw_sha=$(sha256sum "$darena" | cut -d' ' -f1)
  echo "   raw arena $(stat -c %s "$darena") bytes, SHA-256 $draw_sha"
  echo "d2. dorvish layout: the arena size and the pins build, inspect and restore use"
  dlayout=$("$bin/dorvish" layout "$dwork/INVENTORY.json")
  dcontract_sha=$(field "$dlayout" contract_sha256)
  dinventory_sha=$(field "$dlayout" inventory_sha256)
  echo "   $(field "$dlayout" carrier_count) carriers, payload_nbytes $(field "$dlayout" payload_nbytes)" \
    "equals the arena size: $([ "$(field "$dlayout" payload_nbytes)" = "$(stat -c %s "$darena")" ] && echo yes || echo NO)"
  echo "   contract SHA-256 $dcontract_sha"
  echo "   inventory SHA-256 $dinventory_sha"
  echo "d3. dorvish build (step 1200, dt 0.5 s, model time 600.0 s)"
  dreceipt=$("$bin/dorvish" build "$darena" "$dwork/restart.cm1fcp" "$draw_sha" "$dwork/INVENTORY.json" \
    1200 4082c00000000000 3fe0000000000000 1200 1200 8000000000000000 40c3880000000000 4142a05f20000000 \
    "$dwork/SCHEDULER.json")
  dartifact_sha=$(field "$dreceipt" artifact_sha256)
  echo "   $(field "$dreceipt" artifact_nbytes) bytes, artifact SHA-256 $dartifact_sha"
  echo "   sha256sum of the file agrees: $([ "$(sha256sum "$dwork/restart.cm1fcp" | cut -d' ' -f1)" = "$dartifact_sha" ] && echo yes || echo NO)"
  echo "d4. dorvish inspect against the contract, artifact and inventory digests"
  dinspected=$("$bin/dorvish" inspect "$dwork/restart.cm1fcp" "$dcontract_sha" "$dartifact_sha" "$dinventory_sha")
  echo "   $(field "$dinspected" kind) at step $(field "$dinspected" step), payload SHA-256 $(field "$dinspected" payload_sha256)"
  echo "d5. dorvish restore into a new directory"
  drestored=$("$bin/dorvish" restore "$dwork/restart.cm1fcp" "$dwork/restored" "$dcontract_sha" "$dartifact_sha" \
    "$dinventory_sha")
  echo "   $(ls "$dwork/restored" | tr '\n' ' ')"
  echo "   arena SHA-256 $(field "$drestored" arena_sha256)"
  echo "d6. compare the restored arena with the input"
  same_bytes "$darena" "$dwork/restored/cartesian-carriers.f32le" "$draw_sha"
)
echo
echo "ravell road: the production-size post-step pair of the sample, sealed for both families"
(
  rwork="$work/ravell"
  mkdir "$rwork"
  echo "r1. generate: checkpoint arena, a history arena per family, full state, manifest, scheduler, authority"
  rsample=$("$bin/ravell_sample_state" "$rwork")
  rfield() { field "$rsample" "$1"; }
  echo "   checkpoint arena $(stat -c %s "$rwork/checkpoint-raw.f32le") bytes," \
    "history arenas $(stat -c %s "$rwork/history-raw-real.f32le") bytes each, step $(rfield step)"
  rclock=("$rwork/operator-manifest.json" "$(rfield operator_sha256)" "$rwork/scheduler-extension.json"
    "$(rfield step)" "$(rfield model_time_f64_bits)" "$(rfield mass1_f64_bits)")
  # show_pair RECEIPT PAIR_DIR: the artifact digests of the printed receipt against sha256sum.
  show_pair() {
    for file in checkpoint history; do
      local name=checkpoint.cm1fcp
      [ "$file" = history ] && name=history.cm1fhs
      local printed on_disk
      printed=$(field "$1" "${file}_artifact_sha256")
      on_disk=$(sha256sum "$2/$name" | cut -d' ' -f1)
      echo "   $name SHA-256 $printed; sha256sum agrees: $([ "$printed" = "$on_disk" ] && echo yes || echo NO)"
      [ "$printed" = "$on_disk" ] || return 1
    done
  }
  # draw_pair_prs RECEIPT PAIR_DIR: prs of both artifacts at the pair's model time, drawn while the
  # pair exists; the picture road names the images. The words are the sample's, not weather.
  draw_pair_prs() {
    local valid_seconds
    valid_seconds=$(python3 -c 'import struct, sys; print(repr(struct.unpack(">d", bytes.fromhex(sys.argv[1]))[0]))' \
      "$(rfield model_time_f64_bits)")
    for file in checkpoint history; do
      local name=checkpoint.cm1fcp format=cm1fcp
      [ "$file" = history ] && name=history.cm1fhs format=cm1fhs
      "$bin/lumvex" --input "$2/$name" --format "$format" --contract-sha256 "$(field "$1" "${file}_contract_sha256")" \
        --output "$images/ravell-$file-prs.png" --product scalar --field prs --nx 300 --ny 300 --nz 75 \
        --label "synthetic sample words (not a model state)" --valid-seconds "$valid_seconds" >/dev/null
    done
  }
  # inspect_and_restore STEP SUFFIX RECEIPT PAIR_DIR HISTORY_RAW SOURCE...: inspect prints the publish
  # receipt again; restore gives back both arenas, equal to the generated ones and to the pair
  # manifest's raw_arena_sha256. The pair and the restore go before the next family starts.
  inspect_and_restore() {
    local step=$1 suffix=$2 receipt=$3 pair=$4 history_raw=$5
    shift 5
    local pins=("$(field "$receipt" manifest_sha256)" "$(field "$receipt" receipt_sha256)"
      "$(field "$receipt" checkpoint_artifact_sha256)" "$(field "$receipt" history_artifact_sha256)"
      "$(rfield operator_sha256)")
    echo "r$step. ravell inspect$suffix against the five pins of the receipt"
    local inspected
    inspected=$("$bin/ravell" "inspect$suffix" "$@" "$pair" "${pins[@]}")
    echo "   inspect prints the publish receipt: $([ "$inspected" = "$receipt" ] && echo yes || echo NO)"
    [ "$inspected" = "$receipt" ] || return 1
    echo "r$((step + 1)). ravell restore$suffix into a new directory"
    local restored
    restored=$("$bin/ravell" "restore$suffix" "$@" "$pair" "$rwork/restored" "${pins[@]}")
    echo "   $(ls "$rwork/restored" | tr '\n' ' ')"
    echo "   restore receipt SHA-256 $(field "$restored" receipt_sha256)"
    echo "r$((step + 2)). compare both restored arenas with the generated ones and the pair manifest"
    raw_sha() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]]["raw_arena_sha256"])' \
      "$pair/manifest.json" "$1"; }
    echo "   checkpoint-arena.f32le"
    same_bytes "$rwork/checkpoint-raw.f32le" "$rwork/restored/checkpoint-arena.f32le" "$(raw_sha checkpoint)"
    echo "   history-arena.f32le"
    same_bytes "$history_raw" "$rwork/restored/history-arena.f32le" "$(raw_sha history)"
    rm -rf "$pair" "$rwork/restored"
  }
  echo "r2. ravell publish (real family)"
  rreceipt=$("$bin/ravell" publish "$rwork/child-full-state" "$rwork/checkpoint-raw.f32le" \
    "$(rfield checkpoint_raw_sha256)" "$rwork/history-raw-real.f32le" "$(rfield history_raw_real_sha256)" \
    "${rclock[@]}" "$rwork/real-pair")
  echo "   $(ls "$rwork/real-pair" | tr '\n' ' ')"
  show_pair "$rreceipt" "$rwork/real-pair"
  draw_pair_prs "$rreceipt" "$rwork/real-pair"
  inspect_and_restore 3 "" "$rreceipt" "$rwork/real-pair" "$rwork/history-raw-real.f32le" "$rwork/child-full-state"
  echo "r6. ravell publish-idealized (idealized family)"
  rreceipt=$("$bin/ravell" publish-idealized "$rwork/idealized-authority.json" "$(rfield authority_sha256)" \
    "$rwork/checkpoint-raw.f32le" "$(rfield checkpoint_raw_sha256)" "$rwork/history-raw-idealized.f32le" \
    "$(rfield history_raw_idealized_sha256)" "${rclock[@]}" "$rwork/idealized-pair")
  echo "   $(ls "$rwork/idealized-pair" | tr '\n' ' ')"
  show_pair "$rreceipt" "$rwork/idealized-pair"
  inspect_and_restore 7 -idealized "$rreceipt" "$rwork/idealized-pair" "$rwork/history-raw-idealized.f32le" \
    "$rwork/idealized-authority.json" "$(rfield authority_sha256)"
  rm -rf "$rwork"
)
echo
echo "picture road: the initial state of step 7 as GrADS records and maps, and the ravell pair's prs"
data="$build/demo-data"
pictures() { python3 "$(dirname "$0")/demo_pictures.py" "$@"; }
rm -rf "$data"
mkdir -p "$data"
echo "p1. fendrel: every field of the initial state, shapes (k, j, i) with the halos, and prs on prs0's words"
echo "    (at the initial time the full pressure is the base-state pressure)"
pictures frame-table "$work/scientific" "$work/initial-frame"
exported=$("$bin/fendrel" --frame "$work/initial-frame" --out "$data" --dx 1000 --dy 1000 --dz 500)
pictures export-summary "$exported"
echo "p2. lumvex: theta' (th3d, exported as thpert) on level 3 of 42, z = 1250 m through the warm bubble"
"$bin/lumvex" --input "$data/cm1out_s.ctl" --format grads --output "$images/initial-thpert-level3.png" \
  --product scalar --field thpert --nx 126 --ny 126 --nz 42 --level 3 --valid-seconds 0 >/dev/null
pictures describe "$images/initial-thpert-level3.png"
echo "p3. x-z sections at y = 0 through the bubble's centre, as GrADS files whose second axis is height:"
echo "    theta' within 20 km of the centre below 5 km, u below 10 km, theta0 and prs over the whole domain"
# SOURCE NAME I0 I1 K0 K1: model columns and levels of each section, physical points only.
for section in "th3d thpert 41 80 1 10" "u3d u 1 121 1 20" "th0 th0 1 120 1 40" "prs0 prs 1 120 1 40"; do
  read -r source name i0 i1 k0 k1 <<<"$section"
  pictures section "$work/scientific" "$source" "$name" "$data/xz-$name" "$i0" "$i1" "$k0" "$k1"
  "$bin/lumvex" --input "$data/xz-$name.ctl" --format grads --output "$images/initial-xz-$name.png" \
    --product scalar --field "$name" --nx $((i1 - i0 + 1)) --ny $((k1 - k0 + 1)) --valid-seconds 0 >/dev/null
  pictures describe "$images/initial-xz-$name.png"
done
echo "p4. lumvex: prs of the real ravell pair's history frame and checkpoint (synthetic words), drawn before the pair went"
pictures describe "$images/ravell-history-prs.png" "$images/ravell-checkpoint-prs.png"
echo "   pixels of the two images: $(pictures same-pixels "$images/ravell-history-prs.png" "$images/ravell-checkpoint-prs.png")"
echo "p5. $(ls "$images" | wc -l) images in $images, $(ls "$data" | wc -l) GrADS files in $data"
