# The variance of a match on a propensity score that match_effect() has
# estimated itself (Abadie and Imbens, 2016).  Matching on the fitted score
# instead of the true one moves the estimate with the logit's coefficients,
# so the variance of matching on a known score is wrong; the correction is
# built from the logit's information and from covariances, given the score,
# of the covariates of the logit with the outcomes.
#
# Notation, for every unit i of the N (all in canonical order): D_i its row
# of the logit's design (intercept first), p_i the fitted probability,
# f_i = p_i (1 - p_i) the logistic density at the fitted index, and
# C_w(i) the covariance of D with the outcome among the units of group w
# nearest to i on the score (the intercept's entry 0).  H = sum_i f_i D_i D_i'
# is N times the logit's information, so that the sandwich of a vector c of
# the population quantities below, c' I^-1 c / N, is c' H^-1 c.
#
#  ATE: V = V_AI - c' H^-1 c,
#       c = (1/N) sum_i [(1 - p_i) C_1(i) + p_i C_0(i)]
#       (the covariance of the estimate's influence with the logit's score
#       X (W - p), with f / p = 1 - p and f / (1 - p) = p for the logit).
#  ATT: V = V_AI - c' H^-1 c + g' H^-1 g, over the N1 treated units, with
#       A_i = D_i f_i (tau_i - tau) from every unit's matched effect
#       tau_i = Yhat_i(1) - Yhat_i(0) and
#       g = (1/N1) sum_i [A_i + f_i (1 - p_i) C_1(i) - f_i p_i C_0(i)]
#         (the derivative of the ATT in the logit's coefficients),
#       c = (1/N1) sum_i [A_i + f_i (1 - p_i) C_1(i)
#                          + f_i (1 - p_i + p_i / (1 - p_i)) C_0(i)].
#       A matched effect tau_i holds the unit's own outcome, whose deviation
#       from its group's mean given the score correlates with D_i: the
#       covariance terms beside A_i take that part out again (in the mean),
#       so that g and c estimate what they stand for, not that plus it.
#  ATC: the ATT with the groups swapped (p -> 1 - p, the effects negated).
#
# Matching on the logit of the score instead of the score is matching on a
# fixed one-to-one transform of it: the units nearest on the one are nearest
# on the other as the sample grows, the conditional moments given the one
# are those given the other, and the formulas hold unchanged on either scale.

score_variance_choices <- c("adjusted", "unadjusted")

# Which variance is reported for a match on a score: "adjusted" only for a
# score match_effect() estimates (a model), for the population variance and
# for matching on the score alone (exact cells and calipers change what is
# matched on or averaged over, which the correction does not cover).  The
# default takes the adjustment where it applies; NULL without a score or
# with a score given, unless asked for.
check_score_variance <- function(v, score_req, variance, exact, caliper, call) {
  if (is.null(score_req)) {
    if (!is.null(v)) arg_error("`score_variance` is used only with `score`.", call)
    return(NULL)
  }
  why_not <- if (score_req$kind != "model")
    paste("it is for a propensity score match_effect() estimates itself (`score` a formula),",
          "not a score given as a column or a vector, whose estimation it cannot see")
  else if (variance != "population")
    "it corrects the population variance (`variance = \"population\"`)"
  else if (!is.null(exact)) "it is for matching on the score alone, without exact cells"
  else if (!is.null(caliper)) "it is for matching on the score without a caliper"
  if (is.null(v)) {
    if (score_req$kind != "model") return(NULL)  # a score given is as known as its values
    return(if (is.null(why_not)) "adjusted" else "unadjusted")
  }
  v <- check_choice(v, "score_variance", score_variance_choices, call)
  if (v == "adjusted" && !is.null(why_not))
    arg_error(sprintf("`score_variance = \"adjusted\"` cannot be used here: %s.", why_not), call)
  v
}

