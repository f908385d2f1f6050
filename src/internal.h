// What the units of the library share and nothing outside it may see: the
// extended accumulator, the first-minimum rule and scratch storage.
#ifndef VASTREL_INTERNAL_H
#define VASTREL_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vastrel {

// Extended accumulator: an IEEE 754 binary128 number that starts at +0.
// add() rounds each addition to binary128 (nearest, ties to even); result()
// rounds to binary64 once.  Every sum of whole vectors in the library goes
// through this type and nothing else touches binary128.
class ExtSum {
 public:
  void add(double x) { acc_ += static_cast<__float128>(x); }
  void add(const double* x, std::ptrdiff_t n) {
    for (std::ptrdiff_t i = 0; i < n; ++i) add(x[i]);
  }
  double result() const { return static_cast<double>(acc_); }

 private:
  __float128 acc_ = 0;
};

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
// Fault-injection builds of the tests route every scratch request through a
// hook that can refuse it; the shipped library calls malloc directly.
extern "C" void* vastrel_alloc_hook(std::size_t bytes);
#define VASTREL_MALLOC vastrel_alloc_hook
#else
#define VASTREL_MALLOC std::malloc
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
  ~Scratch() { std::free(p_); }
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
void llr_point(double x0, const double* x, const double* y, int n, int skip,
               double h, int kern, int* flag, double* fit);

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
// returns 0 when n <= 0.
int select_matches(const double* d2, int n, double tol, int m, int* idx,
                   std::ptrdiff_t idx_step);

// The matches of one query point: sq_distances into the scratch d2 (n Reals),
// then select_matches.  The strides let a row of a column-major matrix serve
// as x0 and as idx without copies.
int match_point(const double* x0, std::ptrdiff_t x0_step, const double* X, double tol, int n,
                int k, int m, double* d2, int* idx, std::ptrdiff_t idx_step);

}  // namespace vastrel

#endif  // VASTREL_INTERNAL_H
