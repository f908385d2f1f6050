// The seams of matching.cpp: distances, the selection of the matches, and the
// matches of one query point.
#ifndef VASTREL_MATCHING_H
#define VASTREL_MATCHING_H

#include <cstddef>

#include "cpu.h"

namespace vastrel {

// d2[i] = squared distance from the query point with coordinates
// x0[0], x0[x0_step], ..., x0[(k-1)*x0_step] to row i of the n x k matrix X,
// i = 0..n-1 (+0 when k <= 0).  Needs no scratch.  Runs on the fastest
// vectors the processor offers, with the same bits on each.
void sq_distances(const double* x0, std::ptrdiff_t x0_step, const double* X, int n, int k,
                  double* d2);

// The vector widths sq_distances can run on: the scalar path, SSE2 (two
// points at a time), AVX2 (four) and AVX-512 (eight).
// sq_distances on the path given, which must be available; for the tests
// that compare every path with the literal reference.
void sq_distances_on(SimdPath path, const double* x0, std::ptrdiff_t x0_step, const double* X,
                     int n, int k, double* d2);

// Matches given the n squared distances d2: writes idx[j*idx_step], j = 0..n-1,
// with the 1-based indices in acceptance order followed by zeros, and returns
// their count.  The match set is a prefix of the order (d2 ascending, ties by
// index, NaN last by index) of length min(max(m, 1), n), extended while
// |sqrt(d2) - sqrt(d2 of the previous match)| < tol.  Writes nothing and
// returns 0 when n <= 0.  order is scratch for n Integers; when it is null the
// matches are found by select_matches_scan instead, with the same results.
// With zeroed, the caller has set the n entries of idx to 0 already (one pass
// over a whole matrix is cheaper than a strided one per row), and only the
// matches are written.
int select_matches(const double* d2, int n, double tol, int m, int* order, int* idx,
                   std::ptrdiff_t idx_step, bool zeroed = false);

// The same contract without scratch: one scan of the n points per match, for
// the successor of the last match in the order.  Quadratic in the worst case.
int select_matches_scan(const double* d2, int n, double tol, int m, int* idx,
                        std::ptrdiff_t idx_step, bool zeroed = false);

// The matches of one query point: sq_distances into the scratch d2 (n Reals),
// then select_matches with the scratch order (n Integers, or null).  The
// strides let a row of a column-major matrix serve as x0 and as idx without
// copies; zeroed as for select_matches.
int match_point(const double* x0, std::ptrdiff_t x0_step, const double* X, double tol, int n,
                int k, int m, double* d2, int* order, int* idx, std::ptrdiff_t idx_step,
                bool zeroed = false);

}  // namespace vastrel

#endif  // VASTREL_MATCHING_H
