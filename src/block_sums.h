// The block kernels: exact sums of up to kBlockTerms binary64 terms that lie
// on one grid 2^g, by splitting each term into a high part summed as integer
// images and an exact remainder summed in binary64, on every vector path; and
// the one reassembly of the two parts that the accumulator and the order
// proofs share.
#ifndef VASTREL_BLOCK_SUMS_H
#define VASTREL_BLOCK_SUMS_H

#include <cstddef>
#include <cstdint>

#include "binary64.h"
#include "config.h"
#include "cpu.h"
#include "int128.h"
#include "lanes.h"

namespace vastrel {
namespace blocks {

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
// The grids 2^g that the kernels serve, and the block they take, named once
// for the accumulator and the order proofs:
constexpr std::ptrdiff_t kBlockTerms = 256;  // 256 remainders of 2^(g+45) stay below 2^(g+53)
constexpr int kHighGrid = 46;    // t - c is a multiple of 2^(g+46): c's binade starts at 2^(g+98)
constexpr int kSpan = 90;        // every |x| < 2^(g+90); see ExtSum::add_if_exact for the room it leaves
constexpr int kMinGrid = -1022;  // every double in the sums normal or zero: flush-to-zero cannot spoil them
constexpr int kMaxGrid = 925;    // c = 1.5 * 2^(g+98) finite: g + 98 <= 1023
static_assert(kMaxGrid + 98 == 1023, "the split constant of the coarsest grid is finite");
static_assert(kHighGrid == 98 - 52, "c's binade holds the multiples of 2^(g+98-52)");
static_assert(kBlockTerms * (std::int64_t{1} << (kHighGrid - 1)) <= std::int64_t{1} << 53,
              "a block's remainders sum exactly in binary64");
static_assert(kBlockTerms * (std::uint64_t{1} << (kSpan - kHighGrid)) <= std::uint64_t{1} << 52,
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
  return b64::from_bits((static_cast<std::uint64_t>(g + 98 + 1023) << 52) | (b64::kHidden >> 1));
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
    h0 += b64::bits_of(t0);
    h1 += b64::bits_of(t1);
  }
  if (i < n) {
    const double t0 = x[i] + c;
    l0 += x[i] - (t0 - c);
    h0 += b64::bits_of(t0);
  }
  *hsum = h0 + h1;
  *lsum = l0 + l1;
}

// block_sums_scalar's work on every path.  The vector form takes W::kLanes
// doubles per register, two registers per step on independent accumulators,
// the lanes then added in turn.  The high sums are integers modulo 2^64 and
// the low ones exact where the kernels serve, so that any width gives the
// scalar bits.
struct BlockSums {
  static void scalar_loop(const double* x, std::ptrdiff_t n, double c, std::uint64_t* hsum,
                          double* lsum) {
    block_sums_scalar(x, n, c, hsum, lsum);
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES void lane_loop(const double* x, std::ptrdiff_t n, double c,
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
      hs += b64::bits_of(t);
    }
    *hsum = hs;
    *lsum = ls;
  }
#endif
};

// block_sums on the path that simd_path() chose.
inline void block_sums(const double* x, std::ptrdiff_t n, double c, std::uint64_t* hsum,
                       double* lsum) {
  on_path<BlockSums>(simd_path(), x, n, c, hsum, lsum);
}

// block_sums's split kept running while the terms of a sum are formed, for
// a grid 2^g chosen before them, with both parts summed as integer images:
// each term x goes in as t = x + c and u = x - (t - cl), the image of t
// added to h and that of u to l, modulo 2^64, in whatever order the lanes
// take them.  c = split_constant(g) and cl = c + lc, lc = low_constant(g)
// (RunningSplit::for_grid).
//
// For every |x| < 2^(g+90): t lies in c's binade, whose doubles are the
// multiples of 2^(g+46), so that q = t - c is the multiple of 2^(g+46)
// nearest to x (as in block_sums) and r = x - q has |r| <= 2^(g+45).  cl is
// on that grid too (lc = 1.5 * 2^(g+52) is a multiple of 2^(g+51); c + lc
// spans the bits from 2^(g+51) to 2^(g+98)), so t - cl = q - lc, below
// 2^45 units of 2^(g+46), is exact; x - (t - cl) is then r + lc rounded
// once.  r + lc lies in lc's binade [2^(g+52), 2^(g+53)), whose doubles are
// the multiples of 2^g: u = r + lc exactly when x is a multiple of 2^g (as
// every term of at least 2^(g+52) is), and off by at most 2^(g-1)
// otherwise.  In that binade the image of u grows by one per 2^g, so that
// after count terms, read as signed 64-bit integers,
//   h - count * image(c)   is exactly the sum of the q / 2^(g+46), each
//                          below 2^44 in magnitude, and
//   l - count * image(lc)  the sum of the (u - lc) / 2^g, each within
//                          2^45 + 1/2 of r / 2^g,
// as long as count <= 2^16 (then both stay below 2^62).  The rounded sum of
// the parts differs from the sum of the x by at most count * 2^(g-1), and
// by nothing when every term lies on the grid 2^g.  No floating-point sum
// runs from one term to the next, so that the loops carry only integer
// additions.  A NaN or an infinity among the x is not seen: the callers
// prove the terms finite and below the grid's span.
struct RunningSplit {
  double c = 0.0;
  double cl = 0.0;
  std::uint64_t h = 0;
  std::uint64_t l = 0;

