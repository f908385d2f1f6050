// Local linear kernel regression with a ridge term on the slope.
#include <algorithm>

#include "order_proof.h"
#include "regression.h"
#include "vastrel.h"

namespace vastrel {
namespace {

constexpr double kGlobalWindow = 10000.0;  // h at or above: every distance is 0
constexpr double kGlobalRidge = 999999.0;  // ridge unless 0 < h < 10000 (not 1e6)
constexpr double kFlagLimit = 0x1p-52;     // |S0| at or below: no effective observations
constexpr double kRidgeGauss = 0x1.6666660000000p-2;  // 0.35 rounded to float, then widened
constexpr double kRidgeEpan = 0x1.4p-2;               // 0.3125

}  // namespace

namespace {

constexpr double kBounded = 0x1p500;  // |x|, |y| at most this: no product or square overflows
constexpr double kGaussReach = 40.0;  // |u| > 40|h|: (t*t)*0.5 > 799 and exp gives exactly 0

// The estimate from its sums, once S0 has passed the flag test.
double finish(double x0, double xbar, double Sxx, double Sxy, double Sy, double S0, double h,
              int kern) {
  const double d = x0 - xbar;
  const double c = kern == 1 ? kRidgeGauss : kRidgeEpan;
  const double ridge = (h > 0.0 && h < kGlobalWindow) ? c * (std::fabs(d) * h) : kGlobalRidge;
  return (d * Sxy) / (Sxx + ridge) + Sy / S0;
}

}  // namespace

void llr_point(double x0, const double* x, const double* y, int n, int skip,
               double h, int kern, int* flag, double* fit) {
  *flag = 0;
  *fit = 0.0;
  const bool global = h >= kGlobalWindow;  // ordered: +inf global, NaN not
  auto weight = [&](int j) {
    return kernel_weight(global ? 0.0 : x0 - x[j], h, kern);
  };

  // Pass 1: S0, Sy and Sx are independent sums, each in index order.
  ExtSum s0, sy, sx;
  for (int j = 0; j < n; ++j) {
    if (j == skip) continue;
    const double w = weight(j);
    s0.add(w);
    sy.add(w * y[j]);
    sx.add(w * x[j]);
  }
  const double S0 = s0.result();
  if (std::fabs(S0) <= kFlagLimit) {  // inclusive; a NaN S0 goes on
    *flag = 1;
    return;
  }
  const double xbar = sx.result() / S0;  // serves both the centring and d

  // Pass 2: the weights are recomputed (the same bits) rather than stored.
  ExtSum sxx, sxy;
  for (int j = 0; j < n; ++j) {
    if (j == skip) continue;
    const double w = weight(j);
    const double xc = x[j] - xbar;
    sxx.add((xc * xc) * w);
    sxy.add((w * xc) * y[j]);
  }
  *fit = finish(x0, xbar, sxx.result(), sxy.result(), sy.result(), S0, h, kern);
}

LocalLinear::LocalLinear(const double* x, const double* y, int n)
    : x_(x),
      y_(y),
      n_(n > 0 ? n : 0),
      order_(static_cast<std::size_t>(n_)),
      sorted_x_(static_cast<std::size_t>(n_)),
      sorted_y_(static_cast<std::size_t>(n_)),
      rank_(static_cast<std::size_t>(n_)),
      members_(static_cast<std::size_t>(n_ / 64 + 1)),
      idx_(static_cast<std::size_t>(n_)),
      w_(static_cast<std::size_t>(n_)),
      ta_(static_cast<std::size_t>(n_)),
      tb_(static_cast<std::size_t>(n_)) {
  ok_ = order_.ok() && sorted_x_.ok() && sorted_y_.ok() && rank_.ok() && members_.ok() &&
        idx_.ok() && w_.ok() && ta_.ok() && tb_.ok();
  if (!ok_) return;
  for (int k = 0; k <= n_ / 64; ++k) members_[k] = 0;
  bounded_ = true;
  for (int j = 0; j < n_ && bounded_; ++j)
    bounded_ = std::fabs(x[j]) <= kBounded && std::fabs(y[j]) <= kBounded;  // false for NaN
  if (!bounded_) return;
  for (int j = 0; j < n_; ++j) order_[j] = j;
  std::sort(order_.get(), order_.get() + n_,
            [x](int a, int b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
  for (int s = 0; s < n_; ++s) {
    const int j = order_[s];
    sorted_x_[s] = x[j];
    sorted_y_[s] = y[j];
    rank_[j] = s;
  }
}

namespace {

// w[i] = kernel_weight(x0 - xs[i], h, kern) for observations in the window
// (|x0 - xs[i]| <= h for Epanechnikov, where the kernel is its polynomial),
// by the very same operations, two at a time where SSE2 allows; Gaussian
// weights call the platform's exp one by one.
void window_weights(double x0, const double* xs, int len, double h, int kern, double* w) {
  int i = 0;
#if VASTREL_SSE2
  const __m128d vx0 = _mm_set1_pd(x0), vh = _mm_set1_pd(h);
  if (kern == 1) {
    const __m128d half = _mm_set1_pd(0.5), sign = _mm_set1_pd(-0.0);
    for (; i + 1 < len; i += 2) {
      const __m128d t = _mm_div_pd(_mm_sub_pd(vx0, _mm_loadu_pd(xs + i)), vh);
      _mm_storeu_pd(w + i, _mm_xor_pd(_mm_mul_pd(_mm_mul_pd(t, t), half), sign));
    }
    for (int k = 0; k < i; ++k) w[k] = std::exp(w[k]) * kGaussK0;
  } else {
    const __m128d one = _mm_set1_pd(1.0), three_quarters = _mm_set1_pd(0.75);
    for (; i + 1 < len; i += 2) {
      const __m128d t = _mm_div_pd(_mm_sub_pd(vx0, _mm_loadu_pd(xs + i)), vh);
      _mm_storeu_pd(w + i, _mm_mul_pd(_mm_sub_pd(one, _mm_mul_pd(t, t)), three_quarters));
    }
  }
#endif
  for (; i < len; ++i) w[i] = kernel_weight(x0 - xs[i], h, kern);
}

// ta[i] = w[i] * ys[i], tb[i] = w[i] * xs[i], and the bounds of w, ta, tb.
void weighted_terms(const double* w, const double* xs, const double* ys, int len, double* ta,
                    double* tb, TermBounds& bw, TermBounds& ba, TermBounds& bb) {
  int i = 0;
#if VASTREL_SSE2
  TermBounds::Lanes vw, va, vb;
  for (; i + 1 < len; i += 2) {
    const __m128d wv = _mm_loadu_pd(w + i);
    const __m128d av = _mm_mul_pd(wv, _mm_loadu_pd(ys + i));
    const __m128d bv = _mm_mul_pd(wv, _mm_loadu_pd(xs + i));
    _mm_storeu_pd(ta + i, av);
    _mm_storeu_pd(tb + i, bv);
    vw.add(wv);
    va.add(av);
    vb.add(bv);
  }
  vw.fold_into(bw);
  va.fold_into(ba);
  vb.fold_into(bb);
#endif
  for (; i < len; ++i) {
    ta[i] = w[i] * ys[i];
    tb[i] = w[i] * xs[i];
    bw.add(w[i]);
    ba.add(ta[i]);
    bb.add(tb[i]);
  }
}

// ta[i] = (xc * xc) * w[i], tb[i] = (w[i] * xc) * ys[i] with xc = xs[i] - xbar,
// and the bounds of ta, tb.
void centred_terms(const double* w, const double* xs, const double* ys, int len, double xbar,
                   double* ta, double* tb, TermBounds& ba, TermBounds& bb) {
  int i = 0;
#if VASTREL_SSE2
  TermBounds::Lanes va, vb;
  const __m128d vbar = _mm_set1_pd(xbar);
  for (; i + 1 < len; i += 2) {
    const __m128d xc = _mm_sub_pd(_mm_loadu_pd(xs + i), vbar);
    const __m128d wv = _mm_loadu_pd(w + i);
    const __m128d av = _mm_mul_pd(_mm_mul_pd(xc, xc), wv);
    const __m128d bv = _mm_mul_pd(_mm_mul_pd(wv, xc), _mm_loadu_pd(ys + i));
    _mm_storeu_pd(ta + i, av);
    _mm_storeu_pd(tb + i, bv);
    va.add(av);
    vb.add(bv);
  }
  va.fold_into(ba);
  vb.fold_into(bb);
#endif
  for (; i < len; ++i) {
    const double xc = xs[i] - xbar;
    ta[i] = (xc * xc) * w[i];
    tb[i] = (w[i] * xc) * ys[i];
    ba.add(ta[i]);
    bb.add(tb[i]);
  }
}

}  // namespace

bool LocalLinear::estimate_in_x_order(double x0, int lo, int hi, int skip, double h, int kern,
                                      int* flag, double* fit) {
  const double* sx = sorted_x_.get();
  const double* sy = sorted_y_.get();
  double* w = w_.get();
  double* ta = ta_.get();
  double* tb = tb_.get();
  // The window without the skipped observation: one or two runs.
  const int cut = skip >= 0 && skip < n_ ? rank_[skip] : -1;
  const bool split = cut >= lo && cut < hi;
  const int runs[2][2] = {{lo, split ? cut : hi}, {split ? cut + 1 : hi, hi}};

  // Pass 1: the weights, then the terms of S0, Sy and Sx and their bounds.
  TermBounds b0, by, bx;
  int m = 0;
  for (const auto& run : runs) {
    const int len = run[1] - run[0];
    window_weights(x0, sx + run[0], len, h, kern, w + m);
    weighted_terms(w + m, sx + run[0], sy + run[0], len, ta + m, tb + m, b0, by, bx);
    m += len;
  }
  double S0, Sy, Sx, Sxx, Sxy;
  if (!settled_sum(w, m, b0, &S0)) return false;
  if (std::fabs(S0) <= kFlagLimit) {
    *flag = 1;
    *fit = 0.0;
    return true;
  }
  if (!settled_sum(ta, m, by, &Sy) || !settled_sum(tb, m, bx, &Sx)) return false;
  const double xbar = Sx / S0;

  // Pass 2: the terms of Sxx and Sxy.
  TermBounds bxx, bxy;
  m = 0;
  for (const auto& run : runs) {
    const int len = run[1] - run[0];
    centred_terms(w + m, sx + run[0], sy + run[0], len, xbar, ta + m, tb + m, bxx, bxy);
    m += len;
  }
  if (!settled_sum(ta, m, bxx, &Sxx) || !settled_sum(tb, m, bxy, &Sxy)) return false;
  *flag = 0;
  *fit = finish(x0, xbar, Sxx, Sxy, Sy, S0, h, kern);
  return true;
}

void LocalLinear::estimate(double x0, int skip, double h, int kern, int* flag, double* fit) {
  *flag = 0;
  *fit = 0.0;
  const bool global = h >= kGlobalWindow;
  const double* x = x_;
  const double* y = y_;

  // 1. The members, in index order: the window of x0 when zero weights are
  // provably no-ops, every observation otherwise.
  int m = 0;
  const double reach = kern == 1 ? kGaussReach * std::fabs(h) : h;
  if (!global && bounded_ && std::fabs(x0) <= kBounded && reach < HUGE_VAL) {
    // u = x0 - x decreases along the sorted x, so {-reach <= u <= reach} is
    // the run [lo, hi); the comparisons are the kernel's own.
    const double* sx = sorted_x_.get();
    const int lo = static_cast<int>(
        std::partition_point(sx, sx + n_, [&](double v) { return x0 - v > reach; }) - sx);
    const int hi = static_cast<int>(
        std::partition_point(sx, sx + n_, [&](double v) { return x0 - v >= -reach; }) - sx);
    if (lo < hi && estimate_in_x_order(x0, lo, hi, skip, h, kern, flag, fit)) return;
    if (lo < hi) {
      std::uint64_t* bits = members_.get();
      int first = n_, last = 0;
      for (int s = lo; s < hi; ++s) {
        const int j = order_[s];
        bits[j >> 6] |= std::uint64_t{1} << (j & 63);
        first = std::min(first, j);
        last = std::max(last, j);
      }
      if (skip >= 0 && skip < n_) bits[skip >> 6] &= ~(std::uint64_t{1} << (skip & 63));
      for (int k = first >> 6; k <= last >> 6; ++k) {
        for (std::uint64_t word = bits[k]; word != 0; word &= word - 1)
          idx_[m++] = (k << 6) + __builtin_ctzll(word);
        bits[k] = 0;
      }
    }
  } else {
    for (int j = 0; j < n_; ++j)
      if (j != skip) idx_[m++] = j;
  }

  // 2. The five sums over the members, in index order: the terms of S0, Sy
  // and Sx in one pass, those of Sxx and Sxy in a second, each sum then added
  // as a block (where the accumulator can add exactly, in bulk).
  const int* idx = idx_.get();
  double* w = w_.get();
  double* ta = ta_.get();
  double* tb = tb_.get();
  for (int a = 0; a < m; ++a) {
    const int j = idx[a];
    const double wj = kernel_weight(global ? 0.0 : x0 - x[j], h, kern);
    w[a] = wj;
    ta[a] = wj * y[j];
    tb[a] = wj * x[j];
  }
  ExtSum s0, sy, sx, sxx, sxy;
  s0.add(w, m);
  const double S0 = s0.result();
  if (std::fabs(S0) <= kFlagLimit) {
    *flag = 1;
    return;
  }
  sy.add(ta, m);
  sx.add(tb, m);
  const double xbar = sx.result() / S0;
  for (int a = 0; a < m; ++a) {
    const int j = idx[a];
    const double xc = x[j] - xbar;
    ta[a] = (xc * xc) * w[a];
    tb[a] = (w[a] * xc) * y[j];
  }
  sxx.add(ta, m);
  sxy.add(tb, m);
  *fit = finish(x0, xbar, sxx.result(), sxy.result(), sy.result(), S0, h, kern);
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
  vastrel::LocalLinear est(x, y, *n);
  for (int i = 0; i < points; ++i) {
    if (est.ok())
      est.estimate(x0[i], -1, bw, k, &flag[i], &fit[i]);
    else
      vastrel::llr_point(x0[i], x, y, *n, -1, bw, k, &flag[i], &fit[i]);
  }
}

}  // extern "C"
