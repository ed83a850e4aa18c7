#!/usr/bin/env bash
# SHA-256 throughput: both compression paths on one 1 GiB buffer, beside openssl's
# single-core rate (`openssl dgst -sha256` of the same bytes as a file, and
# `openssl speed -evp sha256` on 1 MiB blocks in memory), and the SHA-instruction path, one
# stream and two, over the buffer's first MiB hashed 1,024 times, which stays in the cache:
# the 1 GiB rate must be the in-cache one. The SHA-instruction path and openssl speed take
# turns for three rounds and each reports its best, so load from other work on a shared
# machine weighs on both alike. Usage: bench/sha256.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build sha256_bench
bench_workdir sha256
machine_line

data="$work/data"
reports="$work/reports"
mkdir "$reports"
head -c 1073741824 /dev/urandom >"$data"

run_bench() {  # filter, report file
  NIMBREL_SHA256_BENCH_FILE="$data" "$bin/sha256_bench" --benchmark_filter="$1" \
    --benchmark_repetitions=1 --benchmark_format=json >"$2" 2>/dev/null
}

run_bench portable "$reports/portable.json"
speed_kbps=0
for round in 1 2 3; do
  run_bench shani "$reports/shani-$round.json"
  kbps=$(openssl speed -evp sha256 -seconds 2 -bytes 1048576 2>/dev/null | awk '$1 == "sha256" {sub(/k$/, "", $2); print $2}')
  speed_kbps=$(echo "$kbps $speed_kbps" | awk '{print ($1 > $2) ? $1 : $2}')
done

# The file is in the page cache by now.
best_seconds=
for _ in 1 2 3; do
  start=$(date +%s.%N)
  openssl_digest=$(openssl dgst -sha256 -r "$data" | cut -d' ' -f1)
  end=$(date +%s.%N)
  best_seconds=$(echo "$start $end ${best_seconds:-1e9}" | awk '{s = $2 - $1; print (s < $3) ? s : $3}')
done

/usr/bin/python3 - "$reports" "$openssl_digest" "$best_seconds" "$speed_kbps" <<'PY'
import glob, json, os, sys
reports, openssl_digest, dgst_seconds, speed_kbps = sys.argv[1:]
dgst_rate = 2**30 / float(dgst_seconds)
speed_rate = float(speed_kbps) * 1000
print(f"openssl dgst -sha256, 1 GiB file:       {dgst_rate / 1e9:6.3f} GB/s")
print(f"openssl speed -evp sha256, 1 MiB blocks: {speed_rate / 1e9:6.3f} GB/s")
best = {}
for report in sorted(glob.glob(os.path.join(reports, "*.json"))):
    for run in json.load(open(report))["benchmarks"]:
        name = run["name"].split("/")[0]
        if "error_message" in run:
            best[name] = run
        elif run.get("run_type", "iteration") == "iteration":
            if name not in best or run["bytes_per_second"] > best[name]["bytes_per_second"]:
                best[name] = run
for name, run in sorted(best.items()):
    if "error_message" in run:
        print(f"{name}: {run['error_message']}")
        continue
    rate = run["bytes_per_second"]
    # The in-cache runs hash one MiB over and over: no digest of the file to compare.
    label = run.get("label", "")
    agrees = "" if not label else ", digest agrees" if label == openssl_digest else ", DIGEST DIFFERS from openssl"
    print(f"{name:<40} {rate / 1e9:6.3f} GB/s, {100 * rate / speed_rate:5.1f}% of openssl speed{agrees}")
    print(f"ratio sha256.{name.removeprefix('BM_sha256_')}/openssl_speed {rate / speed_rate:.2f} goal none")
# A buffer far larger than the cache may cost at most 5 % more per byte than one that stays
# in it: the margin is the spread of the best of three rounds on a quiet machine, so the
# bytes' trip from memory must be hidden behind the rounds.
for name in ("BM_sha256_shani", "BM_sha256_shani_two_streams"):
    large, small = best.get(name), best.get(name + "_in_cache")
    if large and small and "error_message" not in large and "error_message" not in small:
        ratio = small["bytes_per_second"] / large["bytes_per_second"]
        print(f"ratio sha256.{name.removeprefix('BM_sha256_')}_1gib/in_cache {ratio:.2f} goal 1.05")
PY
