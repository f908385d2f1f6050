// The seams of regression.cpp: the kernel, the estimate at one point, and the
// estimator that answers many points of one sample.
#ifndef VASTREL_REGRESSION_H
#define VASTREL_REGRESSION_H

#include <cmath>
#include <cstdint>

#include "internal.h"
#include "threads.h"

namespace vastrel {

struct Unformed;  // order_proof.h

constexpr double kGaussK0 = 0x1.9884533d43651p-2;  // 0.3989422804014327, nearest to 1/sqrt(2*pi)

// The kernels of t = u / h without their constant factor or support, for
// V = double or, lane by lane with the same bits, a vector of doubles: the
// Gaussian's exponent, and the Epanechnikov polynomial.
template <class V>
VASTREL_INLINE_LANES void gauss_exponent(const V& t, V* e) {
  *e = -((t * t) * 0.5);
}
template <class V>
VASTREL_INLINE_LANES void epan_polynomial(const V& t, V* p) {
  *p = (1.0 - t * t) * 0.75;
}

// Kernel weight of distance u at bandwidth h: kern 1 Gaussian, every other
// code Epanechnikov.  Never negative; NaN in, NaN out.
inline double kernel_weight(double u, double h, int kern) {
  double w;
  if (kern == 1) {
    gauss_exponent(u / h, &w);
    return std::exp(w) * kGaussK0;
  }
  if (std::fabs(u) > h) return 0.0;  // strict: the edge itself goes through the formula
  epan_polynomial(u / h, &w);
  return w;
}

// Beyond |u| = 40|h| the Gaussian weight is exactly +0: the rounded
// 40|h| / |h| is within a few units of 40, so t = u / h has |t| > 39.99,
// (t * t) * 0.5 > 799, and exp underflows to 0 below about -745.2.
constexpr double kGaussReach = 40.0;

// The inner part of a Gaussian window, |u| <= 10|h|, where every term is
// formed: beyond it every weight is below K0 e^-50 < 2^-73, so that the tail
// seldom moves a sum's rounding.  Smaller saves exp calls but fails the proof
// more often, each failure costing the whole window: at n = 8000 the proof
// fails for 2.3% of the estimates at 9.5|h|, 0.04% at 10|h|, so that 10|h|
// calls exp the fewest times.
constexpr double kGaussInner = 10.0;

// How the estimates of one call are spread over workers: in chunks of
// kEstimateChunk (consecutive in the order of x for the leave-one-out
// estimates, where the window moves least) to whichever worker is free, and
// with a worker only for every kMinEstimatesPerWorker estimates, below which
// starting a thread costs more than it saves (an estimate takes a
// microsecond or more).
constexpr int kEstimateChunk = 64;
constexpr double kMinEstimatesPerWorker = 256.0;

// Local linear ridge estimate at x0 from the observations (x[j], y[j]),
// j = 0..n-1 except j == skip (skip < 0 keeps them all), in index order.
// Writes flag and fit exactly as llri_ does on that sample; needs no scratch.
// This is the general path, and the fallback when scratch is short.
void llr_point(double x0, const double* x, const double* y, int n, int skip,
               double h, int kern, int* flag, double* fit);

// The same estimates, many at a time, doing work only where a weight can be
// non-zero.  A zero weight adds exactly nothing to any sum (every term is then
// +0 or -0, and the accumulator, which starts at +0, can never become -0)
// provided that all products stay finite; so when every x and y is finite and
// of moderate magnitude, only the observations in the window of x0 are
// visited: |x0 - x[j]| <= h for Epanechnikov, <= 40|h| for Gaussian (beyond
// that exp underflows to exactly 0).  The window is contiguous in the order
// of x, found by binary search (or, for every leave-one-out estimate of a
// bandwidth at once, by one sweep).  Its terms are formed and summed in the order
// of x where that provably gives the same bits; otherwise its members are
// visited in index order through a bit set, so every sum adds the same
// non-zero terms in the same order as llr_point.  Otherwise every observation
// is visited.  A Gaussian window is first tried without its far tail: only
// the terms within kGaussInner |h| are formed, the rest bounded a priori,
// and the sums are taken when those bounds prove the bits of the full sums.
class LocalLinear {
 public:
  // The sample, sorted once and read-only from then on, with scratch for up
  // to `workers` workers making estimates from it at the same time (fewer
  // when the scratch runs short: workers() tells how many).
  LocalLinear(const double* x, const double* y, int n, int workers = 1);
  LocalLinear(const LocalLinear&) = delete;
  LocalLinear& operator=(const LocalLinear&) = delete;

