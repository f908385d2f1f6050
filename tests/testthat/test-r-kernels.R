# The R mirrors of the kernels and the estimate's constants (used where the R
# layer forms weights itself) against the native routine's bits.

# The estimate on two observations, literally, from the R mirrors: every sum
# of two terms is the double sum of the two (the native binary128 sum of two
# doubles of these magnitudes is exact, and rounded once).
literal_two <- function(x0, x, y, h, kern) {
  ns <- asNamespace("Vastrel")
  u <- if (h >= ns$global_window) c(0, 0) else x0 - x
  w <- ns$kernel_weight(u, h, kern)
  s0 <- w[1] + w[2]
  sy <- w[1] * y[1] + w[2] * y[2]
  xbar <- (w[1] * x[1] + w[2] * x[2]) / s0
  xc <- x - xbar
  sxx <- (xc[1] * xc[1]) * w[1] + (xc[2] * xc[2]) * w[2]
  sxy <- (w[1] * xc[1]) * y[1] + (w[2] * xc[2]) * y[2]
  d <- x0 - xbar
  ridge <- if (h > 0 && h < ns$global_window)
    (if (kern == 1L) ns$ridge_gauss else ns$ridge_epan) * (abs(d) * h) else ns$global_ridge
  (d * sxy) / (sxx + ridge) + sy / s0
}

test_that("the constants are the native ones, exactly", {
  ns <- asNamespace("Vastrel")
  expect_identical(ns$gauss_k0, 0.3989422804014327)
  expect_identical(ns$ridge_gauss, as.double(11744051) * 2^-25)
  expect_identical(ns$ridge_epan, 0.3125)
  expect_identical(c(ns$global_window, ns$global_ridge), c(10000, 999999))
})

test_that("the R weights and the estimate built on them equal the native bits", {
  # x0, x1, x2, y1, y2, h, kernel code; why.
  cases <- list(
    list(0, c(0, 2), c(0, 2), 4, 2L),          # the worked example: 30/77
    list(0, c(0, 2), c(0, 2), 4, -3L),         # every code but 1 is Epanechnikov
    list(0.5, c(0, 1), c(1, 3), 1, 2L),        # both at the window's edge: weight +0
    list(0.25, c(0, 1.5), c(2, -1), 1.5, 2L),  # one at the edge, one inside
    list(1, c(0, 3), c(5, 7), 9999, 2L),       # just below the global window
    list(1, c(0, 3), c(5, 7), 10000, 2L),      # the global window, its ridge
    list(1, c(0, 3), c(5, 7), Inf, 1L),        # Gaussian global window: K0 exactly
    list(3, c(3, 3.5), c(1, 2), 1e4, 1L))      # Gaussian, every distance taken as 0
  for (case in cases) {
    nat <- llr(case[[1]], case[[2]], case[[3]], case[[4]], case[[5]])
    label <- paste(format(unlist(case)), collapse = " ")
    expect_identical(nat$flag, 0L, label = label)
    expect_identical(literal_two(case[[1]], case[[2]], case[[3]], case[[4]], case[[5]]),
                     nat$fit, label = label)
  }
  # Gaussian weights at nonzero distances go through exp, whose last bit may
  # differ between R's and the native library's: a few ulps.
  for (case in list(list(0, c(-1, 2), c(1, 4), 1.3), list(0.2, c(0, 1), c(2, -2), 0.25)))
    expect_equal(literal_two(case[[1]], case[[2]], case[[3]], case[[4]], 1L),
                 llr(case[[1]], case[[2]], case[[3]], case[[4]], 1L)$fit,
                 tolerance = 8 * .Machine$double.eps)
})


test_that("the generated rules are the native ones: kernels, ridge, reach, flag limit", {
  ns <- asNamespace("Vastrel")
  # The kernels' formulas at 0 are their peaks; the ridge rule by hand.
  expect_identical(c(ns$gauss_exponent(0), ns$epan_polynomial(0)), c(0, ns$epan_peak))
  expect_identical(ns$epan_polynomial(0.5), 0.5625)
  expect_identical(ns$ridge_of(c(-2, 0, 3), 0.5, 2L), 0.3125 * c(1, 0, 1.5))
  expect_identical(ns$ridge_of(1, 10000, 1L), 999999)
  expect_identical(ns$ridge_of(1, 9999, 1L), ns$ridge_gauss * 9999)
  # The flag: one observation at the distance whose Epanechnikov weight is
  # about w, on either side of the limit; the native estimate is flagged
  # when |S0| <= flag_limit.
  h <- 1
  t_at <- function(w) sqrt(1 - w / ns$epan_peak)  # the distance whose weight is about w
  for (w in c(2^-53, 2^-51)) {
    u <- t_at(w)
    kw <- ns$kernel_weight(u, h, 2L)
    nat <- llr(0, u, 1, h, 2L)
    expect_identical(nat$flag, as.integer(abs(kw) <= ns$flag_limit), label = format(w))
  }
})

test_that("the Gaussian weight ends where gauss_zero_at says, and within the reach", {
  ns <- asNamespace("Vastrel")
  z <- ns$gauss_zero_at
  expect_true(z > 38.5 && z < ns$gauss_reach)
  # y = 0 at 0 and at h, y = 1 at distance t h from x0 = 0: the native fit
  # is 0 exactly when the last weight is (Sy = Sxy = 0), else not.
  for (h in c(1, 0.37)) {
    fit <- function(t) llr(0, c(0, h, t * h), c(0, 0, 1), h, 1L)$fit
    expect_true(fit(z * (1 - 1e-9)) != 0, label = format(h))
    expect_identical(fit(z * (1 + 1e-9)), 0, label = format(h))
    expect_identical(ns$kernel_weight(z * (1 + 1e-9) * h, h, 1L), 0)
    expect_true(ns$kernel_weight(z * (1 - 1e-9) * h, h, 1L) > 0)
  }
})
