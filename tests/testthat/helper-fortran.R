# The registered routines called as R calls them: every argument an exactly
# typed vector (non-finite values let through), each count taken from the
# data, and the whole list of arguments returned as .Fortran returns it.

native <- function(.routine, ...) .Fortran(.routine, ..., NAOK = TRUE, PACKAGE = "Vastrel")

llr <- function(x0, x, y, h, kern) {
  native("llr", x0 = as.double(x0), x = as.double(x), y = as.double(y),
         n0 = length(x0), n = length(x), h = as.double(h), kern = as.integer(kern),
         flag = integer(length(x0)), fit = double(length(x0)))
}

# The criterion alone: the vector cv.
cvfct <- function(x, y, h, kern) {
  native("cvfct", x = as.double(x), y = as.double(y), n = length(x), hvec = as.double(h),
         kern = as.integer(kern), nh = length(h), cv = double(length(h)))$cv
}

gridcv <- function(x, y, kern, hmin, hmax, ngrid) {
  native("gridcv", x = as.double(x), y = as.double(y), n = length(x), kern = as.integer(kern),
         hmin = as.double(hmin), hmax = as.double(hmax), ngrid = as.integer(ngrid),
         flag = integer(1), h3 = double(3), cv3 = double(3))
}

# From the bracket of a gridcv result g.
brentcv <- function(x, y, kern, g, tol = 1e-4, maxit = 100L) {
  native("brentcv", x = as.double(x), y = as.double(y), n = length(x),
         kern = as.integer(kern), tol = as.double(tol), maxit = as.integer(maxit),
         h3 = g$h3, cv3 = g$cv3, flag = integer(1), hopt = double(1), cvopt = double(1))
}

# X0 and X as matrices (a vector is one coordinate); idx comes back n0 x n.
findnn <- function(X0, X, Y, tol, m) {
  X0 <- as.matrix(X0)
  X <- as.matrix(X)
  storage.mode(X0) <- "double"
  storage.mode(X) <- "double"
  n0 <- nrow(X0)
  n <- nrow(X)
  native("findnn", X0 = X0, X = X, Y = as.double(Y), tol = as.double(tol),
         n0 = as.integer(n0), n = as.integer(n), k = as.integer(ncol(X)),
         m = as.integer(m), kw = double(n), cnt = integer(n0),
         idx = matrix(0L, n0, n), yhat = double(n0))
}
