// The extended accumulator: binary64 terms added one by one into an IEEE 754
// binary128 number that starts at +0, each addition correctly rounded (nearest,
// ties to even), the total rounded once to binary64.  Integer arithmetic only.
//
// Non-standard but universal: unsigned __int128, which GCC and clang provide
// on every 64-bit target (x86-64, arm64, ...).  Nothing else here is an
// extension; in particular no binary128 floating-point type is needed.
#ifndef VASTREL_EXTSUM_H
#define VASTREL_EXTSUM_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The exact block sums below rely on binary64 operations rounded to binary64
// (and on the default rounding to nearest, which R never changes).
#if FLT_EVAL_METHOD != 0
#error "double arithmetic must be evaluated in double (no x87 excess precision)"
#endif

namespace vastrel {

namespace extsum_detail {

using u128 = unsigned __int128;  // also holds signed values, in two's complement

constexpr std::uint64_t kSignBit = 0x8000000000000000;  // sign of a binary64 image
constexpr std::uint64_t kFrac = 0x000fffffffffffff;     // its 52 stored significand bits
constexpr std::uint64_t kHidden = 0x0010000000000000;   // 2^52, implicit bit of a normal
constexpr std::uint64_t kInfBits = 0x7ff0000000000000;  // |x| images at or above: inf, NaN
constexpr int kBias = 1075;  // x == m * 2^(e - 1075), e the exponent field (1 for subnormals)
constexpr u128 kOne = 1;

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Number of significant bits of v; 0 for v == 0.
inline int bit_length(u128 v) {
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  const auto lo = static_cast<std::uint64_t>(v);
  if (hi != 0) return 128 - __builtin_clzll(hi);
  if (lo != 0) return 64 - __builtin_clzll(lo);
  return 0;
}

// Number of trailing zero bits of v; requires v != 0.
inline int trailing_zeros(u128 v) {
  const auto lo = static_cast<std::uint64_t>(v);
  if (lo != 0) return __builtin_ctzll(lo);
  return 64 + __builtin_ctzll(static_cast<std::uint64_t>(v >> 64));
}

inline bool is_negative(u128 s) { return (s >> 127) != 0; }
inline u128 magnitude(u128 s) { return is_negative(s) ? -s : s; }

// True when the two's complement value s lies in [-2^w, 2^w); requires w <= 126.
inline bool fits(u128 s, int w) { return ((s + (kOne << w)) >> (w + 1)) == 0; }

// v / 2^k rounded to an integer, nearest with ties to even; requires 0 < k < 128.
inline u128 round_shift(u128 v, int k) {
  const u128 keep = v >> k;
  const u128 rest = v & ((kOne << k) - 1);
  const u128 half = kOne << (k - 1);
  return keep + ((rest > half || (rest == half && (keep & 1) != 0)) ? 1 : 0);
}

// The binary64 nearest (ties to even) to (neg ? -1 : 1) * mag * 2^q, for any
// 0 < mag < 2^127: infinity beyond the largest finite double, subnormal or
// zero below the smallest normal, a single rounding in every case.
inline double to_double(bool neg, u128 mag, int q) {
  const std::uint64_t sign = neg ? kSignBit : 0;
  const int e = bit_length(mag) - 1 + q;  // 2^e <= value < 2^(e+1)
  if (e > 1023) return from_bits(sign | kInfBits);
  const bool normal = e >= -1022;
  const int quantum = normal ? e - 52 : -1074;  // exponent of the last bit kept
  const int drop = quantum - q;
  std::uint64_t m;  // the result is m * 2^quantum; m <= 2^53 (normal), 2^52 (subnormal)
  if (drop <= 0) {
    m = static_cast<std::uint64_t>(mag << -drop);  // exact: fewer than 53 bits, -drop <= 52
  } else if (drop < 128) {
    m = static_cast<std::uint64_t>(round_shift(mag, drop));
  } else {
    m = 0;  // below half the smallest subnormal (a tie there goes to the even 0)
  }
  // A carry out of the significand (m == 2^53, or 2^52 from a subnormal) lands
  // in the exponent field, which is the right encoding, infinity included.
  const std::uint64_t b =
      normal ? (static_cast<std::uint64_t>(e + 1022) << 52) + m : m;
  return from_bits(sign | b);
}

// v / 2^q as an integer, for a finite double v that is a multiple of 2^q
// with |v| <= 2^(q+53).
inline std::int64_t scaled_integer(double v, int q) {
  const std::uint64_t b = bits_of(v);
  const int field = static_cast<int>((b >> 52) & 0x7ff);
  std::uint64_t m = b & kFrac;
  if (field != 0) m |= kHidden;
  if (m == 0) return 0;
  const int shift = (field != 0 ? field : 1) - kBias - q;  // in [-52, 1] by the contract
  const std::uint64_t a = shift >= 0 ? m << shift : m >> -shift;
  const auto s = static_cast<std::int64_t>(a);
  return (b & kSignBit) != 0 ? -s : s;
}

// ---- Block kernels of ExtSum::add_if_exact ----
//
// block_bounds: *amax = the largest |x| image (sign cleared), *amin = the
// smallest image of a nonzero |x| (kInfBits when there is none).  A NaN may
// be missed (block_sums() then returns a NaN lsum).
//
// block_sums, for c = 1.5 * 2^(g+98), every x a multiple of 2^g with
// |x| < 2^(g+90), n <= 256: each x is split as t - c + l, t = x + c, whose
// rounding makes t - c the multiple of 2^(g+46) nearest to x, exactly, and
// l = x - (t - c) exact with |l| <= 2^(g+45).  *lsum = the sum of the l,
// multiples of 2^g below 2^(g+53) in total, exact in any order;
// *hsum = the sum of the images of t modulo 2^64: the t lie in the binade
// of c, where the image grows by one per 2^(g+46), so that *hsum - n * image(c)
// is the sum of the (t - c) / 2^(g+46).  Inf or NaN among x makes *lsum NaN.

inline void block_bounds_scalar(const double* x, std::ptrdiff_t n, std::uint64_t* amax,
                                std::uint64_t* amin) {
  // Images with the sign cleared order like the magnitudes; a - 1 wraps for
  // zeros, which thus never give the minimum.
  std::uint64_t hi = 0, lo = ~std::uint64_t{0};
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::uint64_t a = bits_of(x[i]) & ~kSignBit;
    hi = a > hi ? a : hi;
    lo = a - 1 < lo ? a - 1 : lo;
  }
  *amax = hi;
  *amin = lo >= kInfBits ? kInfBits : lo + 1;
}

inline void block_sums_scalar(const double* x, std::ptrdiff_t n, double c, std::uint64_t* hsum,
                              double* lsum) {
  std::uint64_t h0 = 0, h1 = 0;
  double l0 = 0, l1 = 0;  // two lanes, to overlap the additions
  std::ptrdiff_t i = 0;
  for (; i + 1 < n; i += 2) {
    const double t0 = x[i] + c, t1 = x[i + 1] + c;
    l0 += x[i] - (t0 - c);
    l1 += x[i + 1] - (t1 - c);
    h0 += bits_of(t0);
    h1 += bits_of(t1);
  }
  if (i < n) {
    const double t0 = x[i] + c;
    l0 += x[i] - (t0 - c);
    h0 += bits_of(t0);
  }
  *hsum = h0 + h1;
  *lsum = l0 + l1;
}

#if defined(__SSE2__)
// The same with two doubles per SSE2 register (part of every x86-64), four
// terms per step on independent accumulators.
inline void block_bounds(const double* x, std::ptrdiff_t n, std::uint64_t* amax,
                         std::uint64_t* amin) {
  const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(~kSignBit)));
  const __m128d inf = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(kInfBits)));
  const __m128d zero = _mm_setzero_pd();
  __m128d hi0 = zero, hi1 = zero, lo0 = inf, lo1 = inf;
  // max(a, m) and min(a, m) return m when a is NaN: a NaN never enters.
  auto step = [&](__m128d v, __m128d& hi, __m128d& lo) {
    const __m128d a = _mm_and_pd(v, abs_mask);
    hi = _mm_max_pd(a, hi);
    lo = _mm_min_pd(_mm_or_pd(a, _mm_and_pd(_mm_cmpeq_pd(a, zero), inf)), lo);  // 0 -> inf
  };
  std::ptrdiff_t i = 0;
  for (; i + 3 < n; i += 4) {
    step(_mm_loadu_pd(x + i), hi0, lo0);
    step(_mm_loadu_pd(x + i + 2), hi1, lo1);
  }
  for (; i < n; ++i) step(_mm_set1_pd(x[i]), hi0, lo0);
  const __m128d hi = _mm_max_pd(hi0, hi1), lo = _mm_min_pd(lo0, lo1);
  const double h = _mm_cvtsd_f64(_mm_max_pd(hi, _mm_unpackhi_pd(hi, hi)));
  const double l = _mm_cvtsd_f64(_mm_min_pd(lo, _mm_unpackhi_pd(lo, lo)));
  *amax = bits_of(h);
  *amin = bits_of(l);
}

