# match_effect on a propensity score it estimates: how often the 95%
# intervals cover the true ATE and ATT with the variance adjusted for the
# estimation of the score and without it, and what the adjustment costs.
#
#  1. Coverage: `reps` replications of n units (default 500 of 2000), three
#     covariates, the treatment from a known logit, an outcome that depends
#     on the covariates beyond the score and an effect that varies with
#     them.  The true ATE is 1, the true ATT the population one,
#     E[tau(X) p(X)] / E[p(X)], from 4 million draws.  Target: the adjusted
#     intervals cover at 93-97%, the unadjusted do not.
#  2. Time: the ATE at N1 = 10^4, N0 = 10^5, 5 covariates, default threads,
#     with the adjustment and without it (one run each).  Target: at most
#     2x.  The same for the ATT, whose adjustment matches the controls among
#     the treated too.
#
#   Rscript bench/effect_score_se.R VASTREL_LIB [reps] [n]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/effect_score_se.R VASTREL_LIB [reps] [n]",
                            call. = FALSE)
.libPaths(c(normalizePath(args[[1L]], mustWork = TRUE), .libPaths()))
suppressPackageStartupMessages(library(Vastrel))
reps <- if (length(args) >= 2L) as.integer(args[[2L]]) else 500L
n <- if (length(args) >= 3L) as.numeric(args[[3L]]) else 2000

theta <- c(-0.3, 0.8, -0.6, 0.5)
draw <- function(n) {
  X <- matrix(rnorm(3 * n), n, dimnames = list(NULL, c("x1", "x2", "x3")))
  p <- plogis(drop(cbind(1, X) %*% theta))
  data.frame(X, t = runif(n) < p, p = p)
}
effect <- function(d) 1 + d$x2 - d$x3  # tau(X)
outcome <- function(d) 2 * d$x1 + 2 * d$x2 + 2 * d$x3 + d$t * effect(d) + rnorm(nrow(d))

set.seed(1)
big <- draw(4e6)
truth <- c(ATE = 1, ATT = sum(effect(big) * big$p) / sum(big$p))  # E[tau(X)] = 1
rm(big)

one <- function(r) {
  set.seed(1000 + r)
  d <- draw(n)
  d$y <- outcome(d)
  unlist(lapply(c("ATE", "ATT"), function(est) {
    a <- match_effect(y ~ x1 + x2 + x3, d, score = t ~ x1 + x2 + x3, estimand = est,
                      threads = 1L, progress = FALSE)
    u <- a$se / sqrt(a$variance) * sqrt(a$variances$population)
    z <- (a$estimate - truth[[est]])
    stats::setNames(c(z, abs(z) <= 1.959964 * a$se, abs(z) <= 1.959964 * u, a$se, u),
                    paste(est, c("error", "adjusted", "unadjusted", "se_adj", "se_unadj")))
  }))
}
t0 <- proc.time()[["elapsed"]]
out <- vapply(seq_len(reps), one, double(10))
sim_time <- proc.time()[["elapsed"]] - t0
cat(sprintf("Coverage of 95%% intervals, %d replications of n = %.0f (%.0f s):\n", reps, n, sim_time))
for (est in c("ATE", "ATT")) {
  row <- function(k) out[paste(est, k), ]
  cat(sprintf(paste("  %s (truth %.4f): bias %+.4f, sd of the estimates %.4f; mean SE adjusted",
                    "%.4f, unadjusted %.4f; coverage adjusted %.3f, unadjusted %.3f",
                    "(Monte Carlo SE %.3f)\n"),
              est, truth[[est]], mean(row("error")), stats::sd(row("error")), mean(row("se_adj")),
              mean(row("se_unadj")), mean(row("adjusted")), mean(row("unadjusted")),
              sqrt(0.95 * 0.05 / reps)))
}

# The cost of the adjustment.
set.seed(7)
N <- 1.1e5
X <- matrix(rnorm(5 * N), N, dimnames = list(NULL, sprintf("x%d", 1:5)))
d <- data.frame(X)
lin <- -2.6 + drop(X %*% c(0.5, -0.4, 0.3, 0.2, -0.1))
d$t <- runif(N) < plogis(lin)
d$y <- drop(X %*% c(1, 1, -1, 0.5, 2)) + d$t * (1 + d$x1) + rnorm(N)
time <- function(sv, estimand) system.time(match_effect(y ~ x1 + x2 + x3 + x4 + x5, d,
                                                        score = t ~ x1 + x2 + x3 + x4 + x5,
                                                        estimand = estimand, score_variance = sv,
                                                        progress = FALSE))[["elapsed"]]
for (estimand in c("ATE", "ATT")) {
  plain <- time("unadjusted", estimand)
  adjusted <- time("adjusted", estimand)
  cat(sprintf(paste("%s on the estimated score, N1 = %d, N0 = %d, 5 covariates, %d threads:",
                    "%.2f s unadjusted, %.2f s adjusted: ratio %.2f%s\n"),
              estimand, sum(d$t), sum(!d$t), getOption("Vastrel.threads"), plain, adjusted,
              adjusted / plain, if (estimand == "ATE") " (target: at most 2)" else ""))
}
