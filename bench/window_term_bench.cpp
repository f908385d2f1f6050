// The criterion per window term: cvfct_ at one bandwidth on one thread,
// against a plain binary64 criterion vectorised by hand (the speed limit of
// the windowed algorithm on this machine), and optionally against another
// build of the library loaded from its Vastrel.so (the code before a change),
// all in the same process on the same data.
//
//   n = 16000, x ~ U(0,1), y = sin(2 pi x) + N(0, 0.3^2):
//   Epanechnikov h = 0.05, and Gaussian at the bandwidth that minimises its
//   criterion (found by gridcv_ and brentcv_ of this build).
//
// A window term is one observation of one estimate's window, the left-out
// one excluded: |x0 - x| <= h for Epanechnikov; for Gaussian the inner
// window |x0 - x| <= 10 h, the part whose terms the library forms (its far
// tail is bounded, not formed, when that proves the same bits).
//
// The hand-vectorised criterion is a limit to measure against, never a
// result: it sums in lanes, so its bits differ from the library's; it is
// checked to agree to rounding.  It runs on every lane width the library
// would take here, chosen at run time by the CPU as the library chooses:
// eight doubles an AVX-512 register and four an AVX2 one (two an SSE2 one
// where neither runs).  The widest is the honest limit, since the library
// takes its widest path; the AVX2 one stays beside it so that figures taken
// on machines without AVX-512 compare.
// Each contender is timed alternately, each call on its own, and the figures
// use the fastest of the repetitions, which is what a shared machine
// disturbs least.
//
// Usage: window_term_bench [--reps=N, default 7] [--baseline=path/to/Vastrel.so]
//                          [--epan-h=H, default 0.05: a small H shows the fixed
//                          cost of an estimate]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "sample.h"
#include "lanes.h"
#include "vastrel.h"

