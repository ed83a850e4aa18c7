"""Timings for bench/lumvex.sh: python3 standard library only."""
import array
import math
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

RUNS = 7
lumvex, driver, read_driver, work = sys.argv[1:5]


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
    """Peak resident KiB of one run, as GNU time reports it. Not from python's own wait4: a
    child forked or spawned from python carries python's resident size across its exec."""
    log = os.path.join(work, "peak.log")
    with open(os.devnull, "wb") as devnull:
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", log] + args, stdout=devnull, stderr=devnull)
    if status != 0:
        sys.exit("%s failed (status %d)" % (args[0], status))
    with open(log) as f:
        return int(f.read().split()[-1])


def best(args, ok=(0,)):
    return min(run_timed(args, ok)[0] for _ in range(RUNS))


# ---- the records of a ten-record GrADS file ----
nx, ny, nz, records = 300, 300, 75, 10
record_nbytes = 4 * nx * ny * nz
with open(os.path.join(work, "h.ctl"), "w") as f:
    f.write("dset ^h.bin\nxdef %d linear 0 1\nydef %d linear 0 1\ntdef %d linear 0z1jan2000 1hr\n"
            "vars 1\nth %d 0 theta\nendvars\n" % (nx, ny, records, nz))
block = os.urandom(record_nbytes)
with open(os.path.join(work, "h.bin"), "wb") as f:
    for _ in range(records):
        f.write(block)
data = os.path.join(work, "h.bin")


def page_args(record):
    return [lumvex, "--input", os.path.join(work, "h.ctl"), "--format", "grads", "--output",
            os.path.join(work, "record.png"), "--product", "scalar", "--field", "th", "--nx", str(nx), "--ny",
            str(ny), "--nz", str(nz), "--level", "7", "--record", str(record)]


# Like with like: both runs draw the same level of the same block (every record holds it),
# so the last record may cost no more than the first: nothing before it is read.
first_s, last_s = [], []
for _ in range(RUNS):
    first_s.append(run_timed(page_args(0))[0])
    last_s.append(run_timed(page_args(records - 1))[0])
print("level 7 of %dx%dx%d drawn from a ten-record file: record 0 %.4f s, record %d %.4f s"
      % (nz, ny, nx, min(first_s), records - 1, min(last_s)))
print("ratio lumvex.grads_last_record/first_record %.2f goal 1.1" % (min(last_s) / min(first_s)))

# Like with like: the driver times lumvex's read of the last record's whole block, as a
# column product reads it (the control file parsed, the block read and widened to binary64
# in memory new to the process), and the floor, numpy in a process of its own, reads the same
# bytes from the page cache and widens them into new memory too. Its staging buffer is
# touched before its clock starts, since lumvex reads into its result and has none: both
# sides then pay the first touch of the 54 MB result, which on a virtual machine can cost
# more than the read, and the two take turns so a dear spell falls on both. lumvex may take
# no longer than the floor: the control file's parse is all it does beyond it.
FLOOR_SIDE = """
import sys, time, numpy
path, offset, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = numpy.empty(count, dtype="<f4")
words.fill(0)
start = time.perf_counter()
with open(path, "rb", buffering=0) as f:
    f.seek(offset)
    view = memoryview(words).cast("B")
    done = 0
    while done < len(view):
        n = f.readinto(view[done:])
        if not n:
            sys.exit("short read")
        done += n
with numpy.errstate(invalid="ignore"):  # the random words hold NaNs
    values = words.astype(numpy.float64)
print("%.6f %d" % (time.perf_counter() - start, values.size))
"""
read_args = [read_driver, os.path.join(work, "h.ctl"), "th", str(nx), str(ny), str(nz), str(records - 1)]
floor_args = ["/usr/bin/python3", "-c", FLOOR_SIDE, data, str((records - 1) * record_nbytes), str(nx * ny * nz)]
read_s, floor_s = [], []
for _ in range(RUNS):
    read_s.append(float(run_timed(read_args)[1].split()[0]))
    floor_s.append(float(run_timed(floor_args)[1].split()[0]))
print("block of the last record (%.1f MB) read and widened to binary64: lumvex %.4f s; numpy %.4f s"
      % (record_nbytes / 1e6, min(read_s), min(floor_s)))
print("ratio lumvex.grads_block_read/numpy_read_widen %.2f goal 1.0" % (min(read_s) / min(floor_s)))
# Peak memory must follow neither the record count nor, for a product drawn at a level, the
# depth of the grid.
rss = peak_kib(page_args(records - 1))
with open(data, "r+b") as f:
    f.truncate(2 * record_nbytes)
rss_two = peak_kib(page_args(1))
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


