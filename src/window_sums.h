// The four ways of forming the five sums of an estimate, each a Sums that
// estimate_from reads: over every observation in index order, each term
// added as formed (PointSums, llr_point's); over a window of the order of x,
// the terms stored (LocalLinear::WindowSums) or each sum split as its terms
// are formed (LocalLinear::SplitSums), both taken only where an order proof
// gives the bits of index order; and over a window's members in index order
// (LocalLinear::MemberSums).  Included by regression.cpp alone.
#ifndef VASTREL_WINDOW_SUMS_H
#define VASTREL_WINDOW_SUMS_H

#include <algorithm>
#include <cmath>

#include "estimate_terms.h"
#include "extsum.h"
#include "gauss_tail.h"
#include "kernels.h"
#include "order_proof.h"
#include "regression.h"
#include "term_bounds.h"

namespace vastrel {
namespace {  // this header's one includer's own, like the templates of estimate_terms.h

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
    const int out = est.left_out_rank(skip);
    skip_ = out >= lo && out < hi ? out - lo : -1;
    // Pass 1 from the weights of one of three sources.
    if (is_gaussian(kern)) {
      gauss_weights(x0, sx_, len_, h, w_);
      first_pass(StoredWeights{});
    } else if (ahead.ok && ahead.x0 == x0 && ahead.h == h && ahead.lo <= lo && hi <= ahead.hi) {
      w_ = pad.buffer(ahead.buffer) + lo;
      free_buffer_ = 1 - ahead.buffer;
      first_pass(StoredWeights{});
    } else {
      first_pass(EpanWeights{x0, h});
    }
  }

  bool weights(double* S0) const {
    return settle(s0_, [](const GaussTail& t) { return t.weights(); }, WeightedTerms{}, 0, S0);
  }
  bool weighted(double* Sy, double* Sx) const {
    return settle(sy_sum_, [](const GaussTail& t) { return t.weighted(0); }, WeightedTerms{}, 1,
                  Sy) &&
           settle(sx_sum_, [](const GaussTail& t) { return t.weighted(1); }, WeightedTerms{}, 2,
                  Sx);
  }
  bool centred(double xbar, double* Sxx, double* Sxy) {
    double bxx, bxy;
    const double xc = larger(std::fabs(xa_ - xbar), std::fabs(xb_ - xbar));
    CentredTerms{0.0}(peak_, xc, ymax_, &bxx, &bxy);  // (xc * xc) * peak, (peak * xc) * ymax
    SplitSum sxx(bxx), sxy(bxy);
    if (next_)
      second_pass_and_next_weights(xbar, sxx, sxy);
    else
      split_terms(CentredTerms{xbar}, StoredWeights{}, w_, sx_, sy_, len_, skip_, nullptr, sxx,
                  sxy);
    const CentredTerms centred_terms{xbar};
    return settle(sxx, [xbar](const GaussTail& t) { return t.centred(xbar, 0); }, centred_terms,
                  1, Sxx) &&
           settle(sxy, [xbar](const GaussTail& t) { return t.centred(xbar, 1); }, centred_terms,
                  2, Sxy);
  }

 private:
  template <class Weights>
  void first_pass(const Weights& weights) {
    split_terms(WeightedTerms{}, weights, w_, sx_, sy_, len_, skip_, &s0_, sy_sum_, sx_sum_);
  }

  // Pass 2 with, beside its terms, the Epanechnikov weights of the next
  // window (which starts at or after this one) formed into the buffer that
  // w_ does not point into: at the positions of this window with the
  // terms, the rest after them.  Out of line: GCC would inline it, and the
  // split_terms it calls once, into centred(), where the SSE2 path's
  // leave-one-out sweep runs some 3% slower.
  __attribute__((noinline)) void second_pass_and_next_weights(double xbar, SplitSum& sxx,
                                                              SplitSum& sxy) {
    VASTREL_ASSERT(next_->lo >= lo_ && next_->hi >= lo_ + len_);
    double* ahead = pad_.buffer(free_buffer_);
    split_terms(CentredTerms{xbar}, AheadWeights{next_->x0, h_, ahead + lo_}, w_, sx_, sy_, len_,
                skip_, nullptr, sxx, sxy);
    const double* sx = sx_ - lo_;
    for (int p = std::max(lo_ + len_, next_->lo); p < next_->hi; ++p)
      ahead[p] = kernel_weight(next_->x0 - sx[p], h_, 0);
    pad_.ahead_ = Pad::Ahead{next_->x0, h_, next_->lo, next_->hi, free_buffer_, true};
  }

  // The split's sum, settled with the tail's enclosure rest(*tail_) when
  // the window has a tail; else, in a short window, exactly (see there).
  template <class Rest, class Term>
  bool settle(const SplitSum& split, Rest rest, const Term& term, int which, double* sum) const {
    return split.settled(tail_ ? rest(*tail_) : Unformed{}, sum) || exactly(term, which, sum);
  }

  // Where a split's proof fails in a short whole window (a sum at a
  // rounding midpoint, say, which short windows of terms with few bits
  // below their sum's last one often give), that sum alone from its terms
  // formed again: the weight (which 0) or the first or second term of
  // `term` (1, 2) of every member but the left-out one, summed exactly
  // when their bits span few enough binades (order_free_sum).
  // Short: where few terms with few bits make such midpoints common, and
  // the terms, formed once more, fit on the stack (64 doubles, 512 bytes);
  // in a longer window a midpoint is rare, and the stored terms of
  // WindowSums take it.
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

}  // namespace vastrel

#endif  // VASTREL_WINDOW_SUMS_H