  // The split for the grid 2^g; requires kMinGrid <= g <= kMaxGrid.
  static RunningSplit for_grid(int g) {
    RunningSplit s;
    s.c = split_constant(g);
    s.cl = s.c + low_constant(g);  // exact: the bits from 2^(g+51) to 2^(g+98)
    return s;
  }
  // 1.5 * 2^(g+52): the doubles of its binade are the multiples of 2^g.
  static double low_constant(int g) {
    return b64::from_bits((static_cast<std::uint64_t>(g + 52 + 1023) << 52) | (b64::kHidden >> 1));
  }

  void add(double x) {
    const double t = x + c;
    const double u = x - (t - cl);
    h += b64::bits_of(t);
    l += b64::bits_of(u);
  }
  // Takes back a term that add (or the lanes) took: the same t and u, so
  // that h and l are exactly as if x had never come.
  void remove(double x) {
    const double t = x + c;
    const double u = x - (t - cl);
    h -= b64::bits_of(t);
    l -= b64::bits_of(u);
  }

#if VASTREL_SSE2
  // The same W::kLanes terms at a time, in registers while a loop forms the
  // terms, folded into the RunningSplit after it.
  template <class W>
  class Lanes {
   public:
    using D = typename W::D;
    using U = typename W::U;
    VASTREL_INLINE_LANES explicit Lanes(const RunningSplit& s) {
      c_ += s.c;
      cl_ += s.cl;
    }
    VASTREL_INLINE_LANES void add(const D& x) {
      const D t = x + c_;
      const D u = x - (t - cl_);
      h_ += (U)t;  // a vector cast keeps the bits
      l_ += (U)u;
    }
    VASTREL_INLINE_LANES void fold_into(RunningSplit* s) const {
      for (int k = 0; k < W::kLanes; ++k) {
        s->h += h_[k];
        s->l += l_[k];
      }
    }

   private:
    D c_ = D{};
    D cl_ = D{};
    U h_ = U{};
    U l_ = U{};
  };
#endif
};

// For terms x[0..n) in whose bounds no nonzero magnitude showed: true when
// they are all zeros, false when a NaN hid among them (the bounds may miss a
// NaN; the remainder sum of the kernels does not).
inline bool only_zeros(const double* x, std::ptrdiff_t n) {
  std::uint64_t hsum;
  double lsum;
  block_sums(x, n, 1.0, &hsum, &lsum);
  return lsum == lsum;
}

// The block x[0..n) on the grid 2^g, split and reassembled: *high = the sum
// of the high parts in units of 2^g, exact (a multiple of 2^kHighGrid below
// 2^(kSpan+8) in magnitude), *low = the binary64 sum of the remainders,
// exact, a multiple of 2^g below 2^(g+53).  Requires kernels_cover(g, g +
// kSpan), n <= kBlockTerms and every |x| < 2^(g+kSpan) on the grid (a NaN or
// an infinity aside); false, with nothing written, when one turns up.
inline bool split_block(const double* x, std::ptrdiff_t n, int g, int128::u128* high,
                        double* low) {
  VASTREL_ASSERT(kernels_cover(g, g + kSpan) && n >= 0 && n <= kBlockTerms);
  const double c = split_constant(g);
  std::uint64_t hsum;
  double lsum;
  block_sums(x, n, c, &hsum, &lsum);
  if (!(lsum - lsum == 0)) return false;
  const std::uint64_t hq = hsum - static_cast<std::uint64_t>(n) * b64::bits_of(c);  // wraps back
  *high = static_cast<int128::u128>(static_cast<std::int64_t>(hq)) << kHighGrid;
  *low = lsum;
  return true;
}

}  // namespace blocks
}  // namespace vastrel

#endif  // VASTREL_BLOCK_SUMS_H
