#!/usr/bin/python3
"""Independent binary32 oracle for brosk's mass-point horizontal wind speed.

Usage: brosk_oracle.py NX NY NZ U.f32le V.f32le OUT.f32le

u holds nz x ny x (nx + 1) little-endian float32 words (x faces), v nz x (ny + 1) x nx
(y faces). Every operation is one numpy float32 ufunc, so each result is rounded to
binary32 before the next one reads it:
    um = (u[k, j, i] + u[k, j, i + 1]) * 0.5
    vm = (v[k, j, i] + v[k, j + 1, i]) * 0.5
    s  = sqrt(um * um + vm * vm)
Prints the largest speed of the volume and of level 0 as the shortest positional
decimal that reads back as the same float32, and writes the speeds to OUT in (k, j, i)
order, i fastest; or, when some speed is infinite or NaN, prints the first such point
in that order and writes nothing. Exits 77 when numpy is missing.
"""
import sys

try:
    import numpy as np
except ImportError:
    print("python3-numpy is missing")
    sys.exit(77)


def spelled(value):
    return np.format_float_positional(np.float32(value), unique=True, trim="-")


def main():
    nx, ny, nz = (int(a) for a in sys.argv[1:4])
    u = np.fromfile(sys.argv[4], dtype="<f4").reshape(nz, ny, nx + 1)
    v = np.fromfile(sys.argv[5], dtype="<f4").reshape(nz, ny + 1, nx)
    half = np.float32(0.5)
    with np.errstate(over="ignore", invalid="ignore"):
        um = (u[:, :, :-1] + u[:, :, 1:]) * half
        vm = (v[:, :-1, :] + v[:, 1:, :]) * half
        speed = np.sqrt(um * um + vm * vm)
    assert speed.dtype == np.float32
    bad = np.argwhere(~np.isfinite(speed))  # row-major: the loop order k, j, i
    if len(bad):
        k, j, i = bad[0]
        print(f"not finite at k={k}, j={j}, i={i}")
        return
    speed.astype("<f4").tofile(sys.argv[6])
    print(spelled(speed.max()), spelled(speed[0].max()))


main()
