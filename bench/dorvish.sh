#!/usr/bin/env bash
# `dorvish layout` of a 4,096-carrier inventory (every name 64 bytes, every shape of rank 7,
# "<f4" and "<f8" alternating, the largest a valid registry of 4,096 carriers gets), beside
# `python3 -m json.tool` of the same file. Each figure is the best of ten runs, since the
# machine may be shared. Usage: bench/dorvish.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build dorvish
bench_workdir dorvish
machine_line

python3 - "$work/INVENTORY.json" "$bin/dorvish" <<'PY'
import hashlib, json, subprocess, sys, time

path, dorvish = sys.argv[1], sys.argv[2]
carriers = []
for i in range(4096):
    name = "registry.carrier.%05d." % i
    name += "x" * (64 - len(name))
    # 4,000,000 bytes each: 4,096 of them stay inside the 16 GiB contract total.
    if i % 2:
        carriers.append({"dtype": "<f8", "name": name, "shape": [10, 10, 10, 10, 10, 5, 1]})
    else:
        carriers.append({"dtype": "<f4", "name": name, "shape": [10, 10, 10, 10, 10, 10, 1]})
inventory = {
    "carriers": carriers,
    "dt_f64_bits": "3fe0000000000000",
    "grid_shape_zyx": [75, 300, 300],
    "grid_spacing_m_f64_bits": ["4059000000000000", "4059000000000000", "4059000000000000"],
    "identity_sha256": hashlib.sha256(b"bench identity").hexdigest(),
    "lane": "cartesian",
    "model": "KZ3",
    "schema": "kz3.cartesian-restart-inventory/v1",
    "source_identity_sha256": hashlib.sha256(b"bench source").hexdigest(),
}
text = json.dumps(inventory, sort_keys=True, separators=(",", ":"))
open(path, "w").write(text)

def best_of(command, runs=10):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("%s failed: %s" % (command[0], done.stderr.decode()))
        best = elapsed if best is None else min(best, elapsed)
    return best, len(done.stdout)

layout_s, layout_nbytes = best_of([dorvish, "layout", path])
python_s, _ = best_of(["python3", "-m", "json.tool", path])
print("inventory             %9d bytes, 4096 carriers (cap 1048576)" % len(text))
print("dorvish layout        %9.1f ms  (%d bytes of layout)" % (layout_s * 1e3, layout_nbytes))
print("python3 -m json.tool  %9.1f ms" % (python_s * 1e3))
print("ratio dorvish.layout/json.tool %.2f goal 1" % (layout_s / python_s))
PY
