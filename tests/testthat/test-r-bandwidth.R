# cv_criterion() and select_bandwidth(): argument checks, and the results of
# the R layer equal the native routines chained by hand, bit for bit.

set.seed(3)
x <- sort(runif(40, 0, 10))
y <- sin(x) + rnorm(40, sd = 0.3)

test_that("bad arguments stop before anything is computed", {
  expect_bad_arguments(cv_criterion, list(x = x, y = y, h = c(1, 2)), list(
    bad("`x` must have at least 2 elements, not 1", x = 1, y = 1),
    bad("`y` must have the same length as `x` (40), not 39", y = y[-1]),
    bad("`x` has 1 missing", x = replace(x, 4, NA)),
    bad("`h` is missing", h = NULL),
    bad("`h` must have at least one element", h = double(0)),
    bad("`h` must be positive and not NA (element 2 is -1)", h = c(1, -1)),
    bad("`h` must be a numeric vector", h = list(1)),
    bad("`kernel` must be one of", kernel = "box"),
    bad("`cl` must be NULL or a cluster", cl = "localhost"),
    bad("`progress` must be TRUE, FALSE or NA (automatic)", progress = 1),
    bad("unknown argument `kernal`", kernal = "gaussian")
  ))
  expect_bad_arguments(select_bandwidth, list(x = x, y = y), list(
    bad("`x` must have at least 3 elements, not 2", x = 1:2, y = 1:2),
    bad("`x` must have at least two distinct values", x = rep(1, 40)),
    bad("`y` has 1 missing or infinite value", y = replace(y, 9, Inf)),
    bad("`kernel` must be one of", kernel = "tri"),
    bad("`ngrid` must be between 3 and", ngrid = 2),
    bad("`ngrid` must be a single whole number", ngrid = 10.5),
    bad("`tol` must be greater than 0", tol = 0),
    bad("`tol` must be finite", tol = Inf),
    bad("`maxit` must be between 1 and", maxit = 0L),
    bad("`hmin` must be greater than 0", hmin = -1),
    bad("`hmax` must be a single number", hmax = c(1, 2)),
    bad("`hmin` (5) must be smaller than `hmax` (1)", hmin = 5, hmax = 1),
    bad("`hmin` (6) must be smaller than `hmax` (4.", hmin = 6),  # hmax from the data
    bad("`native_grid` must be TRUE or FALSE", native_grid = "no"),
    bad("`cl` must be NULL or a cluster", cl = 2L),
    bad("`progress` must be TRUE, FALSE or NA (automatic)", progress = "auto"),
    bad("unknown arguments `grid`, `kernal`", grid = 1:3, kernal = "g"),
    # The span of x overflows: no grid, and every square of the estimate overflows.
    bad("`x` ranges from -1e+308 to 1e+308, a span that overflows to Inf",
        x = c(-1e308, x[-(1:2)], 1e308)),
    bad("rescale x (for example divide it by 1e308)", x = c(-1e308, x[-(1:2)], 1e308))
  ))
  d <- data.frame(t = x, a = y, s = as.character(y))
  expect_bad_arguments(select_bandwidth, list(formula = a ~ t, data = d), list(
    bad("`formula` must be a formula with a response, such as y ~ x, not a one-sided",
        formula = ~ t),
    bad("`formula` must have one response and one covariate (y ~ x), not a ~ t + I(t^2)",
        formula = a ~ t + I(t^2)),
    bad("`s` must be a numeric vector", formula = s ~ t),
    # Messages of the x/y method name the formula's variables.
    bad("`t` (the covariate) must have at least 3 elements, not 2", subset = 1:2),
    bad("`ngrid` must be between 3 and", ngrid = 2),
    bad("unknown argument `kernal`", kernal = "g")
  ))
})

test_that("the criterion is the native one, whole or in blocks", {
  h <- c(0.25, 0.5, 1, 2, 4, 1e4)
  for (k in list(list("epanechnikov", 2L), list("gaussian", 1L))) {
    expect_identical(cv_criterion(x, y, h, kernel = k[[1]]), cvfct(x, y, h, k[[2]]))
    capture.output(blocked <- cv_criterion(x, y, h, kernel = k[[1]], progress = TRUE))
    expect_identical(blocked, cvfct(x, y, h, k[[2]]))
  }
})

test_that("the grid built in R reproduces the native grid search", {
  # Interior minimum, a minimum at the lower and at the upper end, a grid
  # whose points are not the nearest doubles to their nominal values.
  for (g in list(list(2L, 0.1, 5, 25L), list(1L, 0.1, 1, 10L), list(2L, 6, 9, 4L),
                 list(2L, 0.05, 0.6, 3L), list(1L, 0.2, 3, 17L))) {
    hgrid <- Vastrel:::grid_points(g[[2]], g[[3]], g[[4]])
    cvgrid <- cvfct(x, y, hgrid, g[[1]])
    nat <- gridcv(x, y, g[[1]], g[[2]], g[[3]], g[[4]])
    expect_identical(Vastrel:::grid_bracket(hgrid, cvgrid),
                     list(flag = nat$flag, h3 = nat$h3, cv3 = nat$cv3))
  }
  expect_identical(Vastrel:::grid_points(0.1, 1, 10L)[3], 0.1 * 2 + 0.1)  # not 0.3
})

test_that("the selector is the grid search, the refinement and the fit chained", {
  for (k in list(list("epanechnikov", 2L), list("gaussian", 1L))) {
    b <- select_bandwidth(x, y, kernel = k[[1]], ngrid = 15L, native_grid = TRUE)
    s <- b$settings
    g <- gridcv(x, y, k[[2]], s$hmin, s$hmax, 15L)
    r <- brentcv(x, y, k[[2]], g)
    f <- llr(x, x, y, r$hopt, k[[2]])
    expect_identical(g$flag, 0L)
    expect_identical(r$flag, 0L)
    expect_identical(c(b$h, b$cv), c(r$hopt, r$cvopt))
    expect_identical(b$fitted, ifelse(f$flag == 1L, NA_real_, f$fit))
    expect_identical(b$grid$cv, cvfct(x, y, b$grid$h, k[[2]]))
    expect_identical(b$bracket, list(h = g$h3, cv = g$cv3))
    expect_false(b$edge || b$maxit_reached)
  }
})

test_that("an edge minimum and the iteration limit are warned about", {
  expect_warning(b <- select_bandwidth(x, y, hmin = 6, hmax = 9, ngrid = 4L),
                 "smallest at the lower end of the grid")
  expect_true(b$edge)
  expect_identical(b$h, b$grid$h[1])
  expect_warning(b <- select_bandwidth(x, y, maxit = 1L), "iteration limit")
  expect_true(b$maxit_reached)
  expect_identical(b$h, b$bracket$h[2])
})

test_that("print, summary and plot run", {
  b <- select_bandwidth(x, y, ngrid = 10L)
  expect_output(print(b), "Bandwidth by leave-one-out cross-validation")
  expect_output(print(summary(b)), "Bracket")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(b), b)
  expect_identical(plot(b, which = "crit"), b)
  expect_identical(plot(b, which = 1), b)
  expect_error(plot(b, which = "residuals"), "`which` must name panels")
})
