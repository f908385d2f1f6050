# "llr" called as a user calls it (helper-fortran.R), on cases with known bits.

test_that("worked examples come out bit for bit", {
  r <- llr(0, c(0, 2), c(0, 2), 4, 2L)
  expect_identical(r$flag, 0L)
  expect_identical(r$fit, 0x1.8ef606a63bd8p-2)  # 30/77 up to two units
  expect_identical(llr(0, c(0, 2), c(0, 2), 4, 0L)$fit, r$fit)
  expect_identical(llr(0, c(0, 2), c(0, 2), 1e4, 2L)$fit, 1 - 1.5 / (1.5 + 999999))
  g <- llr(c(8, 9), 0, 2, 1, 1L)
  expect_identical(g$flag, c(0L, 1L))
  expect_identical(g$fit, c(2, 0))
  nan <- llr(2, 1:3, c(1, 2, 4), 1, 2L)
  expect_identical(nan$flag, 0L)
  expect_true(is.nan(nan$fit))
})

test_that("inputs are never written and points are independent", {
  x <- c(0.5, 1.25, 2, 3.5, 4, 7); y <- c(1, -2, 0.25, 3, 3, 10)
  x0 <- c(-50, 0, 1, 2.5, 4, 6.75)
  r <- llr(x0, x, y, 1.5, 1L)
  expect_identical(r$x, x)
  expect_identical(r$y, y)
  one <- vapply(x0, function(p) llr(p, x, y, 1.5, 1L)$fit, 0)
  expect_identical(r$fit, one)
  expect_identical(llr(x0, x, y, 1.5, 1L), r)  # same inputs, same bits
})

test_that("no evaluation points write nothing", {
  r <- llr(double(0), 1, 1, 1, 1L)
  expect_length(r$fit, 0L)
})
