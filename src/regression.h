// The seams of regression.cpp: the estimate at one point, and the estimator
// that answers many points of one sample.
#ifndef VASTREL_REGRESSION_H
#define VASTREL_REGRESSION_H

#include <cstdint>

#include "scratch.h"

namespace vastrel {

class GaussRing;   // gauss_ring.h
struct GaussTail;  // gauss_tail.h
class Team;        // threads.h
struct TailCarry;  // gauss_tail.h
struct Unformed;   // order_proof.h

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
  // scratch could not be obtained.  With ring (of h), the Gaussian window's
  // ring summed by series where that proves the same bits.
  void estimate(int worker, double x0, int skip, double h, int kern, int* flag, double* fit,
                const GaussRing* ring = nullptr);

  // For the tests: the bounds that estimate() puts on the terms of the far
  // tail of the Gaussian window of x0 that it leaves unformed, for S0, Sy,
  // Sx, Sxx and Sxy (the last two about xbar) in rest[0..4]; false when it
  // forms the whole window.
  bool gauss_tail_for_tests(double x0, double h, double xbar, Unformed rest[5]) const;

  // For the tests: the enclosures that estimate() with ring puts on the
  // terms of the Gaussian window of x0 beyond its inner part (its ring and
  // its far parts), in rest[0..4] as above, and the least and greatest x of
  // that inner part; false when it forms the whole window.
  bool gauss_ring_for_tests(const GaussRing& ring, double x0, double xbar, double inner[2],
                            Unformed rest[5]) const;

  // r[i] = y[i] - fit_i for the observations i at positions [from, to) of
  // the order of x (of the index order when the sample is not sorted),
  // fit_i being what estimate(worker, x[i], i, h, kern, ...) gives (its flag
  // ignored: a flagged fit is +0).  The estimates are made in that order,
  // the window's ends moving along the sorted x once instead of two binary
  // searches per estimate.  Disjoint ranges may be computed at the same time
  // by different workers.
  // With ring, the table of h that ring_for made, the Gaussian windows'
  // rings are summed by series where that proves the same bits.
  void loo_residuals(int worker, double h, int kern, int from, int to, double* r,
                     const GaussRing* ring = nullptr);

  // The table of the Gaussian rings of the sample at bandwidth h, for
  // loo_residuals and estimate (false when there is none to be had: see
  // GaussRing), its bands filled by team's workers (by this thread
  // without a team).
  bool ring_for(double h, GaussRing* ring, Team* team = nullptr) const;

 private:
  // A worker's pad: what the sums over a window write.
  class Pad {
   public:
    explicit Pad(int n);
    bool ok() const { return members_.ok() && idx_.ok() && w_.ok() && ta_.ok() && tb_.ok(); }

   private:
    friend class LocalLinear;
    Scratch<std::uint64_t> members_;  // bit j: observation j is in the window
    Scratch<int> idx_;                // window members in index order
    Scratch<double> w_;               // their weights
    Scratch<double> ta_, tb_;         // the terms of the two sums being formed
    // Epanechnikov weights formed ahead by the estimate before (see
    // loo_residuals): ta_ (buffer 0) or tb_ (1) holds at each sorted
    // position of [lo, hi) the weight of the observation there for x0 and
    // h, when ok.
    struct Ahead {
      double x0 = 0.0, h = 0.0;
      int lo = 0, hi = 0, buffer = 0;
      bool ok = false;
    } ahead_;
    double* buffer(int b) { return b == 0 ? ta_.get() : tb_.get(); }
  };

  // The window [lo, hi) of the order of x of the estimate at x0 that comes
  // after the one being made, whose weights its second pass may form.
  struct NextWindow {
    double x0;
    int lo, hi;
  };

  // The five sums of the estimate over the window, in the order of x (when
  // that provably gives the bits of index order: the terms stored, or each
  // sum split as its terms are formed), and over the members in a pad's
  // idx_, in index order (window_sums.h).
  class WindowSums;
  class SplitSums;
  class MemberSums;

  // The estimate at x0 (finite, magnitude at most 2^500) but skip, with every
  // observation of the sample bounded, from its window [lo, hi) of the
  // order of x; with next, the Epanechnikov weights of the next estimate
  // formed on the way where that is cheap (its window must not start before
  // this one, nor end before it); with carry, a Gaussian window cut with
  // what the one before left there (any window before: it is checked);
  // with ring (of bandwidth h), its ring summed by series first.
  void estimate_in_window(Pad& pad, double x0, int lo, int hi, int skip, double h,
                          int kern, int* flag, double* fit,
                          const NextWindow* next = nullptr, TailCarry* carry = nullptr,
                          const GaussRing* ring = nullptr) const;

  // The place of observation skip in the order of x; -1 when skip is no
  // observation (none left out).
  int left_out_rank(int skip) const { return skip >= 0 && skip < n_ ? rank_[skip] : -1; }

  // The window [lo, hi) of the order of x without skip, as the two runs
  // on either side of the left-out observation, [runs[0][0], runs[0][1])
  // and [runs[1][0], runs[1][1]), either empty.
  void window_runs(int lo, int hi, int skip, int runs[2][2]) const;

  // Puts the members of the window [lo, hi) of the order of x but skip into
  // pad.idx_, in index order, through the bit set; returns their number.
  int window_members(Pad& pad, int lo, int hi, int skip) const;

  // The run [*lo, *hi) of the order of x within reach of x0: |x0 - x| <= reach.
  void run_within(double x0, double reach, int* lo, int* hi) const;

  const double* x_;
  const double* y_;
  int n_;
  bool ok_ = false;            // the scratch below and one pad were obtained
  bool bounded_ = false;       // every x, y finite with magnitude <= 2^500
  Scratch<int> order_;         // observations by increasing x (when bounded_)
  Scratch<double> sorted_x_;   // x in that order
  Scratch<double> sorted_y_;   // y in that order
  Scratch<int> rank_;          // rank_[order_[s]] == s
  Scratch<double> ymax_;       // max |y| of each run of kYRun in the order of x (when bounded_)
  PerWorker<Pad> pads_;        // one per worker
};

}  // namespace vastrel

#endif  // VASTREL_REGRESSION_H
