\name{kernel_effect}
\alias{kernel_effect}
\alias{print.vastrel_kernel_effect}
\alias{summary.vastrel_kernel_effect}
\alias{print.summary.vastrel_kernel_effect}
\alias{confint.vastrel_kernel_effect}
\alias{plot.vastrel_kernel_effect}
\title{Treatment Effects by Kernel Matching on a Score}
\description{
  Estimates the average effect of a binary treatment on the treated (ATT),
  on the controls (ATC) or on everyone (ATE) by kernel matching: the
  counterfactual outcome of each unit is the local linear ridge fit
  (\code{\link{llr_fit}}) of the other group's outcomes on a scalar score,
  evaluated at the unit's own score, with the bandwidth chosen by
  leave-one-out cross-validation (\code{\link{select_bandwidth}}) in that
  other group.  The score is a propensity score estimated by logistic
  regression, or one given.  Standard errors and intervals come from a
  bootstrap that re-estimates the score and re-chooses the bandwidth in each
  replicate, reproducible bit for bit on any number of threads and on any
  cluster.
}
\usage{
kernel_effect(formula, data, treatment = NULL, score = NULL,
              estimand = c("ATT", "ATC", "ATE"), h = NULL, search = list(),
              kernel = c("epanechnikov", "gaussian"), score_scale = NULL,
              trim = 0, B = 499L, fixed = FALSE, seed = NULL, level = 0.95,
              subset = NULL, na.action = c("fail", "omit"),
              threads = getOption("Vastrel.threads"), cl = NULL, progress = NA)

\method{print}{vastrel_kernel_effect}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vastrel_kernel_effect}(object, standardiser = NULL, ...)
\method{print}{summary.vastrel_kernel_effect}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{confint}{vastrel_kernel_effect}(object, parm, level = object$level,
        type = c("normal", "percentile"), ...)
