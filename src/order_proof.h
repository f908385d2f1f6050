// Order proofs: when terms may be formed and summed in another order than the
// index order and still give the bits of a fresh ExtSum fed them in index
// order.  A fast path asks settled_sum (or one of the two proofs) and takes
// the index-order path through the accumulator when the answer is no.
#ifndef VASTREL_ORDER_PROOF_H
#define VASTREL_ORDER_PROOF_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "binary64.h"
#include "block_sums.h"
#include "config.h"
#include "extsum.h"
#include "int128.h"
#include "term_bounds.h"

namespace vastrel {

namespace order_proof_detail {

// The most terms either proof takes: n * 2^(g+kSpan) <= 2^(g+110), so that
// every integer total below stays under 2^111 in units of 2^g.
constexpr std::ptrdiff_t kMaxTerms = std::ptrdiff_t{1} << 20;
static_assert(20 + blocks::kSpan <= 110, "integer totals below 2^111 units");

// split_block over x[0..n) block by block for the grid 2^g; requires
// kernels_cover(g, g + kSpan), n <= kMaxTerms and every |x| < 2^(g+kSpan) (a
// NaN aside).  *high = the sum of the parts on the grid 2^(g+46), in units of
// 2^g, exact; each block's sum of remainders goes to low(lsum).  False when a
// NaN turns up.
template <class Low>
bool split_sums(const double* x, std::ptrdiff_t n, int g, int128::u128* high, Low low) {
  using namespace blocks;
  VASTREL_ASSERT(kernels_cover(g, g + kSpan) && n >= 0 && n <= kMaxTerms);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    VASTREL_ASSERT(!(std::fabs(x[i]) >= std::ldexp(1.0, g + kSpan)));  // a NaN is let through
  int128::u128 h = 0;
  for (std::ptrdiff_t i = 0; i < n; i += kBlockTerms) {
    const std::ptrdiff_t len = n - i < kBlockTerms ? n - i : kBlockTerms;
    int128::u128 block_high;
    double lsum;
    if (!split_block(x + i, len, g, &block_high, &lsum)) return false;
    h += block_high;
    low(lsum);
  }
  *high = h;
  return true;
}

}  // namespace order_proof_detail

// The result of a fresh ExtSum fed x[0..n), when it provably does not depend
// on the order of the terms; false otherwise, *sum then untouched.  If every
// term is a multiple of 2^g and the sum of their magnitudes stays below
// 2^(g+113), every partial sum in every order is a binary128 number, so no
// addition rounds and the result is the exact sum rounded once: terms may
// then be formed in whatever order is cheapest, and summed so.  The test
// uses n * 2^top as the bound, 2^top above every |x|.
//
// b holds the bounds of x[0..n), for callers that form them with the terms;
// the overload below finds them itself.
inline bool order_free_sum(const double* x, std::ptrdiff_t n, const TermBounds& b, double* sum) {
  using namespace b64;
  using namespace blocks;
  using namespace int128;
  using order_proof_detail::kMaxTerms;
  if (n <= 0) {
    *sum = 0.0;
    return true;
  }
  if (n > kMaxTerms) return false;
  if (b.amax() >= kInfBits) return false;  // inf (or NaN)
  if (b.amin() >= kInfBits) {
    if (!only_zeros(x, n)) return false;
    *sum = 0.0;
    return true;
  }
  const TermBounds::Grid grid = b.grid();
  const int g = grid.g;
  const int log_n = bit_length(static_cast<u128>(n));  // n <= 2^log_n
  if (grid.top + log_n > g + 113) return false;
  if (!kernels_cover(g, grid.top)) {
    // Outside the range of the block kernels: the accumulator, in this
    // order, gives the same bits as in any other.
    *sum = extsum(x, n);
    return true;
  }
  // The block kernels (see ExtSum::add_if_exact): every remainder sum is
  // exact here, a multiple of 2^g below 2^(g+53).  The total stays below
  // n * 2^90 <= 2^110.
  u128 total = 0, low = 0;
  if (!order_proof_detail::split_sums(
          x, n, g, &total, [&](double l) { low += static_cast<u128>(scaled_integer(l, g)); }))
    return false;  // a NaN the bounds did not see
  total += low;
  *sum = total == 0 ? 0.0 : to_double(is_negative(total), magnitude(total), g);
  return true;
}

inline bool order_free_sum(const double* x, std::ptrdiff_t n, double* sum) {
  TermBounds b;
  if (n > 0) b.add(x, n);
  return order_free_sum(x, n, b, sum);
}

// Terms of a sum that were never formed, known only by bounds: at most
// `count` of them, their sum within `magnitude` of `centre`, their
// magnitudes adding up to at most magnitude + spread (all finite, none but
// centre negative).  A fast path that leaves out terms it can bound a
// priori (the far tail of a Gaussian window) hands them in with centre 0
// and spread 0; one that knows their sum closely but not its rounding (the
// ring of a Gaussian window, summed by series) gives that sum as centre.
struct Unformed {
  double count = 0.0;
  double magnitude = 0.0;
  double centre = 0.0;
  double spread = 0.0;
};

namespace order_proof_detail {

// The last step of rounding_settled_sum (see there), once the n terms (each below 2^top
// in magnitude, 0 < n <= kMaxTerms) are split for the grid 2^g, g = top -
// kSpan, kernels_cover(g, top): h the exact sum of the high parts in units
// of 2^g, l the binary64 sum of the remainders in any order.
// settle_split once H 2^g is split as hd + rd exactly, hd the double
// nearest to it (or any double with |rd| <= 2^-52 |hd|).
inline bool settle_parts(double hd, double rd, double l, std::ptrdiff_t n, int top,
                         const Unformed& rest, double* sum);

inline bool settle_split(int128::u128 h, double l, std::ptrdiff_t n, int top, const Unformed& rest,
                         double* sum) {
  using namespace b64;
  using namespace int128;
  const int g = top - blocks::kSpan;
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
  return settle_parts(hd, rd, l, n, top, rest, sum);
}

inline bool settle_parts(double hd, double rd, double l, std::ptrdiff_t n, int top,
                         const Unformed& rest, double* sum) {
  using namespace b64;
  using namespace blocks;
  const int g = top - kSpan;
  const double size = rest.magnitude + rest.spread;  // at least the sum of the |unformed terms|
  if (!(rest.count <= static_cast<double>(kMaxTerms) && size < 0x1p1000 &&
        std::fabs(rest.centre) < 0x1p1000))
    return false;  // also NaN
  // hd + rd + l + centre == d + e1 + e2 + e3 exactly (e3 = 0 without a
  // centre, the sums then those of the two operands alone).
  double v, d, e1, e2, e3 = 0.0;
  two_sum(rd, l, &v, &e2);
  if (rest.centre != 0.0) {
    const double w = v;
    two_sum(w, rest.centre, &v, &e3);
  }
  two_sum(hd, v, &d, &e1);
  const double err = e1 + e2 + e3;
  if (!(std::fabs(d) < 0x1p1023) || d == 0 || err != err) return false;
  // The bounds, each with a factor of 4 or more to spare: L (n^2 2^(g-8);
  // below n 2^g for the integer images of SplitSum),
  // the accumulator (N (n 2^top + R) 2^-113, R = size), the roundings of
  // rd and of err (of two additions where e3 is not 0), and one unit of
  // the subnormal range for anything that fell that low; then the
  // unformed terms' distance from their centre, with room for the
  // roundings of this sum.  m is n and one
  // more block, so that the bounds keep their room for the fewest terms too.
  const double m = static_cast<double>(n) + static_cast<double>(kBlockTerms);
  const double all = m + rest.count;
  const double slack = (m * m) * pow2(g - 6) +
                       all * (m * pow2(top - 111) + size * 0x1p-111) +
                       (std::fabs(rd) + std::fabs(err) + std::fabs(e3)) * 0x1p-51 +
                       0x1p-1072 + rest.magnitude * (1.0 + 0x1p-40);
  // X lies within |err| + slack of d, on either side: both must stay inside
  // half the gap to the neighbour (exact: neighbours differ by one unit, and
  // halving a normal gap is exact; a subnormal gap of 2^-1074 halves to 0
  // and fails the test).  0 < |d| < 2^1023: its neighbours are the images
  // one up and one down.
  const double ad = std::fabs(d);
  const std::uint64_t ab = bits_of(ad);
  const double up = from_bits(ab + 1) - ad, down = ad - from_bits(ab - 1);
  const double half_gap = (up < down ? up : down) * 0.5;
  if (!(std::fabs(err) + slack < half_gap)) return false;
  *sum = d;
  return true;
}

}  // namespace order_proof_detail

// The result of a fresh ExtSum fed x[0..n) in index order, with the unformed
// terms `rest` placed among them anywhere, computed in any order from x alone,
// when the binary128 rounding and the unformed terms provably cannot reach
// the final double; false otherwise, *sum then untouched.  For streams whose
// terms span too many binades for order_free_sum (Gaussian weights, say).
// Only b.amax() is read.
//
// With every |x| < 2^top and g = top - 90, the block kernels split each term
// into a multiple of 2^(g+46), summed exactly as the integer H (in units of
// 2^g), and an exact remainder of magnitude at most 2^(g+45), summed in
// binary64 as L, off by at most about n^2 2^(g-8) in any order of the
// additions (n - 1 of them, each off by at most 2^-53 of a partial sum of
// magnitude below n 2^(g+45)).  The unformed terms add rest.centre to
// the exact sum, give or take rest.magnitude, and R = rest.magnitude +
// rest.spread bounds their magnitudes.  The accumulator's
// result before its final rounding differs from the exact sum X of every
// term by at most N 2^-113 A, with N = n + rest.count additions and
// A = sum |x| + R <= n 2^top + R (each addition rounds by at most half a unit
// of a partial sum below A).  If D, the double nearest to H 2^g + L +
// rest.centre, is also
// the double nearest to every value within all three bounds, the
// accumulator rounds to D as well.  Ties, zero, the top binade and anything
// not finite are left to the caller.
inline bool rounding_settled_sum(const double* x, std::ptrdiff_t n, const TermBounds& b,
                                 const Unformed& rest, double* sum) {
  using namespace blocks;
  const std::uint64_t amax = b.amax();
  if (n <= 0 || n > order_proof_detail::kMaxTerms || amax == 0 || amax >= b64::kInfBits)
    return false;
  const int top = b.grid().top;  // every |term| < 2^top
  const int g = top - kSpan;
  if (!kernels_cover(g, top)) return false;
  int128::u128 h;
  double l = 0.0;
  if (!order_proof_detail::split_sums(x, n, g, &h, [&](double lsum) { l += lsum; }))
    return false;  // a NaN
  return order_proof_detail::settle_split(h, l, n, top, rest, sum);
}

// The same with every term formed.
inline bool rounding_settled_sum(const double* x, std::ptrdiff_t n, const TermBounds& b,
                                 double* sum) {
  return rounding_settled_sum(x, n, b, Unformed{}, sum);
}

// The accumulator's result for the terms x[0..n) with bounds b, formed in
// another order than the index order, when that order can be shown not to
// matter: exactly (order_free_sum), or because rounding cannot reach the
// double result (rounding_settled_sum).  False otherwise, *sum untouched.
inline bool settled_sum(const double* x, std::ptrdiff_t n, const TermBounds& b, double* sum) {
  return order_free_sum(x, n, b, sum) || rounding_settled_sum(x, n, b, sum);
}

// The proof of rounding_settled_sum for terms split as they are formed,
// without storing them or a second pass: the proof holds for any top with
// every |term| < 2^top, so top may come before the terms, from a bound B
// on them (each |term| <= B < 2^top), which the caller proves from the
// factors of the terms (and checks through covers() where contracts are
// checked); the terms must be finite, which the split does not check.  The
// terms go into running() (in any order; see RunningSplit), then
// fold(count) after every count <= kFoldTerms of them; settled(rest, &sum)
// gives what rounding_settled_sum would give, and false, *sum untouched,
// when it cannot show it.  A bound far above the terms leaves the proof
// less room.  A term taken back (RunningSplit::remove) leaves both parts as
// if it had never come.
//
// The parts' sum H 2^(g+46) + L 2^g, g = top - kSpan, is exact but for the
// rounding of each remainder to the grid 2^g (RunningSplit): at most
// n 2^(g-1) from the sum X of the terms, which is less than a quarter of
// the room that settle_parts leaves the low sum (m^2 2^(g-6), m = n + 256:
// m^2 >= 1024 n, so the room is 16 n 2^g at least).
class SplitSum {
 public:
  static constexpr std::ptrdiff_t kFoldTerms = std::ptrdiff_t{1} << 16;  // h, l stay below 2^62