inline void block_sums(const double* x, std::ptrdiff_t n, double c, std::uint64_t* hsum,
                       double* lsum) {
  const __m128d vc = _mm_set1_pd(c);
  __m128i h0 = _mm_setzero_si128(), h1 = h0;
  __m128d l0 = _mm_setzero_pd(), l1 = l0;
  auto step = [&](__m128d v, __m128i& h, __m128d& l) {
    const __m128d t = _mm_add_pd(v, vc);
    l = _mm_add_pd(l, _mm_sub_pd(v, _mm_sub_pd(t, vc)));
    h = _mm_add_epi64(h, _mm_castpd_si128(t));
  };
  std::ptrdiff_t i = 0;
  for (; i + 3 < n; i += 4) {
    step(_mm_loadu_pd(x + i), h0, l0);
    step(_mm_loadu_pd(x + i + 2), h1, l1);
  }
  const __m128i h = _mm_add_epi64(h0, h1);
  const __m128d l = _mm_add_pd(l0, l1);
  std::uint64_t hs = static_cast<std::uint64_t>(_mm_cvtsi128_si64(h)) +
                     static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
  double ls = _mm_cvtsd_f64(l) + _mm_cvtsd_f64(_mm_unpackhi_pd(l, l));
  for (; i < n; ++i) {
    const double t = x[i] + c;
    ls += x[i] - (t - c);
    hs += bits_of(t);
  }
  *hsum = hs;
  *lsum = ls;
}
#else
inline void block_bounds(const double* x, std::ptrdiff_t n, std::uint64_t* amax,
                         std::uint64_t* amin) {
  block_bounds_scalar(x, n, amax, amin);
}
inline void block_sums(const double* x, std::ptrdiff_t n, double c, std::uint64_t* hsum,
                       double* lsum) {
  block_sums_scalar(x, n, c, hsum, lsum);
}
#endif

