\name{predict.vastrel_bandwidth}
\alias{predict.vastrel_bandwidth}
\alias{fitted.vastrel_bandwidth}
\alias{residuals.vastrel_bandwidth}
\alias{nobs.vastrel_bandwidth}
\alias{coef.vastrel_bandwidth}
\alias{sigma.vastrel_bandwidth}
\alias{deviance.vastrel_bandwidth}
\alias{df.residual.vastrel_bandwidth}
\alias{bandwidth}
\title{Predictions, Standard Errors and Confidence Bands of a Chosen Bandwidth}
\description{
  A bandwidth chosen by \code{\link{select_bandwidth}} is a fitted model:
  the local linear ridge estimate at that bandwidth.  These methods give its
  fit at the observations or at new points, pointwise standard errors and
  confidence bands, residuals, the number of observations and the bandwidth.
}
\usage{
\method{predict}{vastrel_bandwidth}(object, newdata, se.fit = FALSE,
        interval = c("none", "confidence"), level = 0.95,
        threads = getOption("Vastrel.threads"), na.action = stats::na.pass, ...)
\method{fitted}{vastrel_bandwidth}(object, ...)
\method{residuals}{vastrel_bandwidth}(object, ...)
\method{nobs}{vastrel_bandwidth}(object, ...)
\method{coef}{vastrel_bandwidth}(object, ...)
\method{sigma}{vastrel_bandwidth}(object, ...)
\method{deviance}{vastrel_bandwidth}(object, ...)
\method{df.residual}{vastrel_bandwidth}(object, ...)
bandwidth(object)
}
\arguments{
  \item{object}{a \code{"vastrel_bandwidth"} object.}
  \item{newdata}{the points at which to predict.  For a bandwidth chosen
    from a formula, a data frame holding the formula's variables, read on
    their own scale and transformed through the formula as
    \code{\link{predict.lm}} does (a bare vector is an error, since its
    scale would be unclear).  For one chosen from \code{x} and \code{y}, a
    numeric vector, or a data frame holding the covariate under the name of
    \code{x} or as its only column.  Missing: the observations.}
  \item{se.fit}{if \code{TRUE}, return the pointwise standard errors too.}
  \item{interval}{\code{"none"} or \code{"confidence"}: a pointwise
    confidence band.}
  \item{level}{confidence level of the band, strictly between 0 and 1.}
  \item{threads}{\threadsArgument{}  It is used for the fit at
    \code{newdata}; the fit at the observations was computed when the
    bandwidth was chosen.}
  \item{na.action}{what to do with missing values in \code{newdata}, as
    in \code{\link{predict.lm}}: a function or its name.  The default,
    \code{\link{na.pass}}, predicts \code{NA} there (with \code{NA}
    standard errors and band); \code{\link{na.omit}} and
    \code{\link{na.exclude}} leave those points out; \code{\link{na.fail}}
    makes them an error.  Infinite values are an error.}
  \item{...}{not used; any argument here is an error for \code{predict}.}
}
\details{
  The fit is that of \code{\link{llr_fit}} at the chosen bandwidth and
  kernel, through the package's native routine, so \code{predict(object)},
  \code{fitted(object)} and \code{llr_fit(x, y, h = object)$fit} are
  identical bit for bit.  \code{bandwidth(object)} (or \code{object$h}) is
  the bandwidth; \code{coef()} is an error, since a local linear fit has no
  global coefficients.

  The estimate is linear in the outcomes: \eqn{\hat f(x_0) = \sum_j
  l_j(x_0) y_j}{f(x0) = sum_j l_j(x0) y_j} with \eqn{l_j = w_j / S_0 + d\,
  w_j (x_j - \bar x) / (S_{xx} + c h |d|)}{l_j = w_j / S0 + d w_j (x_j -
  xbar) / (Sxx + c h |d|)} (see \code{\link{llr_fit}} for the terms).  Its
  pointwise standard error is \eqn{\hat\sigma \sqrt{\sum_j l_j(x_0)^2}}{sigma
  sqrt(sum_j l_j(x0)^2)}, the weights computed in R from the same formula
  (in double precision, so standard errors promise no bits).  The residual
  variance is the estimator of Hastie and Tibshirani (1990, Section 3.4),
  \deqn{\hat\sigma^2 = \frac{RSS}{n - 2\,tr(L) + tr(L^\top L)},}{sigma^2 = RSS
  / (n - 2 tr(L) + tr(L'L)),}
  where \eqn{L} is the smoother matrix at the observations; its denominator,
  the equivalent residual degrees of freedom, is the expected residual sum
  of squares per unit variance when the fit is unbiased.  It assumes a
  constant variance; where the variance changes with \code{x} the band is too
  narrow in some places and too wide in others.  It is computed when
  first needed (by \code{sigma()}, \code{summary()}, \code{deviance()},
  \code{df.residual()}, standard errors, bands and the plot), so that
  choosing a bandwidth does not pay for it, and kept with the object: every
  later call on the same object reuses it.

  The band is \eqn{\hat f(x_0) \pm t_{\nu, (1+level)/2}\, se(x_0)}{f(x0) +-
  qt((1 + level)/2, nu) se(x0)} with \eqn{\nu}{nu} the equivalent residual
  degrees of freedom.  Like the bands of \pkg{sm}, \pkg{locpol} and
  \pkg{np}, it reflects the variance of the estimate and not its smoothing
  bias, so near peaks and troughs it covers the mean of the estimate rather
  than the curve itself.
}
\value{
  \code{predict}: with \code{interval = "none"} and \code{se.fit = FALSE}, the
  vector of fits (\code{NA} where the window holds no effective observation);
  with \code{interval = "confidence"}, a matrix with columns \code{fit},
  \code{lwr} and \code{upr}; with \code{se.fit = TRUE}, a list of that
  \code{fit}, \code{se.fit}, the degrees of freedom \code{df} and
  \code{residual.scale}, as \code{\link[stats]{predict.lm}} returns.
  \code{fitted} and \code{residuals}: vectors over the observations, named
  as \code{\link{lm}} names them (by the data's row names for a formula,
  1 to n otherwise).  \code{deviance}: the residual sum of squares.
  \code{df.residual}: the equivalent residual degrees of freedom
  \eqn{n - 2\,tr(L) + tr(L^\top L)}{n - 2 tr(L) + tr(L'L)}.
  \code{nobs}: the number of observations used.  \code{bandwidth}: the
  bandwidth.  \code{sigma}: the residual standard error \eqn{\hat\sigma}{sigma}.
}
\references{
  Hastie, T. J. and Tibshirani, R. J. (1990).  \emph{Generalized Additive
  Models}.  Chapman and Hall, London.
}
\seealso{\code{\link{select_bandwidth}}, \code{\link{plot.vastrel_bandwidth}}}
\examples{
set.seed(1)
x <- sort(runif(80, 0, 10))
y <- sin(x) + rnorm(80, sd = 0.3)
b <- select_bandwidth(y ~ x)
bandwidth(b)
nobs(b)
sigma(b)
c(deviance = deviance(b), df = df.residual(b))
head(cbind(fitted = fitted(b), residual = residuals(b)))
predict(b, data.frame(x = c(2.5, 5, 7.5)), interval = "confidence")
str(predict(b, data.frame(x = c(2.5, 5)), se.fit = TRUE))
try(coef(b))
}
\keyword{smooth}
\keyword{regression}
