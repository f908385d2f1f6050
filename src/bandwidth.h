// The seams of bandwidth.cpp: the searches, apart from the criterion they
// minimise.
#ifndef VASTREL_BANDWIDTH_H
#define VASTREL_BANDWIDTH_H

namespace vastrel {

// A criterion to minimise over the bandwidth: writes cv[j], the value at h[j],
// for j = 0..nh-1 (nh >= 1).  ctx is handed through unchanged.  The searches
// below know nothing else of what they minimise.
using Criterion = void (*)(const double* h, int nh, double* cv, void* ctx);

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

}  // namespace vastrel

#endif  // VASTREL_BANDWIDTH_H
