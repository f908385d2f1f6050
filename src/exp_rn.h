// exp_rn(a): the binary64 nearest to e^a (ties to even) for every binary64
// a, subnormal results and +0 below the underflow threshold included, so
// that the Gaussian weights have the same bits on every machine.  Three
// stages, each with an error bound and a rounding test that tells from it
// whether its rounding is the correct one:
//  1. here, for a in [-707.5, 0], in plain binary64: e^a within 2^-60.5
//     relative, and decided for all but about 0.6% of the arguments (the
//     AVX2 and AVX-512 lanes take a form of their own with fused
//     multiply-adds: within 2^-62, all but about 0.2% decided);
//  2. (exp_rn.cpp) for every argument the first one leaves: the same
//     reduction carried in two doubles, e^a within 2^-70.6, so that about
//     6 arguments in 10^6 are left; also the subnormal results;
//  3. (exp_rn.cpp) for those: 128-bit integer arithmetic, within 2^-123.
// The lanes of a vector take the first stage side by side with the scalar
// operations, and the lanes that its test leaves go to the scalar stages
// one by one: every path gives the same bits because each gives the
// correctly rounded value.
//
// Every constant and the numbers of the bounds below come from
// scripts/derive_exp_constants.py.
#ifndef VASTREL_EXP_RN_H
#define VASTREL_EXP_RN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "config.h"
#include "cpu.h"
#include "lanes.h"

