# A literal reference for the variance of a match on an estimated
# propensity score: loops over units, sorts and the textbook formulas, on
# data without ties (every distance distinct).  X: the logit's covariates
# (a matrix), w: the treatment (logical), y: the outcome.  Matching on the
# fitted logit index (or the fitted probability), m matches, J = var_matches.
score_reference <- function(X, w, y, estimand = "ATE", m = 1L, J = 4L, scale = "logit") {
  g <- stats::glm(w ~ X, family = stats::binomial())
  D <- cbind(1, X)
  p <- unname(stats::fitted(g))
  s <- if (scale == "logit") unname(stats::predict(g, type = "link")) else p
  f <- p * (1 - p)
  n <- length(y)
  nearest <- function(i, group, k, self = TRUE) {
    pool <- which(w == group & (self | seq_len(n) != i))
    pool[order(abs(s[pool] - s[i]))][seq_len(k)]
  }
  # Matched potential outcomes and match weights.
  y1 <- ifelse(w, y, NA); y0 <- ifelse(w, NA, y)
  K <- Kp <- double(n)
  for (i in seq_len(n)) {
    j <- nearest(i, !w[i], m)
    if (w[i]) y0[i] <- mean(y[j]) else y1[i] <- mean(y[j])
    if (estimand == "ATE" || (estimand == "ATT") == w[i]) {
      K[j] <- K[j] + 1 / m; Kp[j] <- Kp[j] + 1 / m^2
    }
  }
  sigma2 <- vapply(seq_len(n), function(i) {
    j <- nearest(i, w[i], J, self = FALSE)
    J / (J + 1) * (y[i] - mean(y[j]))^2
  }, 0)
  own <- switch(estimand, ATE = rep(TRUE, n), ATT = w, ATC = !w)
  ti <- y1 - y0
  tau <- mean(ti[own])
  N <- sum(own)
  V <- (sum((ti[own] - tau)^2) + sum((K^2 + 2 * own * K - Kp) * sigma2)) / N^2
  # The covariances given the score, each unit with its J nearest in its
  # own group.
  C <- t(vapply(seq_len(n), function(i) {
    j <- nearest(i, w[i], J + 1L)
    c(0, stats::cov(X[j, , drop = FALSE], y[j]))
  }, double(ncol(D))))
  H <- crossprod(D * sqrt(f))
  if (estimand == "ATE") {
    cc <- colSums(C * ifelse(w, (1 - p) / p, p / (1 - p))) / n
    term <- -drop(t(cc) %*% solve(H, cc))
  } else {
    if (estimand == "ATC") {
      p <- 1 - p; w <- !w; ti <- -ti; tau <- -tau
    }
    A <- D * (f * (ti - tau))
    gg <- colSums(A + C * ifelse(w, (1 - p)^2, -p^2)) / N
    cc <- colSums(A + C * ifelse(w, (1 - p)^2, p * (1 - p) + p^2 / (1 - p))) / N
    term <- drop(t(gg) %*% solve(H, gg)) - drop(t(cc) %*% solve(H, cc))
    if (estimand == "ATC") tau <- -tau
  }
  list(estimate = tau, unadjusted = V, adjusted = V + term)
}

# Data for it: two covariates, the treatment from a logit in them, an
# outcome whose dependence on the covariates is not through the score.
score_data <- function(n, seed) {
  set.seed(seed)
  x1 <- rnorm(n); x2 <- runif(n, -1, 1)
  t <- stats::runif(n) < stats::plogis(-0.2 + 0.8 * x1 - 0.6 * x2)
  y <- 1 + x1 + 2 * x2 + t * (1 + x2) + rnorm(n) / 2
  data.frame(x1 = x1, x2 = x2, t = t, y = y)
}

# A simulation with a known propensity model (as bench/effect_score_se.R):
# three covariates, the treatment from a logit, an outcome that depends on
# them beyond the score and an effect tau(x) = 1 + x2 - x3 (ATE 1).  Returns
# per replication the errors of the ATE and ATT estimates and their
# adjusted and unadjusted standard errors; the true ATT is
# E[tau(X) p(X)] / E[p(X)], from `truth_draws` draws.
score_simulation <- function(reps, n, seed, truth_draws = 1e6) {
  theta <- c(-0.3, 0.8, -0.6, 0.5)
  draw <- function(n) {
    X <- matrix(rnorm(3 * n), n, dimnames = list(NULL, c("x1", "x2", "x3")))
    p <- stats::plogis(drop(cbind(1, X) %*% theta))
    data.frame(X, t = stats::runif(n) < p, p = p)
  }
  effect <- function(d) 1 + d$x2 - d$x3
  set.seed(seed)
  big <- draw(truth_draws)
  truth <- c(ATE = 1, ATT = sum(effect(big) * big$p) / sum(big$p))
  out <- vapply(seq_len(reps), function(r) {
    set.seed(seed + r)
    d <- draw(n)
    d$y <- 2 * (d$x1 + d$x2 + d$x3) + d$t * effect(d) + rnorm(n)
    unlist(lapply(c("ATE", "ATT"), function(est) {
      a <- match_effect(y ~ x1 + x2 + x3, d, score = t ~ x1 + x2 + x3, estimand = est,
                        threads = 1L, progress = FALSE)
      c(a$estimate - truth[[est]], a$se, sqrt(a$variances$population))
    }))
  }, double(6))
  lapply(list(ATE = 1:3, ATT = 4:6), function(i)
    data.frame(error = out[i[1L], ], adjusted = out[i[2L], ], unadjusted = out[i[3L], ]))
}
