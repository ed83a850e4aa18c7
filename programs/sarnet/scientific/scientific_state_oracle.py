#!/usr/bin/python3
"""Independent regeneration of the flat-grid initial state, one binary32 rounding per
operation, with the system libm's single-precision expf, powf, cosf and sinf.

Usage: scientific_state_oracle.py OUTPUT_DIR
Writes {name}.f32le for the six coordinates and nineteen fields into OUTPUT_DIR (which
must exist), raw little-endian float32, i fastest, then j, then k.

Written from the model's formulas alone, without reference to the C++ initializer, so
that the two can catch each other's slips in evaluation order and halo bookkeeping.
"""

import array
import ctypes
import math
import os
import struct
import sys

_pack = struct.Struct("<f")


def f32(x):
    """Rounds a Python float (binary64) to the nearest binary32, ties to even."""
    return _pack.unpack(_pack.pack(x))[0]


def bits_f32(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


# Every constant is taken from its bit pattern so that no decimal reading can drift.
ZTR = bits_f32(0x463B8000)  # 12000.0
EXP_LOWER = bits_f32(0x3FA00000)  # 1.25
DTH = bits_f32(0x422C0000)  # 43.0
THSFC = bits_f32(0x43960000)  # 300.0
RH_DROP = bits_f32(0x3F400000)  # 0.75
THTR = bits_f32(0x43AB8000)  # 343.0
G_CP_TTR = bits_f32(0x38401456)  # 4.5795307e-05
RH_TOP = bits_f32(0x3E800000)  # 0.25
RV_RD = bits_f32(0x3FCDCC0E)  # 1.6077898
RD_RV = bits_f32(0x3F1F398C)  # 0.62197185
GRAV = bits_f32(0x411CF5C3)  # 9.81
CP_HALF = bits_f32(0x43FB6CCD)  # 502.85
THVSFC = bits_f32(0x43980808)  # 304.06274
CP_RD = bits_f32(0x40603C81)  # 3.5036929
P00 = bits_f32(0x47C35000)  # 100000.0
T0C = bits_f32(0x43889333)  # 273.15
BOLTON_A = bits_f32(0x418D5C29)  # 17.67
BOLTON_B = bits_f32(0x41ED3333)  # 29.65
BOLTON_ES0 = bits_f32(0x4418CCCD)  # 611.2
QV_MAX = bits_f32(0x3C656042)  # 0.014
RD = bits_f32(0x438F851F)  # 287.04
W1 = bits_f32(0x3FF00000)  # 1.875
W2 = bits_f32(0x3FA00000)  # 1.25
W2N = bits_f32(0xBFA00000)  # -1.25
W3 = bits_f32(0x3EC00000)  # 0.375

Z_TRIG = bits_f32(0x44FA0000)  # 2000.0
DEG90 = bits_f32(0x42B40000)  # 90.0
DEG2RAD = bits_f32(0x3C8EFA35)  # 0.017453292
HODO_R = bits_f32(0x40E00000)  # 7.0
Z_SHEAR = bits_f32(0x45BB8000)  # 6000.0
SHEAR_DU = bits_f32(0x41C00000)  # 24.0
SHEAR_DZ = bits_f32(0x457A0000)  # 4000.0
U_TOP = bits_f32(0x41F80000)  # 31.0
UMOVE = bits_f32(0x41480000)  # 12.5
VMOVE = bits_f32(0x40400000)  # 3.0
BUB_XR = bits_f32(0x461C4000)  # 10000.0
BUB_Z = bits_f32(0x44AF0000)  # 1400.0
HALF_PI = bits_f32(0x3FC90FDB)  # 1.5707964
ONE = bits_f32(0x3F800000)  # 1.0

_libm = ctypes.CDLL("libm.so.6")
for _name, _nargs in (("expf", 1), ("powf", 2), ("cosf", 1), ("sinf", 1)):
    getattr(_libm, _name).restype = ctypes.c_float
    getattr(_libm, _name).argtypes = [ctypes.c_float] * _nargs
expf, powf, cosf, sinf = _libm.expf, _libm.powf, _libm.cosf, _libm.sinf


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def mul(a, b):
    return f32(a * b)


def div(a, b):
    return f32(a / b)


def sqrt32(a):
    # The binary64 square root of a binary32 value rounds to binary32 correctly
    # (53 >= 2 * 24 + 2), so this is the correctly rounded binary32 root.
    return f32(math.sqrt(a)) if a >= 0 else float("nan")


# ---------------------------------------------------------------- coordinates


def horizontal_coordinates():
    faces = [f32(float(n - 3) * 1000.0 + (-60000.0)) for n in range(127)]
    mass = []
    for n in range(126):
        a = float(n - 2) * 1000.0 + (-60000.0)
        b = float(n - 3) * 1000.0 + (-60000.0)
        mass.append(f32((a + b) * 0.5))
    return mass, faces


def vertical_coordinates():
    zf = [mul(f32(m - 1), 500.0) for m in range(43)]
    zh = [mul(add(mul(f32(m), 500.0), mul(f32(m - 1), 500.0)), 0.5) for m in range(42)]
    return zh, zf


# ---------------------------------------------------------------- base state


def ghost_rule(a):
    a[0] = add(sub(mul(a[1], W1), mul(a[2], W2)), mul(a[3], W3))
    a[41] = add(sub(mul(a[40], W1), mul(a[39], W2)), mul(a[38], W3))


def virtual_theta(qv, th):
    return div(mul(add(mul(qv, RV_RD), 1.0), th), add(qv, 1.0))


def base_state(zh):
    th = [0.0] * 42
    rh = [0.0] * 42
    for k in range(1, 41):
        z = zh[k]
        if ZTR > z:
            r = powf(div(z, ZTR), EXP_LOWER)
            th[k] = add(mul(r, DTH), THSFC)
            rh[k] = add(mul(r, -RH_DROP), 1.0)
        else:
            th[k] = mul(expf(mul(sub(z, ZTR), G_CP_TTR)), THTR)
            rh[k] = RH_TOP

    qv = [0.0] * 42
    pi = [0.0] * 42
    prs = [0.0] * 42
    thv = [0.0] * 42
    for _ in range(20):
        for k in range(1, 41):
            thv[k] = virtual_theta(qv[k], th[k])
        pi[1] = add(div(mul(zh[1], -GRAV), mul(add(thv[1], THVSFC), CP_HALF)), 1.0)
        for k in range(2, 41):
            pi[k] = add(div(mul(sub(zh[k], zh[k - 1]), -GRAV), mul(add(thv[k], thv[k - 1]), CP_HALF)), pi[k - 1])
        for k in range(1, 41):
            prs[k] = mul(powf(pi[k], CP_RD), P00)
        for k in range(1, 41):
            t = mul(th[k], pi[k])
            es = mul(expf(div(mul(sub(t, T0C), BOLTON_A), sub(t, BOLTON_B))), BOLTON_ES0)
            h = mul(prs[k], 0.5)
            if es != es:
                e = h
            elif h < es:
                e = h
            else:
                e = es
            q = mul(div(mul(e, RD_RV), sub(prs[k], e)), rh[k])
            qv[k] = QV_MAX if QV_MAX < q else q

    for a in (pi, th, qv):
        ghost_rule(a)
    rho = [0.0] * 42
    rth = [0.0] * 42
    for k in range(42):
        qp = qv[k] if qv[k] > 0 else 0.0
        thv[k] = virtual_theta(qp, th[k])
        prs[k] = mul(powf(pi[k], CP_RD), P00)
        rho[k] = div(prs[k], mul(add(mul(qv[k], RV_RD), 1.0), mul(mul(th[k], RD), pi[k])))
        rth[k] = div(1.0, th[k])
    ghost_rule(rho)
    return {"pi0": pi, "prs0": prs, "rho0": rho, "thv0": thv, "th0": th, "rth0": rth, "qv0": qv}


# ---------------------------------------------------------------- volumes


class Volume:
    def __init__(self, ilo, ihi, jlo, jhi, klo, khi):
        self.ilo, self.jlo, self.klo = ilo, jlo, klo
        self.ni = ihi - ilo + 1
        self.nj = jhi - jlo + 1
        self.nk = khi - klo + 1
        self.words = array.array("f", bytes(4 * self.ni * self.nj * self.nk))

    def at(self, i, j, k):
        return (i - self.ilo) + self.ni * ((j - self.jlo) + self.nj * (k - self.klo))

    def get(self, i, j, k):
        return self.words[self.at(i, j, k)]

    def put(self, i, j, k, value):
        self.words[self.at(i, j, k)] = value


def fill_u_halo(u):
    for k in range(1, 41):
        for j in range(0, 122):
            west, east = u.get(1, j, k), u.get(121, j, k)
            for i in (-2, -1, 0):
                u.put(i, j, k, west)
            for i in (122, 123, 124):
                u.put(i, j, k, east)
        for i in range(0, 123):
            south, north = u.get(i, 1, k), u.get(i, 120, k)
            for j in (-2, -1, 0):
                u.put(i, j, k, south)
            for j in (121, 122, 123):
                u.put(i, j, k, north)


def fill_v_halo(v):
    for k in range(1, 41):
        for i in range(0, 122):
            south, north = v.get(i, 1, k), v.get(i, 121, k)
            for j in (-2, -1, 0):
                v.put(i, j, k, south)
            for j in (122, 123, 124):
                v.put(i, j, k, north)
        for j in range(0, 123):
            west, east = v.get(1, j, k), v.get(120, j, k)
            for i in (-2, -1, 0):
                v.put(i, j, k, west)
            for i in (121, 122, 123):
                v.put(i, j, k, east)


def extrapolate_ghost_levels(a, ilo, ihi, jlo, jhi):
    for j in range(jlo, jhi + 1):
        for i in range(ilo, ihi + 1):
            a.put(i, j, 0, add(mul(a.get(i, j, 3), W3), add(mul(a.get(i, j, 1), W1), mul(a.get(i, j, 2), W2N))))
            a.put(i, j, 41, add(mul(a.get(i, j, 38), W3), add(mul(a.get(i, j, 40), W1), mul(a.get(i, j, 39), W2N))))


def wind_profiles(zh):
    uprof = [0.0] * 42
    vprof = [0.0] * 42
    for k in range(1, 41):
        z = mul(add(zh[k], zh[k]), 0.5)
        angle = mul(mul(div(z, Z_TRIG), DEG90), DEG2RAD)
        if Z_TRIG < z:
            if Z_SHEAR < z:
                uprof[k] = U_TOP
            else:
                uprof[k] = add(div(mul(sub(z, Z_TRIG), SHEAR_DU), SHEAR_DZ), HODO_R)
            vprof[k] = HODO_R
        else:
            uprof[k] = sub(HODO_R, mul(cosf(angle), HODO_R))
            vprof[k] = mul(sinf(angle), HODO_R)
    return uprof, vprof


def wind_volumes(zh):
    uprof, vprof = wind_profiles(zh)
    u = Volume(-2, 124, -2, 123, 0, 41)
    v = Volume(-2, 123, -2, 124, 0, 41)
    for k in range(1, 41):
        for j in range(1, 121):
            for i in range(1, 122):
                u.put(i, j, k, uprof[k])
        for j in range(1, 122):
            for i in range(1, 121):
                v.put(i, j, k, vprof[k])
    for k in range(1, 41):
        for j in range(1, 122):
            for i in range(1, 122):
                u.put(i, j, k, add(u.get(i, j, k), -UMOVE))
                v.put(i, j, k, add(v.get(i, j, k), -VMOVE))
    fill_u_halo(u)
    fill_v_halo(v)
    extrapolate_ghost_levels(u, -2, 124, -2, 123)
    extrapolate_ghost_levels(v, -2, 123, -2, 124)
    fill_u_halo(u)
    fill_v_halo(v)
    return u, v


def squared_quotient(a, r):
    q = div(a, r)
    return mul(q, q)


def bubble_volume(xh, yh, zh):
    b = Volume(-2, 123, -2, 123, 0, 41)
    xs = [squared_quotient(xh[i + 2], BUB_XR) for i in range(1, 121)]
    ys = [squared_quotient(yh[j + 2], BUB_XR) for j in range(1, 121)]
    horizontal = [[add(ysj, xsi) for xsi in xs] for ysj in ys]
    for k in range(1, 41):
        zs = squared_quotient(sub(zh[k], BUB_Z), BUB_Z)
        for j in range(1, 121):
            row = horizontal[j - 1]
            for i in range(1, 121):
                beta = sqrt32(add(zs, row[i - 1]))
                if ONE > beta:
                    c = cosf(mul(beta, HALF_PI))
                    b.put(i, j, k, mul(c, c))
    return b


def spread(profile):
    words = array.array("f")
    for k in range(42):
        words.extend(array.array("f", [profile[k]]) * (126 * 126))
    return words


def write_words(directory, name, words):
    if not isinstance(words, array.array):
        words = array.array("f", words)
    if sys.byteorder != "little":
        words = array.array("f", words)
        words.byteswap()
    with open(os.path.join(directory, name + ".f32le"), "wb") as out:
        out.write(words.tobytes())


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: scientific_state_oracle.py OUTPUT_DIR")
    out = sys.argv[1]
    xh, xf = horizontal_coordinates()
    zh, zf = vertical_coordinates()
    for name, words in (("xh", xh), ("xf", xf), ("yh", xh), ("yf", xf), ("zh", zh), ("zf", zf)):
        write_words(out, name, words)
    profiles = base_state(zh)
    for name in ("pi0", "prs0", "rho0", "thv0", "th0", "rth0", "qv0"):
        write_words(out, name, spread(profiles[name]))
    u, v = wind_volumes(zh)
    b = bubble_volume(xh, xh, zh)
    zeros_w = array.array("f", bytes(4 * 126 * 126 * 43))
    zeros_s = array.array("f", bytes(4 * 126 * 126 * 42))
    for name, vol in (("u0", u.words), ("v0", v.words), ("ua", u.words), ("u3d", u.words), ("va", v.words),
                      ("v3d", v.words), ("wa", zeros_w), ("w3d", zeros_w), ("ppi", zeros_s), ("pp3d", zeros_s),
                      ("tha", b.words), ("th3d", b.words)):
        write_words(out, name, vol)


if __name__ == "__main__":
    main()
