# The default bandwidth choice on large samples, several threads: the
# Epanechnikov kernel at n = 10^6 and the Gaussian at n = 2.5 * 10^5 (x
# uniform on [0, 1], y = sin(2 pi x) + N(0, 0.5^2) noise), one run each,
# with the time, the number of criterion evaluations and how many wide
# coarse points a bound settled.
#
#   Rscript bench/search_large.R VASTREL_LIB [KERNEL:N ...]
#
# KERNEL:N ... replaces the runs (by default epanechnikov:1000000 and
# gaussian:250000); BENCH_THREADS (default 8) sets the threads; with
# BENCH_NO_BOUNDS=1 each run is repeated with bounds = FALSE (at n = 10^6
# that takes about half an hour on 8 threads).

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/search_large.R VASTREL_LIB [KERNEL:N ...]",
                            call. = FALSE)
suppressMessages(library(Vastrel, lib.loc = normalizePath(args[[1L]], mustWork = TRUE)))
runs <- if (length(args) > 1L) args[-1L] else c("epanechnikov:1000000", "gaussian:250000")
threads <- as.integer(Sys.getenv("BENCH_THREADS", "8"))
load <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " ")
cat(sprintf("%d threads, %d cores, %s\n", threads, parallel::detectCores(), R.version.string))
for (run in runs) {
  kernel <- sub(":.*", "", run)
  n <- as.integer(sub(".*:", "", run))
  set.seed(1)
  x <- runif(n)
  y <- sin(2 * pi * x) + rnorm(n, sd = 0.5)
  for (bounds in c(TRUE, if (Sys.getenv("BENCH_NO_BOUNDS") == "1") FALSE)) {
    before <- load()
    t <- system.time(b <- select_bandwidth(x, y, kernel = kernel, threads = threads,
                                           progress = FALSE, bounds = bounds))[["elapsed"]]
    g <- b$grid
    cat(sprintf(paste("%s, n = %d, bounds = %s: %.1f s (%.1f min); h = %.6g (%a), cv = %.8g",
                      "(%a); %d grid points, %d known by an interval, %d refinements;",
                      "load %s -> %s\n"),
                kernel, n, bounds, t, t / 60, b$h, b$h, b$cv, b$cv, nrow(g),
                sum(is.na(g$cv) & !is.na(g$lower)), nrow(b$refinements), before, load()))
  }
}
