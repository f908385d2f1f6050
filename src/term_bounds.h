// The bounds of a set of binary64 terms (largest magnitude, smallest nonzero
// one), which tell the accumulator's block path and the order proofs the grid
// and the span of the terms; gathered one term at a time or a register of
// lanes at a time.
#ifndef VASTREL_TERM_BOUNDS_H
#define VASTREL_TERM_BOUNDS_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "binary64.h"
#include "config.h"
#include "lanes.h"

namespace vastrel {

// The largest magnitude and the smallest nonzero one, as binary64 images with
// the sign cleared (which order like the magnitudes).  Code that forms terms
// adds each one as it forms it (a register at a time through Lanes); add(x,
// n) bounds a stored block.  A NaN may be missed: the sums that follow find
// it.
class TermBounds {
 public:
  void add(double v) {
    const std::uint64_t a = b64::bits_of(v) & ~b64::kSignBit;
    hi_ = a > hi_ ? a : hi_;
    lo_ = a - 1 < lo_ ? a - 1 : lo_;  // a - 1 wraps for zeros, which thus never give it
  }

  void add(const double* x, std::ptrdiff_t n);

  // The largest |term| image; 0 without terms; kInfBits or more when an
  // infinity (or a NaN) was seen.
  std::uint64_t amax() const { return hi_; }
  // The smallest image of a nonzero |term|; kInfBits when there is none.
  std::uint64_t amin() const { return lo_ >= b64::kInfBits ? b64::kInfBits : lo_ + 1; }

  // For finite terms not all zero: every term is a multiple of 2^g, every
  // |term| below 2^top.
  struct Grid {
    int g, top;
  };
  Grid grid() const { return {b64::last_bit(amin()), b64::last_bit(amax()) + 53}; }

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
      const U a = (U)v & ~b64::kSignBit;  // vector casts keep the bits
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
        const std::uint64_t a = b64::bits_of(hi_[t]);
        const std::uint64_t z = b64::bits_of(lo_[t]);  // kInfBits if none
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

}  // namespace vastrel

#endif  // VASTREL_TERM_BOUNDS_H