  // The workers that can make estimates at once, each with its own number
  // from 0 to workers() - 1; at least 1.
  int workers() const { return ok_ ? pads_.count() : 1; }

  // Same contract as llr_point on the observations given to the
  // constructor, made with worker's scratch; llr_point itself when the
  // scratch could not be obtained.
  void estimate(int worker, double x0, int skip, double h, int kern, int* flag, double* fit);

  // For the tests: the bounds that estimate() puts on the terms of the far
  // tail of the Gaussian window of x0 that it leaves unformed, for S0, Sy,
  // Sx, Sxx and Sxy (the last two about xbar) in rest[0..4]; false when it
  // forms the whole window.
  bool gauss_tail_for_tests(double x0, double h, double xbar, Unformed rest[5]) const;

  // r[i] = y[i] - fit_i for the observations i at positions [from, to) of
  // the order of x (of the index order when the sample is not sorted),
  // fit_i being what estimate(worker, x[i], i, h, kern, ...) gives (its flag
  // ignored: a flagged fit is +0).  The estimates are made in that order,
  // the window's ends moving along the sorted x once instead of two binary
  // searches per estimate.  Disjoint ranges may be computed at the same time
  // by different workers.
  void loo_residuals(int worker, double h, int kern, int from, int to, double* r);

 private:
  // A worker's scratch: what the sums over a window write.
  class Workspace {
   public:
    explicit Workspace(int n);
    bool ok() const { return members_.ok() && idx_.ok() && w_.ok() && ta_.ok() && tb_.ok(); }

   private:
    friend class LocalLinear;
    Scratch<std::uint64_t> members_;  // bit j: observation j is in the window
    Scratch<int> idx_;                // window members in index order
    Scratch<double> w_;               // their weights
    Scratch<double> ta_, tb_;         // the terms of the two sums being formed
  };

  // The five sums of the estimate over the window, in the order of x (when
  // that provably gives the bits of index order), and over the members in
  // a workspace's idx_, in index order (regression.cpp).
  class WindowSums;
  class MemberSums;

  // The tail of a Gaussian window beyond its inner part, in bands known by
  // bounds alone (regression.cpp).
  struct GaussTail;

  // The estimate at x0 (finite, magnitude at most 2^500) but skip, with every
  // observation of the sample bounded, from its window [lo, hi) of the
  // order of x.
  void estimate_in_window(Workspace& pad, double x0, int lo, int hi, int skip, double h,
                          int kern, int* flag, double* fit) const;

  // Puts the members of the window [lo, hi) of the order of x but skip into
  // pad.idx_, in index order, through the bit set; returns their number.
  int window_members(Workspace& pad, int lo, int hi, int skip) const;

  // The run [*lo, *hi) of the order of x within reach of x0: |x0 - x| <= reach.
  void run_within(double x0, double reach, int* lo, int* hi) const;

  // Splits the Gaussian window [lo, hi) of x0 into its inner part
  // [*ilo, *ihi) and the bands of its tail; false when the tail is too small
  // to be worth it (or h too small for the bounds), nothing written then.
  bool split_gauss_window(double x0, double h, int lo, int hi, int* ilo, int* ihi,
                          GaussTail* tail) const;

  const double* x_;
  const double* y_;
  int n_;
  bool ok_ = false;            // the scratch below and one workspace were obtained
  bool bounded_ = false;       // every x, y finite with magnitude <= 2^500
  Scratch<int> order_;         // observations by increasing x (when bounded_)
  Scratch<double> sorted_x_;   // x in that order
  Scratch<double> sorted_y_;   // y in that order
  Scratch<int> rank_;          // rank_[order_[s]] == s
  Scratch<double> ymax_;       // max |y| of each run of kYRun in the order of x (when bounded_)
  static constexpr int kYRun = 32;
  PerWorker<Workspace> pads_;  // one per worker
};

}  // namespace vastrel

#endif  // VASTREL_REGRESSION_H