# The terms added to the population variance (of the estimand's group for
# the ATT and ATC), with the vectors they are made of.  `model` holds the
# logit's design D (with its intercept) and fitted probabilities p, in the
# canonical order of `unit`.
score_variance_adjustment <- function(unit, fit, estimand, model, var_matches, opts) {
  D <- model$D
  p <- model$p
  f <- p * (1 - p)
  H <- information_sum(D, f)
  C1 <- score_covariances(TRUE, unit, D, var_matches, opts)
  C0 <- score_covariances(FALSE, unit, D, var_matches, opts)
  if (estimand == "ATE") {
    c_vec <- column_means_exact((1 - p) * C1 + p * C0)
    return(list(term = -quadratic_form(c_vec, H), c = c_vec, information = H))
  }
  focal <- estimand == "ATT"
  tau_i <- matched_effects(unit, fit, focal, opts)
  if (!focal) {  # the ATC is the ATT of the controls, with the effect negated
    p <- 1 - p
    tmp <- C1; C1 <- C0; C0 <- tmp
    tau_i <- -tau_i
  }
  tau <- if (focal) fit$tau else -fit$tau
  N1 <- sum(unit$treated == focal)
  A <- D * (f * (tau_i - tau))
  g <- column_sums_exact(A + (f * (1 - p)) * C1 - (f * p) * C0) / N1
  c_vec <- column_sums_exact(A + (f * (1 - p)) * C1 + (f * (1 - p + p / (1 - p))) * C0) / N1
  list(term = quadratic_form(g, H) - quadratic_form(c_vec, H), c = c_vec, derivative = g,
       information = H)
}

# sum_i f_i D_i D_i', each entry an exact sum (the same bits in any order).
information_sum <- function(D, f) {
  k <- ncol(D)
  H <- matrix(0, k, k, dimnames = list(colnames(D), colnames(D)))
  for (a in seq_len(k)) for (b in seq_len(a)) {
    H[a, b] <- H[b, a] <- sum_exact(f * D[, a] * D[, b])
  }
  H
}

column_sums_exact <- function(M) vapply(seq_len(ncol(M)), function(j) sum_exact(M[, j]), 0)
column_means_exact <- function(M) column_sums_exact(M) / nrow(M)

# v' H^-1 v for the small symmetric positive definite H.
quadratic_form <- function(v, H) {
  x <- backsolve(chol(H), v, transpose = TRUE)
  sum_exact(x * x)
}

# C_w(i) for every unit i (rows, canonical order): the covariance of each
# column of D with the outcome among the var_matches + 1 units of group w
# nearest to i on the score (ties included, as every match here), dividing
# by their number less one.  For a unit of group w these are itself (at
# distance 0, with the units that share its score) and its var_matches
# matches within its group, the units its sigma^2 is taken over.  Each
# column and the outcome are shifted by their midrange first, so that the
# sums of products do not lose the covariance to large means; the sums over
# the matches are exact, in any order.
score_covariances <- function(w, unit, D, var_matches, opts) {
  space <- unit$space
  set <- match_points(seq_along(space$start), which(space$treated == w), var_matches + 1L,
                      opts$tol, space, opts)
  per_unit <- space$id
  L <- set$counts[per_unit]
  shifted <- function(v) v - (min(v) + max(v)) / 2
  sums <- function(v) entry_sums(set, level_prefix(exact_levels(v)), space)[per_unit]
  y <- shifted(unit$Y)
  sy <- sums(y)
  out <- matrix(0, nrow(D), ncol(D), dimnames = list(NULL, colnames(D)))
  for (j in seq_len(ncol(D))[-1L]) {
    x <- shifted(D[, j])
    out[, j] <- (sums(x * y) - sums(x) * sy / L) / (L - 1)
  }
  out
}

# Every unit's matched effect Yhat_i(1) - Yhat_i(0) (canonical order): the
# units of the estimand's group (`focal`: TRUE for the treated) from the
# estimate's own matches, the others matched among that group with m
# matches as the ATE would match them.
matched_effects <- function(unit, fit, focal, opts) {
  space <- unit$space
  tau_i <- fit$y1hat - fit$y0hat
  d <- match_direction(!focal, unit, opts)
  q <- point_units(d$qp, space)
  per_point <- rep.int(seq_along(d$qp), space$size[d$qp])
  yhat <- (entry_sums(d, space$Yprefix, space) / d$counts)[per_point]
  tau_i[q] <- if (focal) yhat - unit$Y[q] else unit$Y[q] - yhat
  tau_i
}
