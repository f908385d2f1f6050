// Local linear kernel regression with a ridge term on the slope: the estimate
// at one point, the windowed estimator LocalLinear with its three ways of
// forming the five sums, and the exported routines kernel_, llri_ and llr_.
#include "regression.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "estimate_terms.h"
#include "extsum.h"
#include "gauss_tail.h"
#include "kernels.h"
#include "order_proof.h"
#include "scratch.h"
#include "sort_by_x.h"
#include "term_bounds.h"
#include "threads.h"
#include "vastrel.h"

namespace vastrel {
namespace {

// The sums of llr_point: every observation but skip, in index order, each
// term added as it is formed (no scratch).  The weights are formed again in
// pass 2 (the same bits) rather than stored.
class PointSums {
 public:
  PointSums(double x0, const double* x, const double* y, int n, int skip, double h, int kern)
      : x0_(x0), x_(x), y_(y), n_(n), skip_(skip), h_(h), kern_(kern), global_(h >= kGlobalWindow) {}

  // S0, Sy and Sx are independent sums, each in index order.
  bool weights(double* S0) {
    const WeightedTerms weighted_terms;
    ExtSum s0;
    for (int j = 0; j < n_; ++j) {
      if (j == skip_) continue;
      const double w = weight(j);
      double wy, wx;
      weighted_terms(w, x_[j], y_[j], &wy, &wx);
      s0.add(w);
      sy_.add(wy);
      sx_.add(wx);
    }
    *S0 = s0.result();
    return true;
  }
  bool weighted(double* Sy, double* Sx) const {
    *Sy = sy_.result();
    *Sx = sx_.result();
    return true;
  }
  bool centred(double xbar, double* Sxx, double* Sxy) const {
    const CentredTerms centred_terms{xbar};
    ExtSum sxx, sxy;
    for (int j = 0; j < n_; ++j) {
      if (j == skip_) continue;
      double xx, xy;
      centred_terms(weight(j), x_[j], y_[j], &xx, &xy);
      sxx.add(xx);
      sxy.add(xy);
    }
    *Sxx = sxx.result();
    *Sxy = sxy.result();
    return true;
  }

 private:
  double weight(int j) const { return kernel_weight(global_ ? 0.0 : x0_ - x_[j], h_, kern_); }

  double x0_;
  const double* x_;
  const double* y_;
  int n_, skip_;
  double h_;
  int kern_;
  bool global_;  // ordered: +inf global, NaN not
  ExtSum sy_, sx_;
};

}  // namespace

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

// The sums over the window [lo, hi) of the order of x, without skip (one or
// two runs), their terms formed and summed in that order: the bits of index
// order whenever settled_sum shows that the order cannot matter, and no sums
// otherwise.  With a tail, [lo, hi) is the inner part of a Gaussian window
// and the sums are those of the whole window, proved through the tail's
// bounds.  Forms the terms of pass 1 at once.
class LocalLinear::WindowSums {
 public:
  WindowSums(const LocalLinear& est, Pad& pad, double x0, int lo, int hi, int skip,
             double h, int kern, const GaussTail* tail = nullptr)
      : sx_(est.sorted_x_.get()), sy_(est.sorted_y_.get()), w_(pad.w_.get()), ta_(pad.ta_.get()),
        tb_(pad.tb_.get()), tail_(tail) {
    est.window_runs(lo, hi, skip, runs_);
    m_ = 0;
    for (const auto& run : runs_) {
      const int len = run[1] - run[0];
      if (is_gaussian(kern)) {
        gauss_weights(x0, sx_ + run[0], len, h, w_ + m_);
        form_terms(WeightedTerms{}, StoredWeights{}, w_ + m_, sx_ + run[0], sy_ + run[0], len,
                   ta_ + m_, tb_ + m_, &b0_, by_, bx_);
      } else {  // the weights formed with the terms
        form_terms(WeightedTerms{}, EpanWeights{x0, h}, w_ + m_, sx_ + run[0], sy_ + run[0], len,
                   ta_ + m_, tb_ + m_, &b0_, by_, bx_);
      }
      m_ += len;
    }
  }

  bool weights(double* S0) const {
    return settle(w_, b0_, [](const GaussTail& t) { return t.weights(); }, S0);
  }
  bool weighted(double* Sy, double* Sx) const {
    return settle(ta_, by_, [](const GaussTail& t) { return t.weighted(0); }, Sy) &&
           settle(tb_, bx_, [](const GaussTail& t) { return t.weighted(1); }, Sx);
  }
  bool centred(double xbar, double* Sxx, double* Sxy) {
    TermBounds bxx, bxy;
    int m = 0;
    for (const auto& run : runs_) {
      const int len = run[1] - run[0];
      form_terms(CentredTerms{xbar}, StoredWeights{}, w_ + m, sx_ + run[0], sy_ + run[0], len,
                 ta_ + m, tb_ + m, nullptr, bxx, bxy);
      m += len;
    }
    return settle(ta_, bxx, [xbar](const GaussTail& t) { return t.centred(xbar, 0); }, Sxx) &&
           settle(tb_, bxy, [xbar](const GaussTail& t) { return t.centred(xbar, 1); }, Sxy);
  }

