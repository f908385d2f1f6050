// What the units of the library share and nothing outside it may see: the
// extended accumulator, the first-minimum rule and scratch storage.
#ifndef VASTREL_INTERNAL_H
#define VASTREL_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "extsum.h"

namespace vastrel {

inline double extsum(const double* x, std::ptrdiff_t n) {
  ExtSum s;
  s.add(x, n);
  return s.result();
}

// First-minimum rule.  Returns the 1-based position of the smallest non-NaN
// value among the selected positions (sel[j] != 0; every position when sel is
// null), the lowest position on ties, -0 and +0 equal; the first selected
// position when every selected value is NaN; 0 when nothing is selected.
inline int first_min_index(const double* v, int n, const int* sel) {
  int first = 0;
  int j = 0;
  for (; j < n; ++j) {
    if (sel && sel[j] == 0) continue;
    if (first == 0) first = j + 1;
    if (v[j] <= HUGE_VAL) break;  // false only for NaN
  }
  if (j >= n) return first;  // also n <= 0
  int p = j + 1;
  double m = v[j];
  for (++j; j < n; ++j) {
    if (sel && sel[j] == 0) continue;
    if (m > v[j]) {  // strict and false for NaN: the lowest position wins
      p = j + 1;
      m = v[j];
    }
  }
  return p;
}

#ifdef VASTREL_ALLOC_HOOK
// Fault-injection and benchmark builds route every scratch request and
// release through hooks that can refuse or count them; the shipped library
// calls malloc and free directly.
extern "C" void* vastrel_alloc_hook(std::size_t bytes);
extern "C" void vastrel_free_hook(void* p);
#define VASTREL_MALLOC vastrel_alloc_hook
#define VASTREL_FREE vastrel_free_hook
#else
#define VASTREL_MALLOC std::malloc
#define VASTREL_FREE std::free
#endif

// Scratch storage owned by one call: malloc'd (never throws), freed on every
// path by the destructor.  Check ok() before use; a count of 0 still yields a
// valid pointer, and a byte size that would overflow fails cleanly.
template <class T>
class Scratch {
 public:
  explicit Scratch(std::size_t n)
      : p_(n > SIZE_MAX / sizeof(T)
               ? nullptr
               : static_cast<T*>(VASTREL_MALLOC(n ? n * sizeof(T) : 1))) {}
  ~Scratch() { VASTREL_FREE(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return p_ != nullptr; }
  T* get() const { return p_; }
  T& operator[](std::size_t i) const { return p_[i]; }

 private:
  T* p_;
};

// ---- Local linear kernel regression (regression.cpp) ----

constexpr double kGaussK0 = 0x1.9884533d43651p-2;  // 0.3989422804014327, nearest to 1/sqrt(2*pi)

// Kernel weight of distance u at bandwidth h: kern 1 Gaussian, every other
// code Epanechnikov.  Never negative; NaN in, NaN out.
inline double kernel_weight(double u, double h, int kern) {
  if (kern == 1) {
    const double t = u / h;
    return std::exp(-((t * t) * 0.5)) * kGaussK0;
  }
  if (std::fabs(u) > h) return 0.0;  // strict: the edge itself goes through the formula
  const double t = u / h;
  return (1.0 - t * t) * 0.75;
}

// Local linear ridge estimate at x0 from the observations (x[j], y[j]),
// j = 0..n-1 except j == skip (skip < 0 keeps them all), in index order.
// Writes flag and fit exactly as llri_ does on that sample; needs no scratch.
// This is the general path, and the fallback when scratch is short.
void llr_point(double x0, const double* x, const double* y, int n, int skip,
               double h, int kern, int* flag, double* fit);

// The same estimates, many at a time, doing work only where a weight can be
// non-zero.  A zero weight adds exactly nothing to any sum (every term is then
// +0 or -0, and the accumulator, which starts at +0, can never become -0)
// provided that all products stay finite; so when every x and y is finite and
// of moderate magnitude, only the observations in the window of x0 are
// visited: |x0 - x[j]| <= h for Epanechnikov, <= 40|h| for Gaussian (beyond
// that exp underflows to exactly 0).  The window is contiguous in the order
// of x, found by binary search.  Its terms are formed and summed in the order
// of x where that provably gives the same bits; otherwise its members are
// visited in index order through a bit set, so every sum adds the same
// non-zero terms in the same order as llr_point.  Otherwise every observation
// is visited.
class LocalLinear {
 public:
  LocalLinear(const double* x, const double* y, int n);
  LocalLinear(const LocalLinear&) = delete;
  LocalLinear& operator=(const LocalLinear&) = delete;

  // False when scratch could not be obtained; then use llr_point.
  bool ok() const { return ok_; }

  // Same contract as llr_point on the observations given to the constructor.
  void estimate(double x0, int skip, double h, int kern, int* flag, double* fit);

