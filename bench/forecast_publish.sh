#!/usr/bin/env bash
# Encode + atomic publication of a 1 GiB and a 4 GiB frame (16 arrays viewing one buffer),
# with wall time and peak memory, beside one `openssl dgst -sha256` pass over the published
# file plus one synced write of the file's bytes from memory the writer holds, the three
# taking turns. Like with like: the publish call hashes the payload once for its digests (the
# ranges on other workers) and writes and flushes the file while a worker hashes it again,
# from a frame held as the sealing tools hold theirs; openssl is the one hash pass, and the
# floor's writer (python3: the file read into memory before its clock starts, then write and
# fsync) holds the same bytes as it writes them. `cp` + `sync` is shown beside it without a
# goal: on a virtual machine a writer that holds gigabytes writes them far slower than `cp`,
# which holds nothing (4 GiB: 7.5 to 8.3 s held, 3.2 to 3.9 s by `cp` + `sync`, in turns on
# one machine), so that ratio says more about the host's memory than about the publication.
# The publish may take no longer than its floor: its second hash pass runs beside its write.
# Peak memory: the frame, 4 GiB, and the floor's copy of it.
# Usage: bench/forecast_publish.sh [BUILD_DIR]
# Sizes in GiB from FORECAST_BENCH_GIB (default "1 4").
set -euo pipefail
source "$(dirname "$0")/common.bash.inc"
bench_build forecast_driver
bench_workdir forecast-publish
driver="$bin/forecast_driver"
sizes=${FORECAST_BENCH_GIB:-1 4}
machine_line
held_write='
import os, sys, time
source, target = sys.argv[1:3]
with open(source, "rb", buffering=0) as f:
    data = bytearray(os.fstat(f.fileno()).st_size)
    view = memoryview(data)
    done = 0
    while done < len(data):
        done += f.readinto(view[done:])
start = time.perf_counter()
fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
done = 0
while done < len(data):
    done += os.write(fd, view[done:done + (1 << 30)])
os.fsync(fd)
os.close(fd)
print("%.6f" % (time.perf_counter() - start))
'

for gib in $sizes; do
  nbytes=$((gib * 1073741824))
  echo "-- ${gib} GiB frame"
  # The driver prints the seconds of the publish call itself (the frame is built first), and
  # the floor's writer those of its write and sync (the file is read in first).
  self_timed_contestant publish "rm -f '$work/a.cm1fcp'" "$driver" publish "$nbytes" "$work/a.cm1fcp"
  contestant openssl : openssl dgst -sha256 "$work/a.cm1fcp"
  self_timed_contestant held_write "rm -f '$work/b.cm1fcp'" /usr/bin/python3 -c "$held_write" \
    "$work/a.cm1fcp" "$work/b.cm1fcp"
  contestant cp_sync "rm -f '$work/b.cm1fcp'" sh -c "cp '$work/a.cm1fcp' '$work/b.cm1fcp' && sync"
  race >/dev/null
  best=${race_seconds[publish]} peak_kib=${race_peak_kib[publish]}
  ssl=${race_seconds[openssl]} held=${race_seconds[held_write]} copy=${race_seconds[cp_sync]}
  file_nbytes=$(stat -c %s "$work/a.cm1fcp")
  echo "publish call $best s, peak $((peak_kib / 1024)) MiB; openssl $ssl s; held write + fsync $held s;" \
    "cp + sync $copy s"
  ratio_of "forecast.publish_${gib}gib/(openssl+held_write_sync)" "$best" \
    "$(awk -v a="$ssl" -v b="$held" 'BEGIN {print a + b}')" 1.0
  ratio_of "forecast.publish_${gib}gib/(openssl+cp_sync)" "$best" "$(awk -v a="$ssl" -v b="$copy" 'BEGIN {print a + b}')" none
  ratio_of "forecast.publish_${gib}gib_peak/artifact" "$((peak_kib * 1024))" "$file_nbytes" 1.1
  rm -f "$work"/*.cm1fcp
done
