// The cost of exact sums: cvfct_ against a plain-binary64 criterion of the
// same windowed algorithm, in the same process on the same data, for every
// vector path this machine runs.
//
//   n = 8000, x ~ U(0,1), y = sin(2 pi x) + N(0, 0.3^2), one bandwidth per call:
//   Epanechnikov h = 0.05, 0.1, 0.2 and Gaussian h = 0.05.
//
// The plain criterion below is a benchmark baseline, never a result: it sorts
// x once, finds each window by the same binary searches, forms the same terms
// in the order of x and adds them with plain `+=` (so its bits differ from
// the library's).  The library and the baseline are timed alternately, each
// call on its own, and the ratio uses the fastest of the repetitions of each,
// which is what a shared machine disturbs least.
//
// Usage: criterion_bench [--reps=N, default 7] (other arguments are ignored)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "cpu.h"
#include "sample.h"
#include "vastrel.h"

namespace {

constexpr double kGaussK0 = 0x1.9884533d43651p-2;
constexpr double kRidgeGauss = 0x1.6666660000000p-2;
constexpr double kRidgeEpan = 0x1.4p-2;
constexpr double kFlagLimit = 0x1p-52;
constexpr int kEpan = 2;
constexpr int kGauss = 1;

// ---- The plain-binary64 windowed criterion ----

class PlainCriterion {
 public:
  PlainCriterion(const std::vector<double>& x, const std::vector<double>& y)
      : x_(x), y_(y), n_(static_cast<int>(x.size())), order_(x.size()), sx_(x.size()),
        sy_(x.size()), rank_(x.size()), w_(x.size()) {
    std::iota(order_.begin(), order_.end(), 0);
    std::sort(order_.begin(), order_.end(),
              [&](int a, int b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
    for (int s = 0; s < n_; ++s) {
      sx_[s] = x[order_[s]];
      sy_[s] = y[order_[s]];
      rank_[order_[s]] = s;
    }
  }

  double operator()(double h, int kern) {
    const double reach = kern == kGauss ? 40.0 * std::fabs(h) : h;
    double cv = 0.0;
    for (int i = 0; i < n_; ++i) {
      const double x0 = x_[i];
      const double* sx = sx_.data();
      const int lo = static_cast<int>(
          std::partition_point(sx, sx + n_, [&](double v) { return x0 - v > reach; }) - sx);
      const int hi = static_cast<int>(
          std::partition_point(sx, sx + n_, [&](double v) { return x0 - v >= -reach; }) - sx);
      const int skip = rank_[i];
      double S0 = 0.0, Sy = 0.0, Sx = 0.0;
      for (int s = lo; s < hi; ++s) {
        if (s == skip) continue;
        const double t = (x0 - sx[s]) / h;
        const double w =
            kern == kGauss ? std::exp(-((t * t) * 0.5)) * kGaussK0 : (1.0 - t * t) * 0.75;
        w_[s] = w;
        S0 += w;
        Sy += w * sy_[s];
        Sx += w * sx[s];
      }
      double fit = 0.0;
      if (!(std::fabs(S0) <= kFlagLimit)) {
        const double xbar = Sx / S0;
        double Sxx = 0.0, Sxy = 0.0;
        for (int s = lo; s < hi; ++s) {
          if (s == skip) continue;
          const double xc = sx[s] - xbar;
          Sxx += (xc * xc) * w_[s];
          Sxy += (w_[s] * xc) * sy_[s];
        }
        const double d = x0 - xbar;
        const double ridge = (kern == kGauss ? kRidgeGauss : kRidgeEpan) * (std::fabs(d) * h);
        fit = (d * Sxy) / (Sxx + ridge) + Sy / S0;
      }
      const double r = y_[i] - fit;
      cv = r * r + cv;
    }
    return cv / n_;
  }

 private:
  const std::vector<double>& x_;
  const std::vector<double>& y_;
  int n_;
  std::vector<int> order_;
  std::vector<double> sx_, sy_;
  std::vector<int> rank_;
  std::vector<double> w_;
};

// ---- Timing ----

template <class F>
double seconds(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char* path_name(vastrel::SimdPath p) {
  switch (p) {
    case vastrel::SimdPath::kScalar: return "scalar";
    case vastrel::SimdPath::kSse2: return "sse2";
    case vastrel::SimdPath::kAvx2: return "avx2";
    default: return "avx512";
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  for (int a = 1; a < argc; ++a)
    if (std::string(argv[a]).rfind("--reps=", 0) == 0) reps = std::max(1, std::atoi(argv[a] + 7));
  const int n = 8000;
  std::vector<double> x, y;
  bench::sine_sample(n, 0.3, &x, &y);
  PlainCriterion plain(x, y);

  struct Case {
    int kern;
    double h, target;
  };
  const Case cases[] = {{kEpan, 0.05, 1.2}, {kEpan, 0.1, 1.2}, {kEpan, 0.2, 1.2}, {kGauss, 0.05, 1.0}};
  std::vector<vastrel::SimdPath> paths;
  for (int p = 0; p <= static_cast<int>(vastrel::widest_simd_path()); ++p)
    paths.push_back(static_cast<vastrel::SimdPath>(p));

  std::printf("criterion / plain-binary64 criterion, n = %d, best of %d alternating calls\n", n, reps);
  std::printf("  %-20s %-7s %11s %11s %7s %7s\n", "case", "path", "library", "plain", "ratio", "target");
  for (const Case& c : cases) {
    for (vastrel::SimdPath p : paths) {
      vastrel::force_simd_path(p);
      double best_lib = HUGE_VAL, best_plain = HUGE_VAL, cv = 0.0, cv_plain = 0.0;
      const int one = 1;
      for (int r = 0; r < reps; ++r) {
        best_lib = std::min(best_lib, seconds([&] { cvfct_(x.data(), y.data(), &n, &c.h, &c.kern, &one, &cv); }));
        best_plain = std::min(best_plain, seconds([&] { cv_plain = plain(c.h, c.kern); }));
      }
      // The two criteria agree to rounding: a check that the baseline does the same work.
      if (!(std::fabs(cv - cv_plain) <= 1e-9 * std::fabs(cv))) {
        std::fprintf(stderr, "plain criterion %.17g differs from the library's %.17g\n", cv_plain, cv);
        return 2;
      }
      char label[32];
      std::snprintf(label, sizeof label, "%s h=%g", c.kern == kGauss ? "gauss" : "epan", c.h);
      const double ratio = best_lib / best_plain;
      std::printf("  %-20s %-7s %8.2f ms %8.2f ms %7.2f %7.1f  %s\n", label, path_name(p),
                  best_lib * 1e3, best_plain * 1e3, ratio, c.target,
                  ratio <= c.target ? "meets" : "above");
      std::fflush(stdout);
    }
  }
  vastrel::force_simd_path(vastrel::widest_simd_path());
  return 0;
}
