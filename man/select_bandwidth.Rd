\name{select_bandwidth}
\alias{select_bandwidth}
\alias{select_bandwidth.default}
\alias{select_bandwidth.formula}
\alias{print.vastrel_bandwidth}
\alias{summary.vastrel_bandwidth}
\alias{print.summary.vastrel_bandwidth}
\title{Bandwidth by Leave-One-Out Cross-Validation}
\description{
  Chooses the bandwidth of the local linear ridge estimate: the
  cross-validation criterion (\code{\link{cv_criterion}}, with the
  observations that no other observation's weight can predict set apart) is
  evaluated on a
  grid of bandwidths, the grid point with the smallest value and its two
  neighbours bracket the minimum, Brent's method refines it, and the
  estimate is fitted at the observations with the bandwidth found.  By
  default the grid is geometric, coarse over the whole range and fine where
  the minimum can lie; \code{method = "grid"} gives the evenly spaced grid.
  The result is a fitted model: see \code{\link{predict.vastrel_bandwidth}}
  and \code{\link{plot.vastrel_bandwidth}}.
}
\usage{
select_bandwidth(x, ...)

\method{select_bandwidth}{default}(x, y, kernel = c("epanechnikov", "gaussian"),
                 method = c("geometric", "grid"), hmin = NULL, hmax = NULL,
                 ngrid = 25L, tol = 1e-4, maxit = 100L, cl = NULL, progress = NA,
                 native_grid = FALSE, bounds = TRUE, apart = 0.05,
                 threads = getOption("Vastrel.threads"), ...)

\method{select_bandwidth}{formula}(formula, data = NULL, subset, na.action, ...)

\method{print}{vastrel_bandwidth}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vastrel_bandwidth}(object, ...)
\method{print}{summary.vastrel_bandwidth}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{x}{for the default method, a numeric vector of covariates (at
    least 3 observations, at least two distinct values), all finite.  For
    the print methods, the object.}
  \item{y}{numeric vector of outcomes, as long as \code{x}, all finite.}
  \item{formula}{a formula \code{response ~ covariate} with one response
    and one numeric covariate, either of which may be an expression such as
    \code{log(dose)}.}
  \item{data, subset, na.action}{as in \code{\link[stats]{lm}}: where the
    formula's variables are found, the rows used, and what to do with
    missing values (by default \code{getOption("na.action")}, usually
    \code{\link[stats]{na.omit}}).  The rows dropped are recorded in the
    result; with \code{\link[stats]{na.exclude}}, \code{fitted()} and
    \code{residuals()} are padded with \code{NA} for them.}
  \item{kernel}{\code{"epanechnikov"} or \code{"gaussian"}, partial matching
    allowed.}
  \item{method}{\code{"geometric"} (the default) or \code{"grid"}, partial
    matching allowed: the search described below.}
  \item{hmin, hmax}{first and last bandwidth of the grid, positive with
    \code{hmin < hmax}.  \code{NULL} takes the defaults described below;
    the geometric search then reaches below the default \code{hmin} to the
    lower end of the criterion's domain, and above the default \code{hmax}
    up to \code{h = Inf} while the criterion still falls.  A value given is
    an end the search does not pass.}
  \item{ngrid}{at least 3: the number of points of the evenly spaced grid,
    which also sets the default \code{hmin}; the geometric search covers the
    same range.}
  \item{tol}{positive relative tolerance of Brent's method on the bandwidth
    (not to be confused with the tie tolerance that \code{\link{nn_match}}
    calls \code{tol}).}
  \item{maxit}{largest number of iterations (criterion evaluations) of
    Brent's method, at least 1.}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package; the
    grid's bandwidths are divided among its workers, as in
    \code{\link{cv_criterion}} (the geometric search evaluates them in a few
    groups: the coarse grid, then the fine points).  The refinement runs in
    this session.}
  \item{progress}{one progress bar for the whole search, labelled with its
    stage (\code{grid}, \code{refinement}, \code{fit}) and moving through
    each: \code{TRUE}, \code{FALSE}, or \code{NA} (the default) for one only
    in an interactive session and only when the search is expected to take
    more than about two seconds (estimated from the number of observations,
    the windows of the bandwidths, the kernel and the threads).  The bar
    moves by the expected cost of each native call as it finishes (the
    refinement is one call of the native Brent routine); it makes no native
    call of its own, so the results and the calls are those without it.}
  \item{native_grid}{with \code{method = "grid"} only: if \code{TRUE}, the
    bracket is also computed by the package's native grid search, which
    evaluates the grid a second time, and checked to agree bit for bit with
    the bracket taken from the criterion over the grid.}
  \item{bounds}{with the default (geometric) search: if \code{TRUE}, the
    widest coarse bandwidths (a sixteenth of the range of \code{x} or more)
    of a sample large enough for it to pay (an exact value expected to take,
    on one thread, more than four times as long as the bound; the choice
    never depends on the threads or the cluster, so neither changes the
    object) are first known only by an interval that provably
    holds the criterion's value (for the Epanechnikov kernel from moment
    sums over the sorted sample, O(n log n) instead of O(n^2); for the
    Gaussian from a Taylor expansion over bins a quarter of the bandwidth
    wide; every rounding bounded), and are evaluated only where a decision
    of the search needs it.  The search then takes the same path as with
    every value known, so the chosen bandwidth, its criterion, the bracket,
    the refinements, flags and warnings are the same, bit for bit; only
    \code{grid} differs, in the points left as intervals.  \code{FALSE}
    evaluates every point.}
  \item{apart}{the largest share of the observations, between 0 and 0.5,
    that the criterion may set apart at a bandwidth (see Details): the lower
    end of the search's domain is where at most this share is alone in its
    window.  \code{0} sets none apart: the criterion is then the native one
    wherever the search goes.}
  \item{threads}{\threadsArgument{}  The grid, the refinement and the final
    fit all use it; with \code{cl}, every worker runs its own blocks of
    the grid on this many threads.}
  \item{object}{a \code{"vastrel_bandwidth"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{for the formula method, the arguments of the default method
    (\code{kernel}, \code{hmin}, \dots); an argument the method does not
    know is an error.  Ignored by the print and summary methods.}
}
\details{
  The criterion \eqn{CV(h)} is the mean squared leave-one-out prediction
  error, in squared units of \code{y}.  The bandwidth \eqn{h} is in units of
  \code{x}: for the Epanechnikov kernel it is the half-width of the window
  (observations farther than \eqn{h} from a point get no weight there); for
  the Gaussian kernel it is the kernel's standard deviation.

  \emph{Observations set apart.}  The native criterion predicts an
  observation whose leave-one-out window holds no effective observation
  (the weights of the others sum to \eqn{2^{-52}}{2^-52} or less: for the
  Epanechnikov kernel, none within \eqn{h}; for the Gaussian, none within
  about \eqn{8.4h}) by 0, and so adds \eqn{y_i^2}{y[i]^2} for it: a term
  that depends on where \code{y} lies (incomes near 20 on the log scale,
  say) rather than on how well the curve is estimated, and whose minimum
  moves with a shift of \code{y}.  The search's criterion sets such
  observations apart: it is the mean squared leave-one-out error of the
  others.  Such an observation lies in no other observation's window
  (its Epanechnikov weight there is 0, its Gaussian weight at most
  \eqn{2^{-52}}{2^-52}), so that mean is
  \eqn{n\,CV_{native}(x, y') / (n - k)}{n CV_native(x, y') / (n - k)}, with
  \eqn{y'} the outcomes with those of the \eqn{k} observations set apart
  replaced by 0; where none is set apart it is the native criterion itself,
  bit for bit.  Where more than a share \code{apart} would be set apart the
  criterion is not defined (\code{NaN}).  The printed object says how many
  were set apart at the chosen \eqn{h} and where they lie; their fitted
  values are \code{NaN} (a window holding only the observation itself).
  The choice does not depend on the location or scale of \code{y} beyond
  rounding (its last bits move the refinement's path within \code{tol}).

  \emph{Units.}  The answer does not depend on the units of \code{x}
  (income in dollars or thousands, time in seconds or days) beyond
  rounding.  The native routines take a bandwidth of 10000 or more for an
  infinitely wide window; the search therefore runs on \code{x} and every
  bandwidth multiplied by one power of two chosen from the data (so that
  the range of \code{x} lies in [1, 2)), which is exact in binary64, and
  reports every bandwidth in the units of \code{x} again.  Every quantity of
  the estimate either does not change under such a scaling or scales
  exactly with it, so \code{x} and \code{x * 2^k} give identical results
  at corresponding bandwidths.

  \emph{Evenly spaced grid} (\code{method = "grid"}): the criterion at
  \code{ngrid} bandwidths
  \eqn{h_j = (j - 1)s + h_{min}}{h[j] = (j - 1) * s + hmin},
  \eqn{j = 1, \dots, n_{grid}}{j = 1, ..., ngrid}, with
  \eqn{s = (h_{max} - h_{min}) / (n_{grid} - 1)}{s = (hmax - hmin) / (ngrid - 1)},
  computed in this order, so the last point may differ from \code{hmax} in
  the last bits.  The bracket is taken as the native grid search takes it:
  the first smallest value, ignoring NaN.  The results are those of the
  package's native grid search and Brent refinement chained, bit for bit,
  on the scaled data.

  \emph{Geometric search} (the default).  The criterion at \eqn{h} costs
  about \eqn{n} times the number of observations in a window of width
  proportional to \eqn{h}, so the wide bandwidths of an evenly spaced grid
  take most of its time, while the criterion changes on the scale of
  \eqn{h} itself.  So the search
  \enumerate{
    \item evaluates a coarse grid from \code{hmin} to the last point of the
      evenly spaced grid, evenly spaced on the log scale with neighbours at
      most a factor 2 apart;
    \item splits into four (neighbours a factor of about 1.19 apart) the
      coarse steps next to the lowest coarse value and all steps below it,
      whose bandwidths are smaller and so cost less, and every other step
      that could hide a lower value: one where the continuations of the
      chords before and after it cross below the lowest value found, as
      they can only where the criterion is not convex in \eqn{\log h}{log h};
    \item refines by Brent's method, from the bracket of the lowest point
      and its neighbours, the lowest point of all and every other local
      minimum of the points evaluated whose chords allow a lower value, and
      keeps the lowest criterion found.
  }
  Near its minimum the fine grid is closer than the evenly spaced grid of
  25 whenever the minimum lies below about a fifth of \code{hmax}.  A
  basin narrower than a coarse step, away from the lowest coarse value and
  hidden behind a stretch that looks convex, can still be missed, as one
  between the points of an evenly spaced grid can.  The Epanechnikov
  criterion has a kink wherever an observation enters a window, so at the
  scale of Brent's tolerance it has many small dips; the two methods may
  stop in different ones, about \eqn{10^{-6}}{1e-6} to \eqn{10^{-5}}{1e-5}
  (relative) apart for a few hundred observations.  When the lowest value
  lies at an end of the range and none of the points near it is lower, the
  bandwidth is that end.  Once the search is done on data with at most
  1000 distinct values of \code{x} (a larger sample's
  criterion is too smooth near its minimum to hide a dip of
  \eqn{10^{-4}}{1e-4}), of the steps between
  evaluated points whose ends both lie within 0.3\% of the lowest criterion,
  outside the bracket of the answer, the one whose higher end is lowest is
  split once more (three evaluations near the minimum), and a point found
  lower than the answer starts a refinement of its own: a narrow dip between
  grid points (such as \code{dist} on \code{speed} in \code{cars}, at
  \eqn{h = 10}) is found, and where no point is lower the
  answer is unchanged.

  \emph{Domain.}  The geometric grid reaches down from the default
  \code{hmin}, by its own ratio, to the lower end of the criterion's domain:
  the larger of the bandwidth at which at most a share \code{apart} of the
  observations is set apart, and the bandwidths at which the window of a
  tied observation holds only its ties (1.02 times the largest gap from a
  tied value to its nearest distinct one for the Epanechnikov kernel, a
  twentieth of it for the Gaussian, whose weight there is still far from
  underflow).  When the criterion is still falling at the last point, the
  grid goes on up by the same ratio, to 4096 times the range of \code{x}
  at most, and then to \code{h = Inf}, the global window, where every
  observation gets the same weight; a bandwidth of \code{Inf} is then the
  answer when its criterion is the lowest (print says what it means: a
  single line whose slope the estimate's ridge of 999999 shrinks, in units
  where the range of \code{x} lies in [1, 2), nearly to the mean of
  \code{y}).

  Default grid, for the Epanechnikov kernel: \code{hmax} is half the range
  of \code{x}, so that the window centred in the middle of the data reaches
  every observation; \code{hmin} is the smaller of \code{hmax / ngrid} and
  1.5 times the largest distance from an observation to its nearest
  neighbour (a bandwidth at which every leave-one-out estimate has an
  observation inside its window).  When every observation is tied with
  another (\code{x} on a few values), that distance is 0 and the distance to
  the nearest distinct value takes its place, so that \code{hmin} is
  positive.  \code{hmin} is at least 1.02 times the largest gap from a
  value of \code{x} to its nearest distinct value, and \code{hmax} at least
  1.1 times the distance within which every leave-one-out window holds two
  distinct values of \code{x}, and twice \code{hmin}.  The Gaussian
  bandwidth is a standard deviation, and its window is about as wide as an
  Epanechnikov window of twice the bandwidth, so for the Gaussian kernel
  both ends are halved.  These are the evenly spaced grid's ends; the
  geometric search starts its grid there too, so that its points from
  \code{hmin} up, and its answer wherever the minimum lies there, are those
  of a search without the domain's extensions, and reaches below
  \code{hmin} to the domain's lower end (the Gaussian kernel's its own).

  Warnings tell when the smallest value lies at an end the search cannot
  pass (then there is no bracket and the bandwidth is that grid point): an
  \code{hmin} or \code{hmax} given, the lower end of the domain (with its
  cause, and \code{apart} or a transform of \code{x} to move it), or the
  upper end of the evenly spaced grid; when Brent's method reached \code{maxit} iterations (then the
  bandwidth is the best grid point, even if a better one was seen), and,
  once, when the criterion is NaN at some grid bandwidths, with the cause:
  usually bandwidths so small that the leave-one-out window of an
  observation holds only observations tied with it, whose local slope is
  0/0 (the default grid starts above them).  When it is NaN at every grid
  bandwidth the call stops and says why.

  The printed object says what its numbers mean and how sharply the
  criterion picks \eqn{h}: the grid bandwidths whose criterion lies within
  1\% of its minimum, or, when only one does, how much higher the criterion
  is at its neighbours.  When a fixed bandwidth serves the data poorly (1\%
  or more of the observations have fewer than 3 others in their window at
  \eqn{h}, within \eqn{2h} for the Gaussian kernel, while the median
  observation has 20 or more: a long tail, an outlying cluster), print says
  so and suggests a transform of \code{x} that evens out its spacing, such
  as its logarithm.  \code{summary} adds the bracket, the refinement and
  the residual standard error (see \code{\link{predict.vastrel_bandwidth}}).

  \code{update(object, kernel = "gaussian")} (and any other argument)
  calls \code{select_bandwidth} again with the changed arguments.
}
\value{
  An object of class \code{"vastrel_bandwidth"}, a list with
  \item{h, cv}{the chosen bandwidth (possibly \code{Inf}, the global
    window) and the search's criterion at it; also
    \code{\link{bandwidth}(object)}.}
  \item{kernel, n}{the kernel's name and the number of observations used.}
  \item{grid}{data frame of the bandwidths \code{h} at which the criterion
    was evaluated on the grids (coarse and fine, in increasing order) and the
    criterion \code{cv} at each, with \code{lower} and \code{upper} equal to
    it; at a bandwidth known only by an interval (see \code{bounds}),
    \code{cv} is \code{NA} and \code{[lower, upper]} the interval (print
    says how many, and the criterion's plot draws them as bars).  Brent's
    points are not included; the global window, when evaluated, is the row
    \code{h = Inf}.}
  \item{bracket}{list of the three bandwidths \code{h} that started the
    refinement that gave \code{h} and their criterion values \code{cv}.}
  \item{edge}{\code{TRUE} when the bandwidth is an end of the grid.}
  \item{refinements}{data frame with one row per refinement: the bracket
    (\code{lower}, \code{start}, \code{upper}) and the bandwidth \code{h}
    and criterion \code{cv} that Brent's method found from it.}
  \item{maxit_reached}{\code{TRUE} when the refinement stopped at
    \code{maxit}.}
  \item{fitted, flagged}{the estimate at each observation (\code{NA} where
    the window holds no effective observation, \code{NaN} at an observation
    set apart) and where the first happened.}
  \item{apart}{the indices of the observations set apart at \code{h}.}
  \item{sparse}{\code{NULL}, or where a fixed bandwidth serves the data
    poorly: \code{rows}, the observations with fewer than 3 others in their
    window, and \code{median}, the median count.}
  \item{x, y, settings, call}{the data, the search's settings (\code{method},
    \code{hmin}, \code{hmax}, \code{ngrid}, for the geometric search the
    coarse grid's \code{ratio} and number of points \code{coarse}, the
    lower end of the domain \code{floor}, \code{apart}, \code{tol},
    \code{maxit}), and the call.}
  \item{labels}{the names of the covariate and the response (\code{x}
    and \code{y}), which label printed output and plots.}
  \item{na.action, terms, formula}{for the formula method, the rows dropped
    (\code{NULL} if none), the covariate's terms (for new data) and the
    formula; \code{NULL} for the default method, whose other components are
    identical to those of the formula method on the same data.}
  \code{summary} returns an object that prints the grid, the bracket, the
  refinement, the residual standard error and the residuals of the fit.
}
\seealso{\code{\link{predict.vastrel_bandwidth}}, \code{\link{plot.vastrel_bandwidth}},
  \code{\link{cv_criterion}}, \code{\link{llr_fit}}}
\examples{
set.seed(1)
x <- sort(runif(60, 0, 10))
y <- sin(x) + rnorm(60, sd = 0.3)
b <- select_bandwidth(x, y)
b
summary(b)
b$refinements
be <- select_bandwidth(x, y, method = "grid")   # the evenly spaced grid
c(b$h, be$h)
d <- data.frame(dose = x, response = y)
bf <- select_bandwidth(response ~ dose, data = d, subset = dose > 1)
bf
bg <- update(b, kernel = "gaussian")
bandwidth(bg)
llr_fit(x, y, x0 = c(2.5, 5, 7.5), h = bg)   # takes the Gaussian kernel
\donttest{
cl <- parallel::makePSOCKcluster(2)
bc <- select_bandwidth(x, y, kernel = "gaussian", cl = cl)
parallel::stopCluster(cl)
bc$h
}
}
\keyword{smooth}
