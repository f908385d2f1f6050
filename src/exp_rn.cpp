// The parts of exp_rn out of line: the tables (generated into
// exp_rn_tables.inc), the second stage with the cases outside the first
// stage's domain, the accurate stage, and exp_rn_array on every path.
#include "exp_rn.h"

#include <cmath>

#include "binary64.h"
#include "int128.h"

namespace vastrel {
namespace exp_detail {

using b64::bits_of;
using b64::from_bits;
using int128::u128;
using i128 = __int128;

// kTable and the AVX-512 lanes' kSplitHiA, kSplitRelA, kSplitHiB and
// kSplitRelB, as scripts/derive_exp_constants.py writes them.
#include "exp_rn_tables.inc"

namespace {

// ---- The second stage ----
//
// The reduction of exp_rn.h (steps 1-3), with r carried further:
//  3'. s = y rounded to a multiple of 2^-36 has at most 26 bits (|s| <
//      2^-10.4), and rest = (r_hi - s) - u, the subtraction r_hi - s exact
//      (both multiples of 2^-63, apart by less than 2^-23): r = s + rest +
//      dr, |dr| <= 2^-77.49 (u rounded: 2^-78, N times ln2/512 - L1 - L2:
//      2^-78.3, rest rounded: 2^-90).
//  4'. r^2 P(r) = r^2/2 + r^3 (1/6 + r/24 + r^2/120), and q2 = fl(y2/2 +
//      fl(y3 p3)), y2 = fl(y y), y3 = fl(y2 y), p3 the cubic's polynomial
//      with the coefficients rounded, is within 2^-73.49 of it (y2 rounded:
//      2^-75.06, the sum: 2^-76, y for r: 2^-74.53, the cubic term:
//      2^-84.85); w = fl(rest + q2) is rounded by at most 2^-76; the Taylor
//      remainder is at most 2^-72.66.
//  5'. thh = th rounded to a multiple of 2^-26 (27 bits, the split exact),
//      tlow = fl((th - thh) + tl), |tlow| <= 2^-27: 2^(j/512) = thh + tlow
//      within 2^-80 + 2^-106.  thh s is exact (27 + 26 bits) and at most
//      thh, so that hi + e1 = thh + thh s exactly (Fast2Sum), and
//        lo = (e1 + (tlow + tlow em1)) + thh w,  em1 = fl(y + q2) ~ e^r - 1,
//      whose roundings add at most 2^-73.39 (2^-75 for thh w, below 2^-21;
//      2^-74 for lo, below 2^-20; far less for the terms below 2^-26).
// Then |hi + lo - 2^(j/512) e^r| <= 2 (|dr| + 2^-73.49 + 2^-76 + 2^-72.66) +
// 2^-80 e^r + 2^-73.39 + 2^-89.4 (tlow times em1's error) <= 2^-70.659, and
// |lo| < 2^-20.  kEps2 adds to that the rounding of lo -+ kEps2 in the test
// (half an ulp below 2^-20: 2^-74), rounded up.
constexpr double kGrid = 0x1.8p+16;      // 1.5 2^16: (y + C) - C rounds y to 2^-36
constexpr double kSplit = 0x1.8p+26;     // 1.5 2^26: (th + C) - C rounds th to 2^-26
constexpr double kEps2 = 0x1.644p-71;    // bound on |hi + lo - 2^(j/512) e^r|, see above

// e^a 2^-m = hi + lo within kEps2, b as reduce gives it; |a| <= 746.
void second_stage(double a, double* hi, double* lo, std::uint64_t* b) {
  double r_hi, u, y, th, tl;
  reduce(a, b, &r_hi, &u, &y);
  const double s = (y + kGrid) - kGrid;
  const double rest = (r_hi - s) - u;
  const double y2 = y * y;
  const double y3 = y2 * y;
  const double p3 = (kC3 + y * kC4) + y2 * kC5;
  const double q2 = y2 * 0.5 + y3 * p3;
  const double w = rest + q2;
  const double em1 = y + q2;
  table_at(*b, &th, &tl);
  const double thh = (th + kSplit) - kSplit;
  const double tlow = (th - thh) + tl;
  const double p1 = thh * s;
  *hi = thh + p1;
  const double e1 = (thh - *hi) + p1;
  *lo = (e1 + (tlow + tlow * em1)) + thh * w;
}

}  // namespace

namespace {

// ---- The accurate stage ----
//
// e^a = 2^k e^r', k the integer nearest to a/ln2 and r' = a - k ln2, in fixed
// point: integers standing for multiples of 2^-126 (units), two's complement
// modulo 2^128 where they wrap.
//  1. R = a 2^126 - k ln2 2^126.  a 2^126 is an integer for |a| >= 2^-54
//     (a is a multiple of 2^-106) and is taken modulo 2^128, as is k times
//     the 190-bit ln2 2^126 (kLn2Hi, kLn2Lo); the difference, |r'| <= 0.35,
//     fits, so that the wrapped parts cancel.  The truncation of the product
//     leaves R within 1 + 2^-53 units of r' 2^126.
//  2. e^r' = h_0 with h_K = 1 and h_(k-1) = 1 + r' h_k / k (Horner for the
//     Taylor polynomial of degree K = 26, whose remainder is below 2^-130
//     for |r'| <= 0.35).  Each step truncates twice (the product to units,
//     the quotient), so that its error d_(k-1) <= (|r'| d_k + |R - r' 2^126|
//     h_k + 1) / k + 1 with every h_k <= e^0.35 < 1.42: d_0 < 4.38 units,
//     relative to e^r' >= 0.70 below 2^-123.3.
//  3. The result is the rounding of (h_0 -+ 5 units) 2^(k-126): where the
//     two agree they are the correctly rounded e^a.  They always agree: the
//     searches for the hardest cases of binary64 exp (Lefevre and Muller)
//     find no argument whose e^a is within 2^-113 relative of a rounding
//     boundary (of any rounding: midpoints, and the doubles themselves,
//     which are the boundaries of the subnormal results), far more than the
//     2^-122 the bound needs.
constexpr int kUnits = 126;
constexpr u128 kOneUnit = static_cast<u128>(1) << kUnits;
constexpr u128 kLn2Hi = (static_cast<u128>(0x2c5c85fdf473de6aULL) << 64) |
                        0xf278ece600fcbdabULL;  // floor(ln2 2^126)
constexpr std::uint64_t kLn2Lo = 0xd03cd0c99ca62d8bULL;  // the next 64 bits of ln2 2^126
constexpr double kInvLn2 = 0x1.71547652b82fep+0;         // 1/ln2, nearest double
constexpr int kTerms = 26;
constexpr u128 kSlack = 5;  // > 4.38 units, the bound of step 2

// floor(x y / 2^126) for x, y < 2^127 (the quotient is below 2^128).
u128 mul_units(u128 x, u128 y) {
  const auto x0 = static_cast<std::uint64_t>(x), x1 = static_cast<std::uint64_t>(x >> 64);
  const auto y0 = static_cast<std::uint64_t>(y), y1 = static_cast<std::uint64_t>(y >> 64);
  const u128 p00 = static_cast<u128>(x0) * y0, p01 = static_cast<u128>(x0) * y1;
  const u128 p10 = static_cast<u128>(x1) * y0, p11 = static_cast<u128>(x1) * y1;
  const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  const u128 high = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);  // the product / 2^128
  const u128 low = (mid << 64) | static_cast<std::uint64_t>(p00);   // the product mod 2^128
  return (high << 2) | (low >> kUnits);
}

}  // namespace

double exp_rn_accurate(double a) {
  VASTREL_ASSERT(std::fabs(a) >= 0x1p-54 && std::fabs(a) <= 746.0);
  // k by the same rounding to an integer as the reduction; any integer near
  // a/ln2 would do, as long as |r'| <= 0.35.
  const double kd = (a * kInvLn2 + kShift) - kShift;
  const auto k = static_cast<int>(kd);
  const std::uint64_t ab = bits_of(a);
  const int field = static_cast<int>((ab >> 52) & b64::kFieldMask);
  const std::uint64_t ma = (ab & b64::kFrac) | b64::kHidden;
  const int up = field - b64::kBias + kUnits;  // a 2^126 = +-ma 2^up, up in [20, 83]
  VASTREL_ASSERT(up >= 0 && up < 128);
  u128 r = static_cast<u128>(ma) << up;
  if ((ab >> 63) != 0) r = -r;
  const auto km = static_cast<std::uint64_t>(k < 0 ? -k : k);
  u128 kl = km * kLn2Hi + ((static_cast<u128>(km) * kLn2Lo) >> 64);
  if (k < 0) kl = -kl;
  r -= kl;  // r' 2^126, in two's complement
  const bool neg = static_cast<i128>(r) < 0;
  const u128 mag = neg ? -r : r;
  u128 h = kOneUnit;
  for (int i = kTerms; i >= 1; --i) {
    const u128 t = mul_units(mag, h) / static_cast<unsigned>(i);
    h = neg ? kOneUnit - t : kOneUnit + t;
  }
  const double lo = int128::to_double(false, h - kSlack, k - kUnits);
  const double hi = int128::to_double(false, h + kSlack, k - kUnits);
  VASTREL_ASSERT(bits_of(lo) == bits_of(hi));  // see step 3
  return bits_of(lo) == bits_of(hi) ? lo : int128::to_double(false, h, k - kUnits);
}

namespace {

// e^a below 2^-1075, half the least subnormal (e^a is never exactly that):
// +0 at or below, and 2^-1074 or more above.
constexpr double kZeroAt = -0x1.74910d52d3052p+9;  // -745.13321910194122
// e^a at least 2^1024 (1 - 2^-54), where rounding to nearest overflows:
// +inf at or above.
constexpr double kInfAt = 0x1.62e42fefa39f0p+9;  // 709.78271289338397
// For |a| < 2^-54, 1 - 2^-54 < e^a < 1 + 2^-53 (the midpoints around 1), so
// that e^a rounds to 1.
constexpr double kOneBelow = 0x1p-54;

// exp_rn_rest, with the stage that decides in *stage (see exp_rn_staged).
double rest_staged(double a, int* stage) {
  *stage = 0;
  if (a != a) return a + a;  // NaN, quieted
  if (std::fabs(a) < kOneBelow) return 1.0;
  if (a <= kZeroAt) return 0.0;  // -inf too
  if (a >= kInfAt) return HUGE_VAL;
  *stage = 2;
  double hi, lo, y;
  std::uint64_t b;
  second_stage(a, &hi, &lo, &b);
  // N and m = floor(N / 512), -1075 <= m <= 1024 for a in (kZeroAt, kInfAt).
  const auto n = static_cast<std::int64_t>(b - kShiftBits);
  int m = static_cast<int>(n >> kTableBits);
  // hi + lo to [1, 2), where the results below 2^-1021 have the grid of
  // multiples of 2^(-1074 - m) of the doubles there.
  double eps = kEps2;
  if (hi < 1.0 || (hi == 1.0 && lo < 0.0)) {
    hi *= 2.0;
    lo *= 2.0;
    eps *= 2.0;
    m -= 1;
  }
  bool sure;
  if (m >= -1022) {
    rounds_surely(hi, lo, eps, &y, &sure);
    if (sure) {
      // y in [1, 2], 2^m normal: the product is exact, or overflows for
      // m = 1023 when e^a rounds to infinity.
      return m <= 1023 ? y * from_bits(static_cast<std::uint64_t>(m + 1023) << 52)
                       : (y * 2.0) * 0x1p1023;
    }
  } else {
    // Subnormal: c = 2^(-1022 - m) >= 2 > hi + lo, and in c's binade the
    // doubles are the multiples of 2^(-1074 - m), the results' grid.  s1 +
    // e1 = c + hi exactly (Fast2Sum), s1 on that grid; lo2 = e1 + lo, whose
    // rounding, and the test's of lo2 -+ eps2, eps2 covers.
    const double c = from_bits(static_cast<std::uint64_t>(1 - m) << 52);  // biased exponent -1022 - m + 1023
    const double s1 = c + hi;
    const double e1 = (c - s1) + hi;
    const double lo2 = e1 + lo;
    rounds_surely(s1, lo2, eps + std::fabs(lo2) * 0x1p-51, &y, &sure);
    if (sure) return from_bits(bits_of(y) - bits_of(c));  // a multiple of 2^-1074, from the grid's position
  }
  *stage = 3;
  return exp_rn_accurate(a);
}

}  // namespace

double exp_rn_rest(double a) {
  int stage;
  return rest_staged(a, &stage);
}

double exp_rn_staged(double a, int* stage) {
  double e;
  if (first_stage_decides(a, &e)) {
    *stage = 1;
    return e;
  }
  return rest_staged(a, stage);
}

// exp_rn_array on each path, the whole array: the lanes two registers a
// step while they can, then one, the rest one at a time.
struct ExpRnArray {
  static void scalar_loop(const double* a, std::ptrdiff_t n, double* e) {
    for (std::ptrdiff_t i = 0; i < n; ++i) e[i] = exp_rn(a[i]);
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES void lane_loop(const double* a, std::ptrdiff_t n, double* e) {
    using D = typename W::D;
    constexpr int k = W::kLanes;
    std::ptrdiff_t i = 0;
    for (; i + 2 * k <= n; i += 2 * k) {
      D v0, v1, r0, r1;
      W::load(a + i, &v0);
      W::load(a + i + k, &v1);
      exp_rn_lanes<W>(v0, v1, &r0, &r1);
      W::store(e + i, r0);
      W::store(e + i + k, r1);
    }
    if (i + k <= n) {
      D v, r;
      W::load(a + i, &v);
      exp_rn_lanes<W>(v, &r);
      W::store(e + i, r);
      i += k;
    }
    scalar_loop(a + i, n - i, e + i);
  }
#endif
};

// The count first_stage_refusals gives, on each path.
struct FirstStageRefusals {
  static std::ptrdiff_t scalar_loop(const double* a, std::ptrdiff_t n) {
    std::ptrdiff_t refused = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double e;
      refused += first_stage_decides(a[i], &e) ? 0 : 1;
    }
    return refused;
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES std::ptrdiff_t lane_loop(const double* a, std::ptrdiff_t n) {
    std::ptrdiff_t refused = 0, i = 0;
    for (; i + W::kLanes <= n; i += W::kLanes) {
      typename W::D v, e;
      unsigned sure;
      W::load(a + i, &v);
      first_stage_lanes<W>(v, &e, &sure);
      refused += W::kLanes - __builtin_popcount(sure);
    }
    return refused + scalar_loop(a + i, n - i);
  }
#endif
};

std::ptrdiff_t first_stage_refusals(const double* a, std::ptrdiff_t n) {
  return on_path<FirstStageRefusals>(simd_path(), a, n);
}

}  // namespace exp_detail

void exp_rn_array(const double* a, std::ptrdiff_t n, double* e) {
  on_path<exp_detail::ExpRnArray>(simd_path(), a, n, e);
}

}  // namespace vastrel
