\name{cv_criterion}
\alias{cv_criterion}
\alias{cv_criterion.default}
\alias{cv_criterion.formula}
\title{Leave-One-Out Cross-Validation Criterion}
\description{
  The mean squared leave-one-out residual of the local linear ridge
  estimate (\code{\link{llr_fit}}) at each of several bandwidths: by
  default the criterion that \code{\link{select_bandwidth}} minimises, with
  the observations that cannot be predicted set apart, or the native
  routine's own value.
}
\usage{
cv_criterion(x, ...)

\method{cv_criterion}{default}(x, y, h, kernel = c("epanechnikov", "gaussian"),
             cl = NULL, progress = NA, allow_nonfinite = FALSE,
             native = FALSE, apart = 0.05, threads = getOption("Vastrel.threads"), ...)

\method{cv_criterion}{formula}(formula, data = NULL, subset, na.action, ...)
}
\arguments{
  \item{x, y}{numeric vectors of the same length (at least 2).}
  \item{formula, data, subset, na.action}{a formula \code{response ~
    covariate} and where its variables are found, as in
    \code{\link{select_bandwidth}}.  The rows dropped for missing values are
    recorded in the attribute \code{"na.action"} of the result.}
  \item{h}{numeric vector of positive bandwidths, in the units of
    \code{x}.  Every finite bandwidth is a finite window, however large;
    \code{Inf} is the infinitely wide window (see \code{\link{llr_fit}}).}
  \item{kernel}{\code{"epanechnikov"} or \code{"gaussian"}, partial
    matching allowed.}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package (for
    example from \code{\link[parallel]{makePSOCKcluster}}, possibly spanning
    several machines).  The bandwidths are then divided among the workers.
    Each worker must be able to load Vastrel: the library directory this
    session loaded it from is put first on the workers' library path.
    Results are bit-identical to the serial call, for both kernels and
    whatever the workers' machines, operating systems and CPUs: the
    Gaussian weights come from the package's own correctly rounded
    exponential.}
  \item{progress}{a text progress bar, labelled \code{criterion}, while the
    bandwidths are evaluated (one block per worker, one native call without
    a cluster): \code{TRUE}, \code{FALSE}, or \code{NA} (the default) for one only
    in an interactive session and only when the work is expected to take
    more than about two seconds.}
  \item{allow_nonfinite}{as in \code{\link{llr_fit}}; with non-finite
    data the value is the native routine's.}
  \item{native}{if \code{TRUE}, the native routine's criterion, which
    counts every observation; if \code{FALSE} (the default), the search's,
    which sets apart those that cannot be predicted.}
  \item{apart}{the largest share of the observations that the search's
    criterion may set apart, as in \code{\link{select_bandwidth}}.}
  \item{threads}{\threadsArgument{}  With \code{cl}, every worker runs its
    own blocks on this many threads.}
  \item{...}{for the formula method, the arguments of the default method;
    an argument the method does not know is an error.}
}
\details{
  \deqn{CV(h) = \frac{1}{n}\sum_{i=1}^n (y_i - \hat f_{-i}(x_i; h))^2}{%
        CV(h) = mean((y - f_{-i}(x_i; h))^2)}
  where \eqn{\hat f_{-i}}{f_{-i}} is the estimate from the sample without
  observation \eqn{i}: the mean squared leave-one-out prediction error, in
  squared units of \code{y}.  In the native routine's criterion
  (\code{native = TRUE}) an observation whose leave-one-out estimate has no
  effective observations (its weights sum to \eqn{2^{-52}}{2^-52} or less)
  counts with an estimate of 0, adding \eqn{y_i^2}{y[i]^2}.  The search's
  criterion (the default) sets such observations apart: it is the mean over
  the others, \eqn{n\,CV_{native}(x, y', h) / (n - k)}{n CV_native(x, y', h) / (n - k)}
  with the \eqn{k} outcomes set apart replaced by 0 in \eqn{y'} (see
  \code{\link{select_bandwidth}}); where none is set apart, the two are the
  same, bit for bit.  Where more than a share \code{apart} of the
  observations would be set apart, the search's criterion is NaN (with a
  warning that says so).

  The criterion is NaN at a bandwidth so small that the leave-one-out window
  of some observation holds only observations tied with it (the same value
  of \code{x}): the local slope is then 0/0; with a single value of
  \code{x} that is so at every finite bandwidth.  The scale of \code{x}
  does not matter: the native routine sees it in units where its range lies
  in [1, 2) (see \code{\link{select_bandwidth}}).  One warning says at how many
  bandwidths it is NaN and why, with the bandwidths or the rescaling that
  avoid it.

  Every value is computed on its own, so dividing the bandwidths into
  blocks, serially or on the workers of \code{cl}, gives the same bits as
  one call.  The cost of one bandwidth grows with the number of
  observations times the number inside a window (all of them for a wide
  window).
}
\value{A numeric vector of the criterion values, one per element of
  \code{h}; for the search's criterion, where some observations are set
  apart, with the attribute \code{"apart"}: the count set apart at each
  bandwidth.}
\seealso{\code{\link{select_bandwidth}}}
\examples{
x <- c(0.5, 1.25, 2, 3.5, 4, 7, 8, 9.5)
y <- c(1, -2, 0.25, 3, 3, 10, 9, 12)
cv_criterion(x, y, h = c(1, 2, 4, 8))
cv_criterion(x, y, h = c(1, 2, 4, 8), native = TRUE)
cv_criterion(y ~ x, data = data.frame(x = x, y = y), h = c(1, 2, 4, 8))
\donttest{
cl <- parallel::makePSOCKcluster(2)
cv_criterion(x, y, h = seq(1, 8, by = 0.5), kernel = "gaussian", cl = cl)
parallel::stopCluster(cl)
}
}
\keyword{smooth}