 private:
  // The sum of the terms x[0..m_) with bounds b: settled_sum over the whole
  // window, or with the tail left unformed, rounding_settled_sum with the
  // enclosure rest(*tail_) gives.
  template <class Rest>
  bool settle(const double* x, const TermBounds& b, Rest rest, double* sum) const {
    if (!tail_) return settled_sum(x, m_, b, sum);
    return rounding_settled_sum(x, m_, b, rest(*tail_), sum);
  }

  const double* sx_;
  const double* sy_;
  double* w_;
  double* ta_;
  double* tb_;
  const GaussTail* tail_;  // null: the window is whole
  int runs_[2][2];
  int m_;  // terms formed
  TermBounds b0_, by_, bx_;
};

// The sums over the window [lo, hi) of the order of x without skip, as
// WindowSums takes them (with a tail, over the inner part), but each split
// as its terms are formed (SplitSum), for bounds on the terms found from
// their factors' bounds over the window: the weights at most the kernel's
// peak, |x| and |x - xbar| at most their values at the window's ends (the
// sample is sorted), |y| at most the largest of the runs of kYRun that meet
// it; each product of bounds is a bound of the products by monotone
// rounding.  No terms stored, one pass for each of the two passes of the
// estimate.  A sum whose proof fails fails the estimate, which WindowSums
// then takes.  For h > 0 only: then every weight, and so every term, is
// finite (the split does not see a NaN).
class LocalLinear::SplitSums {
 public:
  // ahead: the weights that the estimate before formed (read when they are
  // this estimate's); next: the window whose weights pass 2 forms.
  SplitSums(const LocalLinear& est, Pad& pad, double x0, int lo, int hi, int skip, double h,
            int kern, const GaussTail* tail = nullptr, const Pad::Ahead& ahead = Pad::Ahead{},
            const NextWindow* next = nullptr)
      : sx_(est.sorted_x_.get() + lo), sy_(est.sorted_y_.get() + lo), w_(pad.w_.get()),
        len_(hi - lo), tail_(tail), pad_(pad), lo_(lo), h_(h),
        next_(!is_gaussian(kern) && !tail ? next : nullptr),
        peak_(kernel_peak(kern)), xa_(sx_[0]), xb_(sx_[len_ - 1]),
        ymax_(largest(est.ymax_.get() + lo / kYRun, (hi - 1) / kYRun - lo / kYRun + 1)),
        s0_(peak_), sy_sum_(weighted_bound(0)), sx_sum_(weighted_bound(1)) {
    VASTREL_ASSERT(lo < hi);
    const int cut = skip >= 0 && skip < est.n_ ? est.rank_[skip] : -1;
    skip_ = cut >= lo && cut < hi ? cut - lo : -1;
    if (is_gaussian(kern)) {
      gauss_weights(x0, sx_, len_, h, w_);
      split_terms(WeightedTerms{}, StoredWeights{}, w_, sx_, sy_, len_, skip_, &s0_, sy_sum_,
                  sx_sum_);
    } else if (ahead.ok && ahead.x0 == x0 && ahead.h == h && ahead.lo <= lo && hi <= ahead.hi) {
      w_ = pad.buffer(ahead.buffer) + lo;
      free_buffer_ = 1 - ahead.buffer;
      split_terms(WeightedTerms{}, StoredWeights{}, w_, sx_, sy_, len_, skip_, &s0_, sy_sum_,
                  sx_sum_);
    } else {
      split_terms(WeightedTerms{}, EpanWeights{x0, h}, w_, sx_, sy_, len_, skip_, &s0_, sy_sum_,
                  sx_sum_);
    }
  }

