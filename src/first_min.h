// The first-minimum rule, shared by the all-minima routine and the grid
// bracket of the bandwidth search.
#ifndef VASTREL_FIRST_MIN_H
#define VASTREL_FIRST_MIN_H

#include <cmath>

namespace vastrel {

// Returns the 1-based position of the smallest non-NaN value among the
// selected positions (sel[j] != 0; every position when sel is null), the
// lowest position on ties, -0 and +0 equal; the first selected position when
// every selected value is NaN; 0 when nothing is selected.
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

}  // namespace vastrel

#endif  // VASTREL_FIRST_MIN_H
