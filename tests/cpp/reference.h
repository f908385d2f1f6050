// A slow, literal reference of every routine the library exports, for the
// randomised cross-checks.  Each one follows the steps of its routine one by
// one, with the scratch vectors, repeated scans and copies spelled out, and
// shares no code with src/: it is an independent oracle.  Signatures mirror
// the exported routines (every argument by address); names drop the trailing
// underscore.  Test code only: allocation goes through std::vector.
#ifndef VASTREL_TEST_REFERENCE_H
#define VASTREL_TEST_REFERENCE_H

#include <functional>
#include <vector>

namespace ref {

// ---- Summation and minimum search ----

void exprsum(const double* x, const int* n, double* s);
void ksum(const double* x, const int* n, double* s);
// 1-based position of the first minimum among the selected positions
// (sel[j] != 0; sel == nullptr selects every position); 0 when none is.
int first_min_index(const double* v, int n, const int* sel);
void allmin(const double* x, const int* n, int* cnt, int* idx);

// ---- Local linear kernel regression ----

void kernel(const double* u, const int* n, const double* h, const int* kern, double* w);
void llri(const double* x0, const double* x, const double* y, const int* n, const double* h,
          const int* kern, int* flag, double* fit);
void llr(const double* x0, const double* x, const double* y, const int* n0, const int* n,
         const double* h, const int* kern, int* flag, double* fit);

// ---- Bandwidth selection ----

void cvfct(const double* x, const double* y, const int* n, const double* hvec, const int* kern,
           const int* nh, double* cv);
void gridcv(const double* x, const double* y, const int* n, const int* kern, const double* hmin,
            const double* hmax, const int* ngrid, int* flag, double* h3, double* cv3);
void brentcv(const double* x, const double* y, const int* n, const int* kern, const double* tol,
             const int* maxit, const double* h3, const double* cv3, int* flag, double* hopt,
             double* cvopt);
void shift3(double* s1, double* s2, double* s3, const double* s4);

// The searches apart from the criterion, so that tests can drive them with
// synthetic criteria.  gridcv and brentcv are these bound to cvfct.

// hgrid(j) = (j - 1) * spacing + hmin, j = 1..ngrid; empty when ngrid <= 0.
std::vector<double> bandwidth_grid(double hmin, double hmax, int ngrid);
// The bracket around the first minimum of cvgrid; flag = 1 when it lies at an
// end (or ngrid <= 0, which leaves h3 and cv3 untouched).
void grid_bracket(const double* hgrid, const double* cvgrid, int ngrid, int* flag, double* h3,
                  double* cv3);

using Criterion = std::function<double(double)>;

// One iteration of the Brent search, as a test sees it after the bracket has
// been updated.
struct BrentTrial {
  int iter;        // from 1
  double hu;       // trial bandwidth
  double fu;       // its criterion value
  double lo, hi;   // the bracket after the update
  bool parabolic;  // the step came from an accepted parabola
  bool nan_step;   // the step was NaN, so hu's side followed a NaN's sign bit
};

void brent(const Criterion& cv, double tol, int maxit, const double* h3, const double* cv3,
           int* flag, double* hopt, double* cvopt, std::vector<BrentTrial>* trace = nullptr);

// ---- Nearest-neighbour matching ----

void edist(const double* x0, const double* X, const int* n, const int* k, double* d2);
void findnni(const double* x0, const double* X, const double* tol, const int* n, const int* k,
             const int* m, int* cnt, int* idx);
// The matches among n points with squared distances d2, as findnni accepts
// them: their 1-based indices in idx[0..n-1] in acceptance order, then zeros;
// returns their number.  Writes nothing and returns 0 when n <= 0.
int select_matches(const double* d2, int n, double tol, int m, int* idx);
void findnn(const double* X0, const double* X, const double* Y, const double* tol, const int* n0,
            const int* n, const int* k, const int* m, double* kw, int* cnt, int* idx,
            double* yhat);

// Constants, each as its exact value.
constexpr double kGaussK0 = 0x1.9884533d43651p-2;            // nearest Real to 1/sqrt(2*pi)
constexpr double kRidgeGauss = 11744051.0 * 0x1p-25;         // 0.35 rounded to float, widened
constexpr double kRidgeEpan = 0.3125;
constexpr double kGoldenFraction = 3204163.0 * 0x1p-23;      // 0.381966 rounded to float, widened
constexpr double kTolFloor = 8589935.0 * 0x1p-85;            // 2^-52 * (1e-3 rounded to float)

}  // namespace ref

#endif  // VASTREL_TEST_REFERENCE_H
