// Bandwidth selection by leave-one-out cross-validation: the criterion, a grid
// search that brackets its minimum, and a Brent search that refines the bracket.
// The two searches take the criterion as a function plus a context pointer, so
// that they can be driven by any criterion; the exported routines bind them to
// the criterion of cvfct_, whose sample is sorted and whose workers are
// started once per search.
#include "bandwidth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>

#include "config.h"
#include "first_min.h"
#include "gauss_ring.h"
#include "kernels.h"
#include "regression.h"
#include "scratch.h"
#include "threads.h"
#include "vastrel.h"

namespace vastrel {
namespace {

constexpr double kGolden = 0x1.8722180000000p-2;    // 0.381966 rounded to float, then widened (not (3 - sqrt 5)/2)
constexpr double kTolFloor = 0x1.0624de0000000p-62;  // 1e-3 rounded to float, then times 2^-52

// The cross-validation criterion of cvfct_ on one sample, for every
// bandwidth a search asks for: the observations are sorted and the workers
// started once, when it is made, for evaluations of up to max_nh bandwidths
// at a time (the worker count and the residual scratch are sized for them).
class CvCriterion {
 public:
  CvCriterion(const double* x, const double* y, int n, int kern, int max_nh);
  CvCriterion(const CvCriterion&) = delete;
  CvCriterion& operator=(const CvCriterion&) = delete;

  // cv[j] as cvfct_ writes it, j = 0..nh-1.
  void values(const double* h, int nh, double* cv);

