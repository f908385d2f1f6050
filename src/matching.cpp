// Nearest-neighbour matching with chains of near-ties.
//
// Matrix positions are formed in std::ptrdiff_t: an n0 x n index matrix can
// hold more than 2^31 - 1 elements although each count fits an Integer.
#include <cstddef>

#include "internal.h"
#include "vastrel.h"

namespace vastrel {
namespace {

constexpr double kNaN = __builtin_nan("");

// True when point a = (da, ia) comes before point b = (db, ib) in the order
// of the matches: non-NaN distances first, ascending, ties by index; NaN
// distances after them, by index.  -0 and +0 tie (a d2 is never -0 anyway).
inline bool comes_before(double da, int ia, double db, int ib) {
  if (std::isnan(da)) return std::isnan(db) && ia < ib;
  if (std::isnan(db)) return true;
  return da < db || (da == db && ia < ib);
}

void zero_row(int* idx, int n, std::ptrdiff_t step) {
  for (int j = 0; j < n; ++j) idx[j * step] = 0;
}

}  // namespace

void sq_distances(const double* x0, std::ptrdiff_t x0_step, const double* X, int n, int k,
                  double* d2) {
  const std::ptrdiff_t rows = n;
  for (int i = 0; i < n; ++i) {
    // The squares are plain binary64 products; only their sum is extended,
    // fed term by term in coordinate order.
    ExtSum s;
    for (int j = 0; j < k; ++j) {
      const double diff = x0[j * x0_step] - X[i + j * rows];
      s.add(diff * diff);
    }
    d2[i] = s.result();
  }
}

// Repeated first-minimum searches over the points not yet taken would take
// the points in exactly the order of comes_before, so the taken points are
// always a prefix of that order.  Each pass therefore needs no selection
// flags: it scans for the first point after the last one accepted.
int select_matches(const double* d2, int n, double tol, int m, int* idx,
                   std::ptrdiff_t idx_step) {
  if (n <= 0) return 0;
  zero_row(idx, n, idx_step);
  int cnt = 0;
  int last = -1;  // 0-based index of the last accepted point
  double r_last = 0.0;
  for (;;) {
    int p = -1;
    for (int j = 0; j < n; ++j) {
      if (last >= 0 && !comes_before(d2[last], last, d2[j], j)) continue;  // already taken
      if (p < 0 || comes_before(d2[j], j, d2[p], p)) p = j;
    }
    if (p < 0) break;  // every point taken
    const double r = std::sqrt(d2[p]);
    // The nearest point always; then up to m; then only while the chain of
    // near-ties holds.  The tie test is strict and fails on NaN, so a NaN
    // or an infinite distance (inf - inf) never continues a chain.
    const bool accept = cnt == 0 || cnt < m || std::fabs(r - r_last) < tol;
    if (!accept) break;
    idx[cnt * idx_step] = p + 1;
    ++cnt;
    r_last = r;
    last = p;
  }
  return cnt;
}

int match_point(const double* x0, std::ptrdiff_t x0_step, const double* X, double tol, int n,
                int k, int m, double* d2, int* idx, std::ptrdiff_t idx_step) {
  if (n <= 0) return 0;
  sq_distances(x0, x0_step, X, n, k, d2);
  return select_matches(d2, n, tol, m, idx, idx_step);
}

}  // namespace vastrel

extern "C" {

void edist_(const double* x0, const double* X, const int* n, const int* k, double* d2) {
  vastrel::sq_distances(x0, 1, X, *n, *k, d2);
}

// Without scratch for the distances no match can be found: the outputs then
// say "no match" (cnt = 0, idx all zeros), and nothing outside them is touched.
void findnni_(const double* x0, const double* X, const double* tol, const int* n,
              const int* k, const int* m, int* cnt, int* idx) {
  *cnt = 0;
  const int len = *n;
  if (len <= 0) return;
  vastrel::Scratch<double> d2(static_cast<std::size_t>(len));
  if (!d2.ok()) {
    vastrel::zero_row(idx, len, 1);
    return;
  }
  *cnt = vastrel::match_point(x0, 1, X, *tol, len, *k, *m, d2.get(), idx, 1);
}

// The distance scratch is obtained once and reused by every query point.  If
// it cannot be obtained, every query point reports no match (cnt 0, idx row
// zeros, yhat NaN) and every weight is NaN, so that no result can pass for a
// real one; nothing outside the outputs is touched.
void findnn_(const double* X0, const double* X, const double* Y, const double* tol,
             const int* n0, const int* n, const int* k, const int* m, double* kw, int* cnt,
             int* idx, double* yhat) {
  const int nq = *n0;
  const int len = *n;
  for (int p = 0; p < len; ++p) kw[p] = 0.0;
  if (nq <= 0) return;
  const std::ptrdiff_t step = nq;  // row elements of X0 and idx lie n0 apart

  vastrel::Scratch<double> d2(len > 0 ? static_cast<std::size_t>(len) : 0);
  if (!d2.ok()) {
    for (int p = 0; p < len; ++p) kw[p] = vastrel::kNaN;
    for (int i = 0; i < nq; ++i) {
      cnt[i] = 0;
      vastrel::zero_row(idx + i, len, step);
      yhat[i] = vastrel::kNaN;
    }
    return;
  }

  const double t = *tol;
  const int kk = *k;
  const int mm = *m;
  for (int i = 0; i < nq; ++i) {
    int* row = idx + i;
    const int c = vastrel::match_point(X0 + i, step, X, t, len, kk, mm, d2.get(), row, step);
    cnt[i] = c;
    // With c = 0 (only when n <= 0) no weight moves and the mean is +0/0, NaN.
    const double share = 1.0 / static_cast<double>(c);
    vastrel::ExtSum s;
    for (int j = 0; j < c; ++j) {
      const int p = row[j * step] - 1;
      kw[p] = kw[p] + share;
      s.add(Y[p]);
    }
    yhat[i] = s.result() / static_cast<double>(c);
  }
}

}  // extern "C"
