# The default bandwidth on shapes of x with a known curve (long tails, a far
# outlier, gaps, heavy ties, y far from zero, large n): its error against
# the curve at most twice the best of a fine grid of bandwidths; the
# observations set apart; the domain's ends; invariance to the units.

long <- identical(Sys.getenv("VASTREL_LONG_TESTS"), "1")

test_that("the default bandwidth is within a factor 2 of the best on every shape", {
  quick <- c("far_outlier", "heavy_ties", "lognormal", "y_far_from_zero")
  shapes <- if (long) names(bandwidth_shapes) else quick
  for (name in shapes) for (k in c("epanechnikov", "gaussian")) {
    d <- shape_data(name)
    b <- suppressWarnings(select_bandwidth(d$x, d$y, kernel = k, threads = 2L))
    expect_lte(shape_ratio(d, b$h, k), 2, label = paste(name, k))
  }
})

test_that("an observation alone in its window leaves the criterion, and print says so", {
  d <- shape_data("far_outlier")
  for (k in c("epanechnikov", "gaussian")) {
    b <- select_bandwidth(d$x, d$y, kernel = k)
    expect_identical(b$apart, 2000L)  # the point at x = 100
    out <- capture.output(print(b))
    expect_true(any(grepl("1 observation is set apart at h", out)), label = k)
    expect_true(any(grepl("mean over the other 1999 (x = 100)", out, fixed = TRUE)), label = k)
    # cv_criterion() gives the search's criterion, bit for bit, and the
    # native one on request: with y set to 0 at the point set apart, n / (n - 1)
    # times the native value of those data.
    expect_identical(as.double(cv_criterion(d$x, d$y, b$h, kernel = k)), b$cv)
    y0 <- replace(d$y, 2000L, 0)
    expect_identical(b$cv, (cv_criterion(d$x, y0, b$h, kernel = k, native = TRUE) * 2000) / 1999)
    expect_false(identical(b$cv, cv_criterion(d$x, d$y, b$h, kernel = k, native = TRUE)))
  }
  # More than `apart` of the observations set apart: NaN, said so.
  expect_warning(v <- cv_criterion(d$x, d$y, 1e-4), "more than `apart` = 0.05")
  expect_true(is.nan(v))
})

test_that("the choice does not depend on the units of x nor on the location or scale of y", {
  for (name in c("far_outlier", "incomes")) for (k in c("epanechnikov", "gaussian")) {
    d <- shape_data(name, n = 600L)
    label <- paste(name, k)
    b <- suppressWarnings(select_bandwidth(d$x, d$y, kernel = k))
    b2 <- suppressWarnings(select_bandwidth(d$x * 2^-7, d$y, kernel = k))
    expect_identical(c(b2$h * 2^7, b2$cv), c(b$h, b$cv), label = label)
    expect_identical(b2$apart, b$apart, label = label)
    b3 <- suppressWarnings(select_bandwidth(d$x * 1000, d$y, kernel = k))
    expect_equal(b3$h / 1000, b$h, tolerance = 1e-9, label = label)
    # A shift or scale of y changes the criterion's last bits, and with
    # them the refinement's path: the same bandwidth to its tolerance.
    for (yy in list(d$y - 20, 3 * d$y + 1e6, d$y / 1000)) {
      by <- suppressWarnings(select_bandwidth(d$x, yy, kernel = k))
      expect_equal(by$h, b$h, tolerance = 5e-4, label = label)
      expect_identical(by$apart, b$apart, label = label)
    }
  }
})

test_that("the search finds the lowest of several basins, and goes on up to h = Inf", {
  # cars: a narrow dip at h = 10 between grid points.
  b <- select_bandwidth(cars$speed, cars$dist)
  expect_equal(b$h, 10, tolerance = 1e-3)
  expect_lt(b$cv, 243.7)
  # y unrelated to x: the criterion falls all the way to the global window.
  set.seed(7)
  x <- runif(300)
  expect_silent(b <- select_bandwidth(x, rnorm(300)))
  expect_identical(b$h, Inf)
  expect_false(b$edge)
  expect_true(any(grepl("h = Inf: the global window", capture.output(print(b)))))
  # An upper end given by the user is where the search stops, and said so
  # with the argument to change.
  expect_warning(select_bandwidth(x, 2 * x + rnorm(300, sd = 0.1), hmax = 0.2),
                 "smallest at the upper end of the grid .*Give a larger `hmax`")
})

test_that("the lower end is where the criterion is defined, for each kernel", {
  # Heavy ties: x on a grid of 0.1; the Gaussian end is its own, far below
  # the Epanechnikov one.
  d <- shape_data("heavy_ties")
  be <- select_bandwidth(d$x, d$y)
  bg <- select_bandwidth(d$x, d$y, kernel = "gaussian")
  expect_false(anyNA(be$grid$cv) || anyNA(bg$grid$cv))
  expect_lt(bg$settings$floor, be$settings$floor / 4)
  expect_gte(be$settings$floor, 0.2)  # the windows of tied values below it hold only ties
  # A minimum at the lower end of the domain is warned about with its cause
  # (x on eleven values, y a function of x: the ties predict each other).
  xt <- rep(0:10 / 10, each = 5)
  expect_warning(b <- select_bandwidth(xt, sin(9 * xt)),
                 "smallest at the lower end of the grid .*hold only their ties")
  expect_identical(b$h, min(b$grid$h))
  expect_warning(select_bandwidth(xt, sin(9 * xt), hmin = 0.15), "Give a smaller `hmin`")
})

test_that("print says when a fixed bandwidth serves the data poorly", {
  set.seed(5)
  x <- c(runif(1900), 1 + 50 * runif(100))
  b <- select_bandwidth(x, sin(4 * pmin(x, 1)) + rnorm(2000, sd = 0.3))
  out <- capture.output(print(b))
  expect_true(any(grepl("a fixed bandwidth serves these data poorly", out)))
  expect_true(any(grepl("such as log(x)", out, fixed = TRUE)))
  expect_null(select_bandwidth(runif(500), rnorm(500))$sparse)
})

test_that("kernel_effect takes the search's arguments and names them in its warnings", {
  d <- kernel_data(300)
  expect_bad_arguments(kernel_effect, list(formula = y ~ x1 + x2, data = d,
                                           treatment = "treat", B = 0L), list(
    bad("`search` must be a named list", search = list(2)),
    bad("`search` takes `method`", search = list(hmim = 1))))
  w <- character()
  fit <- withCallingHandlers(
    kernel_effect(y ~ x1 + x2, d, treatment = "treat", B = 0L, search = list(hmin = 0.01, hmax = 0.05)),
    warning = function(c) {
      w <<- c(w, conditionMessage(c))
      invokeRestart("muffleWarning")
    })
  expect_true(any(grepl("`search = list(hmax = )`", w, fixed = TRUE)))
  expect_false(any(grepl("`hmax`", w, fixed = TRUE)))
  expect_lte(fit$bandwidth$control$h, 0.05)
})
