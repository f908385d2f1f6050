# The whole bandwidth choice of Vastrel (its default geometric search, and
# the evenly spaced grid of 25 with Brent's refinement, method = "grid")
# against the least-squares cross-validation selectors of the CRAN packages
# np and locpol, on the same simulated data at n = 1000, 4000, 16000 and
# 64000, both kernels, one run each (the best of several calls where one
# takes under five seconds; see timed()).
#
#   Rscript bench/bandwidth_vs_packages.R VASTREL_LIB BENCH_LIB [N ...]
#
# VASTREL_LIB holds the installed Vastrel; BENCH_LIB is a private library for
# np and locpol, which are installed there from CRAN when missing (a library
# that already has them, such as a shared one, may be given instead).  They
# serve this comparison only and are no dependency of the package.  N ...
# replaces the sample sizes.  A run that would take more than BENCH_LIMIT
# seconds (300 by default), judged from its time at the previous size grown
# as n^2, is skipped and said so; np's Gaussian selector is skipped at
# n = 64000 unless BENCH_GAUSSIAN_64000=1 (about half an hour for np).
# Vastrel's default search always runs.  BENCH_KERNELS
# (by default "epanechnikov,gaussian") chooses the kernels, BENCH_SELECTORS
# (by default "default,grid,np,locpol") the other selectors, and
# BENCH_THREADS (by default 1) the threads of Vastrel's native routines; np
# and locpol run on one thread.  Vastrel against np with threads, e.g.
#
#   BENCH_THREADS=8 BENCH_KERNELS=epanechnikov BENCH_SELECTORS=default,np \
#     Rscript bench/bandwidth_vs_packages.R VASTREL_LIB BENCH_LIB 16000

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2L)
  stop("usage: Rscript bench/bandwidth_vs_packages.R VASTREL_LIB BENCH_LIB [N ...]",
       call. = FALSE)
vastrel_lib <- normalizePath(args[[1L]], mustWork = TRUE)
bench_lib <- args[[2L]]
dir.create(bench_lib, recursive = TRUE, showWarnings = FALSE)
bench_lib <- normalizePath(bench_lib, mustWork = TRUE)
all_gaussian <- Sys.getenv("BENCH_GAUSSIAN_64000") == "1"
sizes <- if (length(args) > 2L) as.integer(args[-(1:2)]) else c(1000L, 4000L, 16000L, 64000L)
limit <- as.numeric(Sys.getenv("BENCH_LIMIT", "300"))
kernels <- strsplit(Sys.getenv("BENCH_KERNELS", "epanechnikov,gaussian"), ",")[[1]]
chosen <- strsplit(Sys.getenv("BENCH_SELECTORS", "default,grid,np,locpol"), ",")[[1]]
threads <- as.integer(Sys.getenv("BENCH_THREADS", "1"))
if (is.na(threads) || threads < 1L) stop("BENCH_THREADS must be a whole number >= 1", call. = FALSE)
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

`%||%` <- function(a, b) if (is.null(a)) b else a

suppressPackageStartupMessages({
  library(Vastrel)
  library(np)
  library(locpol)
})
options(np.messages = FALSE)

# The time of run(): its best of seven calls when one takes under half a
# second, of three under five seconds (a shared machine moves such short
# runs by 10% to 40%), the same rule for every selector.
timed <- function(run) {
  gc()
  t <- system.time(value <- run())[["elapsed"]]
  more <- if (t < 0.5) 6L else if (t < 5) 2L else 0L
  for (i in seq_len(more)) t <- min(t, system.time(run())[["elapsed"]])
  list(value = value, seconds = t)
}

# The number of criterion evaluations Brent's method makes from a bracket:
# with an iteration limit of m it ends by its stopping rule (flag 0) exactly
# when it needs fewer than m evaluations.  The bracket's values come from the
# object's grid.  Costs up to that many evaluations again for each probe.
brent_evaluations <- function(b, x, y) {
  code <- if (b$kernel == "gaussian") 1L else 2L
  g <- b$grid
  sum(vapply(seq_len(nrow(b$refinements)), function(i) {
    r <- b$refinements[i, ]
    if (r$lower == r$upper) return(0)
    at <- match(c(r$lower, r$start, r$upper), g$h)
    lo <- 1L; hi <- b$settings$maxit + 1L   # flag(hi) = 0 by convention
    while (lo < hi) {  # the smallest limit at which the rule ends the search
      m <- (lo + hi) %/% 2L
      flag <- Vastrel:::native_brentcv(x, y, code, b$settings$tol, m, g$h[at],
                                       g$cv[at], threads)$flag
      if (flag == 0L) hi <- m else lo <- m + 1L
    }
    lo - 1
  }, 0))
}

selectors <- list(
  list(name = "Vastrel default (geometric)", key = "default", peer = FALSE,
       run = function(x, y, k)
    select_bandwidth(x, y, kernel = k, progress = FALSE, threads = threads)),
  list(name = "Vastrel method = \"grid\"", key = "grid", peer = FALSE, run = function(x, y, k)
    select_bandwidth(x, y, kernel = k, method = "grid", progress = FALSE, threads = threads)),
  list(name = "np::npregbw (ll, cv.ls)", key = "np", peer = TRUE, run = function(x, y, k)
    npregbw(xdat = x, ydat = y, regtype = "ll", bwmethod = "cv.ls", ckertype = k)$bw),
  # locpol's own search interval (0.0005, 1.5).
  list(name = "locpol::regCVBwSelC (deg 1)", key = "locpol", peer = TRUE,
       run = function(x, y, k)
    regCVBwSelC(x, y, deg = 1, kernel = if (k == "gaussian") gaussK else EpaK)))