  bool weights(double* S0) const {
    return s0_.settled(tail_ ? tail_->weights() : Unformed{}, S0) ||
           exactly(WeightedTerms{}, 0, S0);
  }
  bool weighted(double* Sy, double* Sx) const {
    return (sy_sum_.settled(tail_ ? tail_->weighted(0) : Unformed{}, Sy) ||
            exactly(WeightedTerms{}, 1, Sy)) &&
           (sx_sum_.settled(tail_ ? tail_->weighted(1) : Unformed{}, Sx) ||
            exactly(WeightedTerms{}, 2, Sx));
  }
  bool centred(double xbar, double* Sxx, double* Sxy) {
    double bxx, bxy;
    const double xc = larger(std::fabs(xa_ - xbar), std::fabs(xb_ - xbar));
    CentredTerms{0.0}(peak_, xc, ymax_, &bxx, &bxy);  // (xc * xc) * peak, (peak * xc) * ymax
    SplitSum sxx(bxx), sxy(bxy);
    if (next_) {
      // The next window starts at or after this one: its weights at the
      // positions of this one beside the terms, the rest after them.
      VASTREL_ASSERT(next_->lo >= lo_ && next_->hi >= lo_ + len_);
      double* ahead = pad_.buffer(free_buffer_);
      split_terms(CentredTerms{xbar}, AheadWeights{next_->x0, h_, ahead + lo_}, w_, sx_, sy_,
                  len_, skip_, nullptr, sxx, sxy);
      const double* sx = sx_ - lo_;
      for (int p = std::max(lo_ + len_, next_->lo); p < next_->hi; ++p)
        ahead[p] = kernel_weight(next_->x0 - sx[p], h_, 0);
      pad_.ahead_ = Pad::Ahead{next_->x0, h_, next_->lo, next_->hi, free_buffer_, true};
    } else {
      split_terms(CentredTerms{xbar}, StoredWeights{}, w_, sx_, sy_, len_, skip_, nullptr, sxx,
                  sxy);
    }
    return (sxx.settled(tail_ ? tail_->centred(xbar, 0) : Unformed{}, Sxx) ||
            exactly(CentredTerms{xbar}, 1, Sxx)) &&
           (sxy.settled(tail_ ? tail_->centred(xbar, 1) : Unformed{}, Sxy) ||
            exactly(CentredTerms{xbar}, 2, Sxy));
  }

 private:
  // Where a split's proof fails in a short whole window (a sum at a
  // rounding midpoint, say, which short windows of terms with few bits
  // below their sum's last one often give), that sum alone from its terms
  // formed again: the weight (which 0) or the first or second term of
  // `term` (1, 2) of every member but the left-out one, summed exactly
  // when their bits span few enough binades (order_free_sum).
  static constexpr int kShortWindow = 64;
  template <class Term>
  bool exactly(const Term& term, int which, double* sum) const {
    if (tail_ || len_ > kShortWindow) return false;
    double t[kShortWindow];
    int m = 0;
    for (int i = 0; i < len_; ++i) {
      if (i == skip_) continue;
      double a, b;
      term(w_[i], sx_[i], sy_[i], &a, &b);
      t[m++] = which == 0 ? w_[i] : which == 1 ? a : b;
    }
    return order_free_sum(t, m, sum);
  }

  // The larger of two numbers, neither of them NaN here (the sample is
  // bounded).
  static double larger(double a, double b) { return a > b ? a : b; }
  // The bound of the terms of Sy (which 0) or Sx (1), from those of their
  // factors.
  double weighted_bound(int which) const {
    double by, bx;
    WeightedTerms{}(peak_, larger(std::fabs(xa_), std::fabs(xb_)), ymax_, &by, &bx);
    return which == 0 ? by : bx;
  }

  const double* sx_;  // the window's x, y and weights
  const double* sy_;
  double* w_;
  int len_;
  int skip_ = -1;          // the left-out observation's place in the window, or -1
  const GaussTail* tail_;  // null: the window is whole
  Pad& pad_;
  int lo_;
  double h_;
  const NextWindow* next_;  // null: no weights formed ahead
  int free_buffer_ = 0;     // the buffer that w_ does not point into
  double peak_, xa_, xb_, ymax_;  // bounds of the factors
  SplitSum s0_, sy_sum_, sx_sum_;
};

// The sums over the members pad.idx_[0..m) in index order, the terms stored and
// each sum added as a block (where the accumulator can add exactly, in
// bulk): the same terms in the same order as llr_point.  Forms the terms of
// pass 1 at once.
class LocalLinear::MemberSums {
 public:
  MemberSums(const LocalLinear& est, Pad& pad, double x0, int m, double h, int kern)
      : x_(est.x_), y_(est.y_), idx_(pad.idx_.get()), w_(pad.w_.get()), ta_(pad.ta_.get()),
        tb_(pad.tb_.get()), m_(m) {
    const bool global = h >= kGlobalWindow;
    const WeightedTerms weighted_terms;
    for (int a = 0; a < m_; ++a) {
      const int j = idx_[a];
      const double w = kernel_weight(global ? 0.0 : x0 - x_[j], h, kern);
      w_[a] = w;
      weighted_terms(w, x_[j], y_[j], &ta_[a], &tb_[a]);
    }
  }