  // For terms of magnitude at most `bound` (finite, not negative).
  explicit SplitSum(double bound) {
    // top = e with bound < 2^e: one above the exponent of a normal bound.
    int e = 0;
    if (bound >= 0x1p-1022 && bound < 0x1p1000)
      e = static_cast<int>(b64::bits_of(bound) >> 52) - 1022;
    else if (bound < 0x1p1000)
      std::frexp(bound, &e);  // zero or subnormal; false for NaN
    top_ = e;
    ok_ = bound < 0x1p1000 && blocks::kernels_cover(top_ - blocks::kSpan, top_);
    if (ok_) {
      run_ = blocks::RunningSplit::for_grid(top_ - blocks::kSpan);
      low_image_ = b64::bits_of(run_.cl - run_.c);  // exact: low_constant
    }
  }

  // True when v lies within the grid's span, |v| < 2^top (false for a NaN).
  bool covers(double v) const { return !ok_ || std::fabs(v) < b64::pow2(top_); }

  blocks::RunningSplit* running() { return &run_; }

  void fold(std::ptrdiff_t count) {
    VASTREL_ASSERT(count >= 0 && count <= kFoldTerms);
    const auto k = static_cast<std::uint64_t>(count);
    high_ += static_cast<int128::u128>(static_cast<std::int64_t>(run_.h - k * b64::bits_of(run_.c)));
    low_ += static_cast<int128::u128>(static_cast<std::int64_t>(run_.l - k * low_image_));
    run_.h = 0;
    run_.l = 0;
    n_ += count;
  }

