# nn_match(): argument checks, and the compact results of chunked calls equal
# one native call over all query points, bit for bit.

findnn <- function(X0, X, Y, tol, m) {
  n0 <- nrow(X0); n <- nrow(X)
  .Fortran("findnn", X0 = X0, X = X, Y = Y, tol = tol, n0 = n0, n = n, k = ncol(X),
           m = as.integer(m), kw = double(n), cnt = integer(n0), idx = integer(n0 * n),
           yhat = double(n0), PACKAGE = "Vastrel")
}

# Coordinates on a coarse lattice give many equal and near-equal distances,
# so counts vary and the weights 1/cnt are sums of thirds, fifths, sevenths.
set.seed(7)
X <- matrix(round(runif(160, 0, 6)) / 2, ncol = 2)
Y <- rnorm(80)
X0 <- matrix(round(runif(120, 0, 6)) / 2 + 0.25, ncol = 2)

test_that("bad arguments stop before anything is computed", {
  good <- list(X0 = X0, X = X, Y = Y, m = 2, tol = 0.1)
  expect_bad_arguments(nn_match, good, list(
    bad("`X0` must have as many columns as `X` (2), not 3", X0 = cbind(X0, 1)),
    bad("`X0` must be a numeric matrix or vector", X0 = matrix("a", 2, 2)),
    bad("`X0` must have numeric columns only", X0 = data.frame(a = 1, b = "z")),
    bad("`X0` has 1 missing", X0 = replace(X0, 5, NA)),
    bad("`X` must be a numeric matrix or vector", X = list(1, 2)),
    bad("`X` must have at least one row", X = X[0, ], Y = double(0)),
    bad("`X` has 1 missing or infinite value", X = replace(X, 7, -Inf)),
    bad("`Y` must have one element per row of `X` (80), not 79", Y = Y[-1]),
    bad("`Y` has 1 missing", Y = replace(Y, 1, NaN)),
    bad("`m` must be between 1 and", m = 0),
    bad("`m` must be a single whole number", m = 1.5),
    bad("`tol` must be at least 0", tol = -1),
    bad("`tol` must be a single number", tol = NA),
    bad("`chunk_size` must be between 1 and", chunk_size = 0),
    bad("`max_idx_bytes` must be greater than 0", max_idx_bytes = 0),
    bad("`cl` must be NULL or a cluster", cl = list(1)),
    bad("`progress` must be TRUE or FALSE", progress = "yes")
  ))
})

test_that("chunked matching equals one native call bit for bit", {
  for (case in list(list(tol = 0, m = 1), list(tol = 0.6, m = 2), list(tol = 0.3, m = 4))) {
    nat <- findnn(X0, X, Y, case$tol, case$m)
    idx <- matrix(nat$idx, nrow(X0))
    index <- unlist(lapply(seq_len(nrow(X0)), function(i) idx[i, seq_len(nat$cnt[i])]))
    whole <- nn_match(X0, X, Y, m = case$m, tol = case$tol)
    expect_identical(whole$counts, nat$cnt)
    expect_identical(whole$index, index)
    expect_identical(whole$yhat, nat$yhat)
    expect_identical(whole$kw, nat$kw)
    expect_identical(whole$offset, c(0, cumsum(as.double(nat$cnt))))
    # Chunks of 1, 7 and 13 query points; the last by the memory bound.
    for (r in list(nn_match(X0, X, Y, m = case$m, tol = case$tol, chunk_size = 1),
                   nn_match(X0, X, Y, m = case$m, tol = case$tol, chunk_size = 7),
                   nn_match(X0, X, Y, m = case$m, tol = case$tol,
                            max_idx_bytes = 13 * 4 * nrow(X))))
      expect_identical(r[c("counts", "index", "yhat", "kw")],
                       whole[c("counts", "index", "yhat", "kw")])
  }
})

test_that("vectors, data frames and no query points", {
  x <- c(1, 2, 3, 11)
  r <- nn_match(c(0, 10), x, c(10, 20, 30, 40))
  expect_identical(r$counts, c(1L, 1L))
  expect_identical(r$index, c(1L, 4L))
  expect_identical(r$kw, c(1, 0, 0, 1))
  # One query point as a plain vector of its coordinates.
  expect_identical(nn_match(X0[3, ], X, Y, m = 2)$index,
                   nn_match(X0[3, , drop = FALSE], X, Y, m = 2)$index)
  expect_identical(nn_match(as.data.frame(X0), X, Y)$yhat, nn_match(X0, X, Y)$yhat)
  empty <- nn_match(X0[0, ], X, Y)
  expect_identical(empty$counts, integer(0))
  expect_identical(empty$kw, double(nrow(X)))
})
