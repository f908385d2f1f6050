\name{Vastrel-package}
\alias{Vastrel-package}
\alias{Vastrel}
\docType{package}
\title{Bit-Exact Local Linear Ridge Regression and Nearest-Neighbour Matching}
\description{
  Local linear kernel regression whose slope carries a ridge term, with the
  bandwidth chosen by leave-one-out cross-validation, and nearest-neighbour
  matching in several dimensions with chains of near-ties.  Sums of whole
  vectors are accumulated in IEEE binary128 and every other operation is
  binary64 in a fixed order, so that the same inputs give the same bits.
}
\details{
  \tabular{ll}{
    \code{\link{llr_fit}} \tab the local linear ridge estimate at any points\cr
    \code{\link{cv_criterion}} \tab the leave-one-out criterion for bandwidths\cr
    \code{\link{select_bandwidth}} \tab grid search, Brent refinement and the final fit in one call\cr
    \code{\link{predict.vastrel_bandwidth}} \tab predictions, standard errors and bands of that fit\cr
    \code{\link{plot.vastrel_bandwidth}} \tab the fit with its band, and the criterion around its minimum\cr
    \code{\link{nn_match}} \tab nearest-neighbour matches, mean outcomes and match weights\cr
  }
  \code{llr_fit}, \code{cv_criterion} and \code{select_bandwidth} take
  either vectors \code{x} and \code{y} or a formula \code{y ~ x} with
  \code{data}.  These functions check their arguments and call the package's native
  routines with vectors of exactly the type and length those routines read;
  the routines themselves trust every count and length they are given, so
  calling them directly with \code{.Fortran} is at the caller's risk.

  The criterion and the matching can be spread over the workers of a
  cluster from the \pkg{parallel} package (argument \code{cl}); the results
  are identical, bit for bit, to those of the serial call when the workers
  run the same build of the package on the same platform.  The Gaussian
  kernel uses the platform's \code{exp}, which glibc chooses by CPU feature
  (on x86-64 without FMA about 5 arguments in 10,000 give other bits), so
  for it the workers also need the same math library and CPU features.
}
\keyword{package}
\keyword{smooth}
\keyword{regression}
