// Vastrel: the routines the shared library exports.
//
// Every routine follows one calling convention: each argument is the address
// of caller storage (a scalar, or the first element of a vector or a
// column-major matrix), nothing is returned, and extents follow from the
// Integer count arguments of the same call.  No routine checks the storage it
// is given: supplying enough of it is the caller's duty.
//
// R registers five of them as .Fortran routines (cvfct, llr, gridcv, brentcv,
// findnn; init.cpp) and finds nothing by name.  Those five run on threads:
// the count is read at each call from the environment variable
// VASTREL_NUM_THREADS, a whole number of at least 1 (above 256 counts as
// 256), and anything else, or nothing, is one thread.  Every count gives the
// same bits.
#ifndef VASTREL_H
#define VASTREL_H

#if defined(_WIN32)
#define VASTREL_EXPORT __declspec(dllexport)
#else
#define VASTREL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Summation and minimum-search primitives (primitives.cpp) ----

// s = sum of x[0..n-1] in a binary128 accumulator from +0, rounded once.
VASTREL_EXPORT void exprsum_(const double* x, const int* n, double* s);
// s = Kahan-compensated sum of x[0..n-1]; s = +0 when n <= 0.
VASTREL_EXPORT void ksum_(const double* x, const int* n, double* s);
// idx[0..cnt-1] = 1-based positions of every element equal to the smallest
// non-NaN value, increasing; cnt = 1, idx = {1} when every value is NaN.
VASTREL_EXPORT void allmin_(const double* x, const int* n, int* cnt, int* idx);

// ---- Local linear kernel regression (regression.cpp) ----

// w[i] = kernel weight of distance u[i] at bandwidth h (kern 1 Gaussian,
// anything else Epanechnikov).
VASTREL_EXPORT void kernel_(const double* u, const int* n, const double* h,
                            const int* kern, double* w);
// Local linear ridge estimate at x0 from n observations (x, y): with weights
// w_i = K((x0 - x_i) / h) (no 1/h factor) and their sums S0, Sy, Sx, and
// Sxx, Sxy about xbar = Sx / S0, fit = Sy / S0 + d * Sxy / (Sxx + ridge),
// d = x0 - xbar, ridge = c * (|d| * h) with c = 0.3125 (Epanechnikov) or 0.35
// rounded to float (Gaussian) for 0 < h < 10000, and 999999 otherwise; from
// h = 10000 on every distance counts as 0.  flag = 1 and fit = +0 when
// |S0| <= 2^-52, else flag = 0.
VASTREL_EXPORT void llri_(const double* x0, const double* x, const double* y,
                          const int* n, const double* h, const int* kern,
                          int* flag, double* fit);
// llri_ at each of the n0 points x0[0..n0-1].
VASTREL_EXPORT void llr_(const double* x0, const double* x, const double* y,
                         const int* n0, const int* n, const double* h,
                         const int* kern, int* flag, double* fit);

// ---- Bandwidth selection (bandwidth.cpp) ----

// cv[j] = leave-one-out cross-validation criterion of the estimate at
// bandwidth hvec[j], for j < nh; nothing is written when nh <= 0.
VASTREL_EXPORT void cvfct_(const double* x, const double* y, const int* n,
                           const double* hvec, const int* kern, const int* nh,
                           double* cv);
// Criterion on ngrid evenly spaced bandwidths from hmin towards hmax; h3, cv3
// receive the smallest value's grid point and its neighbours (flag 0), or
// that point three times when it is an end of the grid (flag 1).
VASTREL_EXPORT void gridcv_(const double* x, const double* y, const int* n,
                            const int* kern, const double* hmin, const double* hmax,
                            const int* ngrid, int* flag, double* h3, double* cv3);
// Brent minimisation of the criterion over the bracket (h3[0], h3[2]) from
// h3[1], whose value cv3[1] is taken as given; flag 1 when maxit ended the
// search, and then hopt, cvopt hold the starting point.
VASTREL_EXPORT void brentcv_(const double* x, const double* y, const int* n,
                             const int* kern, const double* tol, const int* maxit,
                             const double* h3, const double* cv3, int* flag,
                             double* hopt, double* cvopt);
// (s1, s2, s3) := (s2, s3, s4), in that order.
VASTREL_EXPORT void shift3_(double* s1, double* s2, double* s3, const double* s4);

// ---- Nearest-neighbour matching (matching.cpp) ----

// d2[i] = squared Euclidean distance from x0 (k coordinates) to row i of the
// n x k matrix X: the k squares fl(x0[j] - X(i,j))^2 summed in binary128 in
// coordinate order, rounded once.  +0 when k <= 0; nothing written when n <= 0.
VASTREL_EXPORT void edist_(const double* x0, const double* X, const int* n, const int* k,
                           double* d2);
// Matches of x0 among the n rows of X: the nearest first (ties by index, NaN
// distances last), then more until m are taken, then every further point
// whose distance lies strictly within tol of the one accepted before it.
// cnt = their number (0 when n <= 0); idx[0..n-1] = their 1-based indices in
// acceptance order, then zeros (nothing written when n <= 0).
VASTREL_EXPORT void findnni_(const double* x0, const double* X, const double* tol,
                             const int* n, const int* k, const int* m, int* cnt, int* idx);
// findnni_ for each row i of the n0 x k matrix X0: cnt[i], row i of the
// n0 x n matrix idx, yhat[i] = mean of Y over the matches; kw[p] = sum over
// the query points that matched p of 1/cnt[i], in query order.
VASTREL_EXPORT void findnn_(const double* X0, const double* X, const double* Y,
                            const double* tol, const int* n0, const int* n, const int* k,
                            const int* m, double* kw, int* cnt, int* idx, double* yhat);

#ifdef __cplusplus
}
#endif

#endif  // VASTREL_H