// 1.5 * 2^(g+98), in [2^(g+98), 2^(g+99)) where the doubles are the
// multiples of 2^(g+46): the constant c of block_sums for the grid 2^g.
inline double split_constant(int g) {
  return from_bits((static_cast<std::uint64_t>(g + 98 + 1023) << 52) | (kHidden >> 1));
}

// block_sums over x[0..n) in blocks of 256, for a grid 2^g with every
// |x| < 2^(g+90) and -1022 <= g <= 925: *high = the sum of the parts on the
// grid 2^(g+46), in units of 2^g, exact for n <= 2^20; each block's sum of
// remainders goes to low(lsum).  False when a NaN turns up.
template <class Low>
bool split_sums(const double* x, std::ptrdiff_t n, int g, u128* high, Low low) {
  const double c = split_constant(g);
  u128 h = 0;
  for (std::ptrdiff_t i = 0; i < n; i += 256) {
    const std::ptrdiff_t len = n - i < 256 ? n - i : 256;
    std::uint64_t hsum;
    double lsum;
    block_sums(x + i, len, c, &hsum, &lsum);
    if (!(lsum - lsum == 0)) return false;
    const std::uint64_t hq = hsum - static_cast<std::uint64_t>(len) * bits_of(c);  // wraps back
    h += static_cast<u128>(static_cast<std::int64_t>(hq)) << 46;
    low(lsum);
  }
  *high = h;
  return true;
}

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
// unnormalised state's grid, terms far coarser than it.  t == +-m, m < 2^53.
__attribute__((noinline)) inline Finite add_slow(Finite a, u128 t, std::uint64_t m, int ex) {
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
    const auto field = static_cast<unsigned>(b >> 52) & 0x7ff;
    if (field == 0x7ff) {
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

  static constexpr std::ptrdiff_t kBlock = 256;  // terms per exactness check of add(x, n)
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
      *hi = special_ != special_ ? 0x7fff800000000000 : (special_ < 0 ? kSignBit : 0) | 0x7fff000000000000;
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
    *hi = (is_negative(sig_) ? kSignBit : 0) | (static_cast<std::uint64_t>(e + 16383) << 48) |
          (static_cast<std::uint64_t>(mag >> 64) & 0x0000ffffffffffff);
    *lo = static_cast<std::uint64_t>(mag);
  }

 private:
  // The finite state (see Finite), valid unless special_ != 0.
  extsum_detail::u128 sig_ = 0;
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
  std::uint64_t amax, amin;
  block_bounds(x, n, &amax, &amin);
  if (amax >= kInfBits) return false;  // inf (or NaN)
  if (amin >= kInfBits) {  // only zeros, unless a NaN hides among them
    std::uint64_t hsum;
    double lsum;
    block_sums(x, n, 1.0, &hsum, &lsum);
    return lsum == lsum;
  }
  const int fmin = static_cast<int>(amin >> 52);
  const int fmax = static_cast<int>(amax >> 52);
  int g = (fmin != 0 ? fmin : 1) - kBias;  // every term is a multiple of 2^g
  const int top = (fmax != 0 ? fmax : 1) - 1022;  // every |term| < 2^top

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
  // exact.  g >= -1022 keeps every double in the sums normal or zero, so
  // that a flush-to-zero mode could not spoil them; g <= 925 keeps c finite.
  static_assert(kBlock <= 256, "the bounds assume at most 256 terms per block");
  if (top > g + 90 || g < -1022 || g > 925) return false;
  const double c = split_constant(g);
  std::uint64_t hsum;
  double lsum;
  block_sums(x, n, c, &hsum, &lsum);
  if (!(lsum - lsum == 0)) return false;  // a NaN the bounds did not see
  const std::uint64_t hq = hsum - static_cast<std::uint64_t>(n) * bits_of(c);  // wraps back
  const auto hs = static_cast<u128>(static_cast<std::int64_t>(hq));   // sum of h / 2^(g+46)
  const auto ls = static_cast<u128>(scaled_integer(lsum, g));         // sum of l / 2^g
  sig_ = s + (hs << 46) + ls;
  exp_ = g;
  return true;
}