selectors <- Filter(function(s) s$key == "default" || s$key %in% chosen, selectors)

cat("Bandwidth by least-squares cross-validation, local linear, one run each\n")
cat("y = sin(2 pi x) + N(0, 0.3^2), x ~ U(0, 1), set.seed(20240611) for each n\n")
cat(sprintf("R %s, np %s, locpol %s; %s, %d cores reported\n", getRversion(),
            packageVersion("np"), packageVersion("locpol"), R.version$platform,
            parallel::detectCores()))
cat(sprintf("Vastrel on %d thread%s (np and locpol on one)\n\n", threads,
            if (threads == 1L) "" else "s"))
cat(sprintf("  %-6s %-13s %-28s %10s %10s %12s\n", "n", "kernel", "method", "h", "seconds",
            "/ default"))
results <- list()
last <- list()
for (k in kernels) for (n in sizes) {
  set.seed(20240611)
  x <- runif(n)
  y <- sin(2 * pi * x) + rnorm(n, sd = 0.3)
  for (s in selectors) {
    key <- paste(s$name, k)
    guess <- if (!is.null(last[[key]])) last[[key]]$seconds * (n / last[[key]]$n)^2
    skip <- if (s$peer && k == "gaussian" && n >= 64000L && !all_gaussian)
              "np and locpol: Gaussian at 64000; BENCH_GAUSSIAN_64000=1 runs them"
            else if (s$name != selectors[[1]]$name && !is.null(guess) && guess > limit)
              sprintf("about %.0f s expected", guess)
    label <- sprintf("  %-6d %-13s %-28s", n, k, s$name)
    if (!is.null(skip)) {
      cat(sprintf("%s %10s skipped (%s)\n", label, "", skip))
      next
    }
    r <- timed(function() s$run(x, y, k))
    last[[key]] <- list(n = n, seconds = r$seconds)
    h <- if (inherits(r$value, "vastrel_bandwidth")) r$value$h else r$value
    base <- results[[paste(k, n)]]$default$seconds %||% r$seconds
    cat(sprintf("%s %10.5f %10.2f %11.2fx\n", label, h, r$seconds, r$seconds / base))
    results[[paste(k, n)]][[if (s$name == selectors[[1]]$name) "default"
                            else if (!s$peer) "grid" else s$name]] <-
      list(seconds = r$seconds, value = r$value, x = if (n <= 4000L) x, y = if (n <= 4000L) y)
  }
}

cat("\nThe last column divides each time by that of Vastrel's default search at the\n",
    "same n and kernel (above 1, the default is faster).  Bandwidths are on each\n",
    "package's own scale: np's Epanechnikov kernel has unit variance (support\n",
    "sqrt(5) h), Vastrel's and locpol's have support h; every Gaussian bandwidth is\n",
    "a standard deviation.  Vastrel's criterion carries a ridge term on the slope,\n",
    "so its optimum differs a little.\n", sep = "")

cat(sprintf("\nnp / Vastrel's default search, Vastrel on %d thread%s:\n", threads,
            if (threads == 1L) "" else "s"))
for (k in kernels) for (n in sizes) {
  r <- results[[paste(k, n)]]
  p <- r[["np::npregbw (ll, cv.ls)"]]
  if (!is.null(r$default) && !is.null(p))
    cat(sprintf("  %-13s n = %-6d %.1fx\n", k, n, p$seconds / r$default$seconds))
}

cat("\nGrowth of the default search, n = 4000 to 64000 (seconds as n^e):\n")
for (k in kernels) {
  a <- results[[paste(k, 4000L)]]$default; b <- results[[paste(k, 64000L)]]$default
  if (!is.null(a) && !is.null(b))
    cat(sprintf("  %-13s e = %.2f\n", k, log(b$seconds / a$seconds) / log(16)))
}

cat("\nCriterion at the chosen bandwidth: default / method = \"grid\" - 1\n")
for (k in kernels) for (n in sizes) {
  r <- results[[paste(k, n)]]
  if (!is.null(r$default) && !is.null(r$grid))
    cat(sprintf("  %-13s n = %-6d %+.3g  (h %.6g / %.6g)\n", k, n,
                r$default$value$cv / r$grid$value$cv - 1, r$default$value$h,
                r$grid$value$h))
}

cat(paste0("\nCost of the two searches (n <= 4000): criterion evaluations on the grids and\n",
           "by Brent's method, the sum of the grid bandwidths, and the criterion's\n",
           "modelled seconds over the grid bandwidths (Brent's points lie inside its\n",
           "bracket, near the chosen h)\n"))
cat(sprintf("  %-13s %-6s %-9s %6s %6s %10s %10s\n", "kernel", "n", "search", "grid", "Brent",
            "sum h", "model s"))
for (k in kernels) for (n in sizes[sizes <= 4000L]) {
  r <- results[[paste(k, n)]]
  for (m in c("default", "grid")) {
    b <- r[[m]]$value
    if (is.null(b)) next
    code <- if (k == "gaussian") 1L else 2L
    cat(sprintf("  %-13s %-6d %-9s %6d %6d %10.3f %10.3f\n", k, n,
                if (m == "default") "geometric" else "grid", nrow(b$grid),
                as.integer(brent_evaluations(b, r[[m]]$x, r[[m]]$y)), sum(b$grid$h),
                Vastrel:::criterion_seconds(r[[m]]$x, b$grid$h, code)))
  }
}
