# nn_match against the k-d tree of RANN (a dependency of the package, which
# finds nn_match's candidates) and against the full search (the registered
# routine on all reference points), on the same simulated data.  nn_match and
# RANN run three times each, interleaved, and the fastest run of each counts
# (other work on the machine only ever adds time); the full search runs once.
#
#   Rscript bench/matching_vs_packages.R VASTREL_LIB [peak | threads]
#
# VASTREL_LIB holds the installed Vastrel (and RANN, unless another library
# on the path has it).  With `peak`, the script runs only nn_match at
# n0 = n = 100000 and prints R's own count of the largest memory in use
# (gc(reset = TRUE) before, gc() after); scripts/bench.sh runs it so under
# /usr/bin/time -v for the maximum resident size of the whole process.
# With `threads`, it runs only the thread figures, in 5 dimensions: nn_match
# with 400000 query points among 100000 on 4 threads against 1, and at
# n0 = n = 50000 on 4 threads against RANN on one (the fastest of three
# interleaved runs each, the load average printed beside them).

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L)
  stop("usage: Rscript bench/matching_vs_packages.R VASTREL_LIB [peak]", call. = FALSE)
.libPaths(c(normalizePath(args[[1L]], mustWork = TRUE), .libPaths()))
suppressPackageStartupMessages(library(Vastrel))

seconds <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
# The fastest of three interleaved runs of each of two expressions.
fastest <- function(a, b) {
  ea <- substitute(a); eb <- substitute(b); env <- parent.frame()
  t <- replicate(3L, c(seconds(eval(ea, env)), seconds(eval(eb, env))))
  apply(t, 1L, min)
}
uniform <- function(rows) matrix(runif(3 * rows), ncol = 3)

if (length(args) >= 2L && args[[2L]] == "peak") {
  set.seed(1)
  n <- 1e5
  X <- uniform(n); X0 <- uniform(n); Y <- rnorm(n)
  invisible(gc(reset = TRUE))
  base <- sum(gc()[, 2L])
  r <- nn_match(X0, X, Y, m = 4, tol = 0)
  used <- gc()
  cat(sprintf("nn_match n0 = n = 1e5, k = 3, m = 4: R's peak memory %.0f MB (data %.0f MB)\n",
              sum(used[, ncol(used)]), base))
  quit(save = "no")
}

if (length(args) >= 2L && args[[2L]] == "threads") {
  load <- function() sprintf("load %s", paste(utils::tail(strsplit(
    readLines("/proc/loadavg", n = 1L), " ")[[1L]][1:3], 3L), collapse = " "))
  cube <- function(rows) matrix(runif(5 * rows), ncol = 5)
  set.seed(5)
  X <- cube(1e5); X0 <- cube(4e5); Y <- rnorm(1e5)
  before <- load()
  t <- fastest(r1 <- nn_match(X0, X, Y, threads = 1), r4 <- nn_match(X0, X, Y, threads = 4))
  cat(sprintf(paste("nn_match, 4e5 query points among 1e5, k = 5, m = 1: 1 thread %.3f s,",
                    "4 threads %.3f s: %.2fx%s (%s; after: %s)\n"), t[1L], t[2L], t[1L] / t[2L],
              if (identical(r1[-length(r1)], r4[-length(r4)])) ", identical" else ", DIFFERENT",
              before, load()))
  X <- cube(5e4); X0 <- cube(5e4); Y <- rnorm(5e4)
  before <- load()
  t <- fastest(r <- nn_match(X0, X, Y, threads = 4), nn <- RANN::nn2(X, X0, k = 1))
  cat(sprintf(paste("n0 = n = 5e4, k = 5: nn_match on 4 threads %.3f s, RANN::nn2 (k = 1) on",
                    "one %.3f s: %.2fx faster%s (%s; after: %s)\n"), t[1L], t[2L], t[2L] / t[1L],
              if (identical(r$index, as.vector(nn$nn.idx))) ", the same matches" else
                ", DIFFERENT matches", before, load()))
  quit(save = "no")
}

# The full search as R calls it: one native call over all query points.
full_search <- function(X0, X, Y, tol, m) {
  r <- .Fortran("findnn", X0 = X0, X = X, Y = Y, tol = tol, n0 = nrow(X0), n = nrow(X),
                k = ncol(X), m = as.integer(m), kw = double(nrow(X)), cnt = integer(nrow(X0)),
                idx = integer(nrow(X0) * nrow(X)), yhat = double(nrow(X0)), PACKAGE = "Vastrel")
  pos <- rep.int(seq_len(nrow(X0)), r$cnt) + (sequence(r$cnt) - 1) * nrow(X0)
  list(counts = r$cnt, index = r$idx[pos], yhat = r$yhat, kw = r$kw)
}

row <- function(what, t_vastrel, t_other, other, same = NA) {
  cat(sprintf("%-48s nn_match %6.3f s, %-11s %6.3f s: ratio %5.2f%s\n", what, t_vastrel, other,
              t_other, t_vastrel / t_other,
              if (is.na(same)) "" else if (same) "  identical" else "  DIFFERENT"))
}

cat("nn_match (m = 4, k = 3) against RANN::nn2 (k = 4, fastest of 3) and the full search\n")
for (n in c(20000, 100000)) {
  set.seed(n)
  X <- uniform(n); X0 <- uniform(n); Y <- rnorm(n)
  t <- fastest(r <- nn_match(X0, X, Y, m = 4, tol = 0), RANN::nn2(X, X0, k = 4))
  t_match <- t[1L]; t_rann <- t[2L]
  same <- identical(r$index, as.vector(t(RANN::nn2(X, X0, k = 4)$nn.idx)))
  row(sprintf("uniform [0,1]^3, n0 = n = %g, tol = 0", n), t_match, t_rann,
      "RANN k = 4", same)
}

# Ties: reference and query points on the integer grid {0, ..., 30}^3, so
# that distances tie exactly (whole shells of equal distance, duplicates),
# and a tie chain that takes in whole shells.  (With tol = 0.5 every chain
# would run through all reference points: the gaps between the distances
# sqrt(j) of the grid shells shrink below 0.5 after the first one, and the
# full search returns n0 * n matches.)
set.seed(30)
n <- 20000
grid <- function(rows) matrix(as.double(sample(0:30, 3 * rows, TRUE)), ncol = 3)
X <- grid(n); X0 <- grid(n); Y <- rnorm(n)
for (tol in c(0, 0.25)) {
  t <- fastest(r <- nn_match(X0, X, Y, m = 4, tol = tol), RANN::nn2(X, X0, k = 4))
  t_match <- t[1L]; t_rann <- t[2L]
  t_full <- seconds(f <- full_search(X0, X, Y, tol, 4))
  same <- identical(r[c("counts", "index", "yhat", "kw")], f[c("counts", "index", "yhat", "kw")])
  what <- sprintf("grid {0..30}^3, n0 = n = %g, tol = %g (%.2f matches)", n, tol,
                  mean(r$counts))
  row(what, t_match, t_full, "full search", same)
  row(what, t_match, t_rann, "RANN k = 4")
}
