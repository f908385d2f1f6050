# The only places that call the native routines.  Each takes arguments that
# have already been checked and converted (double/integer, exact lengths),
# and sizes the output vectors from the same counts it passes.  NAOK = TRUE:
# non-finite data have been refused already unless the caller allowed them.
#
# The registered routines cannot take a thread count among their arguments,
# so it reaches them through the environment variable VASTREL_NUM_THREADS,
# which they read at every call.  Every call below runs inside
# with_threads(), the one place that sets it; `threads` is a checked count.

native_llr <- function(x0, x, y, h, kern, threads) {
  n0 <- length(x0)
  with_threads(threads, .Fortran(
    "llr", x0 = x0, x = x, y = y, n0 = n0, n = length(x), h = h, kern = kern,
    flag = integer(n0), fit = double(n0), NAOK = TRUE, PACKAGE = "Vastrel"))[c("flag", "fit")]
}

native_cvfct <- function(x, y, hvec, kern, threads) {
  nh <- length(hvec)
  with_threads(threads, .Fortran(
    "cvfct", x = x, y = y, n = length(x), hvec = hvec, kern = kern, nh = nh,
    cv = double(nh), NAOK = TRUE, PACKAGE = "Vastrel"))$cv
}

native_gridcv <- function(x, y, kern, hmin, hmax, ngrid, threads) {
  with_threads(threads, .Fortran(
    "gridcv", x = x, y = y, n = length(x), kern = kern, hmin = hmin, hmax = hmax,
    ngrid = ngrid, flag = 0L, h3 = double(3L), cv3 = double(3L), NAOK = TRUE,
    PACKAGE = "Vastrel"))[c("flag", "h3", "cv3")]
}

native_brentcv <- function(x, y, kern, tol, maxit, h3, cv3, threads) {
  with_threads(threads, .Fortran(
    "brentcv", x = x, y = y, n = length(x), kern = kern, tol = tol, maxit = maxit,
    h3 = h3, cv3 = cv3, flag = 0L, hopt = 0, cvopt = 0, NAOK = TRUE,
    PACKAGE = "Vastrel"))[c("flag", "hopt", "cvopt")]
}

# Matches of the query rows X0 (n0 x k) among the rows of X (n x k).  The
# native routine writes an n0 x n index matrix; only the first cnt(i)
# entries of row i are matches, and those are returned compactly: `index`
# holds the matches of row 1, then row 2, ..., nearest first.
native_findnn <- function(X0, X, Y, tol, m, threads) {
  n0 <- nrow(X0); n <- nrow(X)
  # The callers' chunks keep n0 * n within the integer range; in doubles, a
  # larger one would be refused by .Fortran() rather than wrap around.
  r <- with_threads(threads, .Fortran(
    "findnn", X0 = X0, X = X, Y = Y, tol = tol, n0 = n0, n = n, k = ncol(X), m = m,
    kw = double(n), cnt = integer(n0), idx = integer(as.double(n0) * n), yhat = double(n0),
    NAOK = TRUE, PACKAGE = "Vastrel"))
  cnt <- r$cnt
  # Row i, column j of idx sits at i + (j - 1) * n0.
  pos <- rep.int(seq_len(n0), cnt) + (sequence(cnt) - 1) * n0
  # The match weights kw are left out: R forms them from the matches, by
  # count, so that their bits do not depend on the order of the query points.
  list(cnt = cnt, index = r$idx[pos], yhat = r$yhat)
}

# Evaluates `expr` (native calls) with VASTREL_NUM_THREADS set to `threads`,
# and puts the variable back as it was on every way out, errors and
# interrupts included: to its previous value, or unset if it was unset, so
# that a session's own setting, seen by its direct .Fortran calls, survives.
with_threads <- function(threads, expr) {
  old <- Sys.getenv("VASTREL_NUM_THREADS", unset = NA)
  # Already so (a run of calls inside one with_threads()): nothing to put back.
  if (identical(old, as.character(threads))) return(expr)
  on.exit(if (is.na(old)) Sys.unsetenv("VASTREL_NUM_THREADS")
          else Sys.setenv(VASTREL_NUM_THREADS = old))
  Sys.setenv(VASTREL_NUM_THREADS = as.character(threads))
  expr
}

# The default of option Vastrel.threads: half the logical cores (as
# data.table takes them), at least one, and at most two when
# _R_CHECK_LIMIT_CORES_ asks for it, as the parallel package reads it (set,
# not empty and not "false", in any case): CRAN's checks allow two cores.
default_threads <- function(cores = parallel::detectCores()) {
  core_limit(if (is.na(cores)) 1L else max(1L, as.integer(cores %/% 2)))
}

# n, or at most 2 when _R_CHECK_LIMIT_CORES_ asks for it.
core_limit <- function(n) {
  limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
  if (nzchar(limit) && limit != "false") min(n, 2L) else n
}

.onLoad <- function(libname, pkgname) {
  if (is.null(getOption("Vastrel.threads")))
    options(Vastrel.threads = default_threads())
}