 private:
  // The estimate from the window [lo, hi) of the order of x (without skip),
  // its terms formed and summed in that order, which gives the bits of index
  // order whenever order_free_sum or rounding_settled_sum shows that the order
  // cannot matter.  False, with flag and fit untouched, when one sum cannot
  // be settled so.
  bool estimate_in_x_order(double x0, int lo, int hi, int skip, double h, int kern, int* flag,
                           double* fit);

  const double* x_;
  const double* y_;
  int n_;
  bool ok_ = false;
  bool bounded_ = false;       // every x, y finite with magnitude <= 2^500
  Scratch<int> order_;         // observations by increasing x (when bounded_)
  Scratch<double> sorted_x_;   // x in that order
  Scratch<double> sorted_y_;   // y in that order
  Scratch<int> rank_;          // rank_[order_[s]] == s
  Scratch<std::uint64_t> members_;  // bit j: observation j is in the window
  Scratch<int> idx_;           // window members in index order
  Scratch<double> w_;          // their weights
  Scratch<double> ta_, tb_;    // the terms of the two sums being formed
};

// ---- Bandwidth selection (bandwidth.cpp) ----

// A criterion to minimise over the bandwidth: writes cv[j], the value at h[j],
// for j = 0..nh-1 (nh >= 1).  ctx is handed through unchanged.  The searches
// below know nothing else of what they minimise.
using Criterion = void (*)(const double* h, int nh, double* cv, void* ctx);

// The cross-validation criterion of cvfct_ as a Criterion: ctx points to a
// CvData, whose pointers are handed to cvfct_ as they stand.
struct CvData {
  const double* x;
  const double* y;
  const int* n;
  const int* kern;
};
void cv_criterion(const double* h, int nh, double* cv, void* ctx);

// Grid bracket of gridcv_: one call of f on the ngrid bandwidths
// ((j - 1) * spacing + hmin), then the first minimum and its neighbours.
// work holds 2 * ngrid Reals (grid, then values), or is null when that scratch
// could not be obtained: then flag = 1 and h3, cv3 are NaN.  ngrid <= 0 writes
// flag = 1 only.
void grid_bracket(double hmin, double hmax, int ngrid, Criterion f, void* ctx,
                  double* work, int* flag, double* h3, double* cv3);

// One iteration of the Brent search, as the optional trace sees it after the
// bracket has been updated.
struct BrentTrial {
  int iter;        // from 1
  bool parabolic;  // the step came from the parabola, else from golden section
  double hu, fu;   // trial point and its criterion value
  double lo, hi;   // bracket after the update
};
using BrentTrace = void (*)(const BrentTrial& trial, void* ctx);

// Brent search of brentcv_: reads h3[0..2] and cv3[1] only, calls f with one
// bandwidth per iteration (at most maxit times), and writes flag, hopt, cvopt
// as brentcv_ does.  trace, when not null, is called once per iteration.
void brent_search(const double* h3, const double* cv3, double tol, int maxit,
                  Criterion f, void* ctx, int* flag, double* hopt, double* cvopt,
                  BrentTrace trace = nullptr, void* trace_ctx = nullptr);

// ---- Nearest-neighbour matching (matching.cpp) ----

// d2[i] = squared distance from the query point with coordinates
// x0[0], x0[x0_step], ..., x0[(k-1)*x0_step] to row i of the n x k matrix X,
// i = 0..n-1 (+0 when k <= 0).  Needs no scratch.
void sq_distances(const double* x0, std::ptrdiff_t x0_step, const double* X, int n, int k,
                  double* d2);

// Matches given the n squared distances d2: writes idx[j*idx_step], j = 0..n-1,
// with the 1-based indices in acceptance order followed by zeros, and returns
// their count.  The match set is a prefix of the order (d2 ascending, ties by
// index, NaN last by index) of length min(max(m, 1), n), extended while
// |sqrt(d2) - sqrt(d2 of the previous match)| < tol.  Writes nothing and
// returns 0 when n <= 0.  order is scratch for n Integers; when it is null the
// matches are found by select_matches_scan instead, with the same results.
int select_matches(const double* d2, int n, double tol, int m, int* order, int* idx,
                   std::ptrdiff_t idx_step);

// The same contract without scratch: one scan of the n points per match, for
// the successor of the last match in the order.  Quadratic in the worst case.
int select_matches_scan(const double* d2, int n, double tol, int m, int* idx,
                        std::ptrdiff_t idx_step);

// The matches of one query point: sq_distances into the scratch d2 (n Reals),
// then select_matches with the scratch order (n Integers, or null).  The
// strides let a row of a column-major matrix serve as x0 and as idx without
// copies.
int match_point(const double* x0, std::ptrdiff_t x0_step, const double* X, double tol, int n,
                int k, int m, double* d2, int* order, int* idx, std::ptrdiff_t idx_step);

}  // namespace vastrel

#endif  // VASTREL_INTERNAL_H
