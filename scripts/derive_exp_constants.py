#!/usr/bin/env python3
"""Derives every constant of the correctly rounded exponential (src/exp_rn.h,
src/exp_rn.cpp) and the numbers of its error bounds, with exact rational
arithmetic (fractions) on values of ln 2 and 2^(j/512) computed to 250 decimal
digits (decimal).  Standard library only.

    python3 scripts/derive_exp_constants.py            # constants and bounds
    python3 scripts/derive_exp_constants.py --write    # writes the tables' file
    python3 scripts/derive_exp_constants.py --check    # exits 1 if that file is stale

The tables (2^(j/512) as {th, tl}, and the AVX-512 lanes' two small ones)
live in src/exp_rn_tables.inc, which --write makes and nothing else edits;
the other constants are in src/exp_rn.h and src/exp_rn.cpp as this prints
them.  tests/cpp/internal/exp_rn_test.cpp checks the tables against MPFR too.
"""
import os
import sys
from decimal import Decimal, getcontext
from fractions import Fraction as Q

getcontext().prec = 250
LN2 = Q(Decimal(2).ln())          # to ~2^-830: exact for every purpose below
K = 9                             # table of 2^(j/2^K)
SIZE = 1 << K


def exp_q(x):
    """e^x for a rational x, within 10^-240 relative."""
    return Q((Decimal(x.numerator) / Decimal(x.denominator)).exp())


def ulp_exp(x):
    """The e with 2^e <= |x| < 2^(e+1), x != 0."""
    x = abs(x)
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if Q(2) ** e > x:
        e -= 1
    elif Q(2) ** (e + 1) <= x:
        e += 1
    return e


def round_bits(x, bits):
    """x rounded to `bits` significant bits, nearest, ties to even."""
    if x == 0:
        return Q(0)
    e = ulp_exp(x) - bits + 1
    m = x / Q(2) ** e
    n = m.numerator // m.denominator
    rest = m - n
    if rest > Q(1, 2) or (rest == Q(1, 2) and n % 2 == 1):
        n += 1
    return n * Q(2) ** e


def rn(x):
    """The binary64 nearest to x (normal range)."""
    return round_bits(x, 53)


def hexf(x):
    return float(x).hex()  # exact: every x given is a binary64


def floor_q(x):
    return x.numerator // x.denominator


def log2_up(x):
    """A number b with x <= 2^b, to two decimals (for the comments)."""
    import math
    return math.log2(float(x))


def round_up_12(x):
    """A 12-bit number at least x > 0, for the bounds in the sources."""
    d = round_bits(x * (1 + Q(2) ** -40), 12)
    if d < x:
        d += Q(2) ** (ulp_exp(d) - 11)
    return d


REL_BITS = 21                     # a double's high 32 bits hold 21 significant ones


def hi_rel(x):
    """x as hi (1 + rel): hi the nearest double, rel the number of REL_BITS
    bits nearest x / hi - 1 (a double whose low 32 bits are zero)."""
    hi = rn(x)
    return hi, (round_bits(x / hi - 1, REL_BITS) if x != hi else Q(0))


def high_word(x):
    """The high 32 bits of the binary64 x, whose low 32 are zero."""
    import struct
    bits = struct.unpack("<Q", struct.pack("<d", float(x)))[0]
    assert bits & 0xffffffff == 0
    return bits >> 32


def split_tables():
    """A = 2^(jh/16), jh < 16, and B = 2^(jl/512), jl < 32, each as hi (1 + rel):
    2^(j/512) = A[j >> 5] B[j & 31] for the AVX-512 lanes' table in registers."""
    l2 = LN2
    return ([hi_rel(exp_q(jh * l2 / 16)) for jh in range(16)],
            [hi_rel(exp_q(jl * l2 / SIZE)) for jl in range(32)])


TABLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src",
                      "exp_rn_tables.inc")


def rows(values, per_line):
    """C++ initializer lines of `per_line` values each."""
    return ["    " + ", ".join(values[i:i + per_line]) + ","
            for i in range(0, len(values), per_line)]


