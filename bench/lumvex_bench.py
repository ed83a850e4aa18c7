"""Timings for bench/lumvex.sh: python3 standard library only."""
import os
import subprocess
import sys
import time
import zlib

RUNS = 7
lumvex, driver, work = sys.argv[1:4]


def run_timed(args, ok=(0,)):
    """Wall seconds and peak resident KiB of one run of a program."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    status = proc.returncode
    wall = time.perf_counter() - start
    if status not in ok:
        sys.exit("%s failed: %s" % (args[0], err.decode()))
    return wall, out.decode()


def peak_kib(args):
    """Peak resident KiB of one run, from wait4."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(args[0], args)
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_maxrss


def best(args, ok=(0,)):
    return min(run_timed(args, ok)[0] for _ in range(RUNS))


# ---- the last record of a ten-record GrADS file ----
nx, ny, nz, records = 300, 300, 75, 10
record_nbytes = 4 * nx * ny * nz
with open(os.path.join(work, "h.ctl"), "w") as f:
    f.write("dset ^h.bin\nxdef %d linear 0 1\nydef %d linear 0 1\ntdef %d linear 0z1jan2000 1hr\n"
            "vars 1\nth %d 0 theta\nendvars\n" % (nx, ny, records, nz))
block = os.urandom(record_nbytes)
with open(os.path.join(work, "h.bin"), "wb") as f:
    for _ in range(records):
        f.write(block)
read_args = [lumvex, "--input", os.path.join(work, "h.ctl"), "--format", "grads", "--output",
             os.path.join(work, "unused.png"), "--product", "scalar", "--field", "th", "--nx", str(nx), "--ny",
             str(ny), "--nz", str(nz)]
# The run used to stop at the product stage, after the record had been read and widened; with the
# products in place it goes on to draw and publish the page, so the figure holds those too.
lumvex_s = best(read_args, ok=(0, 2))
data = os.path.join(work, "h.bin")
# dd reads the block once with a buffer of the whole block and once through a 1 MiB buffer;
# the better of the two is the mark.
dd_block_s = best(["/bin/dd", "if=" + data, "of=/dev/null", "bs=%d" % record_nbytes, "skip=%d" % (records - 1),
                   "count=1"])
dd_mib_s = best(["/bin/dd", "if=" + data, "of=/dev/null", "bs=1M", "iflag=skip_bytes,count_bytes",
                 "skip=%d" % ((records - 1) * record_nbytes), "count=%d" % record_nbytes])
dd_s = min(dd_block_s, dd_mib_s)
rss = peak_kib(read_args)
print("grads last record of %dx%dx%d (%.1f MB block, ten records): lumvex %.4f s; dd %.4f s (bs=block %.4f s, "
      "bs=1M %.4f s); ratio %.2f (goal <= 1.5)"
      % (nz, ny, nx, record_nbytes / 1e6, lumvex_s, dd_s, dd_block_s, dd_mib_s, lumvex_s / dd_s))
print("ratio lumvex.grads_last_record/dd %.2f goal 1.5" % (lumvex_s / dd_s))
# The same field in a two-record file: peak memory must not follow the record count.
with open(data, "r+b") as f:
    f.truncate(2 * record_nbytes)
rss_two = peak_kib(read_args)
print("  lumvex peak %d KiB with ten records, %d KiB with two; one record as binary64 is %d KiB"
      % (rss, rss_two, 8 * nx * ny * nz // 1024))

# ---- a 1020x1100 page encoded and published ----
# Both sides run as fresh processes and time themselves: the first encode (into memory the
# process has not touched yet), then encode + write + fsync (+ rename and directory sync
# for lumvex's publication) once more.
ZLIB_SIDE = """
import os, sys, time, zlib
rows = open(sys.argv[1], "rb").read()
start = time.perf_counter()
zlib.compress(rows, 0)
first = time.perf_counter() - start
start = time.perf_counter()
stream = zlib.compress(rows, 0)
fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
os.write(fd, stream)
os.fsync(fd)
os.close(fd)
print("%.6f %.6f" % (first, time.perf_counter() - start))
"""
encode_s, publish_s, zlib_s, zlib_write_s = [], [], [], []
rows_path = os.path.join(work, "rows.raw")
for run in range(RUNS):
    out = os.path.join(work, "page%d.png" % run)
    _, text = run_timed([driver, out, rows_path])
    words = text.split()
    encode_s.append(float(words[1]))
    publish_s.append(float(words[3]))
    png_nbytes = int(words[5])
    _, text = run_timed(["/usr/bin/python3", "-c", ZLIB_SIDE, rows_path, os.path.join(work, "zlib%d.out" % run)])
    first, whole = map(float, text.split())
    zlib_s.append(first)
    zlib_write_s.append(whole)
print("page 1020x1100 (%d PNG bytes): encode_png %.4f s, encode+publish %.4f s"
      % (png_nbytes, min(encode_s), min(publish_s)))
print("  python3 zlib level 0 %.4f s, with write+fsync %.4f s; encode ratio %.2f, publish ratio %.2f (goal < 1)"
      % (min(zlib_s), min(zlib_write_s), min(encode_s) / min(zlib_s), min(publish_s) / min(zlib_write_s)))
# The goal is "below 1"; the summary reads every goal as the most a figure may be.
print("ratio lumvex.encode_png/zlib_level0 %.2f goal 1" % (min(encode_s) / min(zlib_s)))
print("ratio lumvex.publish_png/zlib_write_fsync %.2f goal 1" % (min(publish_s) / min(zlib_write_s)))
print("  page driver peak %d KiB; the page is %d KiB"
      % (peak_kib([driver, os.path.join(work, "p2.png"), os.path.join(work, "r2.raw")]), 1020 * 1100 * 3 // 1024))
