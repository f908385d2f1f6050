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
# The cores the machine kept busy over a run against those this process and
# its workers used (from /proc/stat and their processor times), so that what
# other work took is seen beside each figure.
machine_busy <- function() {
  if (!file.exists("/proc/stat")) return(NA_real_)
  v <- as.double(strsplit(readLines("/proc/stat", n = 1L), " +")[[1L]][-1L])
  c(busy = sum(v[c(1:3, 6:8)]), all = sum(v[1:8]))
}
own_cpu <- function(cl = NULL) {
  sum(proc.time()[c(1:2, 4:5)], na.rm = TRUE) +
    if (is.null(cl)) 0 else sum(unlist(parallel::clusterCall(cl, function() sum(proc.time()[1:2]))))
}
share <- function(expr, cl = NULL) {
  m0 <- machine_busy(); c0 <- own_cpu(cl)
  t <- elapsed(expr)
  m <- machine_busy() - m0
  cores <- parallel::detectCores()
  list(seconds = t, text = sprintf("cores busy %.1f of %d, this run %.1f; load average %s",
                                   cores * m[["busy"]] / m[["all"]], cores,
                                   (own_cpu(cl) - c0) / t, load_average()))
}

# Single estimates on the data, the score estimated and the bandwidth
# chosen each time.
t_single <- elapsed(for (i in seq_len(singles)) estimate(d, B = 0L))
per_single <- t_single / singles
cat(sprintf("single estimate: %.3f s (mean of %d); 500 of them: %.1f s\n", per_single, singles,
            500 * per_single))

run <- share(fit <- estimate(d, B = B, seed = 1L, progress = FALSE))
t_boot <- run$seconds
cat(sprintf(paste("bootstrap, B = %d: %.1f s = %.2fx the time of 500 single estimates",
                  "(target <= 1.3x, < 120 s); %s\n"),
            B, t_boot, t_boot / (500 * per_single), run$text))
print(fit)

# The cluster with the default threads on every worker, and with the cores
# shared among the workers (together they cover every core).
cl <- parallel::makePSOCKcluster(4L)
shared <- max(1L, ceiling(parallel::detectCores() / 4))
for (tw in unique(c(threads, shared))) {
  run <- share(fit_cl <- estimate(d, B = B, seed = 1L, cl = cl, threads = tw,
                                  progress = FALSE), cl)
  cat(sprintf(paste("bootstrap on a 4-worker cluster (%d threads each): %.1f s, %.2fx faster",
                    "(target >= 2.5x); identical replicates: %s; %s\n"),
              tw, run$seconds, t_boot / run$seconds,
              identical(fit_cl$bootstrap$estimates, fit$bootstrap$estimates), run$text))
}
parallel::stopCluster(cl)
