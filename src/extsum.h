// The extended accumulator: binary64 terms added one by one into an IEEE 754
// binary128 number that starts at +0, each addition correctly rounded
// (nearest, ties to even), the total rounded once to binary64.  Integer
// arithmetic only: no binary128 floating-point type is needed.  Blocks of
// terms that provably add without rounding go through the block kernels in
// bulk.
#ifndef VASTREL_EXTSUM_H
#define VASTREL_EXTSUM_H

#include <cstddef>
#include <cstdint>

#include "binary64.h"
#include "block_sums.h"
#include "config.h"
#include "int128.h"
#include "term_bounds.h"

namespace vastrel {

namespace extsum_detail {

// The accumulator's arithmetic is written in these three.
using namespace b64;
using namespace blocks;
using namespace int128;

// The high 64 bits of a binary128 encoding: 1 sign bit, 15 exponent bits
// (bias 16383), the top 48 of the 112 fraction bits.
constexpr std::uint64_t kQuadInfHigh = 0x7fff000000000000;  // +infinity
constexpr std::uint64_t kQuadNaNHigh = 0x7fff800000000000;  // the default quiet NaN
constexpr std::uint64_t kQuadFracHigh = 0x0000ffffffffffff;
constexpr int kQuadBias = 16383;

// A finite state: sig * 2^exp exactly, sig a two's complement integer in
// [-2^113, 2^113] (so the value is a binary128 number, on a grid that may be
// finer than its last bit, or for +-2^113 one bit coarser than the grid),
// +0 when sig == 0 whatever exp holds.
struct Finite {
  u128 sig;
  int exp;
};

// The general addition: a.sig * 2^a.exp + t * 2^ex rounded to binary128;
// requires a.sig != 0, t == +-m and 0 < m < 2^53.
inline Finite add_rounded(Finite a, u128 t, std::uint64_t m, int ex) {
  VASTREL_ASSERT(a.sig != 0 && m != 0 && m < kHidden << 1 && (t == m || t == -static_cast<u128>(m)));
  const bool aneg = is_negative(a.sig);
  const bool neg = is_negative(t);
  u128 ma = magnitude(a.sig);  // at most 2^113
  const int la = bit_length(ma);
  const int lb = bit_length(m);
  // An operand below 2^-114 times the other's leading power of two is less
  // than a quarter of the other's last bit, and than half of the last bit
  // in the binade just below: the larger one is the rounded sum.
  const int ea = la - 1 + a.exp, eb = lb - 1 + ex;  // leading powers of two
  if (ea - eb >= 115 || eb - ea >= 115) {
    const bool term_wins = eb > ea;
    a.sig = term_wins ? t : a.sig;
    a.exp = term_wins ? ex : a.exp;
    return a;
  }
  // Both magnitudes with the leading bit at 125: the larger then has at least
  // 12 zero bits at the bottom, and the result stays below 2^127.
  ma <<= 126 - la;
  const int qa = a.exp - (126 - la);
  const u128 mb = static_cast<u128>(m) << (126 - lb);
  const int qb = ex - (126 - lb);

  const bool a_big = qa > qb || (qa == qb && ma >= mb);
  const u128 big = a_big ? ma : mb;
  const u128 small = a_big ? mb : ma;
  const bool big_neg = a_big ? aneg : neg;
  const bool same_sign = aneg == neg;
  int q = a_big ? qa : qb;
  const int d = a_big ? qa - qb : qb - qa;

  // Align the smaller on the larger's grid, folding any bits shifted out into
  // bit 0 (sticky).  The jammed value lies strictly between the same two
  // consecutive even integers as the exact one, and so do the exact and the
  // jammed sums, the larger being even; bits were lost only when d >= 13,
  // and then the sum is above 2^124, so that every rounding boundary below is
  // a multiple of 2^11 and both sums round alike.
  u128 s;
  if (d == 0) {
    s = small;
  } else if (d < 128) {
    s = (small >> d) | ((small << (128 - d)) != 0 ? 1 : 0);
  } else {
    s = 1;
  }
  u128 r = same_sign ? big + s : big - s;
  if (r == 0) {  // exact cancellation: +0 under rounding to nearest
    a.sig = 0;
    a.exp = 0;
    return a;
  }
  const int len = bit_length(r);
  if (len > 113) {
    const int k = len - 113;
    r = round_shift(r, k);
    q += k;
    if ((r >> 113) != 0) {  // rounded up to 2^113: still exact after one more shift
      r >>= 1;
      ++q;
    }
  }
  a.sig = big_neg ? -r : r;
  a.exp = q;
  return a;
}

// Every addition that add() does not finish itself: the first term, sums
// that outgrow 113 bits or leave the binade, terms finer than an
// unnormalised state's grid, terms far coarser than it.  Requires t == +-m,
// m < 2^53.
__attribute__((noinline)) inline Finite add_slow(Finite a, u128 t, std::uint64_t m, int ex) {
  VASTREL_ASSERT(m < kHidden << 1 && (t == m || t == -static_cast<u128>(m)));
  if (m == 0) {  // +-0 when the state's grid lies over 60 bits below 2^-1074 (exact results keep such grids)
    return a;
  }
  if (a.sig == 0) {  // +0 + x == x exactly
    a.sig = t;
    a.exp = ex;
    return a;
  }
  // Plain integer adds on the finer of the two grids when the exact sum fits
  // 113 bits, or (a term at most 60 bits above the state's grid) 114.
  const int d = ex - a.exp;
  if (d >= 0) {
    if (d <= 60) {  // |t << d| < 2^113, the sum below 2^114 in magnitude
      const u128 r = a.sig + (t << d);
      if (fits(r, 113)) {
        a.sig = r;
        return a;
      }
      // 114 bits: the last one goes, by a tie when it is set.
      u128 mag = round_shift(magnitude(r), 1);
      int e = a.exp + 1;
      if ((mag >> 113) != 0) {  // rounded up to 2^113: exact after one more shift
        mag >>= 1;
        ++e;
      }
      a.sig = is_negative(r) ? -mag : mag;
      a.exp = e;
      return a;
    }
  } else if (d >= -113 && fits(a.sig, 113 + d)) {  // a.sig << -d stays within 2^113
    const u128 r = (a.sig << -d) + t;
    if (fits(r, 113)) {
      a.sig = r;
      a.exp = ex;
      return a;
    }
  }
  return add_rounded(a, t, m, ex);
}

}  // namespace extsum_detail

// Extended accumulator: an IEEE 754 binary128 number that starts at +0.
// add() rounds each addition to binary128 (nearest, ties to even); result()
// rounds to binary64 once.  Every sum of whole vectors in the library goes
// through this type.
//
// Every finite state is a multiple of 2^-1074 (the terms are, and rounding
// to binary128 only ever moves to a coarser grid), far above the binary128
// subnormal range, and below 2^1100 for any feasible number of terms, far
// below its overflow threshold; neither is handled.  For the same reason the
// state is never -0: x + (-x) is +0 under rounding to nearest.
class ExtSum {
 public:
  __attribute__((always_inline)) void add(double x) {
    using namespace extsum_detail;
    const std::uint64_t b = bits_of(x);
    const auto field = static_cast<unsigned>(b >> 52) & kFieldMask;
    if (field == kFieldMask) {
      special_ += x;  // inf, -inf, NaN combine as IEEE says; finite terms no longer matter
      return;
    }
    // Selects rather than branches: signs and exponents come in no
    // predictable order.
    const std::uint64_t m = field != 0 ? (b & kFrac) | kHidden : b & kFrac;
    const int ex = (field != 0 ? static_cast<int>(field) : 1) - kBias;
    const std::uint64_t neg = b >> 63;
    const auto ti = static_cast<std::int64_t>((m ^ (0 - neg)) + neg);  // the term / 2^ex
    const int d = ex - exp_;
    // The common case, one path wherever the term falls (above the state's
    // grid 2^exp_, on it, partly or wholly below it): the term in units of
    // the grid as floor q plus a fraction rem / 2^k in [0, 1), and the sum
    // rounded to an integer, nearest with ties to even.  That is the
    // binary128 rounding when the exact sum lies in [2^112, 2^113] units in
    // magnitude, where the grid is its last bit (checked on the floor s:
    // s in [2^112, 2^113) or in [-2^113, -2^112)), or when it is an integer
    // (rem == 0) below 2^113 units.  A term far below the grid, |term| <
    // 2^(exp_-2), thus rounds back to the state unless it sits at 2^112
    // units with a negative term, where the check fails.
    if (d <= 60) {
      const int up = d > 0 ? d : 0;
      const int down = up - d;              // max(-d, 0)
      // For k >= 54, q is 0 or -1 and rem is ti or 2^k + ti, below or above
      // half of 2^k: capping k at 63 changes neither the floor nor that.
      const int k = down < 63 ? down : 63;
      const std::int64_t q = ti >> k;       // floor(ti / 2^k)
      const std::uint64_t unit = std::uint64_t{1} << k;
      const std::uint64_t rem = static_cast<std::uint64_t>(ti) & (unit - 1);
      // q * 2^up (k == 0 when up > 0, so |q| << up < 2^113) by one signed
      // 64 x 64 -> 128 multiply; the sum s is below 2^114 in magnitude.
      const __int128 a = static_cast<__int128>(q) * static_cast<std::int64_t>(std::uint64_t{1} << up);
      const u128 s = sig_ + static_cast<u128>(a);
      const auto shi = static_cast<std::uint64_t>(s >> 64);
      const std::uint64_t top =
          (shi ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(shi) >> 63)) >> 48;
      if (top == 1 || (top == 0 && rem == 0)) {
        // Up by one when rem / 2^k > 1/2, or == 1/2 with s odd: rem + odd >
        // 2^(k-1), and > 1 for k == 0, where rem is 0.  A sum that rounds up
        // to 2^113 units stays so (a binary128 number, see Finite).
        const std::uint64_t half = (unit + 1) >> 1;
        const auto slo = static_cast<std::uint64_t>(s);
        const std::uint64_t inc = rem + (slo & 1) > half;
        const std::uint64_t rlo = slo + inc;  // in halves: no detour through memory
        sig_ = (static_cast<u128>(shi + (rlo < inc)) << 64) | rlo;
        return;
      }
    }
    // Returned by value: the state never leaves registers on the fast path.
    const Finite r = add_slow(Finite{sig_, exp_}, static_cast<u128>(ti), m, ex);
    sig_ = r.sig;
    exp_ = r.exp;
  }