  bool settled(const Unformed& rest, double* sum) const {
    using namespace order_proof_detail;
    using namespace int128;
    VASTREL_ASSERT(run_.h == 0 && run_.l == 0);  // every term folded
    if (!ok_ || n_ <= 0 || n_ > kMaxTerms) return false;
    const int g = top_ - blocks::kSpan;
    if (fits(high_, 62) && fits(low_, 62)) {
      // H = K, below 2^62, as its nearest double kd and the exact rest rk;
      // L as its nearest double, off by at most 2^-53 |L| <= n 2^(45-53)
      // units, which with the roundings of the remainders stays below n 2^g,
      // still within a quarter of the room (16 n 2^g at least); the parts
      // scaled by powers of two (exact: every nonzero one is at least 2^g in
      // magnitude, g >= -1022, and at most 2^(g+108) <= 2^1018).
      const auto k = static_cast<std::int64_t>(high_);
      const auto kd = static_cast<double>(k);
      const auto rk = static_cast<double>(k - static_cast<std::int64_t>(kd));
      const double unit = b64::pow2(g + blocks::kHighGrid);
      return settle_parts(kd * unit, rk * unit,
                          static_cast<double>(static_cast<std::int64_t>(low_)) * b64::pow2(g), n_,
                          top_, rest, sum);
    }
    return settle_split((high_ << blocks::kHighGrid) + low_, 0.0, n_, top_, rest, sum);
  }

 private:
  blocks::RunningSplit run_;
  std::uint64_t low_image_ = 0;  // the image of the low constant
  int128::u128 high_ = 0;  // the high parts folded so far, in units of 2^(g+46)
  int128::u128 low_ = 0;   // the low parts folded so far, in units of 2^g
  std::ptrdiff_t n_ = 0;
  int top_ = 0;
  bool ok_ = false;
};

}  // namespace vastrel

#endif  // VASTREL_ORDER_PROOF_H
