# A simulation with a known effect and a known propensity model, for the
# tests (a few replications) and the long tests (VASTREL_LONG_TESTS=1: a few
# hundred).  The treatment follows a logistic model in x1 and x2, the
# outcome is curved in both and the effect is a constant 2, so that the
# effect on the treated units kept is 2 whichever are kept.
kernel_simulation <- function(reps, seed, n = 400L, B = 99L, estimand = "ATT") {
  tau <- 2
  out <- data.frame(estimate = double(reps), se = double(reps), normal = logical(reps),
                    percentile = logical(reps))
  for (r in seq_len(reps)) {
    d <- kernel_data(n, tau = tau, seed = seed + r)
    fit <- suppressWarnings(kernel_effect(y ~ x1 + x2, d, treatment = "treat", B = B,
                                          seed = seed + r, estimand = estimand, threads = 1L))
    out$estimate[r] <- fit$estimate
    out$se[r] <- fit$se
    out$normal[r] <- fit$conf.int[1L] <= tau && tau <= fit$conf.int[2L]
    pc <- fit$bootstrap$percentile
    out$percentile[r] <- pc[1L] <= tau && tau <= pc[2L]
  }
  c(bias = mean(out$estimate) - tau, sd = stats::sd(out$estimate), mean_se = mean(out$se),
    coverage_normal = mean(out$normal), coverage_percentile = mean(out$percentile))
}
