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

// Scratch storage owned by one call: malloc'd (never throws), freed on every
// path by the destructor.  Check ok() before use; a count of 0 still yields a
// valid pointer, and a byte size that would overflow fails cleanly.
template <class T>
class Scratch {
 public:
  explicit Scratch(std::size_t n)
      : p_(n > SIZE_MAX / sizeof(T)
               ? nullptr
               : static_cast<T*>(std::malloc(n ? n * sizeof(T) : 1))) {}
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

}  // namespace vastrel

#endif  // VASTREL_INTERNAL_H
