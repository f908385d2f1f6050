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
// monotone along the band, its end points.
// The starts, in units of |h|: a band bounds every weight in it by the one
// at its start, and a member further in by e^-(t d + d^2/2) times as much
// at a distance d past the start t.  Where the tail's weights are largest,
// just past kGaussInner = 10, the bands are 1/8 wide, so that the bound
// overstates a member's weight at most e^(10/8 + 1/128), about 3.5 times;
// further out they widen, because the weights there are already 10^-2 (at
// 10.5) to 10^-12 (at 12.5) of those at 10 and a looser bound on them adds
// nothing the proofs notice; the last band runs to kGaussReach.  Nine
// starts keep the cut's searches and the enclosures to 18 bands at most.
constexpr double kTailStarts[] = {kGaussInner,        kGaussInner + 0.125, kGaussInner + 0.25,
                                  kGaussInner + 0.375, kGaussInner + 0.5,  kGaussInner + 0.75,
                                  kGaussInner + 1.0,   kGaussInner + 1.5,  kGaussInner + 2.5};  // in units of |h|
constexpr int kTailBands = static_cast<int>(sizeof kTailStarts / sizeof kTailStarts[0]);
// Tail members below which the whole window is formed: the cut's band ends
// (binary searches, or a few steps from the window before) and the five
// enclosures over up to 18 bands cost of the order of forming that many
// weights with their exp and terms, so a smaller tail saves nothing.
constexpr int kMinTail = 64;
constexpr double kExpSlack = 1.0 + 0x1p-20;  // room for 2^19 units of error in exp, to spare
constexpr double kBoundFloor = 0x1p-1040;    // room for a bound that fell into the subnormals
constexpr double kSmallestTailH = 0x1p-1000;  // below: some s|h| subnormal, the bands inexact

// The maxima of |y| that the bands read, one for each run of kYRun
// observations in the order of x: a band's bound reads 1/kYRun of its
// members, the table holds n/kYRun doubles.
constexpr int kYRun = 32;

// The ring of a window, summed by series (gauss_ring.h): for each of its
// bands the five sums' series values and bounds, from which the
// enclosures below place each sum's share of the ring.  Series k of a band
// is the sum over its members of g_k times their weight, g = 1, y, x, a,
// a^2, a y with a = x - c (c the band's centre): value[k] within
// slack * bound[k] of it, bound[k] at least the sum of |g_k| times the
// weights.
constexpr int kRingSeries = 6;
constexpr int kMaxRingBands = 64;
struct RingPart {
  struct Band {
    double centre, slack;
    double value[kRingSeries], bound[kRingSeries];
  };
  double count = 0.0;  // observations in the ring
  int bands = 0;
  Band band[kMaxRingBands];

  // The enclosure of a sum whose band shares are value and bound (the
  // series' combinations for that sum).
  template <class Share>
  Unformed enclosure(Share share) const;
};

struct GaussTail {
  struct Band {
    double count;   // observations in it (the left-out one may be among them)
    double w;       // at least every weight in it
    double xa, xb;  // the least and the greatest x in it
    double y;       // at least every |y| in it
  };
  Band band[2 * kTailBands];
  int bands = 0;
  RingPart ring;  // empty but where the window's ring is summed by series

