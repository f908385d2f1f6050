# Matching as R calls it (findnn of helper-fortran.R), results read back from
# the output vectors.

test_that("each query point matches its nearest reference point", {
  r <- findnn(c(0, 10), c(1, 2, 3, 11), c(10, 20, 30, 40), tol = 0, m = 1)
  expect_identical(r$cnt, c(1L, 1L))
  expect_identical(r$yhat, c(10, 40))
  expect_identical(r$kw, c(1, 0, 0, 1))
  expect_identical(r$idx, matrix(c(1L, 4L, 0L, 0L, 0L, 0L, 0L, 0L), 2, 4))
})

test_that("a near-tie within tol joins the matches", {
  r <- findnn(0, c(-1, 1, 2), c(1, 2, 4), tol = 0.5, m = 1)
  expect_identical(r$cnt, 2L)
  expect_identical(r$idx, matrix(c(1L, 2L, 0L), 1, 3))
  expect_identical(r$yhat, 1.5)
  expect_identical(r$kw, c(0.5, 0.5, 0))
})

test_that("matching is registered and only under its own name", {
  expect_true(is.loaded("findnn", PACKAGE = "Vastrel", type = "Fortran"))
  expect_false(is.loaded("findnni_", PACKAGE = "Vastrel"))
  expect_false(is.loaded("edist_", PACKAGE = "Vastrel"))
})