def tables_source():
    """The text of src/exp_rn_tables.inc."""
    two = Q(2)
    out = [
        "// The tables of exp_rn, written by scripts/derive_exp_constants.py --write",
        "// (never by hand: its --check fails when this file differs from what it",
        "// writes).  Included by exp_rn.cpp, in namespace vastrel::exp_detail.",
        "",
        "// {th, tl}: th = the double nearest 2^(j/512), tl = the double nearest",
        "// 2^(j/512) - th.",
        "alignas(64) const double kTable[1 << kTableBits][2] = {",
    ]
    for j in range(SIZE):
        t = exp_q(j * LN2 / SIZE)
        th = rn(t)
        tl = rn(t - th) if t != th else Q(0)
        assert abs(tl) <= two ** -53 and abs(t - th - tl) <= two ** -106
        out.append("    {%s, %s}," % (hexf(th), hexf(tl)))
    out += [
        "};",
        "",
        "// The AVX-512 lanes' table in registers, 2^(j/512) = A[j >> 5] B[j & 31]:",
        "// A = 2^(jh/16) and B = 2^(jl/512), each entry about hi (1 + rel), hi the",
        "// nearest double and rel the rest rounded to 21 bits, of which the high",
        "// word of its double is kept (the low one is zero).",
    ]
    sizes = {"A": "1 << (kTableBits - kSplitLowBits)", "B": "1 << kSplitLowBits"}
    for name, table in zip(("A", "B"), split_tables()):
        out.append("alignas(64) const double kSplitHi%s[%s] = {" % (name, sizes[name]))
        out += rows([hexf(r[0]) for r in table], 4)
        out.append("};")
        out.append("alignas(64) const std::uint32_t kSplitRel%s[%s] = {" % (name, sizes[name]))
        out += rows(["0x%08x" % high_word(r[1]) for r in table], 8)
        out.append("};")
    return "\n".join(out) + "\n"