// The result of a fresh ExtSum fed x[0..n), when it provably does not depend
// on the order of the terms; false otherwise, *sum then untouched.  If every
// term is a multiple of 2^g and the sum of their magnitudes stays below
// 2^(g+113), every partial sum in every order is a binary128 number, so no
// addition rounds and the result is the exact sum rounded once: terms may
// then be formed in whatever order is cheapest, and summed so.  The test
// uses n * 2^top as the bound, 2^top above every |x|.
//
// amax and amin are the bounds of block_bounds over x[0..n), for callers that
// form them with the terms; the overload below finds them itself.
inline bool order_free_sum(const double* x, std::ptrdiff_t n, std::uint64_t amax,
                           std::uint64_t amin, double* sum) {
  using namespace extsum_detail;
  constexpr std::ptrdiff_t kMaxTerms = std::ptrdiff_t{1} << 20;  // keeps the integer total below 2^111
  if (n <= 0) {
    *sum = 0.0;
    return true;
  }
  if (n > kMaxTerms) return false;
  if (amax >= kInfBits) return false;  // inf (or NaN)
  if (amin >= kInfBits) {  // only zeros, unless a NaN hides among them
    std::uint64_t hsum;
    double lsum;
    block_sums(x, n, 1.0, &hsum, &lsum);
    if (lsum != lsum) return false;
    *sum = 0.0;
    return true;
  }
  const int fmin = static_cast<int>(amin >> 52);
  const int fmax = static_cast<int>(amax >> 52);
  const int g = (fmin != 0 ? fmin : 1) - kBias;   // every term is a multiple of 2^g
  const int top = (fmax != 0 ? fmax : 1) - 1022;  // every |term| < 2^top
  const int log_n = bit_length(static_cast<u128>(n));  // n <= 2^log_n
  if (top + log_n > g + 113) return false;
  if (top > g + 90 || g < -1022 || g > 925) {
    // Outside the range of the block kernels (below): the accumulator, in
    // this order, gives the same bits as in any other.
    ExtSum e;
    e.add(x, n);
    *sum = e.result();
    return true;
  }
  // The block kernels (see add_if_exact): every remainder sum is exact here,
  // a multiple of 2^g below 2^(g+53).  The total stays below n * 2^90 <= 2^110.
  u128 total = 0, low = 0;
  if (!split_sums(x, n, g, &total, [&](double l) { low += static_cast<u128>(scaled_integer(l, g)); }))
    return false;  // a NaN the bounds did not see
  total += low;
  *sum = total == 0 ? 0.0 : to_double(is_negative(total), magnitude(total), g);
  return true;
}

