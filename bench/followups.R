# The follow-ups of a bandwidth choice at n = 10^5 (uniform x): the sums of
# squared linear weights behind sigma(), standard errors, bands and plot(),
# by smoother_weights() against the pair-by-pair sums it replaced (kept in
# tests/testthat/helper-smoother.R as previous_smoother_weights), for both
# kernels at the cross-validated bandwidth and at a wide one (half the range
# of x), with x0 = x and x0 a grid of 500 points.  Then sigma() and
# predict(se.fit = TRUE) end to end.  One thread of R throughout; the
# bandwidth choice beforehand uses BENCH_THREADS native threads (default 4).
#
#   Rscript bench/followups.R VASTREL_LIB [N]
#
# The replaced sums visit every pair in the window, n0 times the window's
# count: where that exceeds BENCH_PAIRS (2e8 by default) they run on the
# first x0 only, as many as fit, and their time is scaled to all n0 (it is
# linear in the pairs; said so in the output).  The largest relative
# difference between the two is printed beside the times.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/followups.R VASTREL_LIB [N]", call. = FALSE)
lib <- normalizePath(args[[1L]], mustWork = TRUE)
n <- if (length(args) > 1L) as.integer(args[[2L]]) else 100000L
threads <- as.integer(Sys.getenv("BENCH_THREADS", "4"))
max_pairs <- as.numeric(Sys.getenv("BENCH_PAIRS", "2e8"))
library(Vastrel, lib.loc = lib)
source(file.path("tests", "testthat", "helper-smoother.R"))
fast <- Vastrel:::smoother_weights

set.seed(1)
x <- runif(n)
y <- sin(2 * pi * x) + x + rnorm(n, sd = 0.3)
grid <- seq(min(x), max(x), length.out = 500L)
elapsed <- function(expr) unname(system.time(expr, gcFirst = TRUE)[["elapsed"]])
reldiff <- function(a, b) max(abs(a - b) / abs(b), na.rm = TRUE)

cat(sprintf("n = %d, uniform x on [0, 1]; R %s; %s\n", n, getRversion(), date()))
cat(sprintf("%-12s %-11s %-6s %10s %10s %12s %8s %10s\n", "kernel", "h", "x0", "new (s)",
            "old (s)", "old/new", "note", "rel. diff"))
for (kernel in c("epanechnikov", "gaussian")) {
  kern <- if (kernel == "gaussian") 1L else 2L
  b <- select_bandwidth(x, y, kernel = kernel, threads = threads)
  for (h in c(cv = b$h, wide = 0.5 * diff(range(x)))) {
    for (at in c("x", "grid")) {
      x0 <- if (at == "x") x else grid
      t_new <- elapsed(r_new <- fast(x0, x, h, kern))
      reach <- if (kern == 1L) 9.2 * h else h
      per <- findInterval(x0 + reach, sort(x)) - findInterval(x0 - reach, sort(x))
      k <- max(1L, min(length(x0), findInterval(max_pairs, cumsum(as.double(per)))))
      t_old <- elapsed(r_old <- previous_smoother_weights(x0[seq_len(k)], x, h, kern))
      scaled <- k < length(x0)
      if (scaled) t_old <- t_old * sum(as.double(per)) / sum(as.double(per[seq_len(k)]))
      first <- seq_len(k)
      diff <- max(reldiff(r_new$ss[first], r_old$ss), reldiff(r_new$self[first], r_old$self))
      cat(sprintf("%-12s %-11s %-6s %10.3f %10.1f %12.0f %8s %10.1e\n", kernel,
                  sprintf("%.4g", h), at, t_new, t_old, t_old / t_new,
                  if (scaled) sprintf("%d x0", k) else "", diff))
    }
  }
  t_sigma <- elapsed(s <- sigma(b))
  t_pred <- elapsed(p <- predict(b, grid, se.fit = TRUE, threads = 1L))
  cat(sprintf("%-12s sigma() %.3f s (%.4f), predict(grid of 500, se.fit = TRUE) %.3f s\n",
              kernel, t_sigma, s, t_pred))
}