namespace vastrel {

namespace exp_detail {

// ---- The reduction and the first stage ----
//
// e^a = 2^m 2^(j/512) e^r, with N = m 512 + j the integer nearest to
// a 512/ln2 (0 <= j < 512) and r = a - N ln2/512, |r| <= 2^-10.528 (half of
// ln2/512, widened by the roundings of z and of 512/ln2 below), for every
// |a| <= 746, where |N| <= 551139 < 2^20.
//  1. z = a 512/ln2 and N = (z + S) - S, which rounds z to an integer for
//     |z| < 2^51; the image of z + S holds N in its low bits.
//  2. r_hi = a - N L1 is exact: N L1 is (|N| < 2^20, L1 has 33 bits), and
//     for N != 0, |a| > 2^-11, so that a and N L1 are multiples of 2^-63 and
//     their difference, below 2^-10, has at most 53 bits (for N = 0 it is a).
//  3. r = r_hi - N L2 - N (ln2/512 - L1 - L2), and y = fl(r_hi - u),
//     u = fl(N L2), is within 2^-64.00 of r (u rounded: 2^-78, N times
//     ln2/512 - L1 - L2: 2^-78.3, y rounded: 2^-64, y being below 2^-10).
//  4. e^r = 1 + Q, Q = r + r^2 P(r) + R6 with P(r) = 1/2 + r/6 + r^2/24 +
//     r^3/120 and the Taylor remainder |R6| <= |r|^6/720 e^|r| <= 2^-72.66.
//     q = fl(y + fl(y2 p)), y2 = fl(y y), p = P(y) with the coefficients
//     rounded, in two short chains (the loop's speed is its latency), is
//     within 2^-63.00 of Q: y for r (2^-64, and 2^-74.5 through r^2 P), the
//     rounding of q (2^-64), y2 p (2^-73.06: y2, p and their product, each
//     rounded by 2^-53 relative of at most r^2/2 < 2^-22).
//  5. 2^(j/512) = th + tl within 2^-106 (the table), and the first stage's
//     value is th + v, v = fl(tl + fl(th q)), which leaves out tl Q
//     (< 2^-53 2^-9.5 = 2^-62.53) and rounds th q and v, each below 2^-9,
//     by 2^-63 each: |th + v - 2^(j/512) e^r| <= 2 2^-63.00 + 2^-62.53 +
//     2 2^-63 + 2^-105 <= 2^-60.569.
// kEps1 adds to that the rounding of v -+ kEps1 in the test (half an ulp
// below 2^-9: 2^-63), rounded up.
constexpr double kInvL = 0x1.71547652b82fep+9;   // 512/ln2
constexpr double kL1 = 0x1.62e42ff000000p-10;    // ln2/512 rounded to 33 bits
constexpr double kL2 = -0x1.718432a1b0e26p-44;   // ln2/512 - L1, nearest double
constexpr double kShift = 0x1.8p+52;             // 1.5 2^52: (z + S) - S rounds z to an integer
constexpr std::uint64_t kShiftBits = 0x4338000000000000;  // its image, 0 in the low 51 bits
constexpr double kC3 = 0x1.5555555555555p-3;     // 1/6, nearest double
constexpr double kC4 = 0x1.5555555555555p-5;     // 1/24, nearest double
constexpr double kC5 = 0x1.1111111111111p-7;     // 1/120, nearest double
constexpr double kEps1 = 0x1.992p-61;            // bound on |th + v - 2^(j/512) e^r|, see above
constexpr int kTableBits = 9;
constexpr std::uint64_t kTableMask = (1u << kTableBits) - 1;
// (m + 1023) << 52 from the image b of z + S: (b + kScaleBias) >> 9 is
// floor(N / 512) + 1023 when N >= -1023 * 512.
constexpr std::uint64_t kScaleBias = 1023u * 512u - kShiftBits;  // modulo 2^64

// The first stage's domain, [kFastMin, 0]: there m >= -1021 (N >= -522603),
// so that 2^m and the result, at least 0.998 * 2^m, are normal and the
// scaling exact.
constexpr double kFastMin = -707.5;

// ---- The fused first stage: the AVX2 and AVX-512 lanes ----
//
// The same e^a = 2^m 2^(j/512) e^r with fused multiply-adds, each rounded
// once: fewer operations and fewer roundings, and the rounding test's two
// values formed apart to the end, so that no rounding of v -+ eps widens
// its bound.  The numbers come from scripts/derive_exp_constants.py ("fused
// first stage").
//  1. t = fma(a, 512/ln2, S) and N = t - S, the integer nearest the exact
//     product: |N| < 2^20 and |r| <= 2^-10.5288 as above.
//  2. r_hi = fma(N, -F1, a), F1 = ln2/512 rounded (a multiple of 2^-62), is
//     exact: for N != 0, |a| > 2^-11, so that a and N F1 are multiples of
//     2^-63 and their difference, below 2^-10, has at most 53 bits.
//  3. y = fma(N, -F2, r_hi) is within 2^-64.00 of r: its rounding (|y| <
//     2^-10), and N times ln2/512 - F1 - F2, below 2^-95.
//  4. 2^(j/512) e^r = (th + tl)(1 + y + y^2 P(y)) + E, |E| <= 2^-63.00 (y
//     for r, times th + tl < 2) + 2^-71.66 (the Taylor remainder at y) +
//     2^-73.80 (the table: fused_table's, which covers the 2^-106 of the 512
//     entries).
//  5. p = fma(y2, fma(y, c5, c4), fma(y, c3, 1/2)), y2 = fl(y y), and thy2 =
//     fl(th y2): thy2 p is within 2^-72.06 of th y^2 P(y); tl y^2 P(y) <
//     2^-73.29 is left out (|tl| <= 2^-51.235, fused_table's), tle =
//     fma(tl, y, tl) keeps tl y.
//  6. w = fma(thy2, p, tle), and for s = -1 and +1, v_s = fma(th, y, fl(w +
//     s eps)): their roundings add at most 2^-63 (v_s, below 2^-9), 2 2^-75
//     (w and w + s eps, below 2^-21) and 2^-105 (tle, below 2^-51).
// With eps = kEpsFused at least the sum of 4-6 (2^-61.99), th + v_-1 <=
// 2^(j/512) e^r <= th + v_+1, so that where fl(th + v_-1) = fl(th + v_+1)
// that is its correct rounding (as in rounds_surely).
constexpr double kF1 = 0x1.62e42fefa39efp-10;      // ln2/512, nearest double
constexpr double kF2 = 0x1.abc9e3b39803fp-65;      // ln2/512 - F1, nearest double
constexpr double kEpsFused = 0x1.01p-62;           // the bound of steps 4-6, rounded up
// The image of kFastMin as an int64: the a in [kFastMin, -0] are the ones
// whose image is at most it (the other negatives, -inf and -NaN lie above,
// and every positive image too).
constexpr std::int64_t kFastMinImage = static_cast<std::int64_t>(0xc0861c0000000000ULL);

// {th, tl} of 2^(j/512), j = 0..511 (exp_rn_tables.inc, which
// scripts/derive_exp_constants.py --write makes, as it does the two below).
extern const double kTable[1 << kTableBits][2];

// The AVX-512 lanes' table, small enough for registers: 2^(j/512) =
// 2^(jh/16) 2^(jl/512), j = 32 jh + jl, the first factor about
// kSplitHiA[jh] (1 + rel) with rel the double whose high word is
// kSplitRelA[jh] (and the low one zero), the second the same of kSplitHiB
// and kSplitRelB: a high part, the nearest double, and the rest relative to
// it, so that the product needs one multiplication of the rests fewer, with
// 21 bits, whose lookup takes one permute of 32-bit words (fused_table).
// Entry 0 of each rel is 0 (2^0 = 1): the lookup reads it into the low word.
constexpr int kSplitLowBits = 5;
extern const double kSplitHiA[1 << (kTableBits - kSplitLowBits)];
extern const std::uint32_t kSplitRelA[1 << (kTableBits - kSplitLowBits)];
extern const double kSplitHiB[1 << kSplitLowBits];
extern const std::uint32_t kSplitRelB[1 << kSplitLowBits];
// The bounds on fused_table's th and tl, for every j (the script tries them
// all): |th + tl - 2^(j/512)| <= 2^-73.81, and |tl| <= kSplitTlMax.
constexpr double kSplitTableError = 0x1.25p-74;   // 2^-73.81, rounded up
constexpr double kSplitTlMax = 0x1.b3p-52;        // 2^-51.235, rounded up

// Number of doubles in V: 1 for double, the lane count for a vector.
template <class V>
constexpr int lane_count = static_cast<int>(sizeof(V) / sizeof(double));

// The reduction of steps 1-3: the image b of z + S (N in its low bits),
// r_hi, u and y, for V = double with B = uint64_t, or lane by lane with the
// same bits for a vector of doubles with B its vector of uint64_t.  Any a
// (NaN, infinities) gives some values, and an index inside the table.
template <class V, class B>
VASTREL_INLINE_LANES void reduce(const V& a, B* b, V* r_hi, V* u, V* y) {
  const V t = a * kInvL + kShift;
  const V n = t - kShift;
  std::memcpy(b, &t, sizeof t);
  *r_hi = a - n * kL1;
  *u = n * kL2;
  *y = *r_hi - *u;
}

// th and tl of the table entries at the byte offsets off (16 j), lane by
// lane, for vectors: each lane's {th, tl} loaded as one pair and the pairs
// dealt out; on AVX2, two pairs to each half of two registers, whose low and
// high doubles within each half (unpack) are th and tl.
template <class V, class B>
VASTREL_INLINE_LANES void table_pairs(const B& off, V* th, V* tl) {
  constexpr int k = lane_count<V>;
  typedef double Pair __attribute__((vector_size(16)));
  auto q = [&off](int l) {  // the pair of lane l (16 bytes: no wider vector crosses a call)
    Pair v;
    std::memcpy(&v, reinterpret_cast<const char*>(kTable) + off[l], sizeof v);
    return v;
  };
#if defined(__has_builtin) && __has_builtin(__builtin_shufflevector)
  if constexpr (k == 2) {
    const Pair q0 = q(0), q1 = q(1);
    *th = __builtin_shufflevector(q0, q1, 0, 2);
    *tl = __builtin_shufflevector(q0, q1, 1, 3);
  } else if constexpr (k == 4) {
    const V even = __builtin_shufflevector(q(0), q(2), 0, 1, 2, 3);  // pairs 0 and 2
    const V odd = __builtin_shufflevector(q(1), q(3), 0, 1, 2, 3);   // pairs 1 and 3
    *th = __builtin_shufflevector(even, odd, 0, 4, 2, 6);
    *tl = __builtin_shufflevector(even, odd, 1, 5, 3, 7);
  } else {
    typedef double Quad __attribute__((vector_size(32)));
    const Quad e0 = __builtin_shufflevector(q(0), q(2), 0, 1, 2, 3);
    const Quad e1 = __builtin_shufflevector(q(4), q(6), 0, 1, 2, 3);
    const Quad o0 = __builtin_shufflevector(q(1), q(3), 0, 1, 2, 3);
    const Quad o1 = __builtin_shufflevector(q(5), q(7), 0, 1, 2, 3);
    const V even = __builtin_shufflevector(e0, e1, 0, 1, 2, 3, 4, 5, 6, 7);
    const V odd = __builtin_shufflevector(o0, o1, 0, 1, 2, 3, 4, 5, 6, 7);
    *th = __builtin_shufflevector(even, odd, 0, 8, 2, 10, 4, 12, 6, 14);
    *tl = __builtin_shufflevector(even, odd, 1, 9, 3, 11, 5, 13, 7, 15);
  }
#else
  for (int l = 0; l < k; ++l) {
    const Pair v = q(l);
    (*th)[l] = v[0];
    (*tl)[l] = v[1];
  }
#endif
}

// th and tl of the table at the index in the low bits of b, lane by lane.
template <class V, class B>
VASTREL_INLINE_LANES void table_at(const B& b, V* th, V* tl) {
  const B j = b & kTableMask;
  if constexpr (lane_count<V> == 1) {
    *th = kTable[j][0];
    *tl = kTable[j][1];
  } else {
    table_pairs(j << 4, th, tl);  // 16 bytes an entry
  }
}

// The first stage: e^a 2^-m = th + v within kEps1 (steps 1-5), b as reduce
// gives it.  Requires |a| <= 746 for the bound.
template <class V, class B>
VASTREL_INLINE_LANES void first_stage(const V& a, V* th, V* v, B* b) {
  V r_hi, u, y, tl;
  reduce(a, b, &r_hi, &u, &y);
  const V y2 = y * y;
  const V p = (0.5 + y * kC3) + y2 * (kC4 + y * kC5);
  const V q = y + y2 * p;
  table_at(*b, th, &tl);
  *v = tl + *th * q;
}

// 2^m, m = floor(N / 512), from b; requires N >= -1022 * 512 (m >= -1022).
template <class V, class B>
VASTREL_INLINE_LANES void fast_scale(const B& b, V* scale) {
  const B e = ((b + kScaleBias) >> kTableBits) << 52;
  std::memcpy(scale, &e, sizeof e);
}

// The rounding test: the exact value lies within eps of hi + lo (eps also
// covering the rounding of lo -+ eps), and *y = fl(hi + fl(lo - eps)).  Where
// that equals fl(hi + fl(lo + eps)), rounding being monotone, every value
// between, the exact one among them, rounds to *y.  *sure = that equality
// (a bool for doubles, all ones or zero per lane for vectors; false for NaN).
template <class V, class M>
VASTREL_INLINE_LANES void rounds_surely(const V& hi, const V& lo, double eps, V* y, M* sure) {
  *y = hi + (lo - eps);
  const V y2 = hi + (lo + eps);
  *sure = *y == y2;
}

// Everything but the first stage's sure cases: NaN, infinities, |a| <
// 2^-54, the underflow and overflow ranges, subnormal results, a > 0, and
// the arguments whose first-stage result the rounding test refuses.  Any a.
double exp_rn_rest(double a);

// The accurate stage alone, for 2^-54 <= |a| <= 746 (tests use it directly).
double exp_rn_accurate(double a);

// For the tests and benchmarks: exp_rn(a), and in *stage the stage that
// decided it: 0 for the cases of fixed result (NaN, infinities, |a| <
// 2^-54, beyond the thresholds), else 1, 2 or 3.
double exp_rn_staged(double a, int* stage);

// For the benchmarks: how many of a[0..n) the first stage of the path that
// simd_path() chose leaves to the later stages (the fused one on AVX2 and
// AVX-512, the plain one elsewhere).
std::ptrdiff_t first_stage_refusals(const double* a, std::ptrdiff_t n);

// True when a is in the first stage's domain and its test decides e^a,
// then in *e.
inline bool first_stage_decides(double a, double* e) {
  if (!(a >= kFastMin && a <= 0.0)) return false;
  double th, v, y, scale;
  std::uint64_t b;
  bool sure;
  first_stage(a, &th, &v, &b);
  rounds_surely(th, v, kEps1, &y, &sure);
  fast_scale(b, &scale);
  *e = y * scale;
  return sure;
}

}  // namespace exp_detail

// The binary64 nearest to e^a, ties to even, for every a: 1 for +-0, +0 for
// -inf and below the underflow threshold, +inf for +inf and above the
// overflow one, NaN for NaN.
inline double exp_rn(double a) {
  double e;
  return exp_detail::first_stage_decides(a, &e) ? e : exp_detail::exp_rn_rest(a);
}

#if VASTREL_SSE2
namespace exp_detail {

#if VASTREL_AVX
// th and tl of 2^(j/512), j in the low 9 bits of each lane of b, for the
// fused stage.  On GCC's AVX-512 lanes from the two small tables, held in
// nine registers (the loops' constants: loaded once outside them) and
// looked up by permutes, which pick each lane's entry by the low bits of its
// index and ignore the rest.  The high parts: vpermt2pd picks one of 16
// doubles in two registers by 4 bits, so that b itself indexes B's halves
// and b >> 5 indexes A, and bit 4 of b chooses between B's halves.  The
// rests: permutes of 32-bit words (A's 16 in one register, B's 32 in two),
// indexed by the high word of each lane of b << 27 and b << 32, whose 4 and
// 5 low bits are jh and jl, and whose low word reads entry 0, zero.  Then th
// = fl(Ah Bh) and tl = fma(th, fl(Ar + Br), fma(Ah, Bh, -th)): the exact
// error of th, and th times the two rests, leaving out their products with
// each other and with that error (below 2^-104 each): within
// kSplitTableError of 2^(j/512), |tl| at most kSplitTlMax.  The lookup from
// memory, each lane's pair by a scalar index, cost 40% of the fused stage
// there, a hardware gather more.  Elsewhere the 512 entries, lane by lane
// (clang refuses the builtins here, whose target is the default one).
template <class W>
VASTREL_INLINE_LANES void fused_table(const typename W::U& b, typename W::D* th,
                                      typename W::D* tl) {
#if !defined(__clang__)
  if constexpr (W::kLanes == 8) {
    using D = typename W::D;
    using lanes::fused_multiply_add;
    typedef long long Q __attribute__((vector_size(64)));  // the builtins' own types
    typedef int S __attribute__((vector_size(64)));
    typedef float F __attribute__((vector_size(64)));
    constexpr int kHalf = 16;                              // a vpermt2pd's two sources
    constexpr int kWord = 32;
    D a_hi[2], b_hi[4];
    F a_rel, b_rel[2];
    std::memcpy(a_hi, kSplitHiA, sizeof a_hi);
    std::memcpy(b_hi, kSplitHiB, sizeof b_hi);
    std::memcpy(&a_rel, kSplitRelA, sizeof a_rel);
    std::memcpy(b_rel, kSplitRelB, sizeof b_rel);
    const Q jl = (Q)b;  // a vector cast: the same bits
    const Q jh = jl >> kSplitLowBits;
    const Q rel_jl = jl << kWord, rel_jh = jl << (kWord - kSplitLowBits);
    const unsigned char upper = __builtin_ia32_ptestmq512(jl, Q{} + kHalf, 0xff);
    const D ah = __builtin_ia32_vpermt2varpd512_mask(jh, a_hi[0], a_hi[1], 0xff);
    const D bh = __builtin_ia32_blendmpd_512_mask(
        __builtin_ia32_vpermt2varpd512_mask(jl, b_hi[0], b_hi[1], 0xff),
        __builtin_ia32_vpermt2varpd512_mask(jl, b_hi[2], b_hi[3], 0xff), upper);
    const F ar = __builtin_ia32_permvarsf512_mask(a_rel, (S)rel_jh, a_rel, 0xffff);
    const F br = __builtin_ia32_vpermt2varps512_mask((S)rel_jl, b_rel[0], b_rel[1], 0xffff);
    D err;
    *th = ah * bh;
    fused_multiply_add(ah, bh, -*th, &err);
    fused_multiply_add(*th, (D)ar + (D)br, err, tl);  // vector casts: the same bits
    return;
  }
#endif
  table_at(b, th, tl);
}

// Steps 1-6 on W::kLanes lanes (W = Vec<4> or Vec<8>, inside their AVX
// functions): th, the two ends v_-1 and v_+1, and b as reduce gives it.
template <class W>
VASTREL_INLINE_LANES void fused_stage(const typename W::D& a, typename W::D* th,
                                      typename W::D* v_lo, typename W::D* v_hi,
                                      typename W::U* b) {
  using D = typename W::D;
  using lanes::fused_multiply_add;
  const D zero{};
  D t, r_hi, y, tl, c54, c30, p, tle, w;
  fused_multiply_add(a, zero + kInvL, zero + kShift, &t);
  const D n = t - kShift;
  std::memcpy(b, &t, sizeof t);
  fused_multiply_add(n, zero - kF1, a, &r_hi);
  fused_multiply_add(n, zero - kF2, r_hi, &y);
  fused_table<W>(*b, th, &tl);
  const D y2 = y * y;
  fused_multiply_add(y, zero + kC5, zero + kC4, &c54);
  fused_multiply_add(y, zero + kC3, zero + 0.5, &c30);
  fused_multiply_add(y2, c54, c30, &p);
  const D thy2 = *th * y2;
  fused_multiply_add(tl, y, tl, &tle);
  fused_multiply_add(thy2, p, tle, &w);
  fused_multiply_add(*th, y, w - kEpsFused, v_lo);
  fused_multiply_add(*th, y, w + kEpsFused, v_hi);
}

// The lanes of a vector as bits, lane l bit l, from a comparison's result
// (all ones or zero in each lane): one move of the sign bits on GCC, which
// the generic form would extract lane by lane.
template <class W>
VASTREL_INLINE_LANES unsigned lane_bits(const typename W::I& m) {
#if !defined(__clang__)
  using D = typename W::D;
  if constexpr (W::kLanes == 2)
    return static_cast<unsigned>(__builtin_ia32_movmskpd((D)m));  // a vector cast: the same bits
#if VASTREL_AVX
  if constexpr (W::kLanes == 4)
    return static_cast<unsigned>(__builtin_ia32_movmskpd256((D)m));
#endif
#endif
  unsigned bits = 0;
  for (int l = 0; l < W::kLanes; ++l) bits |= m[l] != 0 ? 1u << l : 0u;
  return bits;
}

// The lanes with every bit: (1 << kLanes) - 1.
template <class W>
constexpr unsigned kEveryLane = (1u << W::kLanes) - 1;

// The fused first stage's result and the bits of its sure lanes, as
// first_stage_lanes gives them: the scaling by 2^m an integer addition to
// the exponent field, exact for the normal results of the domain.  (b >> 9)
// << 52 is m << 52 modulo 2^64: b = S + N with the low 9 bits of S zero,
// and S << 43 vanishes.  GCC's AVX-512 lanes compare into a mask register
// through its builtins: it would make each lane of a vector comparison of
// eight doubles a scalar comparison of its own.  (clang compiles the vector
// comparison well, and refuses a builtin outside a function of its target.)
template <class W>
VASTREL_INLINE_LANES void fused_first_stage_lanes(const typename W::D& a, typename W::D* e,
                                                  unsigned* sure) {
  typename W::D th, v_lo, v_hi;
  typename W::U b, eb;
  typename W::I image;
  fused_stage<W>(a, &th, &v_lo, &v_hi, &b);
  const typename W::D lo = th + v_lo, hi = th + v_hi;
  std::memcpy(&image, &a, sizeof a);
#if !defined(__clang__)
  if constexpr (W::kLanes == 8) {
    typedef long long Q __attribute__((vector_size(64)));  // the builtins' own type
    const Q limit = Q{} + (kFastMinImage + 1);
    *sure = static_cast<unsigned>(__builtin_ia32_cmppd512_mask(lo, hi, 0 /* equal, ordered */,
                                                               0xff, 4 /* current rounding */)) &
            static_cast<unsigned>(
                __builtin_ia32_cmpq512_mask((Q)image, limit, 1 /* less than */, 0xff));
  } else
#endif
  {
    *sure = lane_bits<W>((lo == hi) & (image < kFastMinImage + 1));
  }
  std::memcpy(&eb, &lo, sizeof lo);
  eb += (b >> kTableBits) << 52;
  std::memcpy(e, &eb, sizeof eb);
}
#endif

// *e = the first stage's value of each lane of a, bit l of *sure set where
// lane l is in the domain and its test decides; W a lanes::Vec.  The AVX2
// and AVX-512 lanes take the fused first stage.
template <class W>
VASTREL_INLINE_LANES void first_stage_lanes(const typename W::D& a, typename W::D* e,
                                            unsigned* sure) {
#if VASTREL_AVX
  if constexpr (W::kLanes >= 4) {
    fused_first_stage_lanes<W>(a, e, sure);
    return;
  }
#endif
  typename W::D th, v, y, scale;
  typename W::U b;
  typename W::I decided;
  first_stage(a, &th, &v, &b);
  rounds_surely(th, v, kEps1, &y, &decided);
  *sure = lane_bits<W>(decided & (a >= kFastMin) & (a <= 0.0));
  fast_scale(b, &scale);
  *e = y * scale;
}

// The lanes of *e that sure leaves, from the scalar path.  Each lane by a
// constant index, so that a and *e need no address (the compilers then keep
// them in registers where every lane is sure, the common case).
template <class W, int... L>
VASTREL_INLINE_LANES void rest_lanes_at(const typename W::D& a, unsigned sure, typename W::D* e,
                                        std::integer_sequence<int, L...>) {
  (((sure >> L & 1u) == 0 ? void((*e)[L] = exp_rn_rest(a[L])) : void()), ...);
}
template <class W>
VASTREL_INLINE_LANES void rest_lanes(const typename W::D& a, unsigned sure, typename W::D* e) {
  rest_lanes_at<W>(a, sure, e, std::make_integer_sequence<int, W::kLanes>{});
}

}  // namespace exp_detail

// *e = exp_rn of each lane of a, the same bits; W a lanes::Vec.
template <class W>
VASTREL_INLINE_LANES void exp_rn_lanes(const typename W::D& a, typename W::D* e) {
  unsigned sure;
  exp_detail::first_stage_lanes<W>(a, e, &sure);
  if (__builtin_expect(sure != exp_detail::kEveryLane<W>, 0)) exp_detail::rest_lanes<W>(a, sure, e);
}

// The same for two vectors at once, whose two chains of dependent
// operations then overlap, with one test of both masks.
template <class W>
VASTREL_INLINE_LANES void exp_rn_lanes(const typename W::D& a0, const typename W::D& a1,
                                       typename W::D* e0, typename W::D* e1) {
  unsigned sure0, sure1;
  exp_detail::first_stage_lanes<W>(a0, e0, &sure0);
  exp_detail::first_stage_lanes<W>(a1, e1, &sure1);
  if (__builtin_expect((sure0 & sure1) != exp_detail::kEveryLane<W>, 0)) {
    exp_detail::rest_lanes<W>(a0, sure0, e0);
    exp_detail::rest_lanes<W>(a1, sure1, e1);
  }
}
#endif

// e[i] = exp_rn(a[i]), i < n, on the path that simd_path() chose.
void exp_rn_array(const double* a, std::ptrdiff_t n, double* e);

}  // namespace vastrel

#endif  // VASTREL_EXP_RN_H
