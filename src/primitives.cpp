// Summation and minimum-search primitives.
#include "extsum.h"
#include "first_min.h"
#include "vastrel.h"

using vastrel::first_min_index;

extern "C" {

void exprsum_(const double* x, const int* n, double* s) {
  *s = *n > 0 ? vastrel::extsum(x, *n) : 0.0;
}

void ksum_(const double* x, const int* n, double* s) {
  *s = 0.0;
  const int len = *n;
  if (len <= 0) return;
  double sum = 0.0, c = 0.0;
  for (int i = 0; i < len; ++i) {
    // Each operation rounds on its own; simplifying (t - sum) - y to zero, or
    // fusing, would lose the compensation.
    const double yi = x[i] - c;
    const double t = sum + yi;
    c = (t - sum) - yi;
    sum = t;
  }
  *s = sum;
}

// Repeated first-minimum searches accept, in increasing order, exactly the
// positions equal to the first minimum (every earlier position is NaN or
// larger), and stop at the first value that differs; one pass after the
// first search gives the same list without a selection vector.
void allmin_(const double* x, const int* n, int* cnt, int* idx) {
  *cnt = 0;
  const int len = *n;
  const int p = first_min_index(x, len, nullptr);
  if (p == 0) return;
  idx[0] = p;
  *cnt = 1;
  const double r = x[p - 1];  // NaN only when every value is NaN
  int c = 1;
  for (int j = p; j < len; ++j) {
    if (x[j] == r) {
      idx[c++] = j + 1;
      *cnt = c;
    }
  }
}

}  // extern "C"
