# A simulation with a known effect, for the tests (a few replications) and
# the long tests (VASTREL_LONG_TESTS=1: a few hundred).  Each design draws
# fixed numbers of treated units and controls, the treated covariates
# shifted, an outcome surface that is not linear and errors whose spread
# grows with a covariate; the effect tau(x) = 2 + x1 / 2 varies, so the
# population estimand is 2 + E[x1] / 2 over the units it is about.
effect_designs <- list(
  att = list(estimand = "ATT", n1 = 150, n0 = 300, shift = 0.8, k = 2L, m = 1L, grid = FALSE),
  atc = list(estimand = "ATC", n1 = 300, n0 = 150, shift = 0.8, k = 2L, m = 4L, grid = FALSE),
  ate = list(estimand = "ATE", n1 = 200, n0 = 250, shift = 0.6, k = 3L, m = 2L, grid = FALSE),
  ties = list(estimand = "ATT", n1 = 150, n0 = 300, shift = 0.8, k = 2L, m = 1L, grid = TRUE))

simulate_effect_data <- function(d) {
  n <- d$n1 + d$n0
  t <- rep(c(TRUE, FALSE), c(d$n1, d$n0))
  X <- matrix(rnorm(n * d$k), n) + t * d$shift
  if (d$grid) X <- round(X * 2) / 2  # many exact ties
  colnames(X) <- sprintf("x%d", seq_len(d$k))
  f <- 1 + 2 * X[, 1] + X[, 2] - X[, d$k] / 2 + sin(2 * X[, 2]) / 2
  y <- f + t * (2 + X[, 1] / 2) + rnorm(n) * (0.5 + abs(X[, 1]) / 2)
  data.frame(X, y = y, t = t)
}

effect_truth <- function(d) {
  # E[x1] is the shift for the treated and 0 for the controls (the grid
  # rounds symmetrically, so it keeps these means).
  e1 <- switch(d$estimand, ATT = d$shift, ATC = 0, ATE = d$shift * d$n1 / (d$n1 + d$n0))
  2 + e1 / 2
}

run_effect_simulation <- function(d, reps, seed) {
  truth <- effect_truth(d)
  rhs <- paste(sprintf("x%d", seq_len(d$k)), collapse = " + ")
  f <- stats::as.formula(paste("y ~", rhs))
  out <- vapply(seq_len(reps), function(r) {
    set.seed(seed + r)  # one stream per replication
    data <- simulate_effect_data(d)
    about <- switch(d$estimand, ATT = data$t, ATC = !data$t, ATE = TRUE)
    sample_truth <- mean(2 + data$x1[about] / 2)
    fit <- function(bias, variance = "population")
      match_effect(f, data = data, treatment = "t", estimand = d$estimand, m = d$m,
                   bias_adjust = bias, variance = variance, threads = 1L, progress = FALSE)
    plain <- fit(FALSE)
    bc <- fit(TRUE)
    bc_sample <- fit(TRUE, "sample")
    c(plain = plain$estimate - truth, bc = bc$estimate - truth,
      cover_plain = plain$conf.int[1L] <= truth && truth <= plain$conf.int[2L],
      cover_bc = bc$conf.int[1L] <= truth && truth <= bc$conf.int[2L],
      # The sample variance is about the effect averaged over these units.
      cover_sample = abs(bc$estimate - sample_truth) <= 1.959964 * bc_sample$se)
  }, double(5))
  c(bias_plain = mean(out["plain", ]), bias_bc = mean(out["bc", ]),
    sd_bc = stats::sd(out["bc", ]), coverage_plain = mean(out["cover_plain", ]),
    coverage_bc = mean(out["cover_bc", ]), coverage_sample = mean(out["cover_sample", ]))
}
