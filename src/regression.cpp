// Local linear kernel regression with a ridge term on the slope: the estimate
// at one point, the windowed estimator LocalLinear (its windows, and which of
// the sums of window_sums.h each estimate takes), and the exported routines
// kernel_, llri_ and llr_.
#include "regression.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "estimate_terms.h"
#include "gauss_ring.h"
#include "gauss_tail.h"
#include "kernels.h"
#include "order_proof.h"
#include "scratch.h"
#include "sort_by_x.h"
#include "threads.h"
#include "vastrel.h"
#include "window_sums.h"

namespace vastrel {

void llr_point(double x0, const double* x, const double* y, int n, int skip,
               double h, int kern, int* flag, double* fit) {
  PointSums sums(x0, x, y, n, skip, h, kern);
  estimate_from(sums, x0, h, kern, flag, fit);
}

namespace {
constexpr int kWordShift = 6;                // a pad's bit set holds 2^6 observations a word
constexpr int kWordBits = 1 << kWordShift;  // so many
}  // namespace

LocalLinear::Pad::Pad(int n)
    : members_(static_cast<std::size_t>(n / kWordBits + 1)),
      idx_(static_cast<std::size_t>(n)),
      w_(static_cast<std::size_t>(n)),
      ta_(static_cast<std::size_t>(n)),
      tb_(static_cast<std::size_t>(n)) {
  if (members_.ok())
    for (int k = 0; k <= n / kWordBits; ++k) members_[k] = 0;
}

LocalLinear::LocalLinear(const double* x, const double* y, int n, int workers)
    : x_(x),
      y_(y),
      n_(n > 0 ? n : 0),
      order_(static_cast<std::size_t>(n_)),
      sorted_x_(static_cast<std::size_t>(n_)),
      sorted_y_(static_cast<std::size_t>(n_)),
      rank_(static_cast<std::size_t>(n_)),
      ymax_(static_cast<std::size_t>(n_ / kYRun + 1)),
      pads_(order_.ok() && sorted_x_.ok() && sorted_y_.ok() && rank_.ok() && ymax_.ok() ? workers
                                                                                     : 0,
            n_) {
  ok_ = pads_.count() > 0;
  if (!ok_) return;
  bounded_ = true;
  for (int j = 0; j < n_ && bounded_; ++j)
    bounded_ = std::fabs(x[j]) <= kBounded && std::fabs(y[j]) <= kBounded;  // false for NaN
  if (!bounded_) return;
  sort_by_x(x, n_, order_.get(), rank_.get());
  for (int s = 0; s < n_; ++s) {
    const int j = order_[s];
    sorted_x_[s] = x[j];
    sorted_y_[s] = y[j];
    rank_[j] = s;
  }
  for (int s = 0; s < n_; s += kYRun) {
    double m = 0.0;
    for (int r = s; r < n_ && r < s + kYRun; ++r) m = std::fmax(m, std::fabs(sorted_y_[r]));
    ymax_[s / kYRun] = m;
  }
}


void LocalLinear::estimate(int worker, double x0, int skip, double h, int kern, int* flag,
                           double* fit, const GaussRing* ring) {
  if (!ok_) {  // without the scratch: every observation, term by term
    llr_point(x0, x_, y_, n_, skip, h, kern, flag, fit);
    return;
  }
  Pad& pad = pads_[worker];
  pad.ahead_.ok = false;  // the sums below may write over the weights formed ahead
  const double reach = window_reach(h, kern);
  if (!(h >= kGlobalWindow) && bounded_ && std::fabs(x0) <= kBounded && reach < HUGE_VAL) {
    int lo, hi;
    run_within(x0, reach, &lo, &hi);
    estimate_in_window(pad, x0, lo, hi, skip, h, kern, flag, fit, nullptr, nullptr, ring);
    return;
  }
  int m = 0;  // the members, in pad.idx_
  for (int j = 0; j < n_; ++j)
    if (j != skip) pad.idx_[m++] = j;
  MemberSums in_index_order(*this, pad, x0, m, h, kern);
  estimate_from(in_index_order, x0, h, kern, flag, fit);
}

void LocalLinear::run_within(double x0, double reach, int* lo, int* hi) const {
  // u = x0 - x decreases along the sorted x, so {-reach <= u <= reach} is
  // the run [lo, hi); the comparisons are the kernel's own.
  const double* sx = sorted_x_.get();
  *lo = static_cast<int>(
      std::partition_point(sx, sx + n_, [&](double v) { return x0 - v > reach; }) - sx);
  *hi = static_cast<int>(
      std::partition_point(sx, sx + n_, [&](double v) { return x0 - v >= -reach; }) - sx);
}

namespace {
// The five sums' enclosures of what a Gaussian window leaves unformed.
void tail_enclosures(const GaussTail& tail, double xbar, Unformed rest[5]) {
  rest[0] = tail.weights();
  rest[1] = tail.weighted(0);
  rest[2] = tail.weighted(1);
  rest[3] = tail.centred(xbar, 0);
  rest[4] = tail.centred(xbar, 1);
}
}  // namespace

bool LocalLinear::gauss_tail_for_tests(double x0, double h, double xbar, Unformed rest[5]) const {
  if (!ok_ || !bounded_ || !(std::fabs(x0) <= kBounded) || !(h < kGlobalWindow)) return false;
  int lo, hi, ilo, ihi;
  run_within(x0, window_reach(h, 1), &lo, &hi);
  GaussTail tail;
  if (!cut_gauss_window(sorted_x_.get(), ymax_.get(), x0, h, lo, hi, &ilo, &ihi, &tail))
    return false;
  tail_enclosures(tail, xbar, rest);
  return true;
}

bool LocalLinear::gauss_ring_for_tests(const GaussRing& ring, double x0, double xbar,
                                       double inner[2], Unformed rest[5]) const {
  const double h = ring.h();
  if (!ok_ || !bounded_ || !ring.ok() || !(std::fabs(x0) <= kBounded)) return false;
  int lo, hi, ilo, ihi;
  run_within(x0, window_reach(h, 1), &lo, &hi);
  GaussTail tail;
  if (!ring.cut(sorted_x_.get(), x0, kRingInner, lo, hi, &ilo, &ihi, &tail)) return false;
  inner[0] = sorted_x_[ilo];
  inner[1] = sorted_x_[ihi - 1];
  tail_enclosures(tail, xbar, rest);
  return true;
}

void LocalLinear::estimate_in_window(Pad& pad, double x0, int lo, int hi, int skip,
                                     double h, int kern, int* flag, double* fit,
                                     const NextWindow* next, TailCarry* carry,
                                     const GaussRing* ring) const {
  VASTREL_ASSERT(0 <= lo && lo <= n_ && 0 <= hi && hi <= n_);  // lo > hi for a negative reach
  // The weights formed ahead, if any, are this estimate's to read: every
  // path below may write over them.
  const Pad::Ahead ahead = pad.ahead_;
  pad.ahead_.ok = false;
  // In the order of x, each sum split as its terms are formed and then the
  // terms stored (each a proof more).
  auto in_x_order = [&](int a, int b, const GaussTail* tail) {
    if (a >= b) return false;
    if (h > 0.0) {  // finite weights (h = 0 makes 0 / 0 of a distance 0)
      SplitSums as_formed(*this, pad, x0, a, b, skip, h, kern, tail, ahead, next);
      if (estimate_from(as_formed, x0, h, kern, flag, fit)) return true;
      pad.ahead_.ok = false;  // the stored terms take both buffers
    }
    WindowSums stored(*this, pad, x0, a, b, skip, h, kern, tail);
    return estimate_from(stored, x0, h, kern, flag, fit);
  };
  if (is_gaussian(kern) && ring && ring->h() == h) {  // first with the ring by series
    // Split sums alone: where they fail it is nearly always the ring's
    // enclosure that leaves the rounding open, which the stored terms
    // would not close either, and a smaller ring nearly always does.
    for (const double inner : {kRingInner, kRingRetry}) {
      GaussTail tail;
      int ilo, ihi;
      if (!ring->cut(sorted_x_.get(), x0, inner, lo, hi, &ilo, &ihi, &tail)) break;
      SplitSums as_formed(*this, pad, x0, ilo, ihi, skip, h, kern, &tail);
      if (estimate_from(as_formed, x0, h, kern, flag, fit)) return;
    }
  }
  if (is_gaussian(kern)) {  // then without the far tail of the window
    GaussTail tail;
    int ilo, ihi;
    if (cut_gauss_window(sorted_x_.get(), ymax_.get(), x0, h, lo, hi, &ilo, &ihi, &tail, carry) &&
        in_x_order(ilo, ihi, &tail))
      return;
  }
  if (in_x_order(lo, hi, nullptr)) return;
  const int m = window_members(pad, lo, hi, skip);
  MemberSums in_index_order(*this, pad, x0, m, h, kern);
  estimate_from(in_index_order, x0, h, kern, flag, fit);
}

bool LocalLinear::ring_for(double h, GaussRing* ring, Team* team) const {
  if (!ok_ || !bounded_ || !ring->plan(sorted_x_.get(), sorted_y_.get(), n_, h)) return false;
  if (team)
    team->run(ring->planned(), [ring](int, int band) { ring->fill(band); });
  else
    for (int band = 0; band < ring->planned(); ++band) ring->fill(band);
  return ring->finish();
}

void LocalLinear::loo_residuals(int worker, double h, int kern, int from, int to, double* r,
                                const GaussRing* ring) {
  VASTREL_ASSERT(0 <= from && from <= to && to <= n_);
  int flag;
  double fit;
  const double reach = window_reach(h, kern);
  if (!ok_ || !bounded_ || h >= kGlobalWindow || !(reach < HUGE_VAL)) {
    for (int i = from; i < to; ++i) {
      estimate(worker, x_[i], i, h, kern, &flag, &fit);
      r[i] = y_[i] - fit;
    }
    return;
  }
  // x0 = sorted_x_[s] grows with s, and fl(x0 - v) with it, so the ends
  // that the binary searches of estimate() find only move forward: found
  // by them for the first estimate, then moved along.
  const double* sx = sorted_x_.get();
  Pad& pad = pads_[worker];
  // Each window is found one estimate ahead, so that the estimate before
  // can form its weights.
  auto move_to = [&](int s, NextWindow* wnd) {
    const double x0 = sx[s];
    while (wnd->lo < n_ && x0 - sx[wnd->lo] > reach) ++wnd->lo;
    if (wnd->hi < wnd->lo) wnd->hi = wnd->lo;
    while (wnd->hi < n_ && x0 - sx[wnd->hi] >= -reach) ++wnd->hi;
    wnd->x0 = x0;
  };
  // The last one forms those of the estimate after the range too, which
  // the call for the next range takes when the same worker makes it (the
  // pad's record of them says for which x0, h and window they hold).
  NextWindow now{0.0, 0, 0}, next{0.0, 0, 0};
  TailCarry carry;  // from one Gaussian window to the next
  if (from < to) {
    run_within(sx[from], reach, &next.lo, &next.hi);
    move_to(from, &next);
  }
  for (int s = from; s < to; ++s) {
    now = next;
    if (s + 1 < n_) move_to(s + 1, &next);
    const int i = order_[s];
    estimate_in_window(pad, now.x0, now.lo, now.hi, i, h, kern, &flag, &fit,
                       s + 1 < n_ ? &next : nullptr, &carry, ring);
    r[i] = y_[i] - fit;
  }
}

void LocalLinear::window_runs(int lo, int hi, int skip, int runs[2][2]) const {
  const int out = left_out_rank(skip);
  const bool inside = out >= lo && out < hi;
  runs[0][0] = lo;
  runs[0][1] = inside ? out : hi;
  runs[1][0] = inside ? out + 1 : hi;
  runs[1][1] = hi;
}

int LocalLinear::window_members(Pad& pad, int lo, int hi, int skip) const {
  VASTREL_ASSERT(0 <= lo && lo <= n_ && 0 <= hi && hi <= n_);
  if (lo >= hi) return 0;
  std::uint64_t* bits = pad.members_.get();
  int first = n_, last = 0;
  for (int s = lo; s < hi; ++s) {
    const int j = order_[s];
    bits[j >> kWordShift] |= std::uint64_t{1} << (j & (kWordBits - 1));
    first = std::min(first, j);
    last = std::max(last, j);
  }
  if (skip >= 0 && skip < n_)
    bits[skip >> kWordShift] &= ~(std::uint64_t{1} << (skip & (kWordBits - 1)));
  int m = 0;
  for (int k = first >> kWordShift; k <= last >> kWordShift; ++k) {
    for (std::uint64_t word = bits[k]; word != 0; word &= word - 1)
      pad.idx_[m++] = (k << kWordShift) + __builtin_ctzll(word);
    bits[k] = 0;
  }
  return m;
}

}  // namespace vastrel

