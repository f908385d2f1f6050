// The far tail of a Gaussian window, bounded instead of formed: the window
// cut into its inner part and bands of the tail, and for each of the five
// sums an enclosure of the terms that the bands leave unformed.
#ifndef VASTREL_GAUSS_TAIL_H
#define VASTREL_GAUSS_TAIL_H

#include <algorithm>
#include <cmath>

#include "config.h"
#include "estimate_terms.h"
#include "kernels.h"
#include "order_proof.h"

namespace vastrel {

// The tail, kGaussInner|h| < |u| <= kGaussReach|h|, is cut into bands by |u|
// on either side of x0.  A band whose members have |u| > r = fl(s|h|) has
// |t| >= fl(r / |h|) for each (rounding is monotone), so that its exponent's
// argument is at most that of t = fl(r / |h|), and every weight at most the
// exp there (a correctly rounded exp is monotone), widened all the same by
// 2^-20 relative, times K0.  Each term of each sum is then at most the
// same formula applied to the bounds of its factors, again by monotone
// rounding: the band's largest |y|, and for |x| and |x - xbar|, which are
// monotone along the band, its end points.  The bands narrow where the
// weights fall fastest, so that each bound stays close to the terms.
constexpr double kTailStarts[] = {kGaussInner,        kGaussInner + 0.125, kGaussInner + 0.25,
                                  kGaussInner + 0.375, kGaussInner + 0.5,  kGaussInner + 0.75,
                                  kGaussInner + 1.0,   kGaussInner + 1.5,  kGaussInner + 2.5};  // in units of |h|
constexpr int kTailBands = static_cast<int>(sizeof kTailStarts / sizeof kTailStarts[0]);
constexpr int kMinTail = 64;  // tail members below which the bounds cost more than they save
constexpr double kExpSlack = 1.0 + 0x1p-20;  // room for 2^19 units of error in exp, to spare
constexpr double kBoundFloor = 0x1p-1040;    // room for a bound that fell into the subnormals
constexpr double kSmallestTailH = 0x1p-1000;  // below: some s|h| subnormal, the bands inexact

// The maxima of |y| that the bands read, one for each run of kYRun
// observations in the order of x: a band's bound reads 1/kYRun of its
// members, the table holds n/kYRun doubles.
constexpr int kYRun = 32;

struct GaussTail {
  struct Band {
    double count;   // observations in it (the left-out one may be among them)
    double w;       // at least every weight in it
    double xa, xb;  // the least and the greatest x in it
    double y;       // at least every |y| in it
  };
  Band band[2 * kTailBands];
  int bands = 0;

  // The unformed terms of each sum: every band's count times the bound of
  // its terms, with room for the roundings of the total.
  template <class Bound>
  Unformed enclosure(Bound bound) const {
    double count = 0.0, total = 0.0;
    for (int k = 0; k < bands; ++k) {
      count += band[k].count;
      total += band[k].count * bound(band[k]);
    }
    // 2^-40: far more than the roundings of these few products and sums.
    return {count, total * (1.0 + 0x1p-40) + kBoundFloor};
  }
  Unformed weights() const {
    return enclosure([](const Band& b) { return b.w; });
  }
  // Sy (which) 0, Sx 1.
  Unformed weighted(int which) const {
    return enclosure([which](const Band& b) {
      double wy, wx;
      WeightedTerms{}(b.w, std::fmax(std::fabs(b.xa), std::fabs(b.xb)), b.y, &wy, &wx);
      return which == 0 ? wy : wx;
    });
  }
  // Sxx (which) 0, Sxy 1.
  Unformed centred(double xbar, int which) const {
    return enclosure([xbar, which](const Band& b) {
      const CentredTerms centred_terms{xbar};
      double xxa, xya, xxb, xyb;
      centred_terms(b.w, b.xa, b.y, &xxa, &xya);
      centred_terms(b.w, b.xb, b.y, &xxb, &xyb);
      return which == 0 ? std::fmax(xxa, xxb) : std::fmax(std::fabs(xya), std::fabs(xyb));
    });
  }
};

// Splits the Gaussian window [lo, hi) of x0 in the sorted sample sx into its
// inner part [*ilo, *ihi) and the bands of its tail, ymax holding the max
// |y| of each run of kYRun of the sample; false when the tail is too small
// to be worth it (or h too small for the bounds), nothing written then.
// Requires 0 <= lo <= hi.
inline bool split_gauss_window(const double* sx, const double* ymax, double x0, double h, int lo,
                               int hi, int* ilo, int* ihi, GaussTail* tail) {
  VASTREL_ASSERT(0 <= lo && lo <= hi);
  const double ah = std::fabs(h);
  if (!(ah >= kSmallestTailH)) return false;
  // Band k: [left[k + 1], left[k]) and [right[k], right[k + 1]), each end
  // searched between the inner part's and the next band's.  The inner part
  // first, which tells whether the tail is worth the rest.
  int left[kTailBands + 1], right[kTailBands + 1];
  left[kTailBands] = lo;
  right[kTailBands] = hi;
  auto within = [&](int k, int a, int b) {  // the first of [a, b) with x0 - x <= s_k|h|
    const double reach = kTailStarts[k] * ah;
    return static_cast<int>(
        std::partition_point(sx + a, sx + b, [&](double v) { return x0 - v > reach; }) - sx);
  };
  auto beyond = [&](int k, int a, int b) {  // the first of [a, b) with x0 - x < -s_k|h|
    const double reach = kTailStarts[k] * ah;
    return static_cast<int>(
        std::partition_point(sx + a, sx + b, [&](double v) { return x0 - v >= -reach; }) - sx);
  };
  left[0] = within(0, lo, hi);
  right[0] = beyond(0, left[0], hi);
  if ((left[0] - lo) + (hi - right[0]) < kMinTail) return false;
  for (int k = kTailBands - 1; k >= 1; --k) {
    left[k] = within(k, left[k + 1], left[0]);
    right[k] = beyond(k, right[0], right[k + 1]);
  }
  tail->bands = 0;
  for (int k = 0; k < kTailBands; ++k) {
    const double t = (kTailStarts[k] * ah) / ah;
    double a;
    gauss_exponent(t, &a);
    const double w = (gauss_exp(a) * kExpSlack + kBoundFloor) * kGaussK0;
    const int ends[2][2] = {{left[k + 1], left[k]}, {right[k], right[k + 1]}};
    for (const auto& e : ends) {
      if (e[0] >= e[1]) continue;
      double y = 0.0;
      for (int r = e[0] / kYRun; r <= (e[1] - 1) / kYRun; ++r) {
        const double v = ymax[r];  // never NaN (the sample is bounded): a plain max, inlined
        y = v > y ? v : y;
      }
      tail->band[tail->bands++] = {static_cast<double>(e[1] - e[0]), w, sx[e[0]], sx[e[1] - 1], y};
    }
  }
  *ilo = left[0];
  *ihi = right[0];
  return true;
}

}  // namespace vastrel

#endif  // VASTREL_GAUSS_TAIL_H
