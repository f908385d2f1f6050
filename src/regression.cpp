// Local linear kernel regression with a ridge term on the slope.
#include "internal.h"
#include "vastrel.h"

namespace vastrel {
namespace {

constexpr double kGlobalWindow = 10000.0;  // h at or above: every distance is 0
constexpr double kGlobalRidge = 999999.0;  // ridge unless 0 < h < 10000 (not 1e6)
constexpr double kFlagLimit = 0x1p-52;     // |S0| at or below: no effective observations
constexpr double kRidgeGauss = 0x1.6666660000000p-2;  // 0.35 rounded to float, then widened
constexpr double kRidgeEpan = 0x1.4p-2;               // 0.3125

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
  const double Sy = sy.result();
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
  const double Sxx = sxx.result();
  const double Sxy = sxy.result();

  const double d = x0 - xbar;
  const double c = kern == 1 ? kRidgeGauss : kRidgeEpan;
  const double ridge = (h > 0.0 && h < kGlobalWindow) ? c * (std::fabs(d) * h) : kGlobalRidge;
  *fit = (d * Sxy) / (Sxx + ridge) + Sy / S0;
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
  for (int i = 0; i < points; ++i)
    vastrel::llr_point(x0[i], x, y, *n, -1, *h, *kern, &flag[i], &fit[i]);
}

}  // extern "C"