  // The same additions as add(x[0]), ..., add(x[n-1]), in that order.
  void add(const double* x, std::ptrdiff_t n) {
    // After a block fails the exactness check, the next few go term by term
    // without it: streams whose blocks fail (terms on scattered grids) tend
    // to keep failing.  Either way the result is the same.
    int unchecked = 0;
    while (n > 0) {
      const std::ptrdiff_t len = n < kBlock ? n : kBlock;
      if (unchecked > 0 || !add_if_exact(x, len)) {
        unchecked = unchecked > 0 ? unchecked - 1 : kSkipAfterFailure;
        ExtSum local = *this;  // a copy the compiler knows no term aliases
        for (std::ptrdiff_t i = 0; i < len; ++i) local.add(x[i]);
        *this = local;
      }
      x += len;
      n -= len;
    }
  }

  // Adds the block x[0..n-1], n <= kBlock, by sums that are exact when every
  // partial sum is a binary128 number (see the definition); returns false,
  // changing nothing, when that cannot be shown or the block holds inf or
  // NaN.  Used by add(x, n); public for the tests.
  bool add_if_exact(const double* x, std::ptrdiff_t n);

  static constexpr std::ptrdiff_t kBlock = blocks::kBlockTerms;  // terms per exactness check of add(x, n)
  static constexpr int kSkipAfterFailure = 3;     // blocks added without the check after a failure

