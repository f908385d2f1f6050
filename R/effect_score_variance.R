# The variance of a match on a propensity score that match_effect() has
# estimated itself (Abadie and Imbens, 2016).  Matching on the fitted score
# instead of the true one moves the estimate with the logit's coefficients,
# so the variance of matching on a known score is wrong; the correction is
# built from the logit's information and from covariances, given the score,
# of the covariates of the logit with the outcomes.
#
# Notation, for every unit i of the N (all in canonical order): D_i its row
# of the logit's design (intercept first), p_i the fitted probability,
# f_i = p_i (1 - p_i) the logistic density at the fitted index, and C(i)
# the covariance of D with the outcome among i and its var_matches nearest
# units of its own group on the score (the intercept's entry 0), which
# estimates cov(D, mu_w(X) | p) at p_i for i's group w.  H = sum_i f_i D_i D_i'
# is N times the logit's information, so that the sandwich c' I^-1 c / N of
# a vector c of the population quantities below is c' H^-1 c.
#
#  ATE: V = V_AI - c' H^-1 c, c = E[(1 - p) cov(D, mu_1 | p) + p cov(D, mu_0 | p)]
#       (the covariance of the estimate's influence with the logit's score
#       D (W - p); f / p = 1 - p and f / (1 - p) = p for the logit).
#  ATT: V = V_AI - c' H^-1 c + g' H^-1 g, with q = P(W = 1),
#       g = E[f D (tau(X) - tau)] / q (the derivative of the ATT in the
#       logit's coefficients) and
#       c = E[f D (mu_1(X) - mu_0(p) - tau) + f p / (1 - p) cov(D, mu_0 | p)] / q.
#  ATC: the ATT with the groups swapped (p -> 1 - p, the effects negated).
#
# Each covariance given the score is known at the units of its own group
# only, so an expectation E[h(p) cov(D, mu_w | p)] is the mean over group w
# of h(p) / P(W = w | p) C(i).  The effects come from every unit's matched
# effect tau_i = Yhat_i(1) - Yhat_i(0), which holds the unit's own outcome:
# A_i = D_i f_i (tau_i - tau) has mean E[f D (taubar(p) - tau)]
# + E[f p cov(D, mu_1 | p)] - E[f (1 - p) cov(D, mu_0 | p)], taubar(p) the
# effect given the score, where g and c need other multiples of the
# covariances; the terms beside A_i make up the difference:
#   g = (1/N1) [sum_i A_i + sum_treated (1 - p)^2 C - sum_controls p^2 C],
#   c = (1/N1) [sum_i A_i + sum_treated (1 - p)^2 C
#               + sum_controls (p (1 - p) + p^2 / (1 - p)) C].
#
# Matching on the logit of the score instead of the score is matching on a
# fixed one-to-one transform of it: the units nearest on the one are nearest
# on the other as the sample grows, the conditional moments given the one
# are those given the other, and the formulas hold unchanged on either scale.

# The terms added to the population variance (of the estimand's group for
# the ATT and ATC), with the vectors they are made of.  `model` holds the
# logit's design D (with its intercept) and fitted probabilities p, in the
# canonical order of `unit`.
score_variance_adjustment <- function(unit, fit, estimand, model, var_matches, opts) {
  D <- unname(model$D)  # names on every product would cost more than the sums
  p <- model$p
  tr <- unit$treated
  info <- chol(information_sum(D, p * (1 - p)))
  C <- score_covariances(unit, D, var_matches, opts)
  if (estimand == "ATE") {
    c_vec <- column_sums_exact(C * ifelse(tr, (1 - p) / p, p / (1 - p))) / length(p)
    return(list(term = -information_form(c_vec, info),
                c = stats::setNames(c_vec, colnames(model$D))))
  }
  focal <- estimand == "ATT"
  tau_i <- matched_effects(unit, fit, focal, opts)
  tau <- fit$tau
  if (!focal) {  # the ATC is the ATT of the controls, with the effect negated
    p <- 1 - p
    tr <- !tr
    tau_i <- -tau_i
    tau <- -tau
  }
  A <- D * (p * (1 - p) * (tau_i - tau))
  g <- column_sums_exact(A + C * ifelse(tr, (1 - p)^2, -p^2)) / sum(tr)
  c_vec <- column_sums_exact(A + C * ifelse(tr, (1 - p)^2, p * (1 - p) + p^2 / (1 - p))) / sum(tr)
  list(term = information_form(g, info) - information_form(c_vec, info),
       c = stats::setNames(c_vec, colnames(model$D)),
       derivative = stats::setNames(g, colnames(model$D)))
}

# sum_i f_i D_i D_i', each entry an exact sum (the same bits in any order),
# at the fitted probabilities (not the weights of the fit's last iteration,
# which lag them by the fit's tolerance).
information_sum <- function(D, f) {
  k <- ncol(D)
  H <- matrix(0, k, k, dimnames = list(colnames(D), colnames(D)))
  for (a in seq_len(k)) for (b in seq_len(a)) H[a, b] <- H[b, a] <- sum_exact(f * D[, a] * D[, b])
  H
}

# v' H^-1 v, from the Cholesky factor R of H (H = R'R): |R'^-1 v|^2.
information_form <- function(v, R) {
  x <- backsolve(R, v, transpose = TRUE)
  sum_exact(x * x)
}

# C(i) for every unit i (rows, canonical order): the covariance of each
# column of D with the outcome among the var_matches + 1 units of i's group
# nearest to it on the score (ties included, as every match here), dividing
# by their number less one: i itself, or the units that share its score,
# and its matches within its group.  Each set is summed in an order of its
# units' values (score, outcome, covariates), not of their rows, so that
# the sums are the same bits under a permutation of the data; the sets are
# small, and the deviations from their means are summed, not the products.
score_covariances <- function(unit, D, var_matches, opts) {
  space <- unit$space
  n <- nrow(D)
  cols <- seq_len(ncol(D))[-1L]
  V <- cbind(unit$Y, D[, cols, drop = FALSE])
  rank <- integer(n)
  rank[do.call(order, c(list(space$id, unit$Y), columns_of(D[, cols, drop = FALSE]),
                        method = "radix"))] <- seq_len(n)
  out <- matrix(0, n, ncol(D))
  for (g in c(TRUE, FALSE)) {
    gp <- which(space$treated == g)
    set <- match_points(gp, gp, var_matches + 1L, opts$tol, space, opts)
    e <- set$entries
    q <- rep.int(e$q, e$take)
    u <- rep.int(space$start[e$p], e$take) + sequence(e$take) - 1L
    o <- order(q, rank[u], method = "radix")
    q <- q[o]; u <- u[o]
    L <- set$counts
    Vu <- V[u, , drop = FALSE]
    dev <- Vu - (rowsum(Vu, q, reorder = FALSE) / L)[q, , drop = FALSE]
    C <- rowsum(dev[, -1L, drop = FALSE] * dev[, 1L], q, reorder = FALSE) / (L - 1)
    per_point <- rep.int(seq_along(gp), space$size[gp])
    out[point_units(gp, space), cols] <- C[per_point, ]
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
  yhat <- matched_means(d, space$Yprefix, space)[per_point]
  tau_i[q] <- if (focal) yhat - unit$Y[q] else unit$Y[q] - yhat
  tau_i
}