def main():
    if "--write" in sys.argv or "--check" in sys.argv:
        text = tables_source()
        if "--write" in sys.argv:
            with open(TABLES, "w") as f:
                f.write(text)
            return 0
        try:
            with open(TABLES) as f:
                fresh = f.read() == text
        except OSError:
            fresh = False
        if not fresh:
            print("src/exp_rn_tables.inc is stale: run "
                  "python3 scripts/derive_exp_constants.py --write", file=sys.stderr)
        return 0 if fresh else 1
    two = Q(2)
    L = LN2 / SIZE                                   # ln 2 / 512
    inv_l = rn(1 / L)                                # 512 / ln 2
    L1 = round_bits(L, 33)                           # N * L1 exact for |N| < 2^20
    L2 = rn(L - L1)
    shift = Q(3, 2) * two ** 52                      # (z + S) - S rounds z to an integer
    grid = Q(3, 2) * two ** 16                       # (y + C) - C rounds y to 2^-36
    c3, c4, c5 = rn(Q(1, 6)), rn(Q(1, 24)), rn(Q(1, 120))
    fast_min = Q(-7075, 10)                          # the lanes' domain [fast_min, 0]

    print("/* 512/ln2 */             ", hexf(inv_l))
    print("/* ln2/512, 33 bits */    ", hexf(L1))
    print("/* ln2/512 - L1 */        ", hexf(L2))
    print("/* 1/6, 1/24, 1/120 */    ", hexf(c3), hexf(c4), hexf(c5))
    print("|ln2/512 - L1 - L2|      = 2^%.2f" % log2_up(abs(L - L1 - L2)))

    # Thresholds.  +0 for a <= zero_at (e^a < 2^-1075, below half the least
    # subnormal; e^a is never exactly 2^-1075), +inf for a >= inf_at
    # (e^a >= 2^1024 (1 - 2^-54), the overflow threshold of rounding to nearest).
    lim0 = -1075 * LN2
    zero_at = rn(lim0)
    if zero_at > lim0:                               # largest double below ln(2^-1075)
        zero_at -= two ** (ulp_exp(zero_at) - 52)
    lim1 = 1024 * LN2 + Q((Decimal(1) - Decimal(2) ** -54).ln())
    inf_at = rn(lim1)
    if inf_at < lim1:                                # least double above the threshold
        inf_at += two ** (ulp_exp(inf_at) - 52)
    print("/* +0 at or below */      ", hexf(zero_at), float(zero_at))
    print("/* +inf at or above */    ", hexf(inf_at), float(inf_at))

    # ---- The fast path's bound (the proof in exp_rn.h names these terms) ----
    amax = -lim0 + 1                                 # every |a| the scalar core sees
    nmax = floor_q(amax * inv_l * (1 + two ** -52)) + 1
    assert nmax < two ** 20
    # |z - a 512/ln2| from the rounding of z and of 512/ln2, then |r|.
    dz = amax * abs(inv_l - 1 / L) + amax / L * two ** -53
    rmax = (Q(1, 2) + dz) * L + nmax * abs(L - L1)   # |r_hi| and |r|, either
    print("max |N| =", nmax, " max |r| = 2^%.4f" % log2_up(rmax))
    assert rmax < two ** -10
    umax = nmax * abs(L2)
    e_u = two ** (ulp_exp(umax) - 53)                # rounding of u = N L2
    e_tail = nmax * abs(L - L1 - L2)                 # ln2/512 - L1 - L2 times N
    smax = rmax + two ** -37
    assert smax < two ** (26 - 36)                   # s has at most 26 bits
    e_rest = two ** (-37 - 53)                       # |rest| <= 2^-37 + ..., its rounding
    dr = e_u + e_tail + e_rest                       # r = s + rest + dr
    dy = e_u + e_tail + two ** (-11 - 53)            # y = r + dy (|y| < 2^-10: half an ulp 2^-64)
    # r^2 P(r) = r^2/2 + r^3 P3(r), P3(r) = 1/6 + r/24 + r^2/120, evaluated as
    # q2 = fl(h + fl(y3 p3)): y2 = fl(y y), h = y2/2 (exact), y3 = fl(y2 y),
    # p3 = fl(fl(c3 + fl(y c4)) + fl(y2 c5)).
    r3max = (rmax + dy) ** 3
    p3max = Q(1, 6) + rmax / 24 + rmax ** 2 / 120
    e_coef3 = abs(c3 - Q(1, 6)) + rmax * abs(c4 - Q(1, 24)) + rmax ** 2 * abs(c5 - Q(1, 120))
    # p3's roundings: the two additions near 1/6 (half an ulp of [1/8, 1/4):
    # 2^-56 each), the products (2^-53 relative of values below 2^-14).
    e_p3 = 2 * two ** -56 + 2 * two ** -53 * two ** -14
    e_y3p3 = r3max * (e_coef3 + e_p3) + r3max * p3max * ((1 + two ** -53) ** 3 - 1)
    e_h = two ** -53 * (rmax + dy) ** 2 / 2
    q2max = (rmax + dy) ** 2 / 2 * (1 + two ** -52) + r3max * p3max * (1 + two ** -50)
    assert q2max < two ** -22
    e_q2add = two ** (-22 - 53 - 1)                  # half an ulp of q2 < 2^-22
    e_yr = dy * (rmax + dy) * (1 + rmax)             # y for r in r^2 P(r)
    e_q2 = e_h + e_y3p3 + e_q2add + e_yr
    trunc = rmax ** 6 / 720 * Q(10015, 10000)       # Taylor remainder, e^|r| < 1.0015
    wmax = two ** -37 + q2max
    e_w = two ** (ulp_exp(wmax) - 53)                # w = fl(rest + q2)
    thmax = 2
    # 2^(j/512) - thh - tlow: tlow = fl((th - thh) + tl) rounded (below
    # 2^-27), and th + tl within 2^-106.
    e_tlow = two ** (-27 - 53) + two ** -106
    emax = 1 + rmax + q2max                          # e^r
    # The roundings of lo = (e1 + (tlow + tlow em1)) + thh w, half an ulp of
    # each result: tlow em1 (< 2^-37), tlow + that and e1 + that (< 2^-26),
    # thh w (< 2 q2max + 2^-36 < 2^-21), and lo (< 2^-20).
    assert 2 * wmax < two ** -21 and two ** -53 + two ** -26 + 2 * wmax < two ** -20
    e_lo = (two ** (-38 - 53) + two ** (-27 - 53) + two ** (-27 - 53) +
            two ** (-22 - 53) + two ** (-21 - 53))
    e_em1 = two ** -27 * (two ** (-10 - 53) + dy + e_q2)  # tlow times em1's error
    total = (thmax * (dr + e_q2 + e_w + trunc) + e_tlow * emax + e_lo + e_em1)
    # The test perturbs lo by eps in double: fl(lo -+ eps) is within half an
    # ulp of |lo| + eps < 2^-20 of the exact lo -+ eps.
    eps = total + two ** (-21 - 53)
    eps_d = round_bits(eps * (1 + two ** -40), 12)   # rounded up, 12 bits
    if eps_d < eps:
        eps_d += two ** (ulp_exp(eps_d) - 11)
    print("fast path: thh (dr + q2 + w + trunc) = 2^%.2f" % log2_up(thmax * (dr + e_q2 + e_w + trunc)))
    print("  dr = 2^%.2f  e_q2 = 2^%.2f  e_w = 2^%.2f  trunc = 2^%.2f" %
          (log2_up(dr), log2_up(e_q2), log2_up(e_w), log2_up(trunc)))
    print("  q2: h 2^%.2f  y3 p3 2^%.2f  sum 2^%.2f  y for r 2^%.2f" %
          (log2_up(e_h), log2_up(e_y3p3), log2_up(e_q2add), log2_up(e_yr)))
    print("  table 2^%.2f  roundings of lo 2^%.2f  tlow em1 2^%.2f" %
          (log2_up(e_tlow * emax), log2_up(e_lo), log2_up(e_em1)))
    print("  total |hi + lo - 2^(j/512) e^r| <= 2^%.3f;  /* eps */ %s" % (log2_up(total), hexf(eps_d)))

    # ---- The first stage (the lanes): th + v with v = fl(tl + fl(th q)),
    # q = fl(y + fl(y2 p)), p = fl(fl(1/2 + fl(y c3)) + fl(y2 fl(c4 + fl(y c5)))).
    e_tab1 = two ** -106 * 2                         # |2^(j/512) - th - tl| < 2^-106, times e^r
    pmax1 = Q(1, 2) + rmax / 6 + rmax ** 2 / 24 + rmax ** 3 / 120
    e_p1 = (rmax * abs(c3 - Q(1, 6)) + rmax ** 2 * abs(c4 - Q(1, 24)) + rmax ** 3 * abs(c5 - Q(1, 120))
            + 2 * two ** -54 + 4 * two ** -53 * two ** -12)   # two sums near 1/2, the rest small
    e_y2p = (rmax + dy) ** 2 * (e_p1 + pmax1 * ((1 + two ** -53) ** 2 - 1))
    qmax = rmax + dy + (rmax + dy) ** 2 * pmax1 * (1 + two ** -50)
    assert qmax < two ** -10
    e_q = dy + e_yr + e_y2p + two ** (-11 - 53) + trunc   # y, y in r^2 P, y2 p, the sum q, Taylor
    assert 2 * qmax < two ** -9
    total1 = (2 * e_q + two ** -53 * 2 * qmax + e_tab1    # th (Q - q), tl Q dropped
              + two ** (-10 - 53) + two ** (-10 - 53))     # th q and v rounded, each below 2^-9
    eps1 = total1 + two ** (-10 - 53)                      # the test's fl(v -+ eps1)
    eps1_d = round_bits(eps1 * (1 + two ** -40), 12)
    if eps1_d < eps1:
        eps1_d += two ** (ulp_exp(eps1_d) - 11)
    print("first stage: |Q - q| <= 2^%.2f (y 2^%.2f, y2 p 2^%.2f); tl Q 2^%.2f" %
          (log2_up(e_q), log2_up(dy), log2_up(e_y2p), log2_up(two ** -53 * 2 * qmax)))
    print("  total |th + v - 2^(j/512) e^r| <= 2^%.3f;  /* eps1 */ %s" % (log2_up(total1), hexf(eps1_d)))

    # ---- The fused first stage (the AVX2 and AVX-512 lanes), every fma
    # rounded once: t = fl(a 512/ln2 + S) and N = t - S, the integer nearest
    # the exact product; r_hi = fma(N, -F1, a), exact; y = fma(N, -F2, r_hi);
    # y2 = fl(y y), p = fma(y2, fma(y, c5, c4), fma(y, c3, 1/2)), thy2 =
    # fl(th y2), tle = fma(tl, y, tl), w = fma(thy2, p, tle), and for
    # s = -1, +1: v_s = fma(th, y, fl(w + s eps)).
    F1 = rn(L)                                       # ln2/512, nearest double
    F2 = rn(L - F1)
    assert ulp_exp(F1) == -10                        # F1 a multiple of 2^-62
    rmax_f = Q(1, 2) / inv_l + nmax * abs(1 / inv_l - L)
    rhi_f = rmax_f + nmax * abs(L - F1)
    assert rhi_f < two ** -10                        # r_hi: a multiple of 2^-63 below 2^-10
    assert Q(1, 2) / inv_l * (1 - two ** -52) > two ** -11  # N != 0 only for |a| > 2^-11
    dy_f = two ** -64 + nmax * abs(L - F1 - F2)      # y rounded (|y| < 2^-10), and F1 + F2 - ln2/512
    ymax_f = rmax_f + dy_f
    e_r = Q(10015, 10000)                            # e^|r|, e^|y| below it
    # 2^(j/512) on the AVX-512 lanes: j = 32 jh + jl, A = 2^(jh/16) about
    # Ah (1 + Ar) and B = 2^(jl/512) about Bh (1 + Br) (Ah, Bh the nearest
    # doubles, Ar and Br rounded to 21 bits: 2^-74 relative), th = fl(Ah Bh),
    # tl = fma(th, fl(Ar + Br), fma(Ah, Bh, -th)), which also leaves out the
    # products of two small parts (below 2^-104).  Every j is tried, with
    # the roundings done exactly: the table's error and |tl| are the largest
    # there, and they cover the 512 entries' (2^-106, 2^-53) as well.
    split_a, split_b = split_tables()
    assert split_a[0][1] == 0 and split_b[0][1] == 0  # the lookup's low words read entry 0
    e_tab_f, tl_f = Q(0), Q(0)
    for j in range(SIZE):
        (ah, ar), (bh, br) = split_a[j >> 5], split_b[j & 31]
        th_j = rn(ah * bh)
        tl_j = rn(th_j * rn(ar + br) + (ah * bh - th_j))  # ah bh - th_j: a double
        e_tab_f = max(e_tab_f, abs(th_j + tl_j - exp_q(j * L)))
        tl_f = max(tl_f, abs(tl_j))
    e_tab_f = max(e_tab_f, two ** -106)
    tl_f = max(tl_f, two ** -53)
    assert tl_f < two ** -51 and e_tab_f < two ** -72
    print("split table: |th + tl - 2^(j/512)| <= 2^%.2f, |tl| <= 2^%.3f;  /* both */ %s %s" %
          (log2_up(e_tab_f), log2_up(tl_f), hexf(round_up_12(e_tab_f)), hexf(round_up_12(tl_f))))
    e1_f = e_tab_f * e_r                             # the table
    e2_f = 2 * dy_f * e_r                            # (th + tl) |e^r - e^y|, th + tl < 2
    e3_f = 2 * ymax_f ** 6 / 720 * e_r               # Taylor remainder at y
    pmax_f = Q(1, 2) + ymax_f / 6 + ymax_f ** 2 / 24 + ymax_f ** 3 / 120
    e4_f = tl_f * ymax_f ** 2 * pmax_f               # tl y^2 P(y), left out
    # p - P(y): the coefficients, fma(y, c3, 1/2) and p rounded near 1/2 (half
    # an ulp of [1/4, 1): 2^-54 each), fma(y, c5, c4) near 1/24 (2^-58) and y2
    # rounded, both times y2 < 2^-21.
    e_p_f = (ymax_f * abs(c3 - Q(1, 6)) + ymax_f ** 2 * abs(c4 - Q(1, 24))
             + ymax_f ** 3 * abs(c5 - Q(1, 120)) + 2 * two ** -54 + two ** -21 * (two ** -58 + two ** -57))
    e5_f = 2 * ymax_f ** 2 * (pmax_f * ((1 + two ** -53) ** 2 - 1) + e_p_f * (1 + two ** -53) ** 2)
    wmax_f = 2 * ymax_f ** 2 * pmax_f * (1 + two ** -50) + two ** -52 + two ** -61  # w -+ eps too
    vmax_f = 2 * ymax_f + wmax_f
    assert wmax_f < two ** -21 and vmax_f < two ** -9
    tle_f = tl_f * (1 + ymax_f)
    assert tle_f < two ** -51
    rho_f = two ** -105 + 2 * two ** (-21 - 54) + two ** (-9 - 54)  # tle, w and w -+ eps, v_s: half an ulp below 2^-51, 2^-21, 2^-9
    eps_f = e1_f + e2_f + e3_f + e4_f + e5_f + rho_f
    eps_f_d = round_bits(eps_f * (1 + two ** -40), 12)
    if eps_f_d < eps_f:
        eps_f_d += two ** (ulp_exp(eps_f_d) - 11)
    print("/* ln2/512, nearest */    ", hexf(F1), " /* the rest */ ", hexf(F2))
    print("fused first stage: max |r| = 2^%.4f, |y - r| <= 2^%.2f; y for r 2^%.2f, Taylor 2^%.2f,"
          " p 2^%.2f, v_s rounded 2^%.2f" % (log2_up(rmax_f), log2_up(dy_f), log2_up(e2_f),
                                              log2_up(e3_f), log2_up(e5_f), log2_up(two ** -63)))
    print("  the table 2^%.2f, tl y^2 P(y) left out 2^%.2f, |tle| <= 2^%.3f" %
          (log2_up(e1_f), log2_up(e4_f), log2_up(tle_f)))
    print("  th + v_-1 <= 2^(j/512) e^r <= th + v_+1 for eps >= 2^%.3f;  /* eps_f */ %s" %
          (log2_up(eps_f), hexf(eps_f_d)))

    # The domain of the lanes: m = floor(N / 512) >= -1021 for a >= fast_min.
    nmin = floor_q(fast_min * inv_l * (1 + two ** -52)) - 1
    assert (nmin // SIZE) >= -1021, nmin // SIZE
    print("fast_min =", float(fast_min), " least N there:", nmin, " m >=", nmin // SIZE)

    # ---- The accurate path ----
    F = 126
    ln2_hi = floor_q(LN2 * two ** F)
    ln2_lo = floor_q((LN2 * two ** F - ln2_hi) * two ** 64)
    print("/* ln2 2^126, high 128 bits */  0x%032x" % ln2_hi)
    print("/* ln2 2^190 mod 2^64 */        0x%016x" % ln2_lo)
    print("/* 1/ln2 */ ", hexf(rn(1 / LN2)))
    # |r'| <= (1/2 + rounding) ln 2 + slack; terms to K' with the remainder below 2^-130.
    rpmax = Q(35, 100)
    terms = 1
    fact = 1
    while True:
        fact *= terms + 1
        if rpmax ** (terms + 1) / fact * 2 < two ** -130:
            break
        terms += 1
    print("accurate path: |r'| <= 0.35, Horner with", terms, "terms")
    # Horner error d_k (units 2^-126) of h_k = 1 + r h_{k+1} / (k+1) ... h_0:
    # d_{k-1} <= (|r| d_k + |e_R| h_k + 1) / k + 1, e_R < 1 + 2^-50, h_k <= e^0.35.
    hk = Q(142, 100)
    d = Q(0)
    for k in range(terms, 0, -1):
        d = (rpmax * d + (1 + two ** -50) * hk + 1 + Q(1, 2 ** 60)) / k + 1
    d += two ** -4                                     # the series' remainder, 2^-130
    print("  |h_0 - e^r' 2^126| < %.3f units; relative to e^r' >= 0.70: 2^%.2f" %
          (float(d), log2_up(d / Q(70, 100) * two ** -126)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
