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
  The Gaussian weights come from the package's own correctly rounded
  exponential, not the platform's, so that every result, Gaussian ones
  included, is the same on every machine, operating system and CPU.
}
\details{
  \tabular{ll}{
    \code{\link{llr_fit}} \tab the local linear ridge estimate at any points\cr
    \code{\link{cv_criterion}} \tab the leave-one-out criterion for bandwidths\cr
    \code{\link{select_bandwidth}} \tab grid search, Brent refinement and the final fit in one call\cr
    \code{\link{predict.vastrel_bandwidth}} \tab predictions, standard errors and bands of that fit\cr
    \code{\link{plot.vastrel_bandwidth}} \tab the fit with its band, and the criterion around its minimum\cr
    \code{\link{nn_match}} \tab nearest-neighbour matches, mean outcomes and match weights\cr
    \code{\link{match_effect}} \tab treatment effects (ATT, ATC, ATE) from the matches, with Abadie-Imbens standard errors\cr
    \code{\link{kernel_effect}} \tab treatment effects by kernel matching on a score, with a reproducible bootstrap\cr
  }
  \code{vignette("vastrel")} walks through both jobs on real data.
  \code{llr_fit}, \code{cv_criterion} and \code{select_bandwidth} take
  either vectors \code{x} and \code{y} or a formula \code{y ~ x} with
  \code{data}.  These functions check their arguments and call the package's native
  routines with vectors of exactly the type and length those routines read;
  the routines themselves trust every count and length they are given, so
  calling them directly with \code{.Fortran} is at the caller's risk.

  The criterion and the matching can be spread over the workers of a
  cluster from the \pkg{parallel} package (argument \code{cl}); the results
  are identical, bit for bit, to those of the serial call, whatever the
  machines, operating systems and CPUs of the workers.

  The native routines share their work among threads: the criterion's
  leave-one-out estimates, the fits at different points and the matches of
  different query points are computed in parallel, and the additions whose
  order fixes the bits are done in that order, so the results are
  bit-identical for every number of threads.  Every function above takes
  \code{threads}, by default the option \code{Vastrel.threads}; the
  package sets that option when it is loaded, unless it is set already, to
  half the logical cores (at least 1), and to at most 2 when the
  environment variable \code{_R_CHECK_LIMIT_CORES_} is set to anything but
  \code{"false"}, as in CRAN's checks.  Set it for a session with, for
  example, \code{options(Vastrel.threads = 8)}.  With a cluster, every
  worker uses that many threads, so a cluster of w workers on one machine
  runs up to w times as many threads.

  The registered routines take no thread count: they read the environment
  variable \code{VASTREL_NUM_THREADS} at every call, a whole number of at
  least 1 (more than 256 counts as 256; unset, empty or anything else means
  one thread).  The R functions set it around each call and restore it
  afterwards; a direct \code{.Fortran} call runs on one thread unless the
  caller sets it, for example with
  \code{Sys.setenv(VASTREL_NUM_THREADS = 4)}.
}
\examples{
# Stopping distance against speed: the bandwidth by cross-validation, the
# fit with a confidence band at new speeds, and the plot of both.
b <- select_bandwidth(dist ~ speed, data = cars)
b
predict(b, data.frame(speed = c(8, 15, 22)), interval = "confidence")
plot(b)

# Each manual car (am = 1) matched to the automatic cars nearest in weight
# and horsepower: the effect of the manual gearbox on miles per gallon
# among the manual cars.
match_effect(mpg ~ wt + hp, data = mtcars, treatment = "am")
}
\keyword{package}
\keyword{smooth}
\keyword{regression}
