# The whole bandwidth choice of Vastrel (criterion on a grid of 20, then the
# Brent refinement) against the least-squares cross-validation selectors of
# the CRAN packages np and locpol, on the same simulated data, one run each.
#
#   Rscript bench/bandwidth_vs_packages.R VASTREL_LIB BENCH_LIB
#
# VASTREL_LIB holds the installed Vastrel; BENCH_LIB is a private library for
# np and locpol, which are installed there from CRAN when missing.  They serve
# this comparison only and are no dependency of the package.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L)
  stop("usage: Rscript bench/bandwidth_vs_packages.R VASTREL_LIB BENCH_LIB", call. = FALSE)
vastrel_lib <- normalizePath(args[[1L]], mustWork = TRUE)
bench_lib <- args[[2L]]
dir.create(bench_lib, recursive = TRUE, showWarnings = FALSE)
bench_lib <- normalizePath(bench_lib, mustWork = TRUE)
.libPaths(c(vastrel_lib, bench_lib, .libPaths()))

repos <- "https://cloud.r-project.org"
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)

install_for_bench <- function() {
  wanted <- c("np", "locpol")
  missing <- wanted[!vapply(wanted, have, logical(1L))]
  if (length(missing) == 0L) return(invisible())
  message("Installing ", paste(missing, collapse = ", "), " into ", bench_lib,
          " (np compiles for a few minutes)")
  if (Sys.getenv("MAKEFLAGS") == "") Sys.setenv(MAKEFLAGS = "-j4")
  # np's dependency crs uses C++17 library features, but R before 4.3 compiles
  # C++ as C++14 by default; a private Makevars raises the standard for these
  # installs only.
  if (getRversion() < "4.3.0") {
    makevars <- file.path(bench_lib, "Makevars-cxx17")
    writeLines("CXX = $(CXX17) $(CXX17STD)", makevars)
    old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
    Sys.setenv(R_MAKEVARS_USER = makevars)
    on.exit(if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER")
            else Sys.setenv(R_MAKEVARS_USER = old), add = TRUE)
  }
  # The current MatrixModels (through np -> quantreg) needs Matrix >= 1.6,
  # which the current CRAN no longer offers for older R; the last release
  # that works with an older Matrix is taken from the CRAN archive instead.
  if ("np" %in% missing && !have("MatrixModels") &&
      packageVersion("Matrix") < "1.6.0") {
    install.packages(paste0(repos, "/src/contrib/Archive/MatrixModels/MatrixModels_0.5-1.tar.gz"),
                     repos = NULL, type = "source", lib = bench_lib)
  }
  install.packages(missing, repos = repos, lib = bench_lib)
  still <- missing[!vapply(missing, have, logical(1L))]
  if (length(still) > 0L)
    stop("could not install ", paste(still, collapse = ", "), " into ", bench_lib,
         call. = FALSE)
}
install_for_bench()

suppressPackageStartupMessages({
  library(Vastrel)
  library(np)
  library(locpol)
})
options(np.messages = FALSE)

# The data of the C++ benchmarks, drawn with R's generator.
set.seed(20240611)
n <- 2000L
x <- runif(n)
y <- sin(2 * pi * x) + rnorm(n, sd = 0.3)

timed <- function(expr) {
  gc()
  t <- system.time(value <- force(expr))
  list(value = value, seconds = t[["elapsed"]])
}

runs <- list(
  vastrel_epan = timed(select_bandwidth(x, y, kernel = "epanechnikov", ngrid = 20L,
                                        progress = FALSE)$h),
  vastrel_gauss = timed(select_bandwidth(x, y, kernel = "gaussian", ngrid = 20L,
                                         progress = FALSE)$h),
  # np's defaults apart from the method: second-order Gaussian kernel.
  np_gauss = timed(npregbw(xdat = x, ydat = y, regtype = "ll", bwmethod = "cv.ls")$bw),
  np_epan = timed(npregbw(xdat = x, ydat = y, regtype = "ll", bwmethod = "cv.ls",
                          ckertype = "epanechnikov")$bw),
  # locpol's own search interval (0.0005, 1.5) and its Epanechnikov kernel.
  locpol_epan = timed(regCVBwSelC(x, y, deg = 1, kernel = EpaK)),
  locpol_gauss = timed(regCVBwSelC(x, y, deg = 1, kernel = gaussK))
)

rows <- data.frame(
  method = c("Vastrel::select_bandwidth", "Vastrel::select_bandwidth",
             "np::npregbw (ll, cv.ls)", "np::npregbw (ll, cv.ls)",
             "locpol::regCVBwSelC (deg 1)", "locpol::regCVBwSelC (deg 1)"),
  kernel = c("Epanechnikov", "Gaussian", "Gaussian", "Epanechnikov", "Epanechnikov",
             "Gaussian"),
  h = vapply(runs, function(r) r$value, numeric(1L)),
  seconds = vapply(runs, function(r) r$seconds, numeric(1L)),
  row.names = NULL, stringsAsFactors = FALSE)
vastrel_time <- c(Epanechnikov = runs$vastrel_epan$seconds,
                  Gaussian = runs$vastrel_gauss$seconds)
rows$vs_vastrel <- rows$seconds / vastrel_time[rows$kernel]

cat(sprintf("Bandwidth by least-squares cross-validation, local linear, n = %d\n", n))
cat("y = sin(2 pi x) + N(0, 0.3^2), x ~ U(0, 1), set.seed(20240611); one run each\n")
cat(sprintf("R %s, np %s, locpol %s\n\n", getRversion(), packageVersion("np"),
            packageVersion("locpol")))
cat(sprintf("  %-28s %-13s %10s %10s %22s\n", "method", "kernel", "h", "seconds",
            "time / Vastrel's"))
for (i in seq_len(nrow(rows)))
  cat(sprintf("  %-28s %-13s %10.5f %10.3f %21.2fx\n", rows$method[i], rows$kernel[i],
              rows$h[i], rows$seconds[i], rows$vs_vastrel[i]))
cat(paste0("\nThe last column divides each time by Vastrel's with the same kernel\n",
           "(above 1, Vastrel is faster).  Bandwidths are on each package's own scale:\n",
           "np's Epanechnikov kernel has unit variance (support sqrt(5) h), Vastrel's\n",
           "and locpol's have support h; every Gaussian bandwidth is a standard\n",
           "deviation.  Vastrel's criterion carries a ridge term on the slope, so its\n",
           "optimum differs a little.\n"))
