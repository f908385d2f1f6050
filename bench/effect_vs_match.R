# match_effect against nn_match alone, on the same data, in one process:
# N1 = 10^4 treated and N0 = 10^5 controls in 5 covariates, m = 1, the
# default threads.  The baseline is the one nn_match call an ATT needs (the
# treated among the controls, on the same standardised coordinates and the
# same tie rule); match_effect adds the within-group matches of the
# variances, the weights, the sums and, with bias correction, the
# regression.  Each one runs three times, interleaved, and the fastest run
# counts (other work on the machine only ever adds time).  Targets: at most
# 3x with the standard error, 4x with bias correction.
#
#   Rscript bench/effect_vs_match.R [library]
#   VASTREL_BENCH_REPS=300 also runs the simulation of the tests with that
#   many replications per design and prints its coverage.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1L], .libPaths()))
library(Vastrel)

set.seed(2026)
n1 <- 1e4; n0 <- 1e5; k <- 5L
t <- rep(c(TRUE, FALSE), c(n1, n0))
X <- matrix(rnorm((n1 + n0) * k), ncol = k) + t * 0.3
colnames(X) <- sprintf("x%d", seq_len(k))
y <- drop(X %*% c(1, -0.5, 0.25, 0, 2)) + t * 1.5 + rnorm(n1 + n0)
d <- data.frame(X, y = y, t = t)
f <- y ~ x1 + x2 + x3 + x4 + x5
sd_all <- apply(X, 2L, sd)
Z <- X / rep(sd_all, each = nrow(X))
threads <- getOption("Vastrel.threads")

runs <- list(
  nn_match = function() nn_match(Z[t, ], Z[!t, ], y[!t], m = 1L, tol = 2^-1074,
                                 progress = FALSE),
  effect = function() match_effect(f, data = d, treatment = "t", progress = FALSE),
  effect_bias = function() match_effect(f, data = d, treatment = "t", bias_adjust = TRUE,
                                        progress = FALSE),
  # The sample variance needs the within-group matches of every treated unit
  # and every control used, not only of the controls used more than once.
  effect_sample = function() match_effect(f, data = d, treatment = "t", variance = "sample",
                                          progress = FALSE))
best <- setNames(rep(Inf, length(runs)), names(runs))
for (rep in 1:3) for (name in names(runs)) {
  gc()
  best[[name]] <- min(best[[name]], system.time(runs[[name]]())[["elapsed"]])
}
cat(sprintf("match_effect against nn_match: N1 = %d treated, N0 = %d controls, %d covariates, m = 1, %d threads (%d cores)\n",
            n1, n0, k, threads, parallel::detectCores()))
cat(sprintf("  %-36s %7.3f s\n", "nn_match (treated among controls)", best[["nn_match"]]))
cat(sprintf("  %-36s %7.3f s  %4.1fx (target 3x)\n", "match_effect, ATT with its SE",
            best[["effect"]], best[["effect"]] / best[["nn_match"]]))
cat(sprintf("  %-36s %7.3f s  %4.1fx (target 4x)\n", "match_effect, bias-corrected",
            best[["effect_bias"]], best[["effect_bias"]] / best[["nn_match"]]))
cat(sprintf("  %-36s %7.3f s  %4.1fx (no target)\n", "match_effect, sample variance",
            best[["effect_sample"]], best[["effect_sample"]] / best[["nn_match"]]))

reps <- as.integer(Sys.getenv("VASTREL_BENCH_REPS", "0"))
if (reps > 0L) {
  source(file.path("tests", "testthat", "helper-effect-simulation.R"))
  cat(sprintf("\nSimulation, %d replications per design (bias against the known effect; coverage of the 95%% intervals):\n", reps))
  for (name in names(effect_designs)) {
    r <- run_effect_simulation(effect_designs[[name]], reps, seed = 1000L)
    cat(sprintf("  %-5s %s\n", name, paste(names(r), sprintf("%.3f", r), collapse = "  ")))
  }
}
