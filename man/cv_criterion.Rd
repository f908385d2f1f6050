\name{cv_criterion}
\alias{cv_criterion}
\alias{cv_criterion.default}
\alias{cv_criterion.formula}
\title{Leave-One-Out Cross-Validation Criterion}
\description{
  The mean squared leave-one-out residual of the local linear ridge
  estimate (\code{\link{llr_fit}}) at each of several bandwidths.
}
\usage{
cv_criterion(x, ...)

\method{cv_criterion}{default}(x, y, h, kernel = c("epanechnikov", "gaussian"),
             cl = NULL, progress = NA, allow_nonfinite = FALSE,
             threads = getOption("Vastrel.threads"), ...)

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
    bandwidths are evaluated in blocks: \code{TRUE}, \code{FALSE}, or \code{NA} (the default) for one only
    in an interactive session and only when the work is expected to take
    more than about two seconds.}
  \item{allow_nonfinite}{as in \code{\link{llr_fit}}.}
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
  squared units of \code{y}.  An observation whose leave-one-out estimate
  has no effective observations counts with an estimate of 0.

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
\value{A numeric vector of the criterion values, one per element of \code{h}.}
\seealso{\code{\link{select_bandwidth}}}
\examples{
x <- c(0.5, 1.25, 2, 3.5, 4, 7, 8, 9.5)
y <- c(1, -2, 0.25, 3, 3, 10, 9, 12)
cv_criterion(x, y, h = c(1, 2, 4, 8))
cv_criterion(y ~ x, data = data.frame(x = x, y = y), h = c(1, 2, 4, 8))
\donttest{
cl <- parallel::makePSOCKcluster(2)
cv_criterion(x, y, h = seq(1, 8, by = 0.5), kernel = "gaussian", cl = cl)
parallel::stopCluster(cl)
}
}
\keyword{smooth}
