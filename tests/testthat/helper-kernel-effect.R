# Data for the kernel matching tests: a confounded treatment whose
# propensity is logistic in two covariates, an outcome curved in them and a
# constant effect `tau`, so that the effect on any set of units is tau.
kernel_data <- function(n, tau = 2, seed = 1L, a = -0.5) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- runif(n, -1, 1)
  treat <- rbinom(n, 1L, stats::plogis(a + 0.8 * x1 - 0.6 * x2))
  y <- 1 + x1 + sin(2 * x2) + tau * treat + rnorm(n)
  data.frame(y = y, x1 = x1, x2 = x2, treat = treat, row.names = sprintf("u%03d", seq_len(n)))
}

# The treatment effect estimate built by hand from the public pieces: for
# the units of `query` (TRUE: the treated), the local linear fit of the
# other group's outcomes on its scores at their scores, with the bandwidth
# `h` or the one select_bandwidth() chooses on the other group; the units
# outside the other group's range or with no effective observation left
# out.  Returns the differences treated - control of the units kept.
kernel_by_hand <- function(s, y, treated, query, kernel = "epanechnikov", h = NULL) {
  q <- treated == query
  sr <- s[!q]; yr <- y[!q]
  if (is.null(h)) h <- suppressWarnings(select_bandwidth(sr, yr, kernel = kernel))$h
  sq <- s[q]
  inside <- sq >= min(sr) & sq <= max(sr)
  fit <- suppressWarnings(llr_fit(sr, yr, x0 = sq[inside], h = h, kernel = kernel))$fit
  ok <- !is.na(fit)
  d <- y[q][inside][ok] - fit[ok]
  if (query) d else -d
}

# kernel_effect() with the bandwidth search's warning that the criterion is
# smallest at an end of its grid muffled (and only that one).
kernel_effect_quiet <- function(...) {
  withCallingHandlers(Vastrel::kernel_effect(...), warning = function(w) {
    if (grepl("criterion is smallest at the", conditionMessage(w), fixed = TRUE))
      invokeRestart("muffleWarning")
  })
}
