# The native calls of a default search, with and without a progress bar:
# each wrapper of a registered routine (R/native.R) counted, on uniform and
# normal x at n = 10^4, both kernels.
#
#   Rscript bench/search_calls.R VASTREL_LIB

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/search_calls.R VASTREL_LIB", call. = FALSE)
suppressMessages(library(Vastrel, lib.loc = normalizePath(args[[1L]], mustWork = TRUE)))
source(file.path("bench", "common.R"))
routines <- c("native_cvfct", "native_brentcv", "native_gridcv", "native_llr")
count <- count_native_calls(routines)
run <- function(label, x, y, kernel, progress) {
  for (f in routines) count[[f]] <- 0L
  invisible(capture.output(b <- suppressWarnings(
    select_bandwidth(x, y, kernel = kernel, progress = progress, threads = 4L))))
  cat(sprintf("%-12s %-12s bar %-5s cvfct %3d  brentcv %2d  llr %3d  h = %.6g\n", label, kernel,
              progress, count$native_cvfct, count$native_brentcv, count$native_llr, b$h))
}
set.seed(1)
n <- 10000L
xu <- runif(n); yu <- sin(6 * xu) + rnorm(n, sd = 0.3)
xn <- rnorm(n); yn <- sin(2 * xn) + rnorm(n, sd = 0.3)
for (k in c("epanechnikov", "gaussian")) for (p in c(FALSE, TRUE)) {
  run("uniform", xu, yu, k, p)
  run("normal", xn, yn, k, p)
}
