\name{cv_criterion}
\alias{cv_criterion}
\title{Leave-One-Out Cross-Validation Criterion}
\description{
  The mean squared leave-one-out residual of the local linear ridge
  estimate (\code{\link{llr_fit}}) at each of several bandwidths.
}
\usage{
cv_criterion(x, y, h, kernel = c("epanechnikov", "gaussian"), cl = NULL,
             progress = interactive(), allow_nonfinite = FALSE)
}
\arguments{
  \item{x, y}{numeric vectors of the same length (at least 2).}
  \item{h}{numeric vector of positive bandwidths.}
  \item{kernel}{\code{"epanechnikov"} or \code{"gaussian"}, partial
    matching allowed.}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package (for
    example from \code{\link[parallel]{makePSOCKcluster}}, possibly spanning
    several machines).  The bandwidths are then divided among the workers.
    Each worker must be able to load Vastrel: the library directory this
    session loaded it from is put first on the workers' library path.}
  \item{progress}{show a text progress bar while the bandwidths are
    evaluated in blocks; the default shows it in interactive sessions.}
  \item{allow_nonfinite}{as in \code{\link{llr_fit}}.}
}
\details{
  \deqn{CV(h) = \frac{1}{n}\sum_{i=1}^n (y_i - \hat f_{-i}(x_i; h))^2}{%
        CV(h) = mean((y - f_{-i}(x_i; h))^2)}
  where \eqn{\hat f_{-i}}{f_{-i}} is the estimate from the sample without
  observation \eqn{i}.  An observation whose leave-one-out estimate has no
  effective observations counts with an estimate of 0.

  Every value is computed on its own, so dividing the bandwidths into
  blocks, serially or on the workers of \code{cl}, gives the same bits as
  one call.  The cost of one bandwidth grows with the square of the number
  of observations.
}
\value{A numeric vector of the criterion values, one per element of \code{h}.}
\seealso{\code{\link{select_bandwidth}}}
\examples{
x <- c(0.5, 1.25, 2, 3.5, 4, 7, 8, 9.5)
y <- c(1, -2, 0.25, 3, 3, 10, 9, 12)
cv_criterion(x, y, h = c(1, 2, 4, 8))
\donttest{
cl <- parallel::makePSOCKcluster(2)
cv_criterion(x, y, h = seq(1, 8, by = 0.5), kernel = "gaussian", cl = cl)
parallel::stopCluster(cl)
}
}
\keyword{smooth}
