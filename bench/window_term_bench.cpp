// The criterion per window term: cvfct_ at one bandwidth on one thread,
// against a plain binary64 criterion vectorised by hand (the speed limit of
// the windowed algorithm on this machine, for both kernels), and optionally
// against another build of the library loaded from its Vastrel.so (the code
// before a change), all in the same process on the same data.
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
// The hand-vectorised criterion, of either kernel, is a limit to measure
// against, never a result: it sums in lanes, and the Gaussian one forms
// the inner window alone, its weights from a fast exp of its own (within
// 5e-16 relative, checked against std::exp at start-up), so that its bits
// differ from the library's; it is checked to agree to 1e-9 relative.  It
// runs on every lane width the library would take here, chosen at run time
// by the CPU as the library chooses: eight doubles an AVX-512 register and
// four an AVX2 one (two an SSE2 one where neither runs).  The widest is the
// honest limit, since the library takes its widest path; the AVX2 one stays
// beside it so that figures taken on machines without AVX-512 compare.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "estimate_terms.h"
#include "kernels.h"
#include "lanes.h"
#include "sample.h"
#include "vastrel.h"

namespace {

constexpr int kEpan = 2;
constexpr int kGauss = 1;

template <int N>
struct Lanes : vastrel::lanes::Vec<N> {
  using D = typename vastrel::lanes::Vec<N>::D;
  using U = typename vastrel::lanes::Vec<N>::U;
  // The AVX2 and AVX-512 targets have fused multiply-adds, SSE2 has none.
  static constexpr bool kFma = N >= 4;
  static VASTREL_INLINE_LANES double total(const D& v) {
    double s = 0.0;
    for (int k = 0; k < N; ++k) s += v[k];
    return s;
  }
};

// *r = a * b + c for V = double or a vector of doubles: rounded once where
// the target has fused multiply-adds (kFma), a product and a sum otherwise.
template <bool kFma, class V>
VASTREL_INLINE_LANES void mul_add(const V& a, const V& b, const V& c, V* r) {
  if constexpr (!kFma) {
    *r = a * b + c;
  } else if constexpr (std::is_same<V, double>::value) {
    *r = __builtin_fma(a, b, c);
  } else {
#if VASTREL_AVX
    vastrel::lanes::fused_multiply_add(a, b, c, r);
#endif
  }
}

// ---- A fast exp, for the Gaussian limit alone ----
//
// *e = e^a for a in [-50, 0], the exponents -(t * t) / 2 of the inner window
// (|t| <= 10), for V = double or a vector of doubles and B the unsigned
// integers of V's bits; branch-free, no table.  A measure, never a result:
// the library's weights go through its correctly rounded exp.
//  1. k = round(a / ln2) by the shift S = 1.5 2^52: z + S, z = a / ln2,
//     keeps k in its low bits; |k| <= 72.
//  2. r = a - k ln2 in two steps: k L1 is exact (L1 has 32 bits), and so
//     is a - k L1 (for k != 0, |a| >= 1/4 is a multiple of 2^-54, and so is
//     k L1, and the difference is below 1/2); then r = (a - k L1) - k L2
//     rounded (once with FMA, twice without), |r| <= 0.34658, within
//     2^-55 + 2^-79 of a - k ln2 (L2 itself within 2^-86 of ln2 - L1).
//  3. e^r by its Taylor polynomial of degree 13, 1/j! rounded, by Estrin's
//     scheme (a chain of four operations from r, against thirteen for
//     Horner's: the loop's speed is how many exps overlap): the remainder
//     is below e^|r| |r|^14 / 14! < 5.9e-18 relative; the roundings of the
//     operations and of the coefficients come to 4.1 2^-53 relative with
//     FMA, 4.7 2^-53 without (at r = -0.34658, the worst).
//  4. 2^k added to the exponent of the result, exactly (it stays normal).
// Relative error at most 4.9e-16 with FMA, 5.6e-16 without; main checks it
// at start-up on every lane width it runs.
constexpr double kExpMin = -50.0;

template <bool kFma, class V, class B>
VASTREL_INLINE_LANES void fast_exp(const V& a, V* e) {
  constexpr double kInvLn2 = 0x1.71547652b82fep+0;  // 1/ln2, nearest
  constexpr double kL1 = 0x1.62e42fee00000p-1;      // ln2 to 32 bits
  constexpr double kL2 = 0x1.a39ef35793c76p-33;     // ln2 - L1, nearest
  constexpr double kShift = 0x1.8p+52;
  constexpr std::uint64_t kShiftBits = 0x4338000000000000;  // S's image, 0 in the low 51 bits
  constexpr double c[14] = {  // 1/j!, nearest
      1.0,                   1.0,                   0.5,
      0x1.5555555555555p-3,  0x1.5555555555555p-5,  0x1.1111111111111p-7,
      0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-16,
      0x1.71de3a556c734p-19, 0x1.27e4fb7789f5cp-22, 0x1.ae64567f544e4p-26,
      0x1.1eed8eff8d898p-29, 0x1.6124613a86d09p-33};
  const V zs = a * kInvLn2 + kShift;
  const V k = zs - kShift;
  V r_hi, r;
  mul_add<kFma>(k, V{} - kL1, a, &r_hi);
  mul_add<kFma>(k, V{} - kL2, r_hi, &r);
  // Pairs c[2i] + c[2i + 1] r, then pairs of those in r^2, r^4, r^8.
  const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  V p01, p23, p45, p67, p89, p1011, p1213;
  mul_add<kFma>(r, V{} + c[1], V{} + c[0], &p01);
  mul_add<kFma>(r, V{} + c[3], V{} + c[2], &p23);
  mul_add<kFma>(r, V{} + c[5], V{} + c[4], &p45);
  mul_add<kFma>(r, V{} + c[7], V{} + c[6], &p67);
  mul_add<kFma>(r, V{} + c[9], V{} + c[8], &p89);
  mul_add<kFma>(r, V{} + c[11], V{} + c[10], &p1011);
  mul_add<kFma>(r, V{} + c[13], V{} + c[12], &p1213);
  V p0_3, p4_7, p8_11, p0_7, p8_13, p;
  mul_add<kFma>(p23, r2, p01, &p0_3);
  mul_add<kFma>(p67, r2, p45, &p4_7);
  mul_add<kFma>(p1011, r2, p89, &p8_11);
  mul_add<kFma>(p4_7, r4, p0_3, &p0_7);
  mul_add<kFma>(p1213, r4, p8_11, &p8_13);
  mul_add<kFma>(p8_13, r8, p0_7, &p);
  B zb, pb;
  std::memcpy(&zb, &zs, sizeof zb);
  std::memcpy(&pb, &p, sizeof pb);
  pb += (zb - kShiftBits) << 52;  // k modulo 2^64, into the exponent field
  std::memcpy(e, &pb, sizeof pb);
}

// The largest relative error of fast_exp against std::exp over the
// arguments a, on N lanes and in the scalar form that the ends of a window
// take.
template <int N>
VASTREL_INLINE_LANES double lane_exp_error(const std::vector<double>& a) {
  using L = Lanes<N>;
  using D = typename L::D;
  double worst = 0.0;
  for (std::size_t i = 0; i + N <= a.size(); i += N) {
    D av, ev;
    L::load(a.data() + i, &av);
    fast_exp<L::kFma, D, typename L::U>(av, &ev);
    for (int k = 0; k < N; ++k) {
      const double want = std::exp(a[i + k]);
      double one;
      fast_exp<L::kFma, double, std::uint64_t>(a[i + k], &one);
      worst = std::max({worst, std::fabs(ev[k] - want) / want, std::fabs(one - want) / want});
    }
  }
  return worst;
}

// ---- The hand-vectorised plain binary64 criterion ----
//
// The library's algorithm (sorted x, a window per estimate moved along the
// sorted x, the same terms, two passes) with every sum kept in N lanes, for
// a kernel K: its window |x0 - x| <= K::kReach h, its ridge constant, and
// the weight of t = (x0 - x) / h in two steps, for V = double or a vector of
// doubles (B the integers of its bits): K::argument(t, &a), then
// K::weight(a, &w).  Where the second is long (kArgumentsAhead: the exp)
// the arguments are formed kAhead observations ahead of their weights and
// stored in w, so that no weight's chain waits on its division and more of
// them overlap (6% of the Gaussian limit's time on a Zen 3 with AVX2; the
// Epanechnikov polynomial gains nothing, and keeps the plain loop).

struct EpanLimit {
  static constexpr double kReach = 1.0;
  static constexpr double kRidge = vastrel::kRidgeEpan;
  static constexpr bool kArgumentsAhead = false;
  template <class V>
  static VASTREL_INLINE_LANES void argument(const V& t, V* a) {
    *a = (1.0 - t * t) * 0.75;
  }
  template <bool kFma, class V, class B>
  static VASTREL_INLINE_LANES void weight(const V& a, V* w) {
    *w = a;
  }
};

// The inner window alone, as the library forms it: beyond, every weight is
// below K0 e^-50, which the library only bounds.
struct GaussLimit {
  static constexpr double kReach = vastrel::kGaussInner;
  static constexpr double kRidge = vastrel::kRidgeGauss;
  static constexpr bool kArgumentsAhead = true;
  template <class V>
  static VASTREL_INLINE_LANES void argument(const V& t, V* a) {
    *a = -((t * t) * 0.5);
  }
  template <bool kFma, class V, class B>
  static VASTREL_INLINE_LANES void weight(const V& a, V* w) {
    V e;
    fast_exp<kFma, V, B>(a, &e);
    *w = e * vastrel::kGaussK0;
  }
};

// K's arguments of observations i .. i + N - 1 into a[i ..], x0 and h splat
// in vx0 and vh.
template <class K, int N>
VASTREL_INLINE_LANES void lane_arguments(const typename Lanes<N>::D& vx0,
                                         const typename Lanes<N>::D& vh, const double* sx, int i,
                                         double* a) {
  typename Lanes<N>::D xv, av;
  Lanes<N>::load(sx + i, &xv);
  K::argument((vx0 - xv) / vh, &av);
  Lanes<N>::store(a + i, av);
}

// The five sums of the window runs [a0, b0) and [a1, b1) of x0.
template <class K, int N>
VASTREL_INLINE_LANES void lane_window(const double* sx, const double* sy, double* w,
                                      const int runs[2][2], double x0, double h, double sums[5]) {
  using L = Lanes<N>;
  using D = typename L::D;
  const D vx0 = D{} + x0, vh = D{} + h;
  D s0{}, sy_{}, sx_{};
  double t0 = 0.0, ty = 0.0, tx = 0.0;
  for (int r = 0; r < 2; ++r) {
    int s = runs[r][0];
    const int end = runs[r][1];
    const int full = end - (end - s) % N;  // the run's whole registers
    constexpr int kAhead = 8 * N;
    int ahead = s;
    if constexpr (K::kArgumentsAhead)
      for (; ahead < full && ahead < s + kAhead; ahead += N)
        lane_arguments<K, N>(vx0, vh, sx, ahead, w);
    for (; s < full; s += N) {
      if constexpr (K::kArgumentsAhead)
        if (ahead < full) {
          lane_arguments<K, N>(vx0, vh, sx, ahead, w);
          ahead += N;
        }
      D xv, yv, av, wv;
      L::load(sx + s, &xv);
      L::load(sy + s, &yv);
      if constexpr (K::kArgumentsAhead)
        L::load(w + s, &av);
      else
        K::argument((vx0 - xv) / vh, &av);
      K::template weight<L::kFma, D, typename L::U>(av, &wv);
      L::store(w + s, wv);
      s0 += wv;
      sy_ += wv * yv;
      sx_ += wv * xv;
    }
    for (; s < end; ++s) {
      double a;
      K::argument((x0 - sx[s]) / h, &a);
      K::template weight<L::kFma, double, std::uint64_t>(a, &w[s]);
      t0 += w[s];
      ty += w[s] * sy[s];
      tx += w[s] * sx[s];
    }
  }
  sums[0] = L::total(s0) + t0;
  sums[1] = L::total(sy_) + ty;
  sums[2] = L::total(sx_) + tx;
  if (std::fabs(sums[0]) <= vastrel::kFlagLimit) return;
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
template <class K, int N>
VASTREL_INLINE_LANES double lane_criterion(const std::vector<double>& sx,
                                           const std::vector<double>& sy, std::vector<double>& w,
                                           double h, double* terms) {
  const int n = static_cast<int>(sx.size());
  const double reach = K::kReach * h;
  double cv = 0.0, count = 0.0;
  int lo = 0, hi = 0;
  for (int s = 0; s < n; ++s) {
    const double x0 = sx[s];
    while (lo < n && x0 - sx[lo] > reach) ++lo;
    if (hi < lo) hi = lo;
    while (hi < n && x0 - sx[hi] >= -reach) ++hi;
    const int runs[2][2] = {{lo, s}, {s + 1, hi}};
    double sums[5];
    lane_window<K, N>(sx.data(), sy.data(), w.data(), runs, x0, h, sums);
    double fit = 0.0;
    if (!(std::fabs(sums[0]) <= vastrel::kFlagLimit)) {
      const double xbar = sums[2] / sums[0];
      const double d = x0 - xbar;
      fit = (d * sums[4]) / (sums[3] + K::kRidge * (std::fabs(d) * h)) + sums[1] / sums[0];
    }
    const double r = sy[s] - fit;
    cv += r * r;
    count += hi - lo - 1;
  }
  *terms = count;
  return cv / n;
}

// One function per width (and kernel), each compiled for its target with
// the library's own feature sets (no -march; -ffp-contract=off fuses
// nothing but what mul_add asks for).
using LimitFn = double (*)(const std::vector<double>&, const std::vector<double>&,
                           std::vector<double>&, double, double*);
using ExpErrorFn = double (*)(const std::vector<double>&);
#if VASTREL_AVX
template <class K>
VASTREL_TARGET_AVX512 double criterion_avx512(const std::vector<double>& sx,
                                              const std::vector<double>& sy,
                                              std::vector<double>& w, double h, double* terms) {
  return lane_criterion<K, 8>(sx, sy, w, h, terms);
}
template <class K>
VASTREL_TARGET_AVX2 double criterion_avx2(const std::vector<double>& sx,
                                          const std::vector<double>& sy, std::vector<double>& w,
                                          double h, double* terms) {
  return lane_criterion<K, 4>(sx, sy, w, h, terms);
}
VASTREL_TARGET_AVX512 double exp_error_avx512(const std::vector<double>& a) {
  return lane_exp_error<8>(a);
}
VASTREL_TARGET_AVX2 double exp_error_avx2(const std::vector<double>& a) {
  return lane_exp_error<4>(a);
}
#endif
template <class K>
double criterion_sse2(const std::vector<double>& sx, const std::vector<double>& sy,
                      std::vector<double>& w, double h, double* terms) {
  return lane_criterion<K, 2>(sx, sy, w, h, terms);
}
double exp_error_sse2(const std::vector<double>& a) { return lane_exp_error<2>(a); }

struct Limit {
  const char* name;
  LimitFn epan, gauss;
  ExpErrorFn exp_error;
};

// The limits this CPU runs, widest first: AVX-512 and AVX2 where the library
// would take them, SSE2 only where neither runs.
std::vector<Limit> limits_here() {
  using vastrel::SimdPath;
  std::vector<Limit> out;
#if VASTREL_AVX
  if (vastrel::simd_path_runs(SimdPath::kAvx512))
    out.push_back({"AVX-512", criterion_avx512<EpanLimit>, criterion_avx512<GaussLimit>,
                   exp_error_avx512});
  if (vastrel::simd_path_runs(SimdPath::kAvx2))
    out.push_back(
        {"AVX2", criterion_avx2<EpanLimit>, criterion_avx2<GaussLimit>, exp_error_avx2});
#endif
  if (out.empty())
    out.push_back({"SSE2", criterion_sse2<EpanLimit>, criterion_sse2<GaussLimit>, exp_error_sse2});
  return out;
}

// Arguments for the check of fast_exp: uniform on [-50, 0], with the ends
// and the zeros and a tiny one among them.
std::vector<double> exp_arguments(std::size_t count) {
  fixtures::Rng rng(20270104);
  std::vector<double> a = {0.0, -0.0, -0x1p-1074, kExpMin};
  while (a.size() < count) a.push_back(kExpMin * rng.uniform());
  return a;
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

  // The Gaussian limit's exp, on every width it runs.
  {
    const std::vector<double> args = exp_arguments(std::size_t{1} << 22);
    for (const Limit& l : limits) {
      const double err = l.exp_error(args);
      std::printf("fast exp of the Gaussian limit, %s: largest relative error %.3g against "
                  "std::exp on %zu arguments in [%g, 0]\n",
                  l.name, err, args.size(), kExpMin);
      if (!(err <= 1e-14)) {
        std::fprintf(stderr, "the fast exp's error %.3g exceeds 1e-14\n", err);
        return 2;
      }
    }
  }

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
      for (int l = 0; l < nl; ++l) {
        const LimitFn run = epan ? limits[l].epan : limits[l].gauss;
        best_limit[l] =
            std::min(best_limit[l], seconds([&] { cv_limit[l] = run(sx, sy, w, c.h, &terms); }));
      }
      if (before)
        best_before = std::min(best_before, seconds([&] { before(x.data(), y.data(), &n, &c.h, &c.kern, &one, &cv_before); }));
    }
    for (int l = 0; l < nl; ++l)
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
    std::printf("  %-22s %14s %10.3f  %s\n", label, "this build", best_lib * ns,
                vs_limits(best_lib, best_limit).c_str());
    for (int l = 0; l < nl; ++l) {
      std::snprintf(who, sizeof who, "limit %s", limits[l].name);
      std::printf("  %-22s %14s %10.3f\n", "", who, best_limit[l] * ns);
    }
    if (before)
      std::printf("  %-22s %14s %10.3f  %s %10.2f\n", "", "before", best_before * ns,
                  vs_limits(best_before, best_limit).c_str(),
                  best_before / best_lib);
    std::printf("  %-22s %14s %10.0f  (%.0f ns an estimate", "", "terms", terms, best_lib * 1e9 / n);
    for (int l = 0; l < nl; ++l)
      std::printf("; limit %s: %.0f", limits[l].name, best_limit[l] * 1e9 / n);
    std::printf(")\n");
    std::fflush(stdout);
  }
  return 0;
}
