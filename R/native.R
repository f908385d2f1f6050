# The only places that call the native routines.  Each takes arguments that
# have already been checked and converted (double/integer, exact lengths),
# and sizes the output vectors from the same counts it passes.  NAOK = TRUE:
# non-finite data have been refused already unless the caller allowed them.

native_llr <- function(x0, x, y, h, kern) {
  n0 <- length(x0)
  .Fortran("llr", x0 = x0, x = x, y = y, n0 = n0, n = length(x), h = h,
           kern = kern, flag = integer(n0), fit = double(n0),
           NAOK = TRUE, PACKAGE = "Vastrel")[c("flag", "fit")]
}

native_cvfct <- function(x, y, hvec, kern) {
  nh <- length(hvec)
  .Fortran("cvfct", x = x, y = y, n = length(x), hvec = hvec, kern = kern,
           nh = nh, cv = double(nh), NAOK = TRUE, PACKAGE = "Vastrel")$cv
}

native_gridcv <- function(x, y, kern, hmin, hmax, ngrid) {
  .Fortran("gridcv", x = x, y = y, n = length(x), kern = kern, hmin = hmin,
           hmax = hmax, ngrid = ngrid, flag = 0L, h3 = double(3L), cv3 = double(3L),
           NAOK = TRUE, PACKAGE = "Vastrel")[c("flag", "h3", "cv3")]
}

native_brentcv <- function(x, y, kern, tol, maxit, h3, cv3) {
  .Fortran("brentcv", x = x, y = y, n = length(x), kern = kern, tol = tol,
           maxit = maxit, h3 = h3, cv3 = cv3, flag = 0L, hopt = 0, cvopt = 0,
           NAOK = TRUE, PACKAGE = "Vastrel")[c("flag", "hopt", "cvopt")]
}

# Matches of the query rows X0 (n0 x k) among the rows of X (n x k).  The
# native routine writes an n0 x n index matrix; only the first cnt(i)
# entries of row i are matches, and those are returned compactly: `index`
# holds the matches of row 1, then row 2, ..., nearest first.
native_findnn <- function(X0, X, Y, tol, m) {
  n0 <- nrow(X0); n <- nrow(X)
  r <- .Fortran("findnn", X0 = X0, X = X, Y = Y, tol = tol, n0 = n0, n = n,
                k = ncol(X), m = m, kw = double(n), cnt = integer(n0),
                idx = integer(n0 * n), yhat = double(n0), NAOK = TRUE,
                PACKAGE = "Vastrel")
  cnt <- r$cnt
  # Row i, column j of idx sits at i + (j - 1) * n0.
  pos <- rep.int(seq_len(n0), cnt) + (sequence(cnt) - 1) * n0
  list(cnt = cnt, index = r$idx[pos], yhat = r$yhat, kw = r$kw)
}
