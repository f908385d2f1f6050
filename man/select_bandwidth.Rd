\name{select_bandwidth}
\alias{select_bandwidth}
\alias{print.vastrel_bandwidth}
\alias{summary.vastrel_bandwidth}
\alias{print.summary.vastrel_bandwidth}
\alias{plot.vastrel_bandwidth}
\title{Bandwidth by Leave-One-Out Cross-Validation}
\description{
  Chooses the bandwidth of the local linear ridge estimate: the
  cross-validation criterion (\code{\link{cv_criterion}}) is evaluated on an
  evenly spaced grid, the grid point with the smallest value and its two
  neighbours bracket the minimum, Brent's method refines it, and the
  estimate is fitted at the observations with the bandwidth found.
}
\usage{
select_bandwidth(x, y, kernel = c("epanechnikov", "gaussian"), hmin = NULL,
                 hmax = NULL, ngrid = 25L, tol = 1e-4, maxit = 100L,
                 cl = NULL, progress = interactive(), native_grid = FALSE)

\method{print}{vastrel_bandwidth}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vastrel_bandwidth}(object, ...)
\method{print}{summary.vastrel_bandwidth}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{vastrel_bandwidth}(x, which = c("fit", "criterion"), npoints = 200L, ...)
}
\arguments{
  \item{x}{for \code{select_bandwidth}, a numeric vector of covariates (at
    least 3 observations, at least two distinct values), all finite.  For
    the methods, the object.}
  \item{y}{numeric vector of outcomes, as long as \code{x}, all finite.}
  \item{kernel}{\code{"epanechnikov"} or \code{"gaussian"}, partial matching
    allowed.}
  \item{hmin, hmax}{first and last bandwidth of the grid, positive with
    \code{hmin < hmax}.  \code{NULL} takes the defaults described below.}
  \item{ngrid}{number of grid points, at least 3.}
  \item{tol}{positive relative tolerance of Brent's method on the bandwidth.}
  \item{maxit}{largest number of iterations (criterion evaluations) of
    Brent's method, at least 1.}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package; the
    grid's bandwidths are divided among its workers, as in
    \code{\link{cv_criterion}}.  The refinement runs in this session.}
  \item{progress}{show a progress bar while the grid is evaluated.}
  \item{native_grid}{if \code{TRUE}, the bracket is also computed by the
    package's native grid search, which evaluates the grid a second time,
    and checked to agree bit for bit with the bracket taken from the
    criterion over the grid.}
  \item{object}{a \code{"vastrel_bandwidth"} object.}
  \item{digits}{significant digits to print.}
  \item{which}{the panels to draw: \code{"fit"} (the data with the fitted
    curve) and/or \code{"criterion"} (the criterion over the grid with the
    chosen bandwidth marked), or their numbers 1 and 2.  Both are drawn side
    by side by default.}
  \item{npoints}{number of points at which the fitted curve is drawn.}
  \item{...}{further graphical parameters for \code{plot}; ignored by the
    print and summary methods.}
}
\details{
  The grid is \eqn{h_j = (j - 1)s + h_{min}}{h[j] = (j - 1) * s + hmin},
  \eqn{j = 1, \dots, n_{grid}}{j = 1, ..., ngrid}, with
  \eqn{s = (h_{max} - h_{min}) / (n_{grid} - 1)}{s = (hmax - hmin) / (ngrid - 1)},
  computed in this order, so the last point may differ from \code{hmax} in
  the last bits.  The bracket is taken as the native grid search takes it:
  the first smallest value, ignoring NaN.

  Default grid, for the Epanechnikov kernel: \code{hmax} is half the range
  of \code{x}, so that the window centred in the middle of the data reaches
  every observation; \code{hmin} is the smaller of \code{hmax / ngrid} and
  1.5 times the largest distance from an observation to its nearest
  neighbour (a bandwidth at which every leave-one-out estimate has an
  observation inside its window).  The Gaussian bandwidth is a standard
  deviation, and its window is about as wide as an Epanechnikov window of
  twice the bandwidth, so for the Gaussian kernel both ends are halved.

  A warning tells when the smallest grid value lies at an end of the grid
  (then there is no bracket and the bandwidth is that grid point; widen the
  grid), and when Brent's method reached \code{maxit} iterations (then the
  bandwidth is the best grid point, even if a better one was seen).
}
\value{
  \code{select_bandwidth} returns an object of class
  \code{"vastrel_bandwidth"}, a list with
  \item{h, cv}{the chosen bandwidth and the criterion at it.}
  \item{kernel, n}{the kernel's name and the number of observations.}
  \item{grid}{data frame of the grid bandwidths \code{h} and the criterion
    \code{cv} at each.}
  \item{bracket}{list of the three bandwidths \code{h} that started the
    refinement and their criterion values \code{cv}.}
  \item{edge}{\code{TRUE} when the grid minimum lay at an end of the grid.}
  \item{maxit_reached}{\code{TRUE} when the refinement stopped at
    \code{maxit}.}
  \item{fitted, flagged}{the estimate at each observation (\code{NA} where
    the window holds no effective observation) and where that happened.}
  \item{x, y, settings, call}{the data, the grid and refinement settings
    used, and the call.}
  \code{summary} returns an object that prints the grid, the bracket, the
  refinement and the residuals of the fit.  \code{plot} draws with base
  graphics and returns its argument invisibly.
}
\seealso{\code{\link{cv_criterion}}, \code{\link{llr_fit}}}
\examples{
set.seed(1)
x <- sort(runif(60, 0, 10))
y <- sin(x) + rnorm(60, sd = 0.3)
b <- select_bandwidth(x, y)
b
summary(b)
plot(b)
plot(b, which = "criterion")
llr_fit(x, y, x0 = c(2.5, 5, 7.5), h = b$h)
\donttest{
cl <- parallel::makePSOCKcluster(2)
bc <- select_bandwidth(x, y, kernel = "gaussian", cl = cl)
parallel::stopCluster(cl)
bc$h
}
}
\keyword{smooth}
