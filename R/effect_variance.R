# The pieces of the Abadie-Imbens variances, each a small pure function of
# the matches.  A "direction" is one group's units matched among the other
# group: `counts` (#J(i) per query unit kept) and `index` (the matches, in
# query order, as unit numbers of the whole sample).

# sigma^2(l) = L / (L + 1) (Y_l - Ybar_l)^2, with L the number of l's
# matches among the other units of its group and Ybar_l their mean outcome.
conditional_variance <- function(y, ybar, L) L / (L + 1) * (y - ybar)^2

# One sigma^2 for each group: the mean of the unit-level estimates of that
# group (the units that have one).
pooled_variance <- function(sigma2, group) {
  out <- sigma2
  for (g in unique(group[!is.na(sigma2)])) {
    sel <- group == g & !is.na(sigma2)
    out[group == g] <- mean_exact(sigma2[sel])
  }
  out
}

# The variances of the estimate tau = (1/N) sum_{own} d_l, written for every
# estimand at once.  own[l] is TRUE for the N units averaged over (the kept
# treated for the ATT, every kept unit for the ATE), d their differences
# Y1hat - Y0hat, K and Kp the weights above (summed over both directions for
# the ATE), sigma2 the conditional variances (0 where a unit enters neither
# sum) and uses the number of queries using each unit.  The estimate is
# linear in the outcomes with weight own + K on each unit, which gives
#   sample:     (1/N^2) sum_l (own_l + K_l)^2 sigma2_l
#   population: (1/N^2) [ sum_own (d_l - tau)^2
#                         + sum_l (K_l^2 + 2 own_l K_l - Kp_l) sigma2_l ]
# For the ATT (own = treated, K = 0 on the treated) these are the sums over
# the treated of sigma2 and over the controls of K^2 sigma2 (sample), and
# (K^2 - K') sigma2 (population); for the ATE, (1 + K)^2 and K^2 + 2K - K'.
# For a match used once K^2 - K' is 0, though its rounded terms may differ
# by an ulp: it is taken as 0.  With sampling weights w (R/effect_weights.R)
# own_l becomes w_l own_l, N the sum of the weights averaged over, and the
# spread sum_own w_l^2 (d_l - tau)^2; K and Kp come weighted already.
effect_variance <- function(d, tau, own, K, Kp, uses, sigma2,
                            type = c("population", "sample"), w = NULL) {
  type <- match.arg(type)
  if (is.null(w)) {
    N <- as.double(sum(own))  # N * N of an integer count overflows beyond 46,340 units
    a <- as.double(own)
    spread <- d - tau
  } else {
    N <- sum_exact(w[own])
    a <- own * w
    spread <- w[own] * (d - tau)
  }
  v <- a + K
  if (type == "sample") return(sum_exact(v * v * sigma2) / (N * N))
  coefficient <- K * K + 2 * a * K - Kp
  coefficient[!own & uses < 2L] <- 0
  (sum_exact(spread * spread) + sum_exact(coefficient * sigma2)) / (N * N)
}

# The estimate itself: the mean of the differences over the units averaged
# over, weighted by their sampling weights when there are any.
effect_estimate <- function(d, own, w = NULL) {
  if (is.null(w)) return(mean_exact(d))
  sum_exact(w[own] * d) / sum_exact(w[own])
}

# Matching's conditional variance of a unit, the sample variance of its
# outcome y together with its L matches among its own group (mean ybar,
# spread sum (y_k - ybar)^2 about it): (spread + L/(L + 1) (y - ybar)^2) / L.
sample_conditional_variance <- function(y, ybar, L, spread) {
  (spread + conditional_variance(y, ybar, L)) / L
}

# The spread sum (y_k - ybar_l)^2 of each unit l's matches among its own
# group (R/effect.R within_group_variance()): its query point's match set,
# of n_q units with mean m_q and spread SS_q, less the unit `out` left out,
# is SS_q + n_q (m_q - ybar_l)^2 - (Y_out - ybar_l)^2 about ybar_l, the mean
# of the others.  i is each unit's query point in the set, `total` the exact
# level sums of the outcomes over each point's matches.
match_spread <- function(set, total, space, Y, i, out, ybar) {
  e <- set$entries
  m <- combine_levels(total, attr(space$Yprefix, "scale")) / set$counts
  units <- rep.int(space$start[e$p], e$take) + sequence(e$take) - 1L
  q <- rep.int(e$q, e$take)
  dev <- Y[units] - m[q]
  SS <- sum_exact_by(dev * dev, q, length(set$qp))
  r <- SS[i] + set$counts[i] * (m[i] - ybar)^2 - (Y[out] - ybar)^2
  # One match has no spread about itself; rounding must not give it one.
  ifelse(set$counts[i] > 2, pmax(r, 0), 0)
}