  // The unformed terms of each sum: every band's count times the bound of
  // its terms, with room for the roundings of the total; then the ring's.
  template <class Bound, class Share>
  Unformed enclosure(Bound bound, Share share) const {
    double count = 0.0, total = 0.0;
    for (int k = 0; k < bands; ++k) {
      count += band[k].count;
      total += band[k].count * bound(band[k]);
    }
    // 2^-40: far more than the roundings of these few products and sums.
    Unformed far{count, total * (1.0 + 0x1p-40) + kBoundFloor};
    if (ring.bands == 0) return far;
    const Unformed r = ring.enclosure(share);
    return {far.count + r.count, far.magnitude + r.magnitude, r.centre, r.spread};
  }
  Unformed weights() const {
    return enclosure([](const Band& b) { return b.w; },
                     [](const RingPart::Band& b, double* v, double* m) {
                       *v = b.value[0];
                       *m = b.bound[0];
                     });
  }
  // Sy (which) 0, Sx 1.
  Unformed weighted(int which) const {
    return enclosure(
        [which](const Band& b) {
          double wy, wx;
          WeightedTerms{}(b.w, std::fmax(std::fabs(b.xa), std::fabs(b.xb)), b.y, &wy, &wx);
          return which == 0 ? wy : wx;
        },
        [which](const RingPart::Band& b, double* v, double* m) {
          *v = b.value[1 + which];
          *m = b.bound[1 + which];
        });
  }
  // Sxx (which) 0, Sxy 1: with e = c - xbar, x - xbar = a + e, so that a
  // band's share of Sxx is S[a^2] + 2 e S[a] + e^2 S[1], of Sxy S[a y] +
  // e S[y].
  Unformed centred(double xbar, int which) const {
    return enclosure(
        [xbar, which](const Band& b) {
          const CentredTerms centred_terms{xbar};
          double xxa, xya, xxb, xyb;
          centred_terms(b.w, b.xa, b.y, &xxa, &xya);
          centred_terms(b.w, b.xb, b.y, &xxb, &xyb);
          return which == 0 ? std::fmax(xxa, xxb) : std::fmax(std::fabs(xya), std::fabs(xyb));
        },
        [xbar, which](const RingPart::Band& b, double* v, double* m) {
          const double e = b.centre - xbar, ae = std::fabs(e);
          if (which == 0) {
            *v = (b.value[4] + (2.0 * e) * b.value[3]) + (e * e) * b.value[0];
            *m = (b.bound[4] + (2.0 * ae) * b.bound[3]) + (ae * ae) * b.bound[0];
          } else {
            *v = b.value[5] + e * b.value[1];
            *m = b.bound[5] + ae * b.bound[1];
          }
        });
  }
};

// The ring's enclosure: the sum of the bands' values, within the sum of
// their slacks times their bounds, and of the roundings of these sums and
// of the combinations of the series (each a relative 2^-53 of the bounds,
// counted 8 times over with the bands' number).
template <class Share>
Unformed RingPart::enclosure(Share share) const {
  double centre = 0.0, off = 0.0, size = 0.0;
  for (int k = 0; k < bands; ++k) {
    double v, m;
    share(band[k], &v, &m);
    centre += v;
    off += band[k].slack * m;
    size += m;
  }
  const double rounding = (static_cast<double>(bands) + 8.0) * 0x1p-53 * size;
  return {count, (off + rounding) * (1.0 + 0x1p-40), centre, size * (1.0 + 0x1p-20)};
}

// What cut_gauss_window carries from one window to the next of the same
// sample: the bounds of the bands' weights, which depend on |h| alone, and
// the ends of the bands, from which those of a window a little further along
// the sorted sample are a few steps away (each checked before it serves).
struct TailCarry {
  double ah = 0.0;  // the |h| of w; 0 for none yet
  double w[kTailBands];
  int left[kTailBands] = {}, right[kTailBands] = {};  // the last window's band ends
};

// The first of [a, b) at which before(x) fails (b when none does), before
// holding on a prefix of the sorted sx: from `from` on when before holds
// just ahead of it, a few steps forward and then a binary search; by a
// binary search over [a, b) otherwise.  The same index either way.
template <class Before>
int first_not_before(const double* sx, int a, int b, int from, Before before) {
  // Consecutive leave-one-out windows move about one observation a band
  // end: four steps find most, and cost less than one missed branch.
  constexpr int kSteps = 4;
  int s = from > a && from <= b && before(sx[from - 1]) ? from : a;
  for (int k = 0; k < kSteps && s < b; ++k, ++s)
    if (!before(sx[s])) return s;
  return static_cast<int>(std::partition_point(sx + s, sx + b, before) - sx);
}