 private:
  const double* x_;
  const double* y_;
  int n_, kern_;
  int batch_;  // bandwidths whose residuals are held at once
  Team team_;  // before est_: the threads get going while it sorts
  LocalLinear est_;
  Scratch<double> residuals_;
};

// Residuals held at once by a criterion: its workers stay busy from one
// bandwidth to the next of a batch, rather than waiting at the end of each
// for the last chunk.  2^20 doubles: 8 MiB of scratch at most whatever n,
// which still holds a whole grid of 25 bandwidths (the grid search's) at
// once up to n = 41943 (2^20 / 25).
constexpr std::size_t kBatchResiduals = std::size_t{1} << 20;

// Bandwidths per batch: as many as kBatchResiduals allows, one at least.
int batch_size(int n, int max_nh) {
  const std::size_t len = extent(n), most = extent(max_nh);
  if (len == 0) return max_nh;
  return static_cast<int>(std::min(most, std::max<std::size_t>(1, kBatchResiduals / len)));
}

CvCriterion::CvCriterion(const double* x, const double* y, int n, int kern, int max_nh)
    : x_(x),
      y_(y),
      n_(n),
      kern_(kern),
      batch_(batch_size(n, max_nh)),
      team_(workers_for(static_cast<double>(extent(n)) * batch_, kMinEstimatesPerWorker,
                        requested_workers())),
      // Sorted once for every bandwidth; without the scratch for that, each
      // estimate visits every observation instead.
      est_(x, y, n, team_.size()),
      residuals_(extent(n) * extent(batch_)) {
  team_.limit(est_.workers());
}

void CvCriterion::values(const double* h, int nh, double* cv) {
  VASTREL_ASSERT(nh >= 0 && batch_ >= 1);
  // Every leave-one-out residual of a batch first, the estimates in chunks
  // of the order of x on any worker; without the scratch for them, each is
  // made as its square is added, on the calling thread.
  constexpr int kChunk = kEstimateChunk;
  const std::size_t len = extent(n_);
  const int chunks = n_ > 0 ? (n_ - 1) / kChunk + 1 : 0;
  const bool stored = residuals_.ok();
  for (int first = 0; first < nh; first += batch_) {
    const int count = std::min(batch_, nh - first);
    if (stored) {
      // The Gaussian rings' tables, one a bandwidth (none where memory is
      // short: the windows are then formed whole), their bands filled by
      // the workers.
      std::unique_ptr<GaussRing[]> rings;
      if (is_gaussian(kern_)) {
        rings.reset(new (std::nothrow) GaussRing[count]);
        for (int j = 0; rings && j < count; ++j) est_.ring_for(h[first + j], &rings[j], &team_);
      }
      team_.run(count * chunks, [&](int worker, int task) {
        const int j = task / chunks, from = (task % chunks) * kChunk;
        est_.loo_residuals(worker, h[first + j], kern_, from, std::min(n_, from + kChunk),
                           residuals_.get() + static_cast<std::size_t>(j) * len,
                           rings && rings[j].ok() ? &rings[j] : nullptr);
      });
    }
    for (int j = first; j < first + count; ++j) {
      const double* r = stored ? residuals_.get() + static_cast<std::size_t>(j - first) * len
                               : nullptr;
      double sum = 0.0;
      for (int i = 0; i < n_; ++i) {
        double ri;
        if (r) {
          ri = r[i];
        } else {
          int flag;  // ignored: a flagged estimate has fit +0 and counts as y(i)^2
          double fit;
          // Leave observation i out by skipping it: the same values, in the
          // same order, as a copied sample of n - 1 observations.
          est_.estimate(0, x_[i], i, h[j], kern_, &flag, &fit);
          ri = y_[i] - fit;
        }
        sum = ri * ri + sum;  // plain binary64, in the order i = 1..n
      }
      cv[j] = sum / static_cast<double>(n_);  // n = 0 gives NaN, n < 0 gives -0
    }
  }
}

// The criterion of a search's sample as a Criterion, made at the first
// evaluation: a search that evaluates nothing reads nothing of its data.
struct CvOnDemand {
  const double* x;
  const double* y;
  const int* n;
  const int* kern;
  int max_nh;  // bandwidths per evaluation, at most
  std::optional<CvCriterion> criterion;
};

void cv_on_demand(const double* h, int nh, double* cv, void* ctx) {
  CvOnDemand* d = static_cast<CvOnDemand*>(ctx);
  if (!d->criterion) d->criterion.emplace(d->x, d->y, *d->n, *d->kern, d->max_nh);
  d->criterion->values(h, nh, cv);
}

}  // namespace

void grid_bracket(double hmin, double hmax, int ngrid, Criterion f, void* ctx,
                  double* work, int* flag, double* h3, double* cv3) {
  if (ngrid <= 0) {  // an empty grid has no minimum to report
    *flag = 1;
    return;
  }
  if (work == nullptr) {
    *flag = 1;
    for (int k = 0; k < 3; ++k) h3[k] = cv3[k] = NAN;
    return;
  }
  VASTREL_ASSERT(f != nullptr);
  *flag = 0;
  double* hgrid = work;
  double* cvgrid = work + ngrid;
  // ngrid = 1 divides by zero: the single grid point is then 0 * inf + hmin = NaN.
  const double spacing = (hmax - hmin) / static_cast<double>(ngrid - 1);
  // Every point from its index, never by accumulation: hgrid[ngrid - 1] may
  // differ from hmax in the last bits.
  for (int j = 1; j <= ngrid; ++j)
    hgrid[j - 1] = (static_cast<double>(j) - 1.0) * spacing + hmin;
  f(hgrid, ngrid, cvgrid, ctx);

  const int jmin = first_min_index(cvgrid, ngrid, nullptr);  // 1-based, >= 1 here
  VASTREL_ASSERT(jmin >= 1 && jmin <= ngrid);
  if (jmin == 1 || jmin == ngrid) {  // no bracket: the end point three times
    *flag = 1;
    for (int k = 0; k < 3; ++k) {
      h3[k] = hgrid[jmin - 1];
      cv3[k] = cvgrid[jmin - 1];
    }
    return;
  }
  for (int k = 0; k < 3; ++k) {
    cv3[k] = cvgrid[jmin - 2 + k];
    h3[k] = hgrid[jmin - 2 + k];
  }
}

// Brent's method of minimisation without derivatives (R. P. Brent,
// Algorithms for Minimization without Derivatives, Prentice-Hall, 1973,
// chapter 5, procedure localmin): golden-section steps on the bracket
// [lo, hi], replaced by the vertex of the parabola through the three best
// points hx, hw, hv whenever that step falls inside the bracket and is shorter
// than half the step before the last.  What it guarantees: hx is always the
// best point found and lies in the bracket, every end of which is a start end
// or a point no better than hx; no trial point comes closer than tol1 =
// tol * |hx| + floor to hx; and the search ends once the bracket lies within
// 2 * tol1 of hx.  So when the criterion is continuous and no lower at the
// start ends than at the start point (as the grid bracket leaves it), the
// bracket always holds a local minimiser and the result lies within 2 * tol1
// of one.  The length rule makes the parabolic steps shrink geometrically,
// with golden section taking over whenever they do not, so the bracket keeps
// shrinking; near a minimum with a positive second derivative the parabolic
// steps converge superlinearly (order about 1.32).  Unlike localmin, the
// start value is taken as given, and maxit may end the search first (flag 1,
// with the start reported).
//
// Every comparison below is false when a NaN is involved, which sends it to
// the branch written second.  "The sign of z" is the sign bit (std::copysign),
// so -0.0 counts as negative.
void brent_search(const double* h3, const double* cv3, double tol, int maxit,
                  Criterion f, void* ctx, int* flag, double* hopt, double* cvopt,
                  BrentTrace trace, void* trace_ctx) {
  VASTREL_ASSERT(f != nullptr && h3 != nullptr && cv3 != nullptr);
  const double h_lo = h3[0];
  const double h_start = h3[1];
  const double h_hi = h3[2];
  const double cv_start = cv3[1];  // taken as given, never evaluated again
  *cvopt = cv_start;
  *hopt = h_start;
  *flag = 0;
  if (maxit <= 0) return;

  double lo = h_lo;  // the bracket as it comes, not reordered
  double hi = h_hi;
  double hx = h_start, hw = h_start, hv = h_start;
  double fx = cv_start, fw = cv_start, fv = cv_start;
  double span = 0.0;  // 0 forces a golden-section step in the first iteration
  double step = 0.0;  // always set before it is read

  for (int iter = 1;; ++iter) {
    const double hm = (lo + hi) * 0.5;
    const double tol1 = std::fabs(hx) * tol + kTolFloor;
    const double tol2 = tol1 + tol1;
    // Tested only here: a search that runs out of iterations reports its start.
    if (tol2 - (hi - lo) * 0.5 >= std::fabs(hx - hm)) {
      *cvopt = fx;
      *hopt = hx;
      return;
    }

    bool parabolic = false;
    if (std::fabs(span) > tol1) {
      double r = (fx - fv) * (hx - hw);
      double q = (fx - fw) * (hx - hv);
      double p = (hx - hv) * q - (hx - hw) * r;
      q = (q - r) + (q - r);
      if (q > 0.0) p = -p;
      // span is still that of the previous iteration here.
      const bool rejected = std::fabs(p) >= std::fabs(0.5 * q * span) ||
                            p <= std::fabs(q) * (lo - hx) || p >= std::fabs(q) * (hi - hx);
      if (!rejected) {
        parabolic = true;
        step = p / std::fabs(q);
        span = 0.0;  // so the next iteration cannot take a parabola
        if ((hx + step) - lo < tol2 || hi - (hx + step) < tol2)
          step = std::copysign(tol1, hm - hx);  // magnitude |tol1|, towards the midpoint
      }
    }
    if (!parabolic) {
      if (hx >= hm)
        span = lo - hx;
      else
        span = hi - hx;
      step = kGolden * span;
    }

    // No trial point closer to hx than tol1 (up to the rounding of the sum).
    double hu;
    if (std::fabs(step) >= tol1)
      hu = hx + step;
    else
      hu = hx + std::copysign(tol1, step);  // a NaN step goes by its sign bit
    double fu;
    f(&hu, 1, &fu, ctx);

    if (fu <= fx) {
      if (hu >= hx)
        lo = hx;
      else
        hi = hx;
      hv = hw;
      hw = hx;
      hx = hu;
      fv = fw;
      fw = fx;
      fx = fu;
    } else {  // a NaN fu is never an improvement: it only moves an end
      if (hu < hx)
        lo = hu;
      else
        hi = hu;
      if (fu <= fw || hw == hx) {
        hv = hw;
        fv = fw;
        hw = hu;
        fw = fu;
      } else if (fu <= fv || hv == hx || hv == hw) {
        hv = hu;
        fv = fu;
      }
    }
    if (trace) trace(BrentTrial{iter, parabolic, hu, fu, lo, hi}, trace_ctx);

    // iter >= maxit ends the search; leaving before the increment also keeps
    // iter from overflowing when maxit is the largest Integer.
    if (iter >= maxit) {
      *flag = 1;
      return;
    }
  }
}

}  // namespace vastrel

