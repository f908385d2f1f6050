// Vastrel: the routines the shared library exports.
//
// Every routine follows one calling convention: each argument is the address
// of caller storage (a scalar, or the first element of a vector or a
// column-major matrix), nothing is returned, and extents follow from the
// Integer count arguments of the same call.  No routine checks the storage it
// is given: supplying enough of it is the caller's duty.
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
// Local linear ridge estimate at x0 from n observations (x, y).
VASTREL_EXPORT void llri_(const double* x0, const double* x, const double* y,
                          const int* n, const double* h, const int* kern,
                          int* flag, double* fit);
// llri_ at each of the n0 points x0[0..n0-1].
VASTREL_EXPORT void llr_(const double* x0, const double* x, const double* y,
                         const int* n0, const int* n, const double* h,
                         const int* kern, int* flag, double* fit);

#ifdef __cplusplus
}
#endif

#endif  // VASTREL_H