namespace {

constexpr double kRidgeEpan = 0x1.4p-2;
constexpr double kFlagLimit = 0x1p-52;
constexpr int kEpan = 2;
constexpr int kGauss = 1;

// ---- The hand-vectorised plain binary64 Epanechnikov criterion ----
//
// The library's algorithm (sorted x, a window per estimate moved along the
// sorted x, the same terms, two passes) with every sum kept in N lanes.

template <int N>
struct Lanes : vastrel::lanes::Vec<N> {
  using D = typename vastrel::lanes::Vec<N>::D;
  static inline __attribute__((always_inline)) double total(const D& v) {
    double s = 0.0;
    for (int k = 0; k < N; ++k) s += v[k];
    return s;
  }
};

// The five sums of the window runs [a0, b0) and [a1, b1) of x0.
template <int N>
inline __attribute__((always_inline)) void lane_window(const double* sx, const double* sy,
                                                       double* w, const int runs[2][2],
                                                       double x0, double h, double sums[5]) {
  using L = Lanes<N>;
  using D = typename L::D;
  const D vx0 = D{} + x0, vh = D{} + h;
  D s0{}, sy_{}, sx_{};
  double t0 = 0.0, ty = 0.0, tx = 0.0;
  for (int r = 0; r < 2; ++r) {
    int s = runs[r][0];
    const int end = runs[r][1];
    for (; s + N <= end; s += N) {
      D xv, yv;
      L::load(sx + s, &xv);
      L::load(sy + s, &yv);
      const D t = (vx0 - xv) / vh;
      const D wv = (1.0 - t * t) * 0.75;
      std::memcpy(w + s, &wv, sizeof wv);
      s0 += wv;
      sy_ += wv * yv;
      sx_ += wv * xv;
    }
    for (; s < end; ++s) {
      const double t = (x0 - sx[s]) / h;
      w[s] = (1.0 - t * t) * 0.75;
      t0 += w[s];
      ty += w[s] * sy[s];
      tx += w[s] * sx[s];
    }
  }
  sums[0] = L::total(s0) + t0;
  sums[1] = L::total(sy_) + ty;
  sums[2] = L::total(sx_) + tx;
  if (std::fabs(sums[0]) <= kFlagLimit) return;
  const double xbar = sums[2] / sums[0];
  const D vxbar = D{} + xbar;
  D sxx{}, sxy{};
  double txx = 0.0, txy = 0.0;
  for (int r = 0; r < 2; ++r) {
    int s = runs[r][0];
    const int end = runs[r][1];
    for (; s + N <= end; s += N) {
      D xv, yv, wv;
      L::load(sx + s, &xv);
      L::load(sy + s, &yv);
      L::load(w + s, &wv);
      const D xc = xv - vxbar;
      sxx += (xc * xc) * wv;
      sxy += (wv * xc) * yv;
    }
    for (; s < end; ++s) {
      const double xc = sx[s] - xbar;
      txx += (xc * xc) * w[s];
      txy += (w[s] * xc) * sy[s];
    }
  }
  sums[3] = L::total(sxx) + txx;
  sums[4] = L::total(sxy) + txy;
}

// The criterion on N lanes; terms counts the window terms.
template <int N>
inline __attribute__((always_inline)) double lane_criterion(const std::vector<double>& sx,
                                                            const std::vector<double>& sy,
                                                            std::vector<double>& w, double h,
                                                            double* terms) {
  const int n = static_cast<int>(sx.size());
  double cv = 0.0, count = 0.0;
  int lo = 0, hi = 0;
  for (int s = 0; s < n; ++s) {
    const double x0 = sx[s];
    while (lo < n && x0 - sx[lo] > h) ++lo;
    if (hi < lo) hi = lo;
    while (hi < n && x0 - sx[hi] >= -h) ++hi;
    const int runs[2][2] = {{lo, s}, {s + 1, hi}};
    double sums[5];
    lane_window<N>(sx.data(), sy.data(), w.data(), runs, x0, h, sums);
    double fit = 0.0;
    if (!(std::fabs(sums[0]) <= kFlagLimit)) {
      const double xbar = sums[2] / sums[0];
      const double d = x0 - xbar;
      fit = (d * sums[4]) / (sums[3] + kRidgeEpan * (std::fabs(d) * h)) + sums[1] / sums[0];
    }
    const double r = sy[s] - fit;
    cv += r * r;
    count += hi - lo - 1;
  }
  *terms = count;
  return cv / n;
}

// One function per width, each compiled for its target with the library's
// own feature sets (no -march; -ffp-contract=off fuses nothing).
using LimitFn = double (*)(const std::vector<double>&, const std::vector<double>&,
                           std::vector<double>&, double, double*);
#if VASTREL_AVX
VASTREL_TARGET_AVX512 double criterion_avx512(const std::vector<double>& sx,
                                              const std::vector<double>& sy,
                                              std::vector<double>& w, double h,
                                              double* terms) {
  return lane_criterion<8>(sx, sy, w, h, terms);
}
VASTREL_TARGET_AVX2 double criterion_avx2(const std::vector<double>& sx,
                                          const std::vector<double>& sy,
                                          std::vector<double>& w, double h, double* terms) {
  return lane_criterion<4>(sx, sy, w, h, terms);
}
#endif
double criterion_sse2(const std::vector<double>& sx, const std::vector<double>& sy,
                      std::vector<double>& w, double h, double* terms) {
  return lane_criterion<2>(sx, sy, w, h, terms);
}

struct Limit {
  const char* name;
  LimitFn run;
};

// The limits this CPU runs, widest first: AVX-512 and AVX2 where the library
// would take them, SSE2 only where neither runs.
std::vector<Limit> limits_here() {
  using vastrel::SimdPath;
  std::vector<Limit> out;
#if VASTREL_AVX
  if (vastrel::simd_path_runs(SimdPath::kAvx512)) out.push_back({"AVX-512", criterion_avx512});
  if (vastrel::simd_path_runs(SimdPath::kAvx2)) out.push_back({"AVX2", criterion_avx2});
#endif
  if (out.empty()) out.push_back({"SSE2", criterion_sse2});
  return out;
}

// The Gaussian window terms, |x0 - x| <= 10 h, the left-out one excluded.
double gauss_inner_terms(const std::vector<double>& sx, double h) {
  const int n = static_cast<int>(sx.size());
  const double reach = 10.0 * h;
  double count = 0.0;
  int lo = 0, hi = 0;
  for (int s = 0; s < n; ++s) {
    while (lo < n && sx[s] - sx[lo] > reach) ++lo;
    while (hi < n && sx[s] - sx[hi] >= -reach) ++hi;
    count += hi - lo - 1;
  }
  return count;
}

// ---- Timing ----

template <class F>
double seconds(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

using Cvfct = void (*)(const double*, const double*, const int*, const double*, const int*,
                       const int*, double*);

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  std::string baseline;
  double epan_h = 0.05;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg.rfind("--reps=", 0) == 0) reps = std::max(1, std::atoi(arg.c_str() + 7));
    if (arg.rfind("--baseline=", 0) == 0) baseline = arg.substr(11);
    if (arg.rfind("--epan-h=", 0) == 0) epan_h = std::atof(arg.c_str() + 9);
  }
  unsetenv("VASTREL_NUM_THREADS");  // one thread
  Cvfct before = nullptr;
  if (!baseline.empty()) {
    void* lib = dlopen(baseline.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib) before = reinterpret_cast<Cvfct>(dlsym(lib, "cvfct_"));
    if (!before) {
      std::fprintf(stderr, "cannot load cvfct_ from %s: %s\n", baseline.c_str(), dlerror());
      return 2;
    }
  }

  const int n = 16000;
  std::vector<double> x, y;
  bench::sine_sample(n, 0.3, &x, &y);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return x[a] < x[b]; });
  std::vector<double> sx(n), sy(n), w(n);
  for (int s = 0; s < n; ++s) {
    sx[s] = x[order[s]];
    sy[s] = y[order[s]];
  }
  const std::vector<Limit> limits = limits_here();
  const int nl = static_cast<int>(limits.size());

  // The Gaussian bandwidth of least criterion, by this build's own search.
  double hg;
  {
    const double hmin = 0.005, hmax = 0.2, tol = 1e-4;
    const int ngrid = 12, maxit = 30;
    int flag;
    double h3[3], cv3[3], cvopt;
    gridcv_(x.data(), y.data(), &n, &kGauss, &hmin, &hmax, &ngrid, &flag, h3, cv3);
    brentcv_(x.data(), y.data(), &n, &kGauss, &tol, &maxit, h3, cv3, &flag, &hg, &cvopt);
  }

  std::string lane_names;
  for (const Limit& l : limits) lane_names += (lane_names.empty() ? "" : ", ") + std::string(l.name);
  std::printf("criterion per window term, one thread, n = %d, best of %d alternating calls\n", n,
              reps);
  std::printf("(the limit on %s lanes; 'vs limit' is a time over each limit's, in that order;\n"
              " the library takes its %s path)\n",
              lane_names.c_str(), vastrel::widest_simd_path() == vastrel::SimdPath::kAvx512
                                      ? "AVX-512"
                                      : vastrel::widest_simd_path() == vastrel::SimdPath::kAvx2
                                            ? "AVX2"
                                            : "SSE2 or scalar");
  std::printf("  %-22s %14s %10s  %-*s %10s\n", "case", "", "ns/term", 7 * nl, "vs limit",
              "vs before");
  // The ratios of a time t to each limit's, as columns.
  auto vs_limits = [&](double t, const std::vector<double>& best_limit) {
    std::string out;
    char cell[16];
    for (double b : best_limit) {
      std::snprintf(cell, sizeof cell, "%7.2f", t / b);
      out += cell;
    }
    return out;
  };
  struct Case {
    int kern;
    double h;
  };
  const Case cases[] = {{kEpan, epan_h}, {kGauss, hg}};
  const int one = 1;
  for (const Case& c : cases) {
    const bool epan = c.kern == kEpan;
    double best_lib = HUGE_VAL, best_before = HUGE_VAL;
    std::vector<double> best_limit(nl, HUGE_VAL), cv_limit(nl, 0.0);
    double cv = 0.0, cv_before = 0.0, terms = 0.0;
    for (int r = 0; r < reps; ++r) {
      best_lib = std::min(best_lib, seconds([&] { cvfct_(x.data(), y.data(), &n, &c.h, &c.kern, &one, &cv); }));
      for (int l = 0; epan && l < nl; ++l)
        best_limit[l] = std::min(best_limit[l], seconds([&] {
                                   cv_limit[l] = limits[l].run(sx, sy, w, c.h, &terms);
                                 }));
      if (before)
        best_before = std::min(best_before, seconds([&] { before(x.data(), y.data(), &n, &c.h, &c.kern, &one, &cv_before); }));
    }
    if (!epan) terms = gauss_inner_terms(sx, c.h);
    for (int l = 0; epan && l < nl; ++l)
      if (!(std::fabs(cv - cv_limit[l]) <= 1e-9 * std::fabs(cv))) {
        std::fprintf(stderr, "the %s limit's criterion %.17g differs from the library's %.17g\n",
                     limits[l].name, cv_limit[l], cv);
        return 2;
      }
    if (before && std::memcmp(&cv, &cv_before, sizeof cv) != 0) {
      std::fprintf(stderr, "the baseline's criterion %.17g differs from this build's %.17g\n", cv_before, cv);
      return 2;
    }
    char label[48], who[24];
    std::snprintf(label, sizeof label, "%s h=%.6g", epan ? "epan" : "gauss", c.h);
    const double ns = 1e9 / terms;
    const std::string no_limit(7 * nl, ' ');
    std::printf("  %-22s %14s %10.3f  %s\n", label, "this build", best_lib * ns,
                epan ? vs_limits(best_lib, best_limit).c_str() : "");
    for (int l = 0; epan && l < nl; ++l) {
      std::snprintf(who, sizeof who, "limit %s", limits[l].name);
      std::printf("  %-22s %14s %10.3f\n", "", who, best_limit[l] * ns);
    }
    if (before)
      std::printf("  %-22s %14s %10.3f  %s %10.2f\n", "", "before", best_before * ns,
                  epan ? vs_limits(best_before, best_limit).c_str() : no_limit.c_str(),
                  best_before / best_lib);
    std::printf("  %-22s %14s %10.0f  (%.0f ns an estimate", "", "terms", terms, best_lib * 1e9 / n);
    for (int l = 0; epan && l < nl; ++l)
      std::printf("; limit %s: %.0f", limits[l].name, best_limit[l] * 1e9 / n);
    std::printf(")\n");
    std::fflush(stdout);
  }
  return 0;
}
