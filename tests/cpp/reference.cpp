// The literal reference.  Clarity over speed: every step is written out in
// the order the routine performs it, every intermediate rounded to a Real on
// its own line where the order matters.
#include "reference.h"

#include <cmath>
#include <cstddef>
#include <tuple>

#include "exp_rn.h"  // the library's own exp, correctly rounded: the same weights

namespace ref {
namespace {

constexpr double kGlobalWindow = 10000.0;  // h at or above: an infinitely wide window
constexpr double kGlobalRidge = 999999.0;  // not 1e6
constexpr double kFlagLimit = 2.220446049250313e-16;  // 2^-52

// Clamps negative counts to 0; cast directly, -1 would become a huge vector size.
std::size_t extent(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Position of element (i, j), 0-based, of a matrix with r rows.
std::size_t at(int i, int j, int r) {
  // Both factors are widened before the product, which could overflow an int for large matrices.
  return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(r);
}

}  // namespace

// ---- Summation and minimum search ----

void exprsum(const double* x, const int* n, double* s) {
  if (*n <= 0) {
    *s = 0.0;
    return;
  }
  __float128 acc = 0;
  for (int i = 0; i < *n; ++i) {
    const __float128 term = static_cast<__float128>(x[i]);  // exact
    acc = acc + term;                                       // rounded to binary128
  }
  *s = static_cast<double>(acc);  // the one rounding to a Real
}

// Kahan's summation. C is what the last addition gained by rounding, (T - S) - Y, and is taken off
// the next term. Each step needs its own binary64 rounding: if the compiler were allowed to
// simplify the algebra, C would be 0 and this would become plain addition.
void ksum(const double* x, const int* n, double* s) {
  *s = 0.0;
  if (*n <= 0) return;
  double S = 0.0;
  double C = 0.0;
  for (int i = 0; i < *n; ++i) {
    const double Y = x[i] - C;
    const double T = S + Y;
    const double TS = T - S;
    C = TS - Y;
    S = T;
  }
  *s = S;
}

// Returns the 1-based position of the first smallest selected value, the first selected one if all
// of those are NaN, and 0 if none is selected. A null sel selects everything. The callers rely on
// these three outcomes: they stop at 0, and they take ties in order of position.
int first_min_index(const double* v, int n, const int* sel) {
  if (n <= 0) return 0;
  auto selected = [&](int j) { return sel == nullptr || sel[j - 1] != 0; };
  int f = 0;
  int j0 = 0;
  for (int j = 1; j <= n; ++j) {
    if (!selected(j)) continue;
    if (f == 0) f = j;
    if (v[j - 1] <= HUGE_VAL) {  // every number, both infinities; not NaN
      j0 = j;
      break;
    }
  }
  if (f == 0) return 0;   // nothing selected
  if (j0 == 0) return f;  // every selected value is NaN
  int p = j0;
  double m = v[j0 - 1];
  for (int j = j0 + 1; j <= n; ++j) {
    if (!selected(j)) continue;
    // The strict comparison keeps the earliest of equal values, and it is false for NaN, so a NaN
    // after the start is passed over.
    if (m > v[j - 1]) {
      p = j;
      m = v[j - 1];
    }
  }
  return p;
}

// Takes the minimum, deselects it and searches again until the next value differs. For {2, 1, 3,
// 1} it finds positions 2 and 4, then the value 2 at position 1, and stops with a count of 2.
// Positions come out ascending because the search returns the first of equal values.
void allmin(const double* x, const int* n, int* cnt, int* idx) {
  *cnt = 0;
  std::vector<int> selection(extent(*n), 1);
  int p = first_min_index(x, *n, selection.data());
  if (p == 0) return;
  selection[static_cast<std::size_t>(p - 1)] = 0;
  idx[0] = p;
  double r = x[p - 1];
  *cnt = 1;
  for (;;) {
    p = first_min_index(x, *n, selection.data());
    if (p == 0) break;
    selection[static_cast<std::size_t>(p - 1)] = 0;
    // Written as a negated equality so that NaN also ends the loop: if all values are NaN, the
    // first position is listed and the second search stops here.
    if (!(x[p - 1] == r)) break;
    idx[*cnt] = p;
    r = x[p - 1];
    *cnt = *cnt + 1;
  }
}

// ---- Local linear kernel regression ----

namespace {

// exprsum of the n terms term(0), ..., term(n - 1), each formed as a Real
// into a vector of its own first.
template <class Term>
double sum_of_terms(int n, Term term) {
  // Each term is rounded to a Real before it enters the binary128 sum. Forming the products inside
  // the accumulator would keep extra bits and change the results.
  std::vector<double> terms(extent(n));
  for (std::size_t i = 0; i < terms.size(); ++i) terms[i] = term(i);
  double s;
  exprsum(terms.data(), &n, &s);
  return s;
}

}  // namespace

// Code 1 selects the Gaussian weight, any other code the Epanechnikov weight 0.75 (1 - t^2) for
// |u| <= h. At u = h / 2 that is 0.75 * 0.75 = 0.5625. The weights are not divided by h.
void kernel(const double* u, const int* n, const double* h, const int* kern, double* w) {
  const double bw = *h;
  const int code = *kern;
  if (*n <= 0) return;
  for (int i = 0; i < *n; ++i) {
    if (code == 1) {
      const double t = u[i] / bw;
      const double square = t * t;
      const double half = square * 0.5;
      const double e = vastrel::exp_rn(-half);
      w[i] = e * kGaussK0;
    } else if (std::fabs(u[i]) > bw) {
      w[i] = 0.0;
    } else {
      // A NaN distance also arrives here, since its comparison with the bandwidth is false, and it
      // yields a NaN weight.
      const double t = u[i] / bw;
      const double square = t * t;
      const double rest = 1.0 - square;
      w[i] = rest * 0.75;
    }
  }
}

// Weights the observations by their distance from x0, centres x at the weighted mean xbar, and
// returns the weighted mean of y plus the slope times x0 - xbar. The ridge is added to Sxx, which
// pulls the slope towards 0. The steps depend on each other: S0 is tested before it divides Sx,
// and xbar must be known before the centred sums.
void llri(const double* x0, const double* x, const double* y, const int* n, const double* h,
          const int* kern, int* flag, double* fit) {
  const std::size_t len = extent(*n);
  std::vector<double> u(len);  // distances, later the centred covariates
  std::vector<double> w(len);
  *flag = 0;
  *fit = 0.0;

  // All distances are set to 0, so every observation gets the same weight and the fit uses the
  // whole sample evenly.
  if (*h >= kGlobalWindow) {
    for (std::size_t i = 0; i < len; ++i) u[i] = 0.0;
  } else {
    for (std::size_t i = 0; i < len; ++i) u[i] = *x0 - x[i];
  }
  kernel(u.data(), n, h, kern, w.data());
  const double c = *kern == 1 ? kRidgeGauss : kRidgeEpan;

  double S0;
  exprsum(w.data(), n, &S0);
  const double Sy = sum_of_terms(*n, [&](std::size_t i) { return w[i] * y[i]; });
  // With next to no weight in the window there is nothing to divide by, so the fit stays 0 and
  // flag is 1. An empty sample ends here too, as its S0 is 0. A NaN S0 fails the comparison and
  // goes on, and the fit becomes NaN.
  if (std::fabs(S0) <= kFlagLimit) {
    *flag = 1;
    return;
  }
  const double Sx = sum_of_terms(*n, [&](std::size_t i) { return w[i] * x[i]; });
  const double xbar = Sx / S0;
  for (std::size_t i = 0; i < len; ++i) u[i] = x[i] - xbar;  // u now holds xc
  const double Sxx = sum_of_terms(*n, [&](std::size_t i) {
    const double square = u[i] * u[i];
    return square * w[i];
  });
  const double Sxy = sum_of_terms(*n, [&](std::size_t i) {
    const double wx = w[i] * u[i];
    return wx * y[i];
  });
  const double d = *x0 - xbar;
  double ridge;
  // Within a finite window the ridge is proportional to |x0 - xbar| and h, so it vanishes when x0
  // is the weighted mean, where the slope's numerator is 0 as well. Wide windows, h <= 0 and a NaN
  // h get the fixed ridge.
  if (*h > 0.0 && *h < kGlobalWindow) {
    const double scaled = std::fabs(d) * *h;
    ridge = c * scaled;
  } else {
    ridge = kGlobalRidge;
  }
  const double numerator = d * Sxy;
  const double denominator = Sxx + ridge;
  const double slope_part = numerator / denominator;
  const double mean_part = Sy / S0;
  *fit = slope_part + mean_part;
}

void llr(const double* x0, const double* x, const double* y, const int* n0, const int* n,
         const double* h, const int* kern, int* flag, double* fit) {
  const int points = *n0;
  if (points <= 0) return;
  // Each point is estimated on its own from the full sample; flag[i] and fit[i] depend on x0[i]
  // alone.
  for (int i = 0; i < points; ++i) llri(&x0[i], x, y, n, h, kern, &flag[i], &fit[i]);
}

// ---- Bandwidth selection ----

void cvfct(const double* x, const double* y, const int* n, const double* hvec, const int* kern,
           const int* nh, double* cv) {
  const int count = *nh;
  if (count <= 0) return;
  // For each bandwidth, cv becomes the mean squared residual of the estimates that leave out their
  // own observation.
  for (int j = 0; j < count; ++j) cv[j] = 0.0;
  for (int j = 0; j < count; ++j) {
    for (int i = 0; i < *n; ++i) {
      // The leave-one-out sample, gathered through the positions other than i.
      std::vector<int> others;
      for (int p = 0; p < *n; ++p)
        if (p != i) others.push_back(p);
      std::vector<double> xs(others.size());
      std::vector<double> ys(others.size());
      for (std::size_t q = 0; q < others.size(); ++q) {
        xs[q] = x[others[q]];
        ys[q] = y[others[q]];
      }
      const int size = *n - 1;
      int flag;
      double fit;
      // The flag is not looked at: where the window holds too little weight the fit is 0, so the
      // observation adds y[i]^2. With n = 1 the sample is empty and this is always the case.
      llri(&x[i], xs.data(), ys.data(), &size, &hvec[j], kern, &flag, &fit);
      const double residual = y[i] - fit;
      const double square = residual * residual;
      // This sum is plain binary64 addition in the order of i, not exprsum, so a change of order
      // can change the last bits.
      cv[j] = square + cv[j];
    }
    cv[j] = cv[j] / static_cast<double>(*n);
  }
}

// Evenly spaced bandwidths with both ends included: from 1 to 3 in 5 points the spacing is 0.5.
// The last point is computed like the others, so rounding may leave it slightly off hmax.
std::vector<double> bandwidth_grid(double hmin, double hmax, int ngrid) {
  std::vector<double> hgrid(extent(ngrid));
  if (ngrid <= 0) return hgrid;
  const int intervals = ngrid - 1;
  const double spacing = (hmax - hmin) / static_cast<double>(intervals);
  for (int j = 1; j <= ngrid; ++j) {
    const double steps = static_cast<double>(j) - 1.0;
    const double offset = steps * spacing;
    hgrid[static_cast<std::size_t>(j - 1)] = offset + hmin;
  }
  return hgrid;
}

// Picks the grid minimum and its two neighbours as the start for brent. A minimum at either end
// has a neighbour on one side only, so flag is 1 and all three entries repeat that point. If all
// criteria are NaN the search gives position 1, which counts as an end.
void grid_bracket(const double* hgrid, const double* cvgrid, int ngrid, int* flag, double* h3,
                  double* cv3) {
  *flag = 0;
  if (ngrid <= 0) {  // no grid point to return: nothing outside the grid is read
    *flag = 1;
    return;
  }
  const int jmin = first_min_index(cvgrid, ngrid, nullptr);
  if (jmin == 1 || jmin == ngrid) {
    *flag = 1;
    h3[0] = h3[1] = h3[2] = hgrid[jmin - 1];
    cv3[0] = cv3[1] = cv3[2] = cvgrid[jmin - 1];
    return;
  }
  // The position jmin is 1-based, so the minimum is at index jmin - 1 and its left neighbour at
  // jmin - 2; both neighbours exist because the ends were handled above.
  cv3[0] = cvgrid[jmin - 2];
  cv3[1] = cvgrid[jmin - 1];
  cv3[2] = cvgrid[jmin];
  h3[0] = hgrid[jmin - 2];
  h3[1] = hgrid[jmin - 1];
  h3[2] = hgrid[jmin];
}

void gridcv(const double* x, const double* y, const int* n, const int* kern, const double* hmin,
            const double* hmax, const int* ngrid, int* flag, double* h3, double* cv3) {
  *flag = 0;
  const int points = *ngrid;
  if (points <= 0) {  // an empty grid has no minimum; ngrid - 1 could also overflow
    *flag = 1;
    // Here h3 and cv3 are left as they were, so a caller has to check flag before using them.
    return;
  }
  std::vector<double> hgrid = bandwidth_grid(*hmin, *hmax, points);
  std::vector<double> cvgrid(extent(points));
  cvfct(x, y, n, hgrid.data(), kern, ngrid, cvgrid.data());
  grid_bracket(hgrid.data(), cvgrid.data(), points, flag, h3, cv3);
}

// Moves three values along and drops the oldest, *s1. The assignments must run in this order, or a
// value would be overwritten before it is passed on.
void shift3(double* s1, double* s2, double* s3, const double* s4) {
  *s1 = *s2;
  *s2 = *s3;
  *s3 = *s4;
}

// Brent's minimisation inside [h3[0], h3[2]], starting at h3[1]; of cv3 only the middle value is
// read. hx is the best point so far, hw and hv are earlier ones, and the three define the
// parabola. The outputs are set to the start here and again only on convergence, so a run that
// uses up maxit returns flag 1 with the starting point.
void brent(const Criterion& criterion, double tol, int maxit, const double* h3, const double* cv3,
           int* flag, double* hopt, double* cvopt, std::vector<BrentTrial>* trace) {
  const double start_lo = h3[0], start_h = h3[1], start_hi = h3[2];
  const double start_cv = cv3[1];
  *cvopt = start_cv;
  *hopt = start_h;
  *flag = 0;
  if (maxit <= 0) return;

  double lo = start_lo, hi = start_hi;
  double hx = start_h, hw = start_h, hv = start_h;
  double fx = start_cv, fw = start_cv, fv = start_cv;
  double span = 0.0;
  double step = 0.0;
  // Wider than int so that iter + 1 cannot overflow when maxit is INT_MAX.
  for (long long iter = 1;; ) {
    const double hm = (lo + hi) * 0.5;
    // The tolerance is relative to hx, with a floor added so that it does not vanish when hx is
    // near 0.
    const double tol1 = std::fabs(hx) * tol + kTolFloor;
    const double tol2 = tol1 + tol1;
    const double half_width = (hi - lo) * 0.5;
    // Rearranged, this says half_width + |hx - hm| <= tol2: the farther end of the bracket is
    // within tol2 of hx.
    if (tol2 - half_width >= std::fabs(hx - hm)) {
      *cvopt = fx;
      *hopt = hx;
      return;
    }

    bool parabolic = false;
    if (std::fabs(span) > tol1) {
      // Builds the step p / q to the vertex of the parabola through hx, hw and hv, and moves the
      // sign of q into p. For (h - 2)^2 with hx = 1, hw = 0, hv = 4: r = -3, q = 9, p = -27 + 3 =
      // -24, then q = 24 and p = 24. The step is 1 and lands on 2.
      const double r = (fx - fv) * (hx - hw);
      double q = (fx - fw) * (hx - hv);
      const double pv = (hx - hv) * q;
      const double pw = (hx - hw) * r;
      double p = pv - pw;
      const double qr = q - r;
      q = qr + qr;
      if (q > 0) p = -p;
      const double half_q = 0.5 * q;
      // Rejects a step of at least half of span, or one that reaches an end of the bracket. For
      // finite values q = 0 fails the first test, so the division below is never by zero. A NaN p
      // fails none of the comparisons, so it is accepted and makes step NaN.
      const bool rejected = std::fabs(p) >= std::fabs(half_q * span) ||
                            p <= std::fabs(q) * (lo - hx) || p >= std::fabs(q) * (hi - hx);
      if (!rejected) {
        parabolic = true;
        step = p / std::fabs(q);
        // With span at 0 the test against tol1 fails in the next round, so a parabolic step is
        // followed by a golden section.
        span = 0.0;
        const double landing = hx + step;
        if (landing - lo < tol2 || hi - landing < tol2)
          step = std::copysign(std::fabs(tol1), hm - hx);
      }
    }
    if (!parabolic) {  // golden section into the larger part of the bracket
      // With lo = 0, hi = 10 and hx = 6 the midpoint is 5, so the left part is larger and span is
      // -6.
      span = hx >= hm ? lo - hx : hi - hx;
      step = kGoldenFraction * span;
    }

    // Moves by at least tol1, as a closer point could not be told from hx within the tolerance. A
    // NaN step also fails the comparison and becomes a move of tol1.
    const double hu =
        std::fabs(step) >= tol1 ? hx + step : hx + std::copysign(std::fabs(tol1), step);
    double fu = criterion(hu);

    const bool improved = fu <= fx;  // never for NaN
    // The bracket closes in on the better of hx and hu: the other one becomes
    // the end on its side.
    const bool raise_lo = improved ? hu >= hx : hu < hx;
    // Fixed before the shift below, which overwrites hx. If hu > hx improves, lo moves up to the
    // old hx; if it does not, hi comes down to hu.
    const double new_end = improved ? hx : hu;
    if (raise_lo)
      lo = new_end;
    else
      hi = new_end;
    if (improved) {
      shift3(&hv, &hw, &hx, &hu);
      shift3(&fv, &fw, &fx, &fu);
    } else if (fu <= fw || hw == hx) {  // (v, w) := (w, u)
      // make_tuple copies the old values first, so hv receives hw before hw is replaced.
      std::tie(hv, fv, hw, fw) = std::make_tuple(hw, fw, hu, fu);
    } else if (fu <= fv || hv == hx || hv == hw) {  // v := u
      std::tie(hv, fv) = std::make_tuple(hu, fu);
    }
    if (trace)
      trace->push_back({static_cast<int>(iter), hu, fu, lo, hi, parabolic, std::isnan(step)});

    // Set before the counter moves on, so the last permitted trial is still evaluated, but no
    // convergence test follows it.
    if (iter >= maxit) *flag = 1;
    iter = iter + 1;
    if (iter > maxit) return;
  }
}

void brentcv(const double* x, const double* y, const int* n, const int* kern, const double* tol,
             const int* maxit, const double* h3, const double* cv3, int* flag, double* hopt,
             double* cvopt) {
  // Turns cvfct into a function of one bandwidth. Each call makes n leave-one-out fits, so the
  // cost of a trial grows with the square of n.
  const Criterion criterion = [&](double hu) {
    const double hvec[1] = {hu};
    const int one = 1;
    double cv[1];
    cvfct(x, y, n, hvec, kern, &one, cv);
    return cv[0];
  };
  brent(criterion, *tol, *maxit, h3, cv3, flag, hopt, cvopt);
}

// ---- Nearest-neighbour matching ----

void edist(const double* x0, const double* X, const int* n, const int* k, double* d2) {
  if (*n <= 0) return;
  for (int i = 0; i < *n; ++i) {
    // With k <= 0 neither x0 nor X is touched, so both may be null.
    if (*k >= 1) {
      std::vector<double> squares(extent(*k));
      for (int j = 0; j < *k; ++j) {
        const double diff = x0[j] - X[at(i, j, *n)];
        squares[static_cast<std::size_t>(j)] = diff * diff;
      }
      exprsum(squares.data(), k, &d2[i]);
    } else {
      d2[i] = 0.0;
    }
  }
}

// Accepts points in order of distance: the first always, then up to m without a test, then as long
// as the gap to the previous match is below tol. Returns the count and leaves 1-based positions in
// idx.
int select_matches(const double* d2, int n, double tol, int m, int* idx) {
  if (n <= 0) return 0;
  std::vector<int> selection(extent(n));
  for (int i = 0; i < n; ++i) selection[static_cast<std::size_t>(i)] = 1;
  // Clears all n entries, since those after the count are part of the output.
  for (int i = 0; i < n; ++i) idx[i] = 0;
  int cnt = 0;
  double r_last = 0.0;  // set by the first acceptance, which needs no comparison
  for (;;) {
    const int p = first_min_index(d2, n, selection.data());
    if (p == 0) break;
    selection[static_cast<std::size_t>(p - 1)] = 0;
    // tol applies to distances, so the root is taken here, while the search itself orders the
    // squares. Two infinite distances give a NaN gap, which fails the test.
    const double r = std::sqrt(d2[p - 1]);
    bool accept;
    if (cnt == 0) {
      accept = true;
    } else if (cnt < m) {
      accept = true;
    } else {
      const double gap = r - r_last;
      accept = std::fabs(gap) < tol;
    }
    // The first failure ends the search, so no later point is tested, even if it lies close to the
    // rejected one.
    if (!accept) break;
    cnt = cnt + 1;
    idx[cnt - 1] = p;
    r_last = r;
  }
  return cnt;
}

void findnni(const double* x0, const double* X, const double* tol, const int* n, const int* k,
             const int* m, int* cnt, int* idx) {
  *cnt = 0;
  std::vector<double> d2(extent(*n));
  edist(x0, X, n, k, d2.data());
  *cnt = select_matches(d2.data(), *n, *tol, *m, idx);
}

void findnn(const double* X0, const double* X, const double* Y, const double* tol, const int* n0,
            const int* n, const int* k, const int* m, double* kw, int* cnt, int* idx,
            double* yhat) {
  // Cleared once, before the queries, because each query adds its shares to what is there.
  if (*n >= 1)
    for (int p = 0; p < *n; ++p) kw[p] = 0.0;
  if (*n0 <= 0) return;
  for (int i = 0; i < *n0; ++i) {
    // With one query idx is a contiguous row and can be filled directly. Otherwise a row has
    // stride n0, so the matches go through a vector of their own and are then spread out.
    if (*n0 == 1) {
      findnni(X0, X, tol, n, k, m, &cnt[0], idx);
    } else {
      std::vector<double> row(extent(*k));
      for (int j = 0; j < *k; ++j) row[static_cast<std::size_t>(j)] = X0[at(i, j, *n0)];
      std::vector<int> matches(extent(*n));
      findnni(row.data(), X, tol, n, k, m, &cnt[i], matches.data());
      for (int j = 0; j < *n; ++j) idx[at(i, j, *n0)] = matches[static_cast<std::size_t>(j)];
    }
    const int c = cnt[i];
    if (c >= 1) {
      const double share = 1.0 / static_cast<double>(c);
      // All sums are read before any is stored. The positions of one query are distinct, so no
      // share is lost in the second loop.
      std::vector<double> updated(extent(c));
      for (int j = 0; j < c; ++j) {
        const int p = idx[at(i, j, *n0)];
        updated[static_cast<std::size_t>(j)] = kw[p - 1] + share;
      }
      for (int j = 0; j < c; ++j) kw[idx[at(i, j, *n0)] - 1] = updated[static_cast<std::size_t>(j)];
      std::vector<double> outcomes(extent(c));
      for (int j = 0; j < c; ++j) outcomes[static_cast<std::size_t>(j)] = Y[idx[at(i, j, *n0)] - 1];
      double s;
      exprsum(outcomes.data(), &c, &s);
      yhat[i] = s / static_cast<double>(c);
    } else {
      const double none = static_cast<double>(c);  // 0: the mean of no outcomes is NaN
      yhat[i] = 0.0 / none;
    }
  }
}

}  // namespace ref