  double result() const {
    using namespace extsum_detail;
    if (special_ != 0) return special_;  // inf or NaN
    if (sig_ == 0) return 0.0;
    return to_double(is_negative(sig_), magnitude(sig_), exp_);
  }

  // For tests: the IEEE 754 binary128 encoding of the current state (a NaN
  // as the default quiet NaN).
  void bits128(std::uint64_t* hi, std::uint64_t* lo) const {
    using namespace extsum_detail;
    *lo = 0;
    if (special_ != 0) {
      *hi = special_ != special_ ? kQuadNaNHigh : (special_ < 0 ? kSignBit : 0) | kQuadInfHigh;
      return;
    }
    if (sig_ == 0) {
      *hi = 0;
      return;
    }
    u128 mag = magnitude(sig_);
    const int len = bit_length(mag);
    const int e = len - 1 + exp_;
    mag = len <= 113 ? mag << (113 - len) : mag >> (len - 113);  // exact: a binary128 number
    *hi = (is_negative(sig_) ? kSignBit : 0) | (static_cast<std::uint64_t>(e + kQuadBias) << 48) |
          (static_cast<std::uint64_t>(mag >> 64) & kQuadFracHigh);
    *lo = static_cast<std::uint64_t>(mag);
  }

 private:
  // The finite state (see Finite), valid unless special_ != 0.
  int128::u128 sig_ = 0;
  int exp_ = 0;
  // 0 until an infinite or NaN term arrives; then the state is special_
  // (the sum of those terms alone, inf or NaN) and sig_ no longer counts.
  double special_ = 0.0;
};

