// The two kernels of the regression, Gaussian (code 1) and Epanechnikov
// (every other code): their weights, one at a time or for a window on every
// vector path, their value at 0, how far a window reaches, the ridge
// constant of each, and the bandwidths at which the window is global.
#ifndef VASTREL_KERNELS_H
#define VASTREL_KERNELS_H

#include <cmath>

#include "config.h"
#include "cpu.h"
#include "exp_rn.h"
#include "lanes.h"

namespace vastrel {

// The kernel codes: 1 is Gaussian, every other one Epanechnikov.
inline bool is_gaussian(int kern) { return kern == 1; }

constexpr double kGaussK0 = 0x1.9884533d43651p-2;  // 0.3989422804014327, nearest to 1/sqrt(2*pi)

// The kernels of t = u / h without their constant factor or support, for
// V = double or, lane by lane with the same bits, a vector of doubles: the
// Gaussian's exponent, and the Epanechnikov polynomial (0.75 at 0).
template <class V>
VASTREL_INLINE_LANES void gauss_exponent(const V& t, V* e) {
  *e = -((t * t) * 0.5);
}
template <class V>
VASTREL_INLINE_LANES void epan_polynomial(const V& t, V* p) {
  *p = (1.0 - t * t) * 0.75;
}

// The exponential of a Gaussian exponent: the one exp behind every Gaussian
// weight (gauss_exp(e) * kGaussK0) and behind the bounds of the weights that
// a window leaves unformed; correctly rounded (exp_rn.h), so that the
// weights have the same bits on every machine, and on every vector path
// (gauss_weights).
inline double gauss_exp(double e) { return exp_rn(e); }

// Kernel weight of distance u at bandwidth h.  Never negative; NaN in, NaN
// out.
inline double kernel_weight(double u, double h, int kern) {
  double w;
  if (is_gaussian(kern)) {
    gauss_exponent(u / h, &w);
    return gauss_exp(w) * kGaussK0;
  }
  if (std::fabs(u) > h) return 0.0;  // strict: the edge itself goes through the formula
  epan_polynomial(u / h, &w);
  return w;
}

// The Gaussian exponents of a window: e[i] = gauss_exponent((x0 - xs[i]) /
// h), all of them on the scalar path, W::kLanes at a time on the others;
// returns how far it got, the rest being left to the caller.
struct GaussExponents {
  static int scalar_loop(double x0, const double* xs, int len, double h, double* e) {
    for (int i = 0; i < len; ++i) gauss_exponent((x0 - xs[i]) / h, &e[i]);
    return len;
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES int lane_loop(double x0, const double* xs, int len, double h,
                                            double* e) {
    using D = typename W::D;
    const D vx0 = D{} + x0, vh = D{} + h;  // splat once, outside the loop
    int i = 0;
    for (; i + W::kLanes <= len; i += W::kLanes) {
      D xv, ev;
      W::load(xs + i, &xv);
      gauss_exponent((vx0 - xv) / vh, &ev);
      W::store(e + i, ev);
    }
    return i;
  }
#endif
};

// w[i] = gauss_exp(w[i]) * kGaussK0 in place for i < len, all of them on the
// scalar path, W::kLanes at a time on the others; returns how far it got.
struct GaussExp {
  static int scalar_loop(double* w, int len) {
    for (int i = 0; i < len; ++i) w[i] = gauss_exp(w[i]) * kGaussK0;
    return len;
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES int lane_loop(double* w, int len) {
    using D = typename W::D;
    constexpr int k = W::kLanes;
    int i = 0;
    for (; i + 2 * k <= len; i += 2 * k) {  // two vectors a step: their chains overlap
      D e0, e1, w0, w1;
      W::load(w + i, &e0);
      W::load(w + i + k, &e1);
      exp_rn_lanes<W>(e0, e1, &w0, &w1);
      W::store(w + i, w0 * kGaussK0);
      W::store(w + i + k, w1 * kGaussK0);
    }
    if (i + k <= len) {
      D ev, wv;
      W::load(w + i, &ev);
      exp_rn_lanes<W>(ev, &wv);
      W::store(w + i, wv * kGaussK0);
      i += k;
    }
    return i;
  }
#endif
};

// w[i] = kernel_weight(x0 - xs[i], h, 1) for i < len, the Gaussian weights
// of a window, on the widest path: the exponents, then their exp in a second
// loop, whose long chain of dependent operations then no longer waits on a
// division each step.  static for the reason estimate_from gives
// (estimate_terms.h).
static inline void gauss_weights(double x0, const double* xs, int len, double h, double* w) {
  const SimdPath p = simd_path();
  const int i = on_path<GaussExponents>(p, x0, xs, len, h, w);
  int k = on_path<GaussExp>(p, w, i);
  for (; k < i; ++k) w[k] = gauss_exp(w[k]) * kGaussK0;
  for (k = i; k < len; ++k) w[k] = kernel_weight(x0 - xs[k], h, 1);
}

// The largest weight of each kernel, its value at 0: every weight lies at or
// below it (exp_rn of an exponent at most 0 is at most 1; the polynomial is
// at most 0.75 for |t| <= 1).
inline double kernel_peak(int kern) { return is_gaussian(kern) ? kGaussK0 : 0.75; }

// Beyond |u| = 40|h| the Gaussian weight is exactly +0: the rounded
// 40|h| / |h| is within a few units of 40, so t = u / h has |t| > 39.99,
// (t * t) * 0.5 > 799, and e^a rounds to 0 below about -745.13.
constexpr double kGaussReach = 40.0;

// The inner part of a Gaussian window, |u| <= 10|h|, where every term is
// formed: beyond it every weight is below K0 e^-50 < 2^-73, so that the tail
// seldom moves a sum's rounding.  Smaller saves exp calls but fails the proof
// more often, each failure costing the whole window: at n = 8000 the proof
// fails for 2.3% of the estimates at 9.5|h|, 0.04% at 10|h|, so that 10|h|
// calls exp the fewest times.
constexpr double kGaussInner = 10.0;

// From this bandwidth on the window is global: every distance counts as 0
// (every weight the kernel's value at 0) and the ridge is kGlobalRidge.
constexpr double kGlobalWindow = 10000.0;

// The window's reach along x: |x0 - x| <= reach holds every observation of
// nonzero weight (kernel_weight, kGaussReach).
inline double window_reach(double h, int kern) {
  return is_gaussian(kern) ? kGaussReach * std::fabs(h) : h;
}

// The ridge on the slope: c * (|x0 - xbar| * h), c the kernel's constant,
// for 0 < h < kGlobalWindow, and kGlobalRidge otherwise (999999, not 1e6).
constexpr double kGlobalRidge = 999999.0;
constexpr double kRidgeGauss = 0x1.6666660000000p-2;  // 0.35 rounded to float, then widened
constexpr double kRidgeEpan = 0x1.4p-2;               // 0.3125
inline double ridge_constant(int kern) { return is_gaussian(kern) ? kRidgeGauss : kRidgeEpan; }

}  // namespace vastrel

#endif  // VASTREL_KERNELS_H