// The largest of v[0..m), m > 0, none of them NaN, in four independent runs
// of comparisons (the maximum is exact: its order does not matter).
inline double largest(const double* v, int m) {
  double c[4] = {v[0], v[0], v[0], v[0]};
  int r = 0;
  for (; r + 4 <= m; r += 4)
    for (int k = 0; k < 4; ++k) c[k] = v[r + k] > c[k] ? v[r + k] : c[k];
  for (; r < m; ++r) c[0] = v[r] > c[0] ? v[r] : c[0];
  const double c01 = c[1] > c[0] ? c[1] : c[0], c23 = c[3] > c[2] ? c[3] : c[2];
  return c23 > c01 ? c23 : c01;
}

// Cuts the Gaussian window [lo, hi) of x0 in the sorted sample sx into its
// inner part [*ilo, *ihi) and the bands of its tail, ymax holding the max
// |y| of each run of kYRun of the sample; false when the tail is too small
// to be worth it (or h too small for the bounds), nothing written then.
// With carry, what the window before left there speeds this one up, and
// this one leaves its own.  Requires 0 <= lo <= hi.
inline bool cut_gauss_window(const double* sx, const double* ymax, double x0, double h, int lo,
                             int hi, int* ilo, int* ihi, GaussTail* tail,
                             TailCarry* carry = nullptr) {
  VASTREL_ASSERT(0 <= lo && lo <= hi);
  const double ah = std::fabs(h);
  if (!(ah >= kSmallestTailH)) return false;
  // Band k: [left[k + 1], left[k]) and [right[k], right[k + 1]), each end
  // searched between the inner part's and the next band's.  The inner part
  // first, which tells whether the tail is worth the rest.
  int left[kTailBands + 1], right[kTailBands + 1];
  left[kTailBands] = lo;
  right[kTailBands] = hi;
  TailCarry none;
  TailCarry& c = carry ? *carry : none;
  auto within = [&](int k, int a, int b) {  // the first of [a, b) with x0 - x <= s_k|h|
    const double reach = kTailStarts[k] * ah;
    return first_not_before(sx, a, b, c.left[k], [&](double v) { return x0 - v > reach; });
  };
  auto beyond = [&](int k, int a, int b) {  // the first of [a, b) with x0 - x < -s_k|h|
    const double reach = kTailStarts[k] * ah;
    return first_not_before(sx, a, b, c.right[k], [&](double v) { return x0 - v >= -reach; });
  };
  left[0] = within(0, lo, hi);
  right[0] = beyond(0, left[0], hi);
  c.left[0] = left[0];
  c.right[0] = right[0];
  if ((left[0] - lo) + (hi - right[0]) < kMinTail) return false;
  for (int k = kTailBands - 1; k >= 1; --k) {
    c.left[k] = left[k] = within(k, left[k + 1], left[0]);
    c.right[k] = right[k] = beyond(k, right[0], right[k + 1]);
  }
  if (c.ah != ah) {
    for (int k = 0; k < kTailBands; ++k) {
      const double t = (kTailStarts[k] * ah) / ah;
      double a;
      gauss_exponent(t, &a);
      c.w[k] = (gauss_exp(a) * kExpSlack + kBoundFloor) * kGaussK0;
    }
    c.ah = ah;
  }
  tail->bands = 0;
  for (int k = 0; k < kTailBands; ++k) {
    const int ends[2][2] = {{left[k + 1], left[k]}, {right[k], right[k + 1]}};
    for (const auto& e : ends) {
      if (e[0] >= e[1]) continue;
      // ymax is never NaN: the sample is bounded
      const double y = largest(ymax + e[0] / kYRun, (e[1] - 1) / kYRun - e[0] / kYRun + 1);
      tail->band[tail->bands++] = {static_cast<double>(e[1] - e[0]), c.w[k], sx[e[0]],
                                   sx[e[1] - 1], y};
    }
  }
  *ilo = left[0];
  *ihi = right[0];
  return true;
}

}  // namespace vastrel

#endif  // VASTREL_GAUSS_TAIL_H