\method{plot}{vastrel_kernel_effect}(x, which = NULL, standardiser = NULL, ...)
}
\arguments{
  \item{formula}{a formula \code{outcome ~ x1 + x2}: the outcome, and the
    covariates of the balance table and, unless \code{score} says otherwise,
    of the propensity model.}
  \item{data}{a data frame holding the variables of \code{formula},
    \code{treatment} and \code{score}.}
  \item{treatment}{the treatment: the name of a column of \code{data} or a
    vector with one value per row, taking exactly two values (\code{TRUE},
    \code{1}, the second level of a factor or the second sorted value is the
    treated group).  It may be left out when \code{score} is a formula with
    the treatment as its response.}
  \item{score}{the score matched on: \code{NULL} (the default: the
    propensity score of a logistic regression of the treatment on the
    covariates of \code{formula}); a formula, \code{treat ~ x1 + x2} or
    \code{~ x1 + x2}, for the propensity model's own covariates; the name of
    a numeric column of \code{data}; or a numeric vector with one value per
    row.}
  \item{estimand}{\code{"ATT"} (the treated units' outcomes without
    treatment fitted on the controls), \code{"ATC"} (the controls' outcomes
    under treatment fitted on the treated units) or \code{"ATE"} (both).}
  \item{h}{\code{NULL} (each bandwidth chosen by cross-validation), one
    bandwidth for every fit, or one per group whose outcomes are fitted,
    \code{c(control = , treated = )}, in units of the score.}
  \item{search}{a named list of arguments of \code{\link{select_bandwidth}}
    for the search of each bandwidth chosen by cross-validation (in the
    bootstrap too, unless \code{fixed}): any of \code{method},
    \code{hmin}, \code{hmax} (in units of the score), \code{ngrid},
    \code{tol}, \code{maxit}, \code{bounds} and \code{apart}.  A warning
    of the search names them as \code{search = list(...)}.}
  \item{kernel}{\code{"epanechnikov"} or \code{"gaussian"}.}
  \item{score_scale}{the scale of the score.  For an estimated propensity
    score \code{"logit"} (the default) or \code{"probability"}.  For a score
    given \code{"identity"} (the default: as given), \code{"probability"}
    (the values must lie in [0, 1]) or \code{"logit"} (the values are
    probabilities, used on the logit scale).}
  \item{trim}{a proportion in [0, 0.5): the common support is the other
    group's scores between its \code{trim} and \code{1 - trim} quantiles
    (\code{0}: its whole range).}
  \item{B}{the number of bootstrap replicates: at least 2, or 0 for none.}
  \item{fixed}{if \code{TRUE}, every replicate keeps the score and the
    bandwidths of the estimate; the standard error then ignores their
    variability.}
  \item{seed}{\code{NULL} or a whole number, from which the replicates'
    random streams follow.  \code{NULL} draws one from the session's
    generator (which moves on as after any random draw); the seed used is
    kept in the result.}
  \item{level}{the confidence level of the intervals.}
  \item{subset}{the rows of \code{data} to use, as in
    \code{\link[stats]{lm}}: an expression evaluated among the columns of
    \code{data} that gives a logical vector (\code{NA} drops the row) or
    row numbers.  A treatment or a score given as a vector of one value per
    row of \code{data} is subset with it.}
  \item{na.action}{\code{"fail"} (the default) refuses missing values in the
    variables used, naming the column; \code{"omit"} drops those rows.}
  \item{threads}{\threadsArgument{}}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package (on one
    machine or many): the replicates run across its workers, each on
    \code{threads} threads.  The data go to each worker once; the replicates
    then go out one at a time (a few at a time when they are quick) to
    whichever worker is free, since their bandwidth searches take unequal
    times.  On a local cluster the workers' threads together may outnumber
    the cores (four workers on the default threads hold twice as many
    threads as there are cores): that keeps every core busy while a worker
    runs the serial steps of a replicate (its resample and its propensity
    fit), at the same bits.  To leave cores to other work, give
    \code{threads} as the cores to use divided by the workers.}
  \item{progress}{the bootstrap's progress bar: \code{TRUE}, \code{FALSE} or
    \code{NA} (shown in an interactive session for runs expected to last
    more than a few seconds).}
  \item{x, object}{a result of \code{kernel_effect}.}
  \item{digits}{significant digits shown.}
  \item{parm}{ignored but for selecting the one row.}
  \item{type}{the interval of \code{confint}: \code{"normal"} or \code{"percentile"}.}
  \item{which}{the panels of \code{plot}: any of \code{"fit"},
    \code{"bootstrap"} and \code{"balance"}; \code{NULL} draws the fit and,
    when there are replicates, the bootstrap distribution.}
  \item{standardiser}{the standardiser of the balance table, as in
    \code{\link{match_effect}}; \code{NULL} follows the estimand.}
  \item{...}{further arguments of \code{\link{plot.default}} for \code{plot},
    unused otherwise.}
}
\details{
  \emph{A function of its own.}  Kernel matching shares with
  \code{\link{match_effect}} its estimands, its result (the class
  \code{"vastrel_kernel_effect"} extends \code{"vastrel_effect"}, so
  \code{coef}, \code{vcov}, \code{nobs} and \code{as.data.frame} serve both)
  and its balance table, but not its arguments (a score, a bandwidth and a
  kernel instead of a metric and a number of matches) nor its variance: it
  is a function of its own so that neither carries arguments the other
  ignores.

  \emph{The estimate.}  For the ATT, with \eqn{s} the score,
  \eqn{\hat Y_0(i)}{Y0hat(i)} for each treated unit \eqn{i} is the local
  linear ridge fit of the controls' outcomes on their scores at \eqn{s_i},
  exactly \code{llr_fit(s0, y0, x0 = s1, h = select_bandwidth(s0, y0)$h)}
  bit for bit, and the estimate is the mean of
  \eqn{Y_i - \hat Y_0(i)}{Y_i - Y0hat(i)} over the treated units kept (an
  exact sum, independent of the order of the units).  The ATC fits the
  treated units' outcomes at the controls' scores; the ATE averages both
  sets of differences over all units kept.  The units are put in one
  canonical order first (by group, covariates, outcome and the score's
  inputs), so that the results are the same bits for every order of the
  rows.

  \emph{The score.}  The propensity score is fitted by
  \code{\link{glm.fit}} with the binomial family.  It is used on the logit
  scale by default: there the fitted model is linear, the scores spread
  over the whole line instead of bunching near 0 and 1, and one bandwidth
  serves the whole range about equally, where on the probability scale a
  window of fixed width holds very different shares of the units in the
  middle and near the ends.  A model whose fitted probabilities reach 0 or
  1 separates the groups and is refused.

  \emph{Common support.}  A unit whose score lies outside the range of the
  other group's scores (or between its \code{trim} and \code{1 - trim}
  quantiles), or whose fit has no effective observation (no observation of
  the other group within the bandwidth, or only ones at a single score), is
  dropped; \code{print} counts and names them, and the estimate is over the
  units kept.

  \emph{The bootstrap.}  Each replicate draws the treated units and the
  controls with replacement apart, re-estimates the propensity score on
  them, re-chooses the bandwidth (on the distinct units drawn: a copy of
  the unit left out would predict it in the leave-one-out criterion) and
  forms the estimate as above; \code{fixed = TRUE} keeps the score and the
  bandwidth instead.  The standard error is the replicates' standard
  deviation; the normal interval is the estimate plus or minus its normal
  quantile times it, the percentile interval the replicates' quantiles.  A
  replicate whose estimate cannot be formed is left out and counted.
  Replicate \eqn{b} draws from the \eqn{b}-th L'Ecuyer-CMRG stream after the
  one that \code{set.seed(seed)} starts (\code{\link[parallel]{nextRNGStream}}),
  whichever worker runs it, so that a seed gives the same replicates, bit
  for bit, serially, on any number of threads and on any cluster.  The
  session's generator, its kind and its state, is left as it was.

  The bootstrap serves kernel matching, whose estimate is smooth in the
  data.  It does not serve nearest-neighbour matching, where it is not
  valid (Abadie and Imbens, 2008); use the analytic variance of
  \code{\link{match_effect}} there.

  \emph{Balance.}  The balance table of \code{summary} and \code{plot} (see
  \code{\link{match_effect}} for its standardisers) holds the covariates and
  the score; after matching, each unit kept weighs 1 and each unit of the
  other group its weight in the estimate: the sum over the units kept of
  its weight in their fits.  The local linear fit at a score \eqn{x_0} is
  linear in the outcomes, \eqn{\sum_j l_j y_j}{sum_j l_j y_j}, with (in the
  notation of \code{\link{llr_fit}})
  \deqn{l_j = \frac{w_j}{\sum w} + d \frac{w_j (x_j - \bar x)}{\sum w (x - \bar x)^2 + c h |d|},}{l_j = w_j / sum(w) + d w_j (x_j - xbar) / (sum(w (x - xbar)^2) + c h |d|),}
  so that the weighted mean of the other group's outcomes is the mean of
  the fits, and the weights of each fit add up to 1 (those of the other
  group to the number of units kept).  Near the ends of the support some
  \eqn{l_j} are negative, and so may be a unit's weight.

  \code{plot} draws the other group's outcomes against the score with the
  fitted curve over the units kept (their own outcomes in red, their
  fitted counterfactuals as ticks on the curve, the common support as
  dashed lines), its limits taking in every point drawn, and the histogram
  of the replicates with the estimate and both intervals.
}
\value{
  An object of class \code{c("vastrel_kernel_effect", "vastrel_effect")}, a
  list with
  \item{estimate, se, variance, conf.int, level, z, p.value}{the estimate,
    its bootstrap standard error and variance, the normal interval, the z
    and two-sided p values (\code{NA} without a bootstrap);}
  \item{estimand, method}{what was estimated, and \code{"kernel"};}
  \item{n}{the numbers of treated units and controls, and of the units the
    estimate averages over (\code{used});}
  \item{dropped, dropped_names, dropped_outside, dropped_flagged}{the units
    off the common support (row numbers among the rows used, names) and
    how many were outside the other group's scores and without effective
    observations;}
  \item{units}{a data frame in the order of the data: \code{treated},
    \code{own} (kept), \code{K} (the weight in the other group's fits, see
    Balance),
    \code{score}, \code{y}, \code{y1hat}, \code{y0hat}, \code{outside},
    \code{flagged};}
  \item{bandwidth}{for each group fitted (\code{control}, \code{treated}):
    \code{h}, whether it was \code{chosen}, the
    \code{\link{select_bandwidth}} result (\code{object}) and the
    \code{support};}
  \item{score}{its kind, scale, the propensity model's right-hand side in words
    (\code{terms}) and its coefficients;}
  \item{bootstrap}{\code{NULL} for \code{B = 0}, or \code{B}, \code{seed},
    the replicates' \code{estimates}, their bandwidths \code{h} and numbers
    of units \code{kept}, \code{se}, the \code{normal} and \code{percentile}
    intervals, the number \code{failed}, and whether the score was
    re-estimated (\code{refit}) or all was kept \code{fixed};}
  \item{X_balance, kernel, trim, labels, data, rows, call}{the covariates
    and the score of the balance table (as in \code{\link{match_effect}}),
    the settings, the data used and the call.}
}
\references{
  Heckman, J. J., Ichimura, H. and Todd, P. (1998). Matching as an
  econometric evaluation estimator. \emph{Review of Economic Studies} 65,
  261--294.

  Abadie, A. and Imbens, G. W. (2008). On the failure of the bootstrap for
  matching estimators. \emph{Econometrica} 76, 1537--1557.
}
\seealso{\code{\link{match_effect}}, \code{\link{llr_fit}}, \code{\link{select_bandwidth}}}
\examples{
data(birthwt, package = "MASS")
k <- kernel_effect(bwt ~ age + lwt + ptl + ht + ui, data = birthwt,
                   treatment = "smoke", B = 49, seed = 1, threads = 1)
k
confint(k, type = "percentile")
summary(k)
plot(k)
}
\keyword{htest}