# ---- one level of a potential-temperature field drawn as a 1020x1100 page, beside GrADS ----
def write_bubble_field(ctl_path):
    """A 75x300x300 float32 theta field on CM1's grid of 1 km x 1 km x 200 m: a stable layer (3.5 K/km)
    under a weak horizontal wave, and a 2 K warm bubble 40 km wide centred 1.5 km up. The axes are
    in km, as CM1 writes its own descriptors."""
    with open(ctl_path, "w") as f:
        f.write("dset ^th.bin\ntitle warm bubble in a stable layer\nundef -999999.0\noptions little_endian\n"
                "xdef %d linear 0.5 1\nydef %d linear 0.5 1\nzdef %d linear 0.1 0.2\n"
                "tdef 1 linear 00z01jan2000 1hr\nvars 1\nth %d 0 potential temperature (K)\nendvars\n"
                % (nx, ny, nz, nz))
    wave = [0.6 * math.cos(2 * math.pi * (j + 0.5) / 150) * math.sin(2 * math.pi * (i + 0.5) / 100)
            for j in range(ny) for i in range(nx)]
    centre_km, half_width_km, centre_z_km, half_depth_km = 150.0, 40.0, 1.5, 1.5
    with open(os.path.join(os.path.dirname(ctl_path), "th.bin"), "wb") as f:
        for k in range(nz):
            z_km = 0.1 + 0.2 * k
            plane = [300.0 + 3.5 * z_km + w for w in wave]
            dz = (z_km - centre_z_km) / half_depth_km
            for j in range(ny if abs(dz) < 1 else 0):
                dy = (j + 0.5 - centre_km) / half_width_km
                for i in range(nx if abs(dy) < 1 else 0):
                    dx = (i + 0.5 - centre_km) / half_width_km
                    r2 = dx * dx + dy * dy + dz * dz
                    if r2 < 1:
                        plane[j * nx + i] += 2.0 * math.cos(0.5 * math.pi * math.sqrt(r2)) ** 2
            array.array("f", plane).tofile(f)  # this host's byte order, little-endian


def run_measured(args):
    """Wall seconds and the output (stdout and stderr) of one run, which must exit 0."""
    log = os.path.join(work, "run.log")
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666),
               (os.POSIX_SPAWN_DUP2, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(args[0], args, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    with open(log, errors="replace") as f:
        text = f.read()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed (status %d): %s" % (args[0], os.waitstatus_to_exitcode(status), text))
    return wall, text


def png_size(path):
    """(width, height) from a PNG's header, or None when there is no PNG at path."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except FileNotFoundError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


grads = shutil.which("grads")
if grads is None:
    sys.exit("grads is not installed (scripts/setup.sh bench installs it)")
level = 7  # 1.5 km, through the bubble's centre; GrADS counts levels from 1
th_ctl = os.path.join(work, "th.ctl")
write_bubble_field(th_ctl)
lumvex_png, grads_png = os.path.join(work, "lumvex-th.png"), os.path.join(work, "grads-th.png")
lumvex_args = [lumvex, "--input", th_ctl, "--format", "grads", "--output", lumvex_png, "--product", "scalar",
               "--field", "th", "--nx", str(nx), "--ny", str(ny), "--nz", str(nz), "--level", str(level)]
# GrADS exits 0 whatever a command did (and 99 whatever it did under -x), and a failed display still
# prints a page of the right size (reading "Entire Grid Undefined"), so the script stops before
# gxprint unless the field was contoured; GrADS then reads the end of its standard input and quits.
# The map is off: the grid is CM1's, in km, not longitude and latitude. -a gives the page the
# image's shape, so the drawing is not stretched on its way to 1020x1100.
grads_script = os.path.join(work, "th.gs")
with open(grads_script, "w") as f:
    f.write("'open %s'\nif (rc != 0); say 'cannot open %s'; return; endif\n"
            "'set z %d'\n'set mpdraw off'\n'd th'\n"
            "if (subwrd(result, 1) != 'Contouring:'); say 'd th drew no contours: ' result; return; endif\n"
            "'gxprint %s x1020 y1100'\n'quit'\n" % (th_ctl, th_ctl, level + 1, grads_png))
grads_args = [grads, "-blc", "run " + grads_script, "-a", "%.6f" % (1020 / 1100)]
best_s = {}
for _ in range(RUNS):
    # The two sides take turns, so a change in the machine's load falls on both.
    for name, args, png in (("lumvex", lumvex_args, lumvex_png), ("grads", grads_args, grads_png)):
        if os.path.exists(png):
            os.remove(png)
        wall, text = run_measured(args)
        size = png_size(png)
        if size != (1020, 1100):
            sys.exit("%s wrote %s, not a 1020x1100 PNG: %s"
                     % (name, "no PNG" if size is None else "a %dx%d PNG" % size, text))
        best_s[name] = min(wall, best_s.get(name, wall))
lumvex_page_s, grads_page_s = best_s["lumvex"], best_s["grads"]
lumvex_kib, grads_kib = peak_kib(lumvex_args), peak_kib(grads_args)
print("th level %d of %dx%dx%d as a 1020x1100 PNG: lumvex scalar %.4f s, grads d th + gxprint %.4f s (best of %d)"
      % (level, nz, ny, nx, lumvex_page_s, grads_page_s, RUNS))
print("ratio lumvex_vs_grads %.2f goal 0.7" % (lumvex_page_s / grads_page_s))
print("  peak memory: lumvex %d KiB, grads %d KiB" % (lumvex_kib, grads_kib))
print("ratio lumvex_vs_grads.peak_memory %.2f goal 1.0" % (lumvex_kib / grads_kib))
