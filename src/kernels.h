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

// w[i] = kernel_weight(x0 - xs[i], h, 1) for i < len, the Gaussian weights
// of a window: all of them on the scalar path, W::kLanes at a time on the
// others, in one pass over the window whose exponents wait in w, a few
// registers ahead, for their exp (cheaper than a loop for each: the
// exponents are read back while still in the first-level cache); returns
// how far it got, the rest being left to the caller.
struct GaussWeightLoop {
  static int scalar_loop(double x0, const double* xs, int len, double h, double* w) {
    for (int i = 0; i < len; ++i) w[i] = kernel_weight(x0 - xs[i], h, 1);
    return len;
  }
#if VASTREL_SSE2
  // e[i .. i + W::kLanes) = the Gaussian exponents of xs[i ..], x0 and h
  // splat in vx0 and vh.
  template <class W>
  static VASTREL_INLINE_LANES void exponents(const typename W::D& vx0, const typename W::D& vh,
                                             const double* xs, int i, double* e) {
    typename W::D xv, ev;
    W::load(xs + i, &xv);
    gauss_exponent((vx0 - xv) / vh, &ev);
    W::store(e + i, ev);
  }
  template <class W>
  static VASTREL_INLINE_LANES int lane_loop(double x0, const double* xs, int len, double h,
                                            double* w) {
    using D = typename W::D;
    constexpr int k = W::kLanes;
    const D vx0 = D{} + x0, vh = D{} + h;  // splat once, outside the loop
    // The exponents kSkew observations ahead of their exp, so that each
    // exp's chain starts from a division long finished; two registers'
    // exp a step, whose chains overlap.
    constexpr int kSkew = 4 * k;  // a multiple of 2 k
    const int pairs = len - len % (2 * k);
    int ahead = 0;
    for (; ahead < kSkew && ahead < pairs; ahead += k) exponents<W>(vx0, vh, xs, ahead, w);
    int i = 0;
    for (; i < pairs; i += 2 * k) {
      if (ahead < pairs) {
        exponents<W>(vx0, vh, xs, ahead, w);
        exponents<W>(vx0, vh, xs, ahead + k, w);
        ahead += 2 * k;
      }
      D e0, e1, w0v, w1v;
      W::load(w + i, &e0);
      W::load(w + i + k, &e1);
      exp_rn_lanes<W>(e0, e1, &w0v, &w1v);  // two chains that overlap
      W::store(w + i, w0v * kGaussK0);
      W::store(w + i + k, w1v * kGaussK0);
    }
    if (i + k <= len) {  // one register left, its weights formed at once
      D ev, wv;
      exponents<W>(vx0, vh, xs, i, w);
      W::load(w + i, &ev);
      exp_rn_lanes<W>(ev, &wv);
      W::store(w + i, wv * kGaussK0);
      i += k;
    }
    return i;
  }
#endif
};

// The Gaussian weights of a window, w[i] = kernel_weight(x0 - xs[i], h, 1)
// for i < len, on the widest path.  static for the reason estimate_from
// gives (estimate_terms.h).
static inline void gauss_weights(double x0, const double* xs, int len, double h, double* w) {
  for (int i = on_path<GaussWeightLoop>(simd_path(), x0, xs, len, h, w); i < len; ++i)
    w[i] = kernel_weight(x0 - xs[i], h, 1);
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
