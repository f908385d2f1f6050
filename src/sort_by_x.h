// The order of a sample by increasing x, ties by index: the estimator's
// windows are runs of it.
#ifndef VASTREL_SORT_BY_X_H
#define VASTREL_SORT_BY_X_H

namespace vastrel {

// order[0..n) = the observations by increasing x, ties by index (-0 equal
// to +0), for finite x; spare is scratch for n Integers.  A stable radix sort,
// least significant byte first, of keys that order as the values do; bytes
// that every key shares are skipped.  Without scratch for the keys, a
// comparison sort gives the same order.
void sort_by_x(const double* x, int n, int* order, int* spare);

}  // namespace vastrel

#endif  // VASTREL_SORT_BY_X_H