// When every term of a block and the state are multiples of one power of two
// 2^g and every partial sum stays below 2^(113+g) in magnitude, each partial
// sum is a binary128 number, so the sequential rounded sum is the exact sum,
// which may then be formed in any order.
inline bool ExtSum::add_if_exact(const double* x, std::ptrdiff_t n) {
  using namespace extsum_detail;
  if (n > kBlock) return false;
  TermBounds b;
  b.add(x, n);
  if (b.amax() >= kInfBits) return false;  // inf (or NaN)
  if (b.amin() >= kInfBits) return only_zeros(x, n);
  const TermBounds::Grid grid = b.grid();
  int g = grid.g;

  u128 s = sig_;  // the state on the grid 2^g
  if (s != 0) {
    const int tz = trailing_zeros(s);
    if (exp_ + tz < g) g = exp_ + tz;
    if (g >= exp_) {
      const int k = g - exp_;  // at most tz: exact
      s = is_negative(s) ? -(magnitude(s) >> k) : s >> k;
      if (!fits(s, 111)) return false;
    } else {
      const int k = exp_ - g;
      if (k > 111 || !fits(s, 111 - k)) return false;
      s <<= k;
    }
  }
  // With at most 256 terms, |x| < 2^(g+90) and |s| < 2^(g+111), the partial
  // sums stay below 2^(g+111) + 2^(g+98) < 2^(g+113), and block_sums() is
  // exact.
  static_assert(kBlock <= 256 && kSpan + 8 <= 111, "2^(g+111) + 256 * 2^(g+kSpan) < 2^(g+113)");
  if (!kernels_cover(g, grid.top)) return false;
  u128 high;  // the sum of the high parts, in units of 2^g
  double low;
  if (!split_block(x, n, g, &high, &low)) return false;  // a NaN the bounds did not see
  sig_ = s + high + static_cast<u128>(scaled_integer(low, g));
  exp_ = g;
  return true;
}

// The result of a fresh ExtSum fed x[0..n).
inline double extsum(const double* x, std::ptrdiff_t n) {
  ExtSum s;
  s.add(x, n);
  return s.result();
}

}  // namespace vastrel

#endif  // VASTREL_EXTSUM_H