extern "C" {

void cvfct_(const double* x, const double* y, const int* n, const double* hvec,
            const int* kern, const int* nh, double* cv) {
  const int nb = *nh;
  if (nb <= 0) return;
  vastrel::CvCriterion criterion(x, y, *n, *kern, nb);
  criterion.values(hvec, nb, cv);
}

void gridcv_(const double* x, const double* y, const int* n, const int* kern,
             const double* hmin, const double* hmax, const int* ngrid, int* flag,
             double* h3, double* cv3) {
  const int ng = *ngrid;
  if (ng <= 0) {
    vastrel::grid_bracket(0.0, 0.0, ng, nullptr, nullptr, nullptr, flag, h3, cv3);
    return;
  }
  vastrel::Scratch<double> work(2 * static_cast<std::size_t>(ng));  // hgrid, then cvgrid
  vastrel::CvOnDemand criterion{x, y, n, kern, ng, {}};
  vastrel::grid_bracket(*hmin, *hmax, ng, vastrel::cv_on_demand, &criterion,
                        work.ok() ? work.get() : nullptr, flag, h3, cv3);
}

void brentcv_(const double* x, const double* y, const int* n, const int* kern,
              const double* tol, const int* maxit, const double* h3, const double* cv3,
              int* flag, double* hopt, double* cvopt) {
  vastrel::CvOnDemand criterion{x, y, n, kern, 1, {}};  // one bandwidth per trial
  vastrel::brent_search(h3, cv3, *tol, *maxit, vastrel::cv_on_demand, &criterion, flag, hopt,
                        cvopt);
}

void shift3_(double* s1, double* s2, double* s3, const double* s4) {
  *s1 = *s2;
  *s2 = *s3;
  *s3 = *s4;
}

}  // extern "C"