  bool weights(double* S0) const {
    *S0 = extsum(w_, m_);
    return true;
  }
  bool weighted(double* Sy, double* Sx) const {
    *Sy = extsum(ta_, m_);
    *Sx = extsum(tb_, m_);
    return true;
  }
  bool centred(double xbar, double* Sxx, double* Sxy) {
    const CentredTerms centred_terms{xbar};
    for (int a = 0; a < m_; ++a) {
      const int j = idx_[a];
      centred_terms(w_[a], x_[j], y_[j], &ta_[a], &tb_[a]);
    }
    *Sxx = extsum(ta_, m_);
    *Sxy = extsum(tb_, m_);
    return true;
  }

 private:
  const double* x_;
  const double* y_;
  const int* idx_;
  double* w_;
  double* ta_;
  double* tb_;
  int m_;
};

void LocalLinear::estimate(int worker, double x0, int skip, double h, int kern, int* flag,
                           double* fit) {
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
    estimate_in_window(pad, x0, lo, hi, skip, h, kern, flag, fit);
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

bool LocalLinear::gauss_tail_for_tests(double x0, double h, double xbar, Unformed rest[5]) const {
  if (!ok_ || !bounded_ || !(std::fabs(x0) <= kBounded) || !(h < kGlobalWindow)) return false;
  int lo, hi, ilo, ihi;
  run_within(x0, window_reach(h, 1), &lo, &hi);
  GaussTail tail;
  if (!split_gauss_window(sorted_x_.get(), ymax_.get(), x0, h, lo, hi, &ilo, &ihi, &tail))
    return false;
  rest[0] = tail.weights();
  rest[1] = tail.weighted(0);
  rest[2] = tail.weighted(1);
  rest[3] = tail.centred(xbar, 0);
  rest[4] = tail.centred(xbar, 1);
  return true;
}

void LocalLinear::estimate_in_window(Pad& pad, double x0, int lo, int hi, int skip,
                                     double h, int kern, int* flag, double* fit,
                                     const NextWindow* next, TailCarry* carry) const {
  VASTREL_ASSERT(0 <= lo && lo <= n_ && 0 <= hi && hi <= n_);  // lo > hi for a negative reach
  // The weights formed ahead, if any, are this estimate's to read: every
  // path below may write over them.
  const Pad::Ahead ahead = pad.ahead_;
  pad.ahead_.ok = false;
  // In the order of x, split as formed and then stored (each a proof more).
  auto in_x_order = [&](int a, int b, const GaussTail* tail) {
    if (a >= b) return false;
    if (h > 0.0) {  // finite weights (h = 0 makes 0 / 0 of a distance 0)
      SplitSums split(*this, pad, x0, a, b, skip, h, kern, tail, ahead, next);
      if (estimate_from(split, x0, h, kern, flag, fit)) return true;
      pad.ahead_.ok = false;  // the stored terms take both buffers
    }
    WindowSums stored(*this, pad, x0, a, b, skip, h, kern, tail);
    return estimate_from(stored, x0, h, kern, flag, fit);
  };
  if (is_gaussian(kern)) {  // first without the far tail of the window
    GaussTail tail;
    int ilo, ihi;
    if (split_gauss_window(sorted_x_.get(), ymax_.get(), x0, h, lo, hi, &ilo, &ihi, &tail, carry) &&
        in_x_order(ilo, ihi, &tail))
      return;
  }
  if (in_x_order(lo, hi, nullptr)) return;
  const int m = window_members(pad, lo, hi, skip);
  MemberSums in_index_order(*this, pad, x0, m, h, kern);
  estimate_from(in_index_order, x0, h, kern, flag, fit);
}

void LocalLinear::loo_residuals(int worker, double h, int kern, int from, int to, double* r) {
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
                       s + 1 < n_ ? &next : nullptr, &carry);
    r[i] = y_[i] - fit;
  }
}

void LocalLinear::window_runs(int lo, int hi, int skip, int runs[2][2]) const {
  const int cut = skip >= 0 && skip < n_ ? rank_[skip] : -1;
  const bool split = cut >= lo && cut < hi;
  runs[0][0] = lo;
  runs[0][1] = split ? cut : hi;
  runs[1][0] = split ? cut + 1 : hi;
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
  team.run((points - 1) / kChunk + 1, [&](int worker, int chunk) {
    const int end = std::min(points, (chunk + 1) * kChunk);
    for (int i = chunk * kChunk; i < end; ++i)
      est.estimate(worker, x0[i], -1, bw, k, &flag[i], &fit[i]);
  });
}

}  // extern "C"
