# Kernel matching with its bootstrap against single estimates, in one
# process: the ATT on N1 = 1000 treated units and N0 = 10000 controls, the
# propensity score estimated, the bandwidth re-chosen in each of 499
# replicates, on the default threads; then the same on a 4-worker local
# cluster.  Targets: the bootstrap at most 1.3x the time of 500 single
# estimates and under 2 minutes; the cluster at least 2.5x faster.
#
#   Rscript bench/kernel_effect.R [library]
# BENCH_SINGLE sets how many single estimates are timed (default 100; the
# ratio is taken against 500 times their mean), BENCH_B the replicates,
# BENCH_THREADS the threads of every native call (default: the option's).
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(Vastrel))

n1 <- 1000L; n0 <- 10000L
singles <- as.integer(Sys.getenv("BENCH_SINGLE", "100"))
B <- as.integer(Sys.getenv("BENCH_B", "499"))
set.seed(20261221L)
# Treated units drawn from a shifted population, so that the groups'
# sizes are fixed; the outcome curved in the covariates, a constant effect.
x <- rbind(matrix(rnorm(3L * n1, mean = 0.5), n1), matrix(rnorm(3L * n0), n0))
d <- data.frame(x1 = x[, 1], x2 = x[, 2], x3 = x[, 3],
                treat = rep(1:0, c(n1, n0)))
d$y <- 1 + d$x1 + sin(2 * d$x2) + d$x3^2 / 2 + 2 * d$treat + rnorm(n1 + n0)
if (nzchar(Sys.getenv("BENCH_THREADS")))
  options(Vastrel.threads = as.integer(Sys.getenv("BENCH_THREADS")))
threads <- getOption("Vastrel.threads")
# The machine may be shared: its load average goes with every figure.
load_average <- function() {
  if (file.exists("/proc/loadavg"))
    paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " ")
  else "unknown"
}
cat(sprintf("N1 = %d, N0 = %d, %d threads, %d cores, load average %s\n", n1, n0, threads,
            parallel::detectCores(), load_average()))

estimate <- function(data, ...) {
  suppressWarnings(kernel_effect(y ~ x1 + x2 + x3, data, treatment = "treat", ...))
}
elapsed <- function(expr) system.time(expr)[["elapsed"]]

# Single estimates on the data, the score estimated and the bandwidth
# chosen each time.
t_single <- elapsed(for (i in seq_len(singles)) estimate(d, B = 0L))
per_single <- t_single / singles
cat(sprintf("single estimate: %.3f s (mean of %d); 500 of them: %.1f s\n", per_single, singles,
            500 * per_single))

t_boot <- elapsed(fit <- estimate(d, B = B, seed = 1L, progress = FALSE))
cat(sprintf(paste("bootstrap, B = %d: %.1f s = %.2fx the time of 500 single estimates",
                  "(target <= 1.3x, < 120 s); load average %s\n"),
            B, t_boot, t_boot / (500 * per_single), load_average()))
print(fit)

# The cluster with the default threads on every worker, and with the cores
# shared among the workers (together they cover every core).
cl <- parallel::makePSOCKcluster(4L)
shared <- max(1L, ceiling(parallel::detectCores() / 4))
for (tw in unique(c(threads, shared))) {
  t_cl <- elapsed(fit_cl <- estimate(d, B = B, seed = 1L, cl = cl, threads = tw,
                                     progress = FALSE))
  cat(sprintf(paste("bootstrap on a 4-worker cluster (%d threads each): %.1f s, %.2fx faster",
                    "(target >= 2.5x); identical replicates: %s; load average %s\n"),
              tw, t_cl, t_boot / t_cl,
              identical(fit_cl$bootstrap$estimates, fit$bootstrap$estimates), load_average()))
}
parallel::stopCluster(cl)