extern "C" {

void kernel_(const double* u, const int* n, const double* h, const int* kern, double* w) {
  const int len = *n;
  const double bw = *h;
  const int k = *kern;
  for (int i = 0; i < len; ++i) w[i] = vastrel::kernel_weight(u[i], bw, k);
}

void llri_(const double* x0, const double* x, const double* y, const int* n,
           const double* h, const int* kern, int* flag, double* fit) {
  vastrel::llr_point(*x0, x, y, *n, -1, *h, *kern, flag, fit);
}

void llr_(const double* x0, const double* x, const double* y, const int* n0,
          const int* n, const double* h, const int* kern, int* flag, double* fit) {
  const int points = *n0;
  if (points <= 0) return;
  const double bw = *h;
  const int k = *kern;
  // Each fit on its own: the points in chunks, to whichever worker is free.
  constexpr int kChunk = vastrel::kEstimateChunk;
  vastrel::Team team(
      vastrel::workers_for(points, vastrel::kMinEstimatesPerWorker, vastrel::requested_workers()));
  vastrel::LocalLinear est(x, y, *n, team.size());  // sorted while the threads start
  team.limit(est.workers());
  vastrel::GaussRing ring;  // the Gaussian windows' rings, where a table pays
  const vastrel::GaussRing* rings =
      vastrel::is_gaussian(k) && est.ring_for(bw, &ring, &team) ? &ring : nullptr;
  team.run((points - 1) / kChunk + 1, [&](int worker, int chunk) {
    const int end = std::min(points, (chunk + 1) * kChunk);
    for (int i = chunk * kChunk; i < end; ++i)
      est.estimate(worker, x0[i], -1, bw, k, &flag[i], &fit[i], rings);
  });
}

}  // extern "C"
