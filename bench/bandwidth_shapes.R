# The quality of the default bandwidth on simulated shapes of x with a known
# curve (tests/testthat/helper-bandwidth-shapes.R): for each shape and
# kernel, the error of the fit at the data points against the curve at the
# default h, over the smallest such error on a fine grid of bandwidths (1 is
# perfect), with np's least-squares cross-validation beside it (its own fit
# at its own bandwidth, against the same smallest error) when BENCH_NP=1.
#
#   Rscript bench/bandwidth_shapes.R VASTREL_LIB [PEER_LIB]
#
# PEER_LIB is a library holding np (see bench/bandwidth_vs_packages.R to
# install it); BENCH_SHAPES (comma separated) chooses the shapes,
# BENCH_THREADS (by default 2) Vastrel's threads.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/bandwidth_shapes.R VASTREL_LIB [PEER_LIB]",
                            call. = FALSE)
.libPaths(c(normalizePath(args[-1L], mustWork = TRUE), normalizePath(args[[1L]]), .libPaths()))
suppressPackageStartupMessages(library(Vastrel, lib.loc = normalizePath(args[[1L]])))
with_np <- Sys.getenv("BENCH_NP") == "1" &&
  suppressPackageStartupMessages(requireNamespace("np", quietly = TRUE))
threads <- as.integer(Sys.getenv("BENCH_THREADS", "2"))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "..", "tests", "testthat", "helper-bandwidth-shapes.R"))
shapes <- strsplit(Sys.getenv("BENCH_SHAPES", paste(names(bandwidth_shapes), collapse = ",")),
                   ",")[[1]]
if (with_np) options(np.messages = FALSE)

# np's choice and the error of its own fit at the data points, or its error.
np_error <- function(d, kernel) {
  r <- tryCatch({
    bw <- np::npregbw(xdat = d$x, ydat = d$y, regtype = "ll", bwmethod = "cv.ls",
                      ckertype = kernel)
    fit <- np::npreg(bws = bw, exdat = d$x)$mean
    list(h = bw$bw, error = mean((fit - d$m)^2))
  }, error = function(e) list(h = NA, error = NA, message = conditionMessage(e)))
  r
}

cat(sprintf("Error ratio of the default bandwidth, %s, Vastrel %s%s\n", format(Sys.Date()),
            as.character(utils::packageVersion("Vastrel")),
            if (with_np) sprintf(", np %s", utils::packageVersion("np")) else ""))
cat(sprintf("%-16s %-12s %12s %7s %8s %12s %7s\n", "shape", "kernel", "h", "ratio", "seconds",
            "np h", "np"))
for (name in shapes) for (k in c("epanechnikov", "gaussian")) {
  d <- shape_data(name)
  t <- system.time(b <- suppressWarnings(select_bandwidth(d$x, d$y, kernel = k,
                                                          threads = threads)))[["elapsed"]]
  u <- sort(unique(d$x))
  span <- diff(range(u))
  grid <- c(exp(seq(log(max(min(diff(u)), span * 1e-5)), log(2 * span), length.out = 60L)), Inf)
  best <- min(shape_error(d, grid, k))
  ratio <- shape_error(d, b$h, k) / best
  np <- if (with_np) np_error(d, k) else list(h = NA, error = NA)
  cat(sprintf("%-16s %-12s %12.4g %7.2f %8.2f %12s %7s\n", name, k, b$h, ratio, t,
              if (is.na(np$h)) "-" else format(np$h, digits = 4L),
              if (!is.null(np$message)) "error" else if (is.na(np$error)) "-"
              else sprintf("%.2f", np$error / best)))
}
