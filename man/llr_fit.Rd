\name{llr_fit}
\alias{llr_fit}
\alias{llr_fit.default}
\alias{llr_fit.formula}
\title{Local Linear Ridge Estimate}
\description{
  Kernel-weighted local linear fit of \code{y} on \code{x}, evaluated at the
  points \code{x0}, with a ridge term added to the denominator of the slope.
}
\usage{
llr_fit(x, ...)

\method{llr_fit}{default}(x, y, x0 = x, h, kernel = c("epanechnikov", "gaussian"),
        allow_nonfinite = FALSE, threads = getOption("Vastrel.threads"), ...)

\method{llr_fit}{formula}(formula, data = NULL, subset, na.action, ...)
}
\arguments{
  \item{x, y}{numeric vectors of the same length (at least 1): covariate and
    outcome.  Integers are converted to doubles.}
  \item{formula, data, subset, na.action}{a formula \code{response ~
    covariate} and where its variables are found, as in
    \code{\link{select_bandwidth}}.  The rows dropped for missing values are
    recorded in the attribute \code{"na.action"} of the result.}
  \item{x0}{numeric vector of evaluation points; may be empty.  With a
    formula, a data frame holding the formula's variables instead (as
    \code{newdata} of \code{\link{predict.lm}}), so that a transformed
    covariate such as \code{log(times)} is transformed at the new points
    too; a bare vector is then an error.  By default the observations'
    covariates.}
  \item{h}{a single positive bandwidth, or a bandwidth chosen by
    \code{\link{select_bandwidth}}, whose kernel is then used.
    Bandwidths are in the units of \code{x}, and the answer does not
    depend on those units beyond rounding: the native routines, for which a
    bandwidth of 10000 or more stands for an infinitely wide window, see
    \code{x} and \code{h} multiplied by one power of two chosen from the
    data (exact in binary64), so that a finite \code{h} is always a finite
    window and \code{x} and \code{x * 2^k} give identical results.
    \code{h = Inf} is the infinitely wide window: every observation gets
    the kernel's value at 0 and the ridge is 999999 (in those scaled units,
    where the range of \code{x} lies in [1, 2)).}
  \item{kernel}{\code{"epanechnikov"} (the default) or \code{"gaussian"};
    partial matching is allowed.  With a chosen bandwidth in \code{h}, leave
    it out: a kernel other than the bandwidth's is an error.}
  \item{allow_nonfinite}{if \code{FALSE} (the default) missing, NaN and
    infinite values in \code{x}, \code{y} or \code{x0} are an error, since a
    single one makes the estimate NaN at every point.  If \code{TRUE} they
    are passed on and propagate by the rules of IEEE arithmetic.}
  \item{threads}{\threadsArgument{}}
  \item{...}{for the formula method, the arguments of the default method;
    an argument the method does not know is an error.}
}
\details{
  At an evaluation point \eqn{x_0} every observation gets the weight
  \eqn{w_i = K((x_0 - x_i)/h)}; with the weighted mean \eqn{\bar x} of the
  covariate and \eqn{d = x_0 - \bar x} the estimate is
  \deqn{\frac{\sum w_i y_i}{\sum w_i} + d \frac{\sum w_i (x_i - \bar x) y_i}{\sum w_i (x_i - \bar x)^2 + c h |d|}}{%
        sum(w y)/sum(w) + d * sum(w (x - xbar) y) / (sum(w (x - xbar)^2) + c h |d|)}
  with \eqn{c = 0.3125} for the Epanechnikov kernel
  \eqn{K(t) = 0.75(1 - t^2)} on \eqn{|t| \le 1} and \eqn{c \approx 0.35}
  for the Gaussian density.  The weights are not normalised.

  A point whose weights sum to \eqn{2^{-52}} or less has no effective
  observations; its fit is \code{NA} and it is marked in \code{flagged},
  with one warning for the call.  The fit is NaN when every observation
  with positive weight lies exactly at the evaluation point (one observation,
  or several tied at that value): both the slope's numerator and denominator
  vanish, and the estimate is 0/0 by its definition.  One warning says how
  many fits are NaN and why (or that \code{x} is so large or so small that
  its centred squares overflow or underflow, with a rescaling to try).
}
\value{
  A data frame with one row per evaluation point and columns \code{x0},
  \code{fit} (the estimate) and \code{flagged} (logical: no effective
  observations within the window).
}
\seealso{\code{\link{select_bandwidth}} to choose \code{h}.}
\examples{
x <- c(0.5, 1.25, 2, 3.5, 4, 7)
y <- c(1, -2, 0.25, 3, 3, 10)
# h = 3.5 reaches from x = 7 to its neighbour at 4, so no fit is alone
# in its window (at h = 2 the fit at 7 would be 0/0, NaN)
llr_fit(x, y, h = 3.5)
llr_fit(x, y, x0 = seq(0, 7, by = 0.5), h = 1.5, kernel = "gauss")
d <- data.frame(dose = x, response = y)
llr_fit(response ~ dose, data = d, x0 = data.frame(dose = c(1, 2, 3)), h = 2)
}
\keyword{smooth}
\keyword{regression}
