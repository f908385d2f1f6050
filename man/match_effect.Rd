\name{match_effect}
\alias{match_effect}
\alias{print.vastrel_effect}
\alias{summary.vastrel_effect}
\alias{print.summary.vastrel_effect}
\alias{coef.vastrel_effect}
\alias{vcov.vastrel_effect}
\alias{confint.vastrel_effect}
\alias{nobs.vastrel_effect}
\alias{plot.vastrel_effect}
\alias{as.data.frame.vastrel_effect}
\alias{as.data.frame.vastrel_effect_matches}
\alias{print.vastrel_balance}
\title{Treatment Effects from Nearest-Neighbour Matches}
\description{
  Estimates the average effect of a binary treatment on the treated (ATT),
  on the controls (ATC) or on everyone (ATE) by nearest-neighbour matching,
  with the standard errors of Abadie and Imbens
  (2006), their bias correction (2011), calipers, exact matching within
  cells of factors, and a table of covariate balance before and after
  matching.  Ties are kept by default: every unit at the same distance as
  the last of the \code{m} nearest is a match too, so that the results do
  not depend on the order of the rows.  Matching without replacement
  (\code{replace = FALSE}), greedy in a stated order, has the
  cluster-robust standard error of its matched sets.
}
\usage{
match_effect(formula = NULL, data = NULL, treatment = NULL,
             estimand = c("ATT", "ATC", "ATE"), m = 1L, replace = TRUE,
             ratio = 1L, order = NULL, var_matches = 4L,
             variance = c("population", "sample"), homoskedastic = FALSE,
             bias_adjust = FALSE, caliper = NULL,
             caliper_unit = c("distance", "sd"), exact = NULL,
             short_cells = c("keep", "drop"), tol = 2^-1074, seed = NULL,
             scale = TRUE, distance = c("euclidean", "mahalanobis"),
             covariance = NULL, level = 0.95, subset = NULL,
             na.action = c("fail", "omit"), X = NULL, Y = NULL,
             threads = getOption("Vastrel.threads"), cl = NULL, progress = NA,
             score = NULL, score_scale = NULL, score_variance = NULL,
             weights = NULL, conditional_variance = c("ai", "matching"))

\method{print}{vastrel_effect}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vastrel_effect}(object, standardiser = NULL, ...)
\method{print}{summary.vastrel_effect}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{vastrel_effect}(object, ...)
\method{vcov}{vastrel_effect}(object, ...)
\method{confint}{vastrel_effect}(object, parm, level = object$level, ...)
\method{nobs}{vastrel_effect}(object, ...)
\method{plot}{vastrel_effect}(x, main = NULL, standardiser = NULL, ...)
\method{as.data.frame}{vastrel_effect}(x, row.names = NULL, optional = FALSE, ...)
\method{as.data.frame}{vastrel_effect_matches}(x, row.names = NULL, optional = FALSE, ...)
\method{print}{vastrel_balance}(x, digits = 3L, ...)
}
\arguments{
  \item{formula}{the data form: a formula \code{outcome ~ x1 + x2} whose
    right-hand side gives the covariates matched on (a factor, character
    or logical variable enters as an indicator column for each of its
    levels in use, none left out as a reference, so that neither the
    reference level nor the order of the levels changes a distance; the
    Mahalanobis distance, which no reference level changes, leaves out the
    first level's indicator, as its covariance needs; \code{.} stands for every
    column but the outcome, the treatment and the \code{exact} variables).  Leave it out for the matrix
    form (\code{X}, \code{Y}).}
  \item{data}{a data frame holding the variables of \code{formula},
    \code{treatment}, \code{exact} and \code{bias_adjust}.}
  \item{treatment}{the treatment: the name of a column of \code{data}, or a
    vector with one value per row (of \code{data}, or of \code{X}).  It must
    take exactly two values; \code{TRUE}, \code{1}, the second level of a
    factor or the second of the two sorted values is the treated group.}
  \item{estimand}{\code{"ATT"} (treated units matched among the controls),
    \code{"ATC"} (controls matched among the treated) or \code{"ATE"} (both).}
  \item{m}{the number of matches per unit, at least 1 (more with ties).  A
    group matched among needs at least \code{m} units (for the ATT the
    controls only, for the ATC the treated, for the ATE both).}
  \item{replace}{\code{TRUE} (the default): every unit may be the match of
    any number of units.  \code{FALSE}: matching without replacement, each
    unit of the group matched from used in one matched set at most (see
    Details); for the ATT or the ATC only (the ATE would use both groups up
    twice).  \code{m}, \code{var_matches}, \code{variance},
    \code{homoskedastic}, \code{conditional_variance},
    \code{score_variance}, \code{bias_adjust} and \code{weights} are then
    refused.}
  \item{ratio}{with \code{replace = FALSE} only: the number of matches of
    each unit (more with ties under \code{tol > 0}), at least 1, as
    MatchIt's \code{ratio}; the group matched from needs at least
    \code{ratio} units.  With replacement the number is \code{m}, and
    \code{ratio} is refused.}
  \item{order}{with \code{replace = FALSE} only: the order in which the
    units take their matches.  \code{"largest"} (the default when matching
    on a \code{score}) or \code{"smallest"}: by the score, largest or
    smallest first, as MatchIt's \code{m.order}; \code{"data"} (the default
    otherwise): the order of the data's rows, so that a permutation of the
    rows changes the matches through this order only; \code{"random"}: an
    order drawn from \code{seed} over the canonical order of the units, the
    same for every order of the rows.  Units with equal scores are taken in
    the canonical order (by covariates, then outcome; under \code{tol = 0}
    the order drawn from \code{seed}).}
  \item{var_matches}{the number of matches of a unit among the other units of
    its own group, for its conditional variance (default 4).  Each group needs
    at least \code{var_matches + 1} units.}
  \item{variance}{\code{"population"} (the default: the variance of the
    estimate as one of the population effect) or \code{"sample"} (of the
    average effect over the units of the sample).}
  \item{homoskedastic}{if \code{TRUE}, one conditional variance for each
    group, the mean of the unit estimates of that group.}
  \item{bias_adjust}{\code{FALSE} (the default), \code{TRUE} for the bias
    correction on the covariates matched on, or the adjustment variables: a
    one-sided formula (data form) or a numeric matrix with one row per unit
    (matrix form).}
  \item{caliper}{\code{NULL} (none), a positive number, or a caliper per
    covariate: a vector of positive numbers named by covariates (the columns
    of the covariate matrix, as in the balance table), each in standard
    deviations of that covariate over both groups, as \pkg{Matching} and
    Stata take it (\code{c(age = 0.25, re74 = 0.1)}; covariates not named
    have none).  The two kinds are defined differently.  A caliper on the
    distance (\code{caliper_unit = "distance"}, a single number) keeps the
    nearest units as without it and drops a unit any of whose matches lies
    farther than the caliper.  A caliper per covariate (a named vector, or a
    single number with \code{caliper_unit = "sd"}, for every covariate)
    restricts the candidates of each unit to the units of the other group
    within the caliper of it on every covariate named, and matches the unit
    to its \code{m} nearest candidates (ties as \code{tol} says; fewer when
    fewer are admissible); a unit without a candidate is dropped.  The
    variance matches take no caliper.}
  \item{caliper_unit}{\code{"distance"} (the default for a single number):
    the caliper is on the distance matched on; \code{"sd"}: a caliper per
    covariate, in standard deviations, the same for every covariate (the
    unit of a named \code{caliper}).}
  \item{exact}{exact matching: a one-sided formula of variables of
    \code{data} (\code{~ sex + region}), or in the matrix form a vector or a
    list of vectors with one value per unit.  Units are matched only within
    the cells of these variables; see \code{short_cells} for a cell with
    fewer than \code{m} units of the other group.}
  \item{short_cells}{under exact matching, what becomes of the units of a
    cell with fewer than \code{m} units of the other group (and at least
    one): \code{"keep"} (the default) matches them to all the units there
    are; \code{"drop"} drops them, as \pkg{Matching} does.  \code{print}
    says how many such cells and units there were.}
  \item{tol}{the tie tolerance, the same for every match (both directions
    and the variance matches), on the distances of Details: the \code{m}
    nearest units, then every next one within \code{tol} of the one
    before.  The default, \code{2^-1074}, the smallest positive double,
    keeps exactly the ties: every unit at the same distance as the last
    match.  \code{0} keeps exactly \code{m}, the equal distances broken by
    an order of the units drawn at random from \code{seed}: among tied
    units each is as likely to be chosen, whatever their outcomes, and
    every query unit draws from the same order.}
  \item{seed}{used only with \code{tol = 0} or \code{order = "random"}:
    \code{NULL} (a seed drawn from
    the session's generator) or a whole number, from which the order that
    breaks ties is drawn (Mersenne-Twister, whatever the session's kind,
    whose state is left as it was), so that the matches are the same for
    any order of the rows, thread count or cluster.  The seed used is kept
    in the result.}
  \item{scale}{with the Euclidean distance, \code{TRUE} (the default) divides
    each covariate by its standard deviation over both groups; \code{FALSE}
    matches on the covariates as given.}
  \item{distance}{\code{"euclidean"} or \code{"mahalanobis"}.}
  \item{covariance}{for the Mahalanobis distance, the covariance matrix;
    \code{NULL} takes the covariance of the covariates over both groups.}
  \item{level}{the confidence level of the interval, and the default of
    \code{confint}.}
  \item{subset}{data form only: the rows of \code{data} to use, as in
    \code{\link[stats]{lm}}: an expression evaluated among the columns of
    \code{data} that gives a logical vector (\code{NA} drops the row) or
    row numbers.  A treatment or a score given as a vector of one value per
    row of \code{data} is subset with it.}
  \item{na.action}{\code{"fail"} (the default) refuses missing values in the
    variables used, naming the column; \code{"omit"} drops those rows (and
    says how many).  \code{na.fail} and \code{na.omit} are taken too.}
  \item{X, Y}{the matrix form: the numeric covariate matrix (one row per
    unit) and the outcome vector.}
  \item{threads}{\threadsArgument{}  The matches on candidate sets share
    their work among processes as \code{\link{nn_match}} says.}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package, on
    which the search for matches runs, as in \code{\link{nn_match}}.}
  \item{progress}{the progress bar of the search for matches, as in
    \code{\link{nn_match}}: \code{TRUE},
    \code{FALSE} or \code{NA} (automatic).}
  \item{score}{\code{NULL}, or matching on a score alone (data form only),
    given as in \code{\link{kernel_effect}}: a formula for a propensity
    score by logistic regression (\code{treat ~ x1 + x2}, whose response may
    stand for \code{treatment}, or \code{~ x1 + x2}), the name of a numeric
    column of \code{data}, or a numeric vector with one value per row.  The
    covariates of \code{formula} then serve the balance table only, beside
    the score; a caliper in standard deviations is one on the score.}
  \item{score_scale}{the scale of \code{score}, as in
    \code{\link{kernel_effect}}: \code{"logit"} (the default for a
    propensity score) or \code{"probability"}; for a score given
    \code{"identity"} (the default), \code{"probability"} or \code{"logit"}.}
  \item{score_variance}{with a propensity score estimated here (\code{score}
    a formula): \code{"adjusted"}, the population variance corrected for the
    estimation of the score (Abadie and Imbens, 2016; see Details), or
    \code{"unadjusted"}, the variance of matching on a known score.  The
    default (\code{NULL}) is \code{"adjusted"} where the correction applies
    (the population variance, no exact cells, no caliper, no weights) and
    \code{"unadjusted"} otherwise; asking for \code{"adjusted"} with a score
    given (a column or a vector), \code{variance = "sample"}, \code{exact},
    a caliper or \code{weights} is an error.}
  \item{weights}{\code{NULL} (none), or sampling weights: a numeric vector
    with one value per row (of \code{data}, or of \code{X}; subset with
    \code{subset}) or, in the data form, the name of a column of
    \code{data}.  A missing weight is a missing value (see
    \code{na.action}); the others must be finite and not negative.  A unit
    of weight 0 stands for no unit of the population and is left out (and
    counted in \code{print}).  The weights enter the matched means, the
    estimate and its variances (Details), not the matches: every unit's
    matches, the scaling of the covariates and the balance table's
    \dQuote{before} columns are those without weights.  Weights that are
    all equal, whatever their value, give exactly the results without
    them.}
  \item{conditional_variance}{the estimate of each unit's conditional
    variance \eqn{\sigma^2(l)}{sigma2(l)} from its \code{var_matches}
    matches in its own group: \code{"ai"} (the default), that of Abadie and
    Imbens (2006), \eqn{L/(L+1) (Y_l - \bar Y)^2}{L/(L+1) (Y_l - Ybar)^2};
    \code{"matching"}, that of \pkg{Matching}'s \code{Var.calc}, the sample
    variance of the unit's outcome together with its matches' (with
    \eqn{L} in the denominator).  The two agree at \code{var_matches = 1}.
    With \code{var_matches = J} and the other defaults, \code{"matching"}
    gives the standard error of \code{Matching::Match(..., ties = TRUE,
    Weight = 1, Var.calc = J)}.}
  \item{x, object}{a result of \code{match_effect} (or its balance table, or
    one of its \code{matches}).}
  \item{digits}{significant digits shown.}
  \item{parm}{ignored but for selecting the one row.}
  \item{main}{the title of the plot.}
  \item{standardiser}{the standard deviation the standardised mean
    differences of the balance table divide by (see Details):
    \code{"treated"}, \code{"control"}, \code{"pooled"}, \code{"all"} or
    \code{"population"}; \code{NULL}, the default, follows the estimand as
    MatchIt does: \code{"treated"} for the ATT, \code{"control"} for the
    ATC, \code{"pooled"} for the ATE.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}; \code{row.names}
    replaces the row names.}
  \item{...}{further arguments: of \code{\link{plot.default}} for \code{plot}, unused otherwise.}
}
\details{
  For the ATT, each treated unit \eqn{i} has its matches \eqn{J(i)} among
  the controls (ties included) and \eqn{\hat Y_0(i)}{Y0hat(i)}, their mean
  outcome; the estimate is the mean of \eqn{Y_i - \hat Y_0(i)}{Y_i - Y0hat(i)}
  over the \eqn{N_1} treated units.  A control \eqn{j} has the match weight
  \eqn{K(j) = \sum_{i: j \in J(i)} 1/\#J(i)} and \eqn{K'(j)} the same with
  \eqn{1/\#J(i)^2}.  The conditional variance of a unit \eqn{l} is
  \eqn{\sigma^2(l) = L/(L+1) (Y_l - \bar Y)^2}{sigma2(l) = L/(L+1) (Y_l - Ybar)^2},
  with its \eqn{L} matches among the other units of its own group
  (\code{var_matches}, ties included) and \eqn{\bar Y}{Ybar} their mean
  outcome; the unit itself is never among them, also when other units share
  its covariates.  Under \code{conditional_variance = "matching"} it is
  \eqn{[\sum_{k} (Y_k - \bar Y)^2 + L/(L+1) (Y_l - \bar Y)^2] / L}{[sum over the L matches k of (Y_k - Ybar)^2 + L/(L+1) (Y_l - Ybar)^2] / L},
  the sample variance of \eqn{Y_l} and its matches' outcomes.  The sample variance is
  \eqn{N_1^{-2} [\sum_{treated} \sigma^2(i) + \sum_{controls} K(j)^2 \sigma^2(j)]}{(1/N1^2) [sum over the treated of sigma2(i) + sum over the controls of K(j)^2 sigma2(j)]},
  the population variance
  \eqn{N_1^{-2} [\sum_{treated} (Y_i - \hat Y_0(i) - \tau)^2 + \sum_{controls} (K(j)^2 - K'(j)) \sigma^2(j)]}{(1/N1^2) [sum over the treated of (Y_i - Y0hat(i) - tau)^2 + sum over the controls of (K(j)^2 - K'(j)) sigma2(j)]}.
  The population variance needs \eqn{\sigma^2}{sigma2} only of the units
  used as matches more than once (and, for the ATE, of every unit used as a
  match), since \eqn{K^2 - K' = 0}{K^2 - K' = 0} for a match used once;
  only those get within-group matches, unless \code{variance = "sample"} or
  \code{homoskedastic = TRUE} (where the mean over every unit averaged over
  or used as a match is the group's one variance).  The ATC swaps the groups.  The ATE averages
  \eqn{\hat Y_1(i) - \hat Y_0(i)}{Y1hat(i) - Y0hat(i)} over all \eqn{N} units, a
  unit's own outcome standing for its own group, with the sample variance
  \eqn{N^{-2} \sum_i (1 + K(i))^2 \sigma^2(i)}{(1/N^2) sum (1 + K(i))^2 sigma2(i)}
  and the population variance
  \eqn{N^{-2} \sum_i [(\hat Y_1(i) - \hat Y_0(i) - \tau)^2 + (K(i)^2 + 2K(i) - K'(i)) \sigma^2(i)]}{(1/N^2) sum [(Y1hat(i) - Y0hat(i) - tau)^2 + (K(i)^2 + 2K(i) - K'(i)) sigma2(i)]}.
  Without ties these are the formulas of Abadie and Imbens (2006), \eqn{K}
  being the number of times a unit is used divided by \code{m}.  The
  interval, z value and p value are those of the normal approximation.

  With sampling weights \eqn{w} (\code{weights}), the matches are the same,
  and each matched mean is the weighted mean
  \eqn{\hat Y_0(i) = \sum_{j \in J(i)} w_j Y_j / S_i}{Y0hat(i) = sum over J(i) of w_j Y_j / S_i},
  \eqn{S_i = \sum_{j \in J(i)} w_j}{S_i = sum over J(i) of w_j}; the
  estimate is the weighted mean of the differences over the units averaged
  over, \eqn{\tau = \sum w_i (Y_i - \hat Y_0(i)) / W}{tau = sum w_i (Y_i - Y0hat(i)) / W}
  with \eqn{W} the sum of their weights (for the ATT, over the treated).
  The estimate is then linear in the outcomes with coefficient
  \eqn{w_i / W} on a unit's own outcome and \eqn{K(j)/W} on a match's, with
  \eqn{K(j) = \sum_{i: j \in J(i)} w_i w_j / S_i}{K(j) = sum over the i with j in J(i) of w_i w_j / S_i}
  and \eqn{K'(j) = \sum_{i: j \in J(i)} (w_i w_j / S_i)^2}{K'(j) = sum of (w_i w_j / S_i)^2};
  the variances are those above with \eqn{N} replaced by \eqn{W}, a
  unit's own 1 by its \eqn{w}, and the spread of the differences weighted by
  \eqn{w^2}: for the ATT the sample variance
  \eqn{W^{-2} [\sum_{treated} w_i^2 \sigma^2(i) + \sum_{controls} K(j)^2 \sigma^2(j)]}{(1/W^2) [sum over the treated of w_i^2 sigma2(i) + sum over the controls of K(j)^2 sigma2(j)]}
  and the population variance
  \eqn{W^{-2} [\sum_{treated} w_i^2 (Y_i - \hat Y_0(i) - \tau)^2 + \sum_{controls} (K(j)^2 - K'(j)) \sigma^2(j)]}{(1/W^2) [sum over the treated of w_i^2 (Y_i - Y0hat(i) - tau)^2 + sum over the controls of (K(j)^2 - K'(j)) sigma2(j)]};
  for the ATE, \eqn{(w_i + K(i))^2} and \eqn{w_i^2 (\ldots)^2 + (K(i)^2 + 2 w_i K(i) - K'(i)) \sigma^2(i)}{w_i^2 (...)^2 + (K(i)^2 + 2 w_i K(i) - K'(i)) sigma2(i)}.
  These do not change when every weight is multiplied by a constant, and
  at equal weights they are the unweighted ones.  The conditional variances
  \eqn{\sigma^2}{sigma2} are the unweighted ones.  The bias correction
  weights its regression by these \eqn{K} and moves each matched mean by
  \eqn{b'(X_i - \sum_{j \in J(i)} w_j X_j / S_i)}{b'(X_i - sum over J(i) of w_j X_j / S_i)}.
  \pkg{Matching}'s \code{weights} are defined otherwise: they decide its
  matches (a unit of weight 2 counts as two towards \code{M}, and its
  covariates are scaled by weighted standard deviations) and its standard
  error changes when every weight is doubled.  Where its matches are the
  same (one covariate, \code{M = 1} and no weight below 1) its estimate
  is the one here; its standard error is not.

  On a propensity score estimated by the logistic regression
  \eqn{p(x) = F(x'\theta)}{p(x) = F(x'theta)} (\eqn{x} its design row with
  the intercept, \eqn{f = p(1 - p)}), the population variance above, \eqn{V}, is that
  of matching on the known score; \code{score_variance = "adjusted"} (the
  default there) corrects it for the estimation of \eqn{\theta}{theta}, as
  Abadie and Imbens (2016) show.  With \eqn{H = \sum_i f_i x_i x_i'}{H = sum f_i x_i x_i'}
  over all \eqn{N} units (\eqn{N} times the logit's information) and
  \eqn{C(i)} the covariance of \eqn{x} with the outcome over unit \eqn{i}
  and its \code{var_matches} nearest units of its own group on the score
  (ties included; divided by their number less one), the ATE's variance is
  \eqn{V - c'H^{-1}c}{V - c' H^-1 c} with
  \eqn{c = N^{-1} [\sum_{treated} (1 - p_i)/p_i C(i) + \sum_{controls} p_i/(1 - p_i) C(i)]}{c = (1/N) [sum over the treated of (1 - p_i)/p_i C(i) + sum over the controls of p_i/(1 - p_i) C(i)]},
  an estimate of \eqn{E[(1 - p) cov(x, \mu_1 | p) + p cov(x, \mu_0 | p)]}{E[(1 - p) cov(x, mu1 | p) + p cov(x, mu0 | p)]}.
  The ATT's is \eqn{V - c'H^{-1}c + g'H^{-1}g}{V - c' H^-1 c + g' H^-1 g},
  with \eqn{g} the derivative of the ATT in \eqn{\theta}{theta},
  \eqn{E[f x (\tau(x) - \tau)] / P(W = 1)}{E[f x (tau(x) - tau)] / P(W = 1)},
  and \eqn{c = E[f x (\mu_1(x) - \mu_0(p) - \tau) + f p/(1 - p) cov(x, \mu_0 | p)] / P(W = 1)}{c = E[f x (mu1(x) - mu0(p) - tau) + f p/(1 - p) cov(x, mu0 | p)] / P(W = 1)};
  both are estimated from every unit's matched effect
  \eqn{\tau_i = \hat Y_1(i) - \hat Y_0(i)}{tau_i = Y1hat(i) - Y0hat(i)} (the
  controls matched among the treated with \code{m} matches) as
  \eqn{N_1^{-1} \sum_i f_i x_i (\tau_i - \tau)}{(1/N1) sum f_i x_i (tau_i - tau)}
  plus the sums over the treated of \eqn{(1 - p_i)^2 C(i)}{(1 - p_i)^2 C(i)}
  and over the controls of \eqn{-p_i^2 C(i)}{-p_i^2 C(i)} (for \eqn{g}) or
  \eqn{(p_i(1 - p_i) + p_i^2/(1 - p_i)) C(i)}{(p_i (1 - p_i) + p_i^2/(1 - p_i)) C(i)}
  (for \eqn{c}), divided by \eqn{N_1}: the own outcome in
  \eqn{\tau_i}{tau_i} covaries with \eqn{x_i} given the score, and these
  terms take that part out.  The ATC is the ATT with the groups swapped.
  The correction holds on either scale of the score: the logit is a fixed
  one-to-one transform of the probability, so the conditional moments
  given the one are those given the other, and the nearest units on the
  one are asymptotically the nearest on the other.  It is derived for
  matching on the score alone (neither exact cells nor a caliper, which
  change what is matched on or averaged over) and for the population
  variance; with a bias correction it is the same asymptotically, the
  matching discrepancies on one score vanishing fast.  In small samples
  the corrected variance can be negative: its standard error is then
  \code{NA}, with a warning.

  The bias correction fits \eqn{\mu(x) = a + x'b} by least squares on the
  units used as matches, weighted by their \eqn{K}, and replaces each
  \eqn{\hat Y_0(i)}{Y0hat(i)} by the mean over \eqn{J(i)} of
  \eqn{Y_j + \mu(X_i) - \mu(X_j)} (and likewise for the other group under the
  ATC and ATE); the variances keep the conditional variances of the plain
  matches.

  Every match, both directions of the ATE and the variance matches, is
  measured in one metric, computed once over both groups, in the data's
  units: the distance of two units is the norm of their covariate
  differences, each difference taken as the data give it and only then
  divided by the covariate's standard deviation (or mapped by the inverse
  Cholesky factor of the Mahalanobis covariance), the squares summed in the
  order of the covariates' names.  So units whose differences from a unit
  agree up to sign (controls aged 24 and 26 around a treated unit aged 25)
  lie at exactly the same distance from it, and are tied, whatever the
  rounding of the scaled covariates; the defaults then give the estimates of
  \code{Matching::Match} with \code{ties = TRUE}, \code{Weight = 1} and the
  same covariates (which takes as ties distances within its
  \code{distance.tolerance}, 1e-5, of each other: on data whose distances
  are equal or farther apart than that, the same matches).  Units of one group and cell with equal covariates are
  matched as one point with its multiplicity, so that the memory grows with
  the number of units, not with the square of the size of a cell of equal
  units; every sum over matches is exact, so the results are the bits of
  matching them one by one.  Matches that would still hold too many pairs
  (long tie chains under a large \code{tol}) stop with an error that sizes
  them and names the remedies.  A unit without an admissible match (a
  match beyond the caliper on the distance, no unit within a caliper per
  covariate, a cell without the other group or, with
  \code{short_cells = "drop"}, with fewer than \code{m} of it) is dropped
  from the average and named in \code{print}; the
  estimand is then over the units kept.  It still serves as a match for
  others.  Under exact matching, a unit alone in its cell of its own group
  takes its variance matches in its whole group.

  The units are put in one canonical order first (by group, cell,
  covariates, outcome and adjustment variables; under \code{tol = 0} the
  units with equal covariates in the order drawn from \code{seed}), and
  every sum is
  independent of the order of its terms, so the results are the same bits
  for every order of the rows, every thread count and on a cluster.

  Without replacement (\code{replace = FALSE}), for the ATT, the treated
  units are taken one at a time in \code{order}, and each takes its
  \code{ratio} nearest controls among those still unused, by the rule of
  \code{tol} applied to them: under the default every unused control tied
  with the last one is taken too (a set may then hold more than
  \code{ratio}), under \code{tol = 0} exactly \code{ratio}, equal
  distances broken by the order drawn from \code{seed}; the distances are
  those above.  The ATC swaps the groups.  A unit left without a match (the
  group matched from used up, an empty cell, a cell with fewer than
  \code{ratio} under \code{short_cells = "drop"}, no unused unit within a
  caliper per covariate, or a match beyond the caliper on the distance) is
  dropped and named, and takes nothing.  The matches are those of the
  literal greedy matching, found on candidate lists searched again among
  the unused units where they run out.  Each unit that took matches and
  its \eqn{c_s}{c_s} matches form a matched set \eqn{s}; the estimate is the
  mean over the \eqn{G} sets of \eqn{d_s = Y_i - \bar Y_s}{d_s = Y_i - Ybar_s}
  (\eqn{\bar Y_s}{Ybar_s} the mean outcome of the matches), which is the
  coefficient of the treatment in the regression of the outcome on the
  treatment in the matched data weighted as MatchIt weighs them (1 for the
  unit that took the matches, \eqn{1/c_s}{1/c_s} for each match).  Its
  variance is that regression's cluster-robust variance by matched set,
  with the small-sample factors of \code{sandwich::vcovCL} (HC1):
  \deqn{\frac{G}{G-1} \frac{N-1}{N-2} \frac{1}{G^2} \sum_s (d_s - \tau)^2,}{G/(G-1) (N-1)/(N-2) (1/G^2) sum_s (d_s - tau)^2,}
  \eqn{N} the number of units in the sets; \code{variance_type} is then
  \code{"cluster"}.  Each unit's set is in \code{units$set}, and
  \code{as.data.frame} gives it as \code{.set}, for
  \code{lm(y ~ .treated, weights = .weight)} with errors clustered by
  \code{.set}.  MatchIt with \code{ratio} above 1 takes the matches in
  rounds (every unit its first match, then every one its second); here
  each unit takes all of its matches at its turn.

  \emph{Balance.}  \code{summary} and \code{plot} give, for each covariate
  (and the score, when the units were matched on one), the means of both
  groups before matching and after (each unit weighted by its weight in
  the estimate: for the ATT the kept treated units 1, or their sampling weight,
  and the controls their \eqn{K}; for the ATE \eqn{1 + K}, or \eqn{w + K}), the standardised mean difference
  (treated minus control, divided by a standardiser computed before
  matching, the same before and after, so that the change shows the
  matching alone) and the variance ratio (treated over control).  The
  standardisers take the names of cobalt's \code{s.d.denom} for the same
  definitions:
  \describe{
    \item{\code{"treated"}, \code{"control"}}{that group's standard
      deviation;}
    \item{\code{"pooled"}}{\eqn{\sqrt{(s_1^2 + s_0^2)/2}}{sqrt((s1^2 + s0^2)/2)},
      the square root of the mean of the two groups' variances;}
    \item{\code{"all"}}{the standard deviation of both groups together;}
  }
  each a sample standard deviation (divisor \eqn{n - 1}); after matching
  the variances are the unbiased weighted ones of
  \code{\link{cov.wt}}, \eqn{\sum w (x - \bar x_w)^2 \, W / (W^2 - \sum w^2)}{sum(w (x - xbar_w)^2) W / (W^2 - sum(w^2))}
  with \eqn{W = \sum w}{W = sum(w)}.  A binary covariate (one with two
  values, such as each level's indicator of a factor) is shown as the
  proportion \eqn{p} of units at its larger value (1 for an indicator,
  else the value is in its name), standardised by
  \eqn{\sqrt{p(1 - p)}}{sqrt(p (1 - p))} of the treated, of the controls,
  their mean \eqn{(p_1(1 - p_1) + p_0(1 - p_0))/2} under the square root
  (\code{"pooled"}), or of both groups together (\code{"all"}), and
  without a variance ratio, whose value its mean fixes.  These are the
  numbers of MatchIt's \code{summary()} at its default standardisers and
  of cobalt's \code{bal.tab(binary = "std")} on the same weights (MatchIt
  takes as binary only a column of 0s and 1s; cobalt, as here, any column
  with two values).
  \code{"population"} is the table of Vastrel 0.1.0, bit for bit: the
  square root of the mean of the two groups' variances, every variance
  (before matching and after) dividing by the sum of the weights (\eqn{n}
  before matching), and binary covariates as any other.

  \code{plot} draws the standardised differences as a dot chart, one row
  per covariate, before and after matching, and returns the table
  invisibly.
}
\value{
  An object of class \code{"vastrel_effect"}, a list with
  \item{estimate, se, variance, conf.int, level, z, p.value}{the estimate,
    its standard error and variance (of the type chosen), the interval at
    \code{level}, the z and two-sided p values.  A standard error that
    cannot be estimated (the population variance of an estimate over a
    single unit, say when a caliper keeps one) is \code{NA} with a warning,
    and so are z, the p value and the interval;}
  \item{variances}{both variances (\code{population} and \code{sample}),
    and \code{adjusted} where the variance allows for an estimated score;
    the sample variance is \code{NA} unless \code{variance = "sample"} or
    \code{homoskedastic = TRUE}, since the population variance needs the
    conditional variances of fewer units (see Details); without
    replacement the one \code{cluster} variance;}
  \item{estimand, variance_type, homoskedastic, conditional_variance}{what
    was estimated;}
  \item{weights}{\code{NULL} without weights, else \code{equal} (\code{TRUE}
    when they were all equal, and so no weights) and \code{zero} (the
    number of units of weight 0 left out);}
  \item{score_variance, score_adjustment}{for a match on a score,
    \code{"adjusted"} or \code{"unadjusted"} (\code{NULL} without a score, and
    with a score given unless asked for), and for the adjusted variance the
    term added to the population variance (\code{term}) with \eqn{c} and, for
    the ATT and ATC, \eqn{g} (\code{c}, \code{derivative}), named by the
    logit's design columns;}
  \item{n}{the numbers of treated units and controls and of the units the
    estimate averages over (\code{used});}
  \item{dropped, dropped_names}{the units dropped without an admissible
    match (row numbers among the rows used, and names);}
  \item{units}{a data frame with one row per unit in the order of the data:
    \code{treated}, \code{own} (averaged over), \code{K}, \code{Kp}
    (\eqn{K'}), \code{sigma2} (\code{NA} where not needed), \code{y1hat} and
    \code{y0hat}, and \code{weight} with weights that are not all equal;
    without replacement also \code{set}, the unit's matched set (\code{NA}
    for none), and \code{sigma2} is \code{NA};}
  \item{matches}{the matches of each direction (\code{treated}: the
    treated matched among the controls; \code{control}), one per cell under
    exact matching: \code{counts} (the matches of each query unit), the
    query and reference units by \code{query_rows} and
    \code{reference_rows} (row numbers among the rows used, as
    \code{units}) and by their names, held as points; \code{as.data.frame}
    of one gives its pairs, one row each (\code{query}, \code{rank},
    \code{reference}, their names, \code{distance} and \code{share}).
    Without replacement, one data frame of pairs for the direction, one row
    each, by set and nearest first within a set: \code{set},
    \code{query_row}, \code{query_name}, \code{reference_row},
    \code{reference_name} (rows among the rows used, and names) and
    \code{distance};}
  \item{bias_adjust}{\code{NULL}, or the adjustment variables and the slopes
    of each group's regression;}
  \item{X_balance}{the covariates of the balance table, one row per unit
    in the order of \code{units} (with the score beside them when the
    units were matched on one), from which \code{summary} and \code{plot}
    compute the table with the treatment and weights of \code{units};}
  \item{short_cells}{the rule (\code{rule}) and, for each direction under
    exact matching, the number of cells with fewer than \code{m} units of
    the other group and of the units in them (\code{counts});}
  \item{metric, m, replace, ratio, order, var_matches, tol, seed, caliper,
    caliper_unit, exact, labels, data, rows, call}{the settings
    (\code{seed}: the seed of the order that broke ties or of the random
    order, \code{NULL} unless \code{tol = 0} or \code{order = "random"};
    \code{ratio} and \code{order} \code{NULL} with replacement, and
    \code{m} is \code{ratio} without), the data used and the call.}
  \code{coef} gives the estimate, \code{vcov} its variance (1 x 1),
  \code{confint} the interval (at the level of the estimate unless given
  another), \code{nobs} the number of units averaged
  over, \code{summary} the estimate with the balance table (\code{balance},
  class \code{"vastrel_balance"}: a data frame with the columns
  \code{mean_treated_before}, \code{mean_control_before},
  \code{smd_before}, \code{var_ratio_before}, the same four \code{_after}
  and \code{standardiser}, and the attributes \code{standardiser_name} and
  \code{binary}).
  \code{as.data.frame} gives the rows of the data that carry weight in the
  estimate, with \code{.treated} and \code{.weight} (for the ATT 1, or its
  sampling weight, for each kept treated unit and \eqn{K} for each control;
  \eqn{1 + K}, or \eqn{w + K}, for the ATE), for a weighted outcome
  regression on the matched sample (the weights of
  \code{\link{kernel_effect}}, those of local linear fits, may be negative
  and are kept too).
}
\references{
  Abadie, A. and Imbens, G. W. (2006). Large sample properties of matching
  estimators for average treatment effects. \emph{Econometrica} 74, 235--267.

  Abadie, A. and Imbens, G. W. (2011). Bias-corrected matching estimators
  for average treatment effects. \emph{Journal of Business & Economic
  Statistics} 29, 1--11.

  Abadie, A. and Imbens, G. W. (2016). Matching on the estimated propensity
  score. \emph{Econometrica} 84, 781--807.
}
\seealso{\code{\link{nn_match}}; \code{\link{kernel_effect}} for kernel
  matching on a score, with a bootstrap, which serves kernel matching but not
  nearest-neighbour matching (for which the variances above hold).}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) withAutoprint({
data(birthwt, package = "MASS")
birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))
e <- match_effect(bwt ~ age + lwt + race + ptl + ht + ui, data = birthwt,
                  treatment = "smoke", threads = 1)
e
confint(e)
bc <- match_effect(bwt ~ age + lwt + race + ptl + ht + ui, data = birthwt,
                   treatment = "smoke", bias_adjust = TRUE, threads = 1)
cbind(plain = coef(e), corrected = coef(bc))
summary(bc)
summary(bc, standardiser = "pooled")$balance
plot(bc)
head(as.data.frame(bc))
# Each unit's variance as Matching's Var.calc = 4 takes it:
match_effect(bwt ~ age + lwt + race + ptl + ht + ui, data = birthwt,
             treatment = "smoke", conditional_variance = "matching", threads = 1)$se
# Sampling weights (here made up: the units of one race counted twice):
coef(match_effect(bwt ~ age + lwt + race + ptl + ht + ui, data = birthwt,
                  treatment = "smoke", weights = 1 + (birthwt$race == "black"),
                  threads = 1))
})
}
\keyword{htest}