inline bool order_free_sum(const double* x, std::ptrdiff_t n, double* sum) {
  std::uint64_t amax = 0, amin = extsum_detail::kInfBits;
  if (n > 0) extsum_detail::block_bounds(x, n, &amax, &amin);
  return order_free_sum(x, n, amax, amin, sum);
}

// The result of a fresh ExtSum fed x[0..n) in index order, computed in any
// order, when the binary128 rounding provably cannot reach the final double;
// false otherwise, *sum then untouched.  For streams whose terms span too
// many binades for order_free_sum (Gaussian weights, say).  amax is the
// largest |x| image, as block_bounds gives it.
//
// With every |x| < 2^top and g = top - 90, the block kernels split each term
// into a multiple of 2^(g+46), summed exactly as the integer H (in units of
// 2^g), and an exact remainder of magnitude at most 2^(g+45), summed in
// binary64 as L, off by at most about n^2 2^(g-8).  The accumulator's result
// before its final rounding differs from the exact sum X by at most
// n 2^-113 A <= n^2 2^(top-113), A = sum |x| (each of n additions rounds by at
// most half a unit of a partial sum below A).  If D, the double nearest to
// H 2^g + L, is also the double nearest to every value within both bounds,
// the accumulator rounds to D as well.  Ties, zero, the top binade and
// anything not finite are left to the caller.
inline bool rounding_settled_sum(const double* x, std::ptrdiff_t n, std::uint64_t amax,
                                 double* sum) {
  using namespace extsum_detail;
  constexpr std::ptrdiff_t kMaxTerms = std::ptrdiff_t{1} << 20;  // |H| < 2^111
  if (n <= 0 || n > kMaxTerms || amax == 0 || amax >= kInfBits) return false;
  const int fmax = static_cast<int>(amax >> 52);
  const int top = (fmax != 0 ? fmax : 1) - 1022;  // every |term| < 2^top
  const int g = top - 90;
  if (g < -1022 || g > 925) return false;  // keeps every double below normal or zero
  u128 h;
  double l = 0.0;
  if (!split_sums(x, n, g, &h, [&](double lsum) { l += lsum; })) return false;  // a NaN
  // H 2^g = hd + r exactly, hd the double nearest to it.
  double hd = 0.0, rd = 0.0;
  if (h != 0) {
    const bool neg = is_negative(h);
    const u128 mag = magnitude(h);
    hd = to_double(neg, mag, g);
    const int e = bit_length(mag) - 1 + g;  // 2^e <= |H 2^g| < 2^(e+1), e < 1023 here
    const int quantum = (e >= -1022 ? e - 52 : -1074) - g;  // hd's last bit, in units of 2^g
    if (quantum > 0) {  // else hd is H 2^g itself
      const u128 units = static_cast<u128>(scaled_integer(std::fabs(hd), g + quantum)) << quantum;
      const u128 diff = mag - units;  // two's complement; |diff| <= 2^(quantum-1)
      if (diff != 0) rd = to_double(is_negative(diff) != neg, magnitude(diff), g);
    }
  }
  // hd + rd + l == d + e1 + e2 exactly, by two TwoSums.
  const double v = rd + l, bv = v - rd;
  const double e2 = (rd - (v - bv)) + (l - bv);
  const double d = hd + v, bd = d - hd;
  const double e1 = (hd - (d - bd)) + (v - bd);
  const double err = e1 + e2;
  if (!(std::fabs(d) < 0x1p1023) || d == 0 || err != err) return false;
  // The bounds, each with a factor of 4 or more to spare: L (n^2 2^(g-8)),
  // the accumulator (n^2 2^(top-113)), the roundings of rd and of err, and
  // one unit of the subnormal range for anything that fell that low.
  const double m = static_cast<double>(n) + 256.0;
  const double slack = (m * m) * (std::ldexp(1.0, g - 6) + std::ldexp(1.0, top - 111)) +
                       (std::fabs(rd) + std::fabs(err)) * 0x1p-51 + 0x1p-1072;
  // X lies within |err| + slack of d, on either side: both must stay inside
  // half the gap to the neighbour (exact: neighbours differ by one unit, and
  // halving a normal gap is exact; a subnormal gap of 2^-1074 halves to 0
  // and fails the test).
  const double ad = std::fabs(d);
  const double half_gap =
      std::fmin(std::nextafter(ad, HUGE_VAL) - ad, ad - std::nextafter(ad, 0.0)) * 0.5;
  if (!(std::fabs(err) + slack < half_gap)) return false;
  *sum = d;
  return true;
}

}  // namespace vastrel

#endif  // VASTREL_EXTSUM_H
