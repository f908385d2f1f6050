# The bandwidth choice as a user makes it: grid bracket, Brent refinement,
# then the fit, each a separate .Fortran call on the motorcycle data.

mcycle_x <- as.double(MASS::mcycle$times)
mcycle_y <- as.double(MASS::mcycle$accel)
mcycle_n <- length(mcycle_x)

cv_at <- function(h, kern) cvfct(mcycle_x, mcycle_y, h, kern)
grid_at <- function(kern, hmin, hmax, ngrid) gridcv(mcycle_x, mcycle_y, kern, hmin, hmax, ngrid)
brent_from <- function(g, kern, ...) brentcv(mcycle_x, mcycle_y, kern, g, ...)

test_that("grid, Brent and fit form one bandwidth choice", {
  for (kern in 1:2) {
    # Grid spacing 0.5; the Epanechnikov criterion is NaN at the smallest
    # widths (isolated observations), which never win.
    g <- grid_at(kern, 0.5, 10, 20)
    expect_identical(g$flag, 0L)
    expect_true(g$h3[1] < g$h3[2] && g$h3[2] < g$h3[3])
    expect_true(g$cv3[2] < g$cv3[1] && g$cv3[2] <= g$cv3[3])
    expect_identical(cv_at(g$h3, kern), g$cv3)  # the grid's values, bit for bit

    b <- brent_from(g, kern)
    expect_identical(b$flag, 0L)
    expect_true(g$h3[1] <= b$hopt && b$hopt <= g$h3[3])
    expect_lte(b$cvopt, g$cv3[2])
    expect_identical(cv_at(b$hopt, kern), b$cvopt)
    expect_identical(brent_from(g, kern), b)  # same inputs, same bits

    f <- llr(mcycle_x, mcycle_x, mcycle_y, b$hopt, kern)
    expect_identical(f$flag, integer(mcycle_n))
    expect_true(all(is.finite(f$fit)))
  }
})

test_that("an end-point grid result passes through Brent unchanged", {
  # The Gaussian criterion rises from h = 2 on, so this grid's minimum is its
  # first point.
  g <- grid_at(1L, 4, 12, 9)
  expect_identical(g$flag, 1L)
  expect_identical(g$h3, rep(4, 3))
  expect_identical(g$cv3, rep(cv_at(4, 1L), 3))
  b <- brent_from(g, 1L)
  expect_identical(b[c("flag", "hopt", "cvopt")],
                   list(flag = 0L, hopt = 4, cvopt = g$cv3[2]))
})

test_that("the iteration limit reports the starting point", {
  g <- grid_at(2L, 0.5, 10, 20)
  b <- brent_from(g, 2L, maxit = 1L)
  expect_identical(b[c("flag", "hopt", "cvopt")],
                   list(flag = 1L, hopt = g$h3[2], cvopt = g$cv3[2]))
  b0 <- brent_from(g, 2L, maxit = 0L)
  expect_identical(b0[c("flag", "hopt", "cvopt")],
                   list(flag = 0L, hopt = g$h3[2], cvopt = g$cv3[2]))
})
