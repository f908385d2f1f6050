// The extended accumulator: binary64 terms added one by one into an IEEE 754
// binary128 number that starts at +0, each addition correctly rounded (nearest,
// ties to even), the total rounded once to binary64.  Integer arithmetic only:
// no binary128 floating-point type is needed.  Besides ExtSum, the bounds of a
// set of terms (TermBounds), which its block path and the order proofs
// (order_proof.h) go by, and TwoSum, for the units that carry rounding errors
// in binary64.
#ifndef VASTREL_EXTSUM_H
#define VASTREL_EXTSUM_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config.h"
#include "cpu.h"

// The exact block sums below rely on binary64 operations rounded to binary64
// (and on the default rounding to nearest, which R never changes).
#if FLT_EVAL_METHOD != 0
#error "double arithmetic must be evaluated in double (no x87 excess precision)"
#endif

namespace vastrel {

#if VASTREL_SSE2
// The vector widths of the hot loops: W::kLanes doubles as one GCC/clang
// vector, whose operators act lane by lane with the scalar rounding.  Vec<2>
// is SSE2's __m128d; Vec<4> and Vec<8> serve only inside functions compiled
// for AVX2 or AVX-512, into which these helpers are always inlined.
namespace lanes {
template <int N>
struct Vec {
  static constexpr int kLanes = N;
  typedef double D __attribute__((vector_size(8 * N)));
  typedef std::uint64_t U __attribute__((vector_size(8 * N)));
  typedef std::int64_t I __attribute__((vector_size(8 * N)));  // what a comparison gives: -1 or 0
  static VASTREL_INLINE_LANES void load(const double* p, D* v) { std::memcpy(v, p, sizeof *v); }
  static VASTREL_INLINE_LANES void store(double* p, const D& v) { std::memcpy(p, &v, sizeof v); }
  static VASTREL_INLINE_LANES void splat(double x, D* v) { *v = D{} + x; }
};
}  // namespace lanes
#endif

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

// The exponent of the last significand bit in the binade of the image a of a
// magnitude (sign cleared): every double of that binade, and every smaller
// one, is a multiple of 2^last_bit(a); every double of that binade is below
// 2^(last_bit(a) + 53).
inline int last_bit(std::uint64_t a) {
  const int field = static_cast<int>(a >> 52);
  return (field != 0 ? field : 1) - kBias;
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
  VASTREL_ASSERT(v != 0);
  const auto lo = static_cast<std::uint64_t>(v);
  if (lo != 0) return __builtin_ctzll(lo);
  return 64 + __builtin_ctzll(static_cast<std::uint64_t>(v >> 64));
}

inline bool is_negative(u128 s) { return (s >> 127) != 0; }
inline u128 magnitude(u128 s) { return is_negative(s) ? -s : s; }

// True when the two's complement value s lies in [-2^w, 2^w); requires
// 0 <= w <= 126.
inline bool fits(u128 s, int w) {
  VASTREL_ASSERT(w >= 0 && w <= 126);
  return ((s + (kOne << w)) >> (w + 1)) == 0;
}

// v / 2^k rounded to an integer, nearest with ties to even; requires 0 < k < 128.
inline u128 round_shift(u128 v, int k) {
  VASTREL_ASSERT(k > 0 && k < 128);
  const u128 keep = v >> k;
  const u128 rest = v & ((kOne << k) - 1);
  const u128 half = kOne << (k - 1);
  return keep + ((rest > half || (rest == half && (keep & 1) != 0)) ? 1 : 0);
}

// The binary64 nearest (ties to even) to (neg ? -1 : 1) * mag * 2^q, for any
// 0 < mag < 2^127: infinity beyond the largest finite double, subnormal or
// zero below the smallest normal, a single rounding in every case.
inline double to_double(bool neg, u128 mag, int q) {
  VASTREL_ASSERT(mag != 0 && !is_negative(mag));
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

// v / 2^q as an integer; requires a finite double v that is a multiple of
// 2^q with |v| <= 2^(q+53).
inline std::int64_t scaled_integer(double v, int q) {
  const std::uint64_t b = bits_of(v);
  const int field = static_cast<int>((b >> 52) & 0x7ff);
  VASTREL_ASSERT(field != 0x7ff);
  std::uint64_t m = b & kFrac;
  if (field != 0) m |= kHidden;
  if (m == 0) return 0;
  const int shift = (field != 0 ? field : 1) - kBias - q;  // in [-52, 1] by the contract
  VASTREL_ASSERT(shift >= -52 && shift <= 1);
  VASTREL_ASSERT(shift >= 0 || (m & ((std::uint64_t{1} << -shift) - 1)) == 0);
  const std::uint64_t a = shift >= 0 ? m << shift : m >> -shift;
  const auto s = static_cast<std::int64_t>(a);
  return (b & kSignBit) != 0 ? -s : s;
}

// ---- Block kernels: exact sums of terms on one grid 2^g ----
//
// block_sums, for c = 1.5 * 2^(g+98), every x a multiple of 2^g with
// |x| < 2^(g+90), n <= 256: each x is split as t - c + l, t = x + c.  The
// doubles of c's binade [2^(g+98), 2^(g+99)) are the multiples of 2^(g+46),
// and t stays in it (|x| < 2^(g+90) is far below c / 3), so that t - c is the
// multiple of 2^(g+46) nearest to x, exactly, and l = x - (t - c) is exact
// with |l| <= 2^(g+45).  *lsum = the sum of the l: multiples of 2^g, below
// 256 * 2^(g+45) = 2^(g+53) in every partial sum, so exact in any order.
// *hsum = the sum of the images of t modulo 2^64: in c's binade the image
// grows by one per 2^(g+46), so that *hsum - n * image(c) is the sum of the
// (t - c) / 2^(g+46), each below 2^44 in magnitude.  Inf or NaN among x
// makes *lsum NaN.
//
// The grids 2^g that the kernels serve, named once for the accumulator and
// the order proofs:
constexpr int kHighGrid = 46;    // t - c is a multiple of 2^(g+46): c's binade starts at 2^(g+98)
constexpr int kSpan = 90;        // every |x| < 2^(g+90); see ExtSum::add_if_exact for the room it leaves
constexpr int kMinGrid = -1022;  // every double in the sums normal or zero: flush-to-zero cannot spoil them
constexpr int kMaxGrid = 925;    // c = 1.5 * 2^(g+98) finite: g + 98 <= 1023
static_assert(kMaxGrid + 98 == 1023, "the split constant of the coarsest grid is finite");
static_assert(kHighGrid == 98 - 52, "c's binade holds the multiples of 2^(g+98-52)");
static_assert(256 * (std::uint64_t{1} << (kSpan - kHighGrid)) <= std::uint64_t{1} << 52,
              "a block's high parts sum below 2^52 units, far inside the 64-bit image sums");

// True when the kernels are exact for terms that are multiples of 2^g, each
// below 2^top in magnitude.
inline bool kernels_cover(int g, int top) {
  return top <= g + kSpan && g >= kMinGrid && g <= kMaxGrid;
}

// 1.5 * 2^(g+98), in [2^(g+98), 2^(g+99)) where the doubles are the
// multiples of 2^(g+46): the constant c of block_sums for the grid 2^g.
inline double split_constant(int g) {
  VASTREL_ASSERT(g >= kMinGrid && g <= kMaxGrid);
  return from_bits((static_cast<std::uint64_t>(g + 98 + 1023) << 52) | (kHidden >> 1));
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

#if VASTREL_SSE2
// The same W::kLanes doubles per register, two registers per step on
// independent accumulators, the lanes then added in turn.  The high sums are
// integers modulo 2^64 and the low ones exact where the kernels serve, so
// that any width gives the scalar bits.
template <class W>
VASTREL_INLINE_LANES void block_sums_lanes(const double* x, std::ptrdiff_t n, double c,
                                           std::uint64_t* hsum, double* lsum) {
  using D = typename W::D;
  using U = typename W::U;
  constexpr int k = W::kLanes;
  const D vc = D{} + c;
  U h0{}, h1{};
  D l0{}, l1{};
  std::ptrdiff_t i = 0;
  for (; i + 2 * k - 1 < n; i += 2 * k) {
    D v0, v1;
    W::load(x + i, &v0);
    W::load(x + i + k, &v1);
    const D t0 = v0 + vc, t1 = v1 + vc;
    l0 += v0 - (t0 - vc);
    l1 += v1 - (t1 - vc);
    h0 += (U)t0;  // a vector cast keeps the bits
    h1 += (U)t1;
  }
  const U h = h0 + h1;
  const D l = l0 + l1;
  std::uint64_t hs = 0;
  double ls = 0.0;
  for (int j = 0; j < k; ++j) {
    hs += h[j];
    ls += l[j];
  }
  for (; i < n; ++i) {
    const double t = x[i] + c;
    ls += x[i] - (t - c);
    hs += bits_of(t);
  }
  *hsum = hs;
  *lsum = ls;
}

#endif  // VASTREL_SSE2

// block_sums_scalar's work on each path, as overloads of one name.
inline void block_sums_on(PathTag<SimdPath::kScalar>, const double* x, std::ptrdiff_t n, double c,
                          std::uint64_t* hsum, double* lsum) {
  block_sums_scalar(x, n, c, hsum, lsum);
}
#if VASTREL_SSE2
inline void block_sums_on(PathTag<SimdPath::kSse2>, const double* x, std::ptrdiff_t n, double c,
                          std::uint64_t* hsum, double* lsum) {
  block_sums_lanes<lanes::Vec<2>>(x, n, c, hsum, lsum);
}
#endif
#if VASTREL_AVX
VASTREL_TARGET_AVX2 inline void block_sums_on(PathTag<SimdPath::kAvx2>, const double* x,
                                              std::ptrdiff_t n, double c, std::uint64_t* hsum,
                                              double* lsum) {
  block_sums_lanes<lanes::Vec<4>>(x, n, c, hsum, lsum);
}
VASTREL_TARGET_AVX512 inline void block_sums_on(PathTag<SimdPath::kAvx512>, const double* x,
                                                std::ptrdiff_t n, double c, std::uint64_t* hsum,
                                                double* lsum) {
  block_sums_lanes<lanes::Vec<8>>(x, n, c, hsum, lsum);
}
#endif

// block_sums on the path that simd_path() chose.
inline void block_sums(const double* x, std::ptrdiff_t n, double c, std::uint64_t* hsum,
                       double* lsum) {
  on_simd_path(simd_path(), [&](auto path) { block_sums_on(path, x, n, c, hsum, lsum); });
}

// For terms x[0..n) in whose bounds no nonzero magnitude showed: true when
// they are all zeros, false when a NaN hid among them (the bounds may miss a
// NaN; the remainder sum of the kernels does not).
inline bool only_zeros(const double* x, std::ptrdiff_t n) {
  std::uint64_t hsum;
  double lsum;
  block_sums(x, n, 1.0, &hsum, &lsum);
  return lsum == lsum;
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

// ---- Exact helpers for the units ----

// The exponent of the last significand bit of |x| in its binade (as
// extsum_detail::last_bit), for a finite x.
inline int last_bit_exponent(double x) {
  return extsum_detail::last_bit(extsum_detail::bits_of(x) & ~extsum_detail::kSignBit);
}

// TwoSum (Knuth; Moller): *s = fl(a + b) and *err such that
// a + b == *s + *err exactly, whenever no operation overflows.  The six
// operations in this order, each rounded on its own (never fused).  V is
// double, or a vector of them for several sums lane by lane (GCC and clang
// apply the operators to each lane with the scalar rounding).  Both results
// go out through pointers, as every helper of the lane loops gives its
// vectors: a vector wider than SSE2, or a struct holding one, returned by
// value travels in a ymm or zmm register where the caller is compiled for
// AVX and in memory where the helper is not, so a call that the compiler
// chose not to inline (GCC at -O0) would read garbage.  Through memory, the
// bits are the same whether or not the call is inlined.  *s and *err may
// alias a or b.
template <class V>
VASTREL_INLINE_LANES void two_sum(const V& a, const V& b, V* s, V* err) {
  const V t = a + b, bb = t - a;
  const V e = (a - (t - bb)) + (b - bb);
  *s = t;
  *err = e;
}

// The bounds of a set of terms that the accumulator's block path and the
// order proofs go by: the largest magnitude and the smallest nonzero one, as
// binary64 images with the sign cleared (which order like the magnitudes).
// Code that forms terms adds each one as it forms it (two at a time through
// Lanes); add(x, n) bounds a stored block.  A NaN may be missed: the sums
// that follow find it.
class TermBounds {
 public:
  void add(double v) {
    const std::uint64_t a = extsum_detail::bits_of(v) & ~extsum_detail::kSignBit;
    hi_ = a > hi_ ? a : hi_;
    lo_ = a - 1 < lo_ ? a - 1 : lo_;  // a - 1 wraps for zeros, which thus never give it
  }

  void add(const double* x, std::ptrdiff_t n);

  // The largest |term| image; 0 without terms; kInfBits or more when an
  // infinity (or a NaN) was seen.
  std::uint64_t amax() const { return hi_; }
  // The smallest image of a nonzero |term|; kInfBits when there is none.
  std::uint64_t amin() const { return lo_ >= extsum_detail::kInfBits ? extsum_detail::kInfBits : lo_ + 1; }

  // For finite terms not all zero: every term is a multiple of 2^g, every
  // |term| below 2^top.
  struct Grid {
    int g, top;
  };
  Grid grid() const {
    return {extsum_detail::last_bit(amin()), extsum_detail::last_bit(amax()) + 53};
  }

#if VASTREL_SSE2
  // The same bounds W::kLanes terms at a time, kept in registers by the loop
  // that forms the terms and folded into a TermBounds after it: the
  // magnitudes as doubles, whose max and min order them as the images, and
  // the image minus 1 for the smallest, so that a zero becomes a NaN, which
  // min passes over (as it passes over a NaN term, and max too).
  template <class W>
  class Lanes {
   public:
    using D = typename W::D;
    using U = typename W::U;
    VASTREL_INLINE_LANES void add(const D& v) {
      const U a = (U)v & ~extsum_detail::kSignBit;  // vector casts keep the bits
      const D ad = (D)a, zd = (D)(a - 1);
      hi_ = ad > hi_ ? ad : hi_;
      lo_ = zd < lo_ ? zd : lo_;
    }
    VASTREL_INLINE_LANES void merge(const Lanes& o) {
      hi_ = o.hi_ > hi_ ? o.hi_ : hi_;
      lo_ = o.lo_ < lo_ ? o.lo_ : lo_;
    }
    VASTREL_INLINE_LANES void fold_into(TermBounds& b) const {
      for (int t = 0; t < W::kLanes; ++t) {
        const std::uint64_t a = extsum_detail::bits_of(hi_[t]);
        const std::uint64_t z = extsum_detail::bits_of(lo_[t]);  // kInfBits if none
        b.hi_ = a > b.hi_ ? a : b.hi_;
        b.lo_ = z < b.lo_ ? z : b.lo_;
      }
    }

   private:
    D hi_ = D{};
    D lo_ = D{} + HUGE_VAL;
  };
#endif

 private:
  std::uint64_t hi_ = 0;
  std::uint64_t lo_ = ~std::uint64_t{0};  // the smallest image of a nonzero magnitude, minus 1
};

inline void TermBounds::add(const double* x, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
#if VASTREL_SSE2
  using W = lanes::Vec<2>;
  Lanes<W> b0, b1;  // four terms per step on independent registers
  for (; i + 3 < n; i += 4) {
    W::D v0, v1;
    W::load(x + i, &v0);
    W::load(x + i + 2, &v1);
    b0.add(v0);
    b1.add(v1);
  }
  b0.merge(b1);
  b0.fold_into(*this);
#endif
  for (; i < n; ++i) add(x[i]);
}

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
  const double c = split_constant(g);
  std::uint64_t hsum;
  double lsum;
  block_sums(x, n, c, &hsum, &lsum);
  if (!(lsum - lsum == 0)) return false;  // a NaN the bounds did not see
  const std::uint64_t hq = hsum - static_cast<std::uint64_t>(n) * bits_of(c);  // wraps back
  const auto hs = static_cast<u128>(static_cast<std::int64_t>(hq));   // sum of h / 2^(g+46)
  const auto ls = static_cast<u128>(scaled_integer(lsum, g));         // sum of l / 2^g
  sig_ = s + (hs << kHighGrid) + ls;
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
