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
    bad("`native_grid = TRUE` checks the evenly spaced grid", native_grid = TRUE),
    bad("`method` must be one of \"geometric\", \"grid\", not \"brent\"", method = "brent"),
    bad("`cl` must be NULL or a cluster", cl = 2L),
    bad("`progress` must be TRUE, FALSE or NA (automatic)", progress = "auto"),
    bad("unknown arguments `grid`, `kernal`", grid = 1:3, kernal = "g")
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

test_that("the native criterion is the native one in its units, whole or in blocks", {
  # 1e4 and 1e5 are finite windows (the latter with a power of two of its
  # own), Inf the global one; below 1e4 the native units change no bit.
  h <- c(0.25, 0.5, 1, 2, 4, 1e4, 1e5, Inf)
  e <- native_exponent(x, h)
  native_units <- function(code)
    vapply(seq_along(h), function(i) cvfct(x * 2^-e[i], y, h[i] * 2^-e[i], code), 0)
  for (k in list(list("epanechnikov", 2L), list("gaussian", 1L))) {
    want <- native_units(k[[2]])
    expect_identical(want[1:5], cvfct(x, y, h[1:5], k[[2]]))
    expect_identical(cv_criterion(x, y, h, kernel = k[[1]], native = TRUE), want)
    capture.output(blocked <- cv_criterion(x, y, h, kernel = k[[1]], progress = TRUE,
                                           native = TRUE))
    expect_identical(blocked, want)
    # The search's criterion is the native one where no observation is set
    # apart (here from h = 1 up).
    expect_identical(suppressWarnings(cv_criterion(x, y, h[3:8], kernel = k[[1]])), want[3:8])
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
    expect_identical(Vastrel:::grid_basins(hgrid, cvgrid)[[1]][c("flag", "h3", "cv3")],
                     list(flag = nat$flag, h3 = nat$h3, cv3 = nat$cv3))
  }
  expect_identical(Vastrel:::grid_points(0.1, 1, 10L)[3], 0.1 * 2 + 0.1)  # not 0.3
})

test_that("method = \"grid\" is the grid search, the refinement and the fit chained", {
  for (k in list(list("epanechnikov", 2L), list("gaussian", 1L))) {
    # With `apart = 0` no observation is set apart: the native criterion.
    b <- select_bandwidth(x, y, kernel = k[[1]], method = "grid", ngrid = 15L,
                          native_grid = TRUE, apart = 0)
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
  for (m in c("geometric", "grid")) {
    expect_warning(b <- select_bandwidth(x, y, method = m, hmin = 6, hmax = 9, ngrid = 4L),
                   "smallest at the lower end of the grid")
    expect_true(b$edge)
    expect_identical(b$h, 6)
    expect_warning(b <- select_bandwidth(x, y, method = m, maxit = 1L), "iteration limit")
    expect_true(b$maxit_reached)
    expect_identical(b$h, b$bracket$h[2])
  }
})

test_that("print, summary and plot run", {
  pdf(NULL)
  on.exit(dev.off())
  for (m in c("geometric", "grid")) {
    b <- select_bandwidth(x, y, method = m, ngrid = 10L)
    expect_output(print(b), "Bandwidth by leave-one-out cross-validation")
    expect_output(print(b), if (m == "grid") "grid of 10 bandwidths" else "a factor [0-9.]+ apart")
    expect_output(print(summary(b)), "Bracket")
    expect_identical(plot(b), b)
    expect_identical(plot(b, which = "crit"), b)
    expect_identical(plot(b, which = 1), b)
  }
  expect_error(plot(b, which = "residuals"), "`which` must name panels")
})

# Data sets for the searches: one minimum; two minima of the criterion far
# apart in h (wiggles of period 0.1 on a parabola: resolving them or
# smoothing them away), the lower one at the smaller or at the larger h; a
# linear truth, whose criterion falls all the way to the upper end; a jump
# without noise, whose criterion is lowest (or flat) at the lower end; x on
# eleven values (NaN at small h); two clusters of x far apart; mcycle.
search_data <- local({
  set.seed(2); xw <- sort(runif(300)); ew <- rnorm(300, sd = 0.5)
  wiggles <- function(a) a * sin(60 * xw) + 4 * (xw - 0.5)^2 + ew
  set.seed(4); xu <- runif(200); yu <- sin(2 * pi * xu) + rnorm(200, sd = 0.3)
  set.seed(1); xl <- runif(300); yl <- 2 * xl + rnorm(300, sd = 0.5)
  set.seed(5); xt <- round(runif(200) * 10) / 10; yt <- cos(3 * xt) + rnorm(200, sd = 0.2)
  set.seed(6); xc <- c(runif(100, 0, 1), runif(100, 5, 6)); yc <- sin(xc) + rnorm(200, sd = 0.2)
  xj <- seq(0, 1, length.out = 150)
  list(one_minimum = list(x = xu, y = yu),
       lower_at_small_h = list(x = xw, y = wiggles(0.27)),
       lower_at_large_h = list(x = xw, y = wiggles(0.20)),
       linear = list(x = xl, y = yl),
       jump = list(x = xj, y = as.double(xj > 0.5)),
       tied = list(x = xt, y = yt),
       clustered = list(x = xc, y = yc),
       mcycle = list(x = MASS::mcycle$times, y = MASS::mcycle$accel))
})

quietly <- function(expr) suppressWarnings(expr)

test_that("the geometric search finds the lowest criterion of a dense grid", {
  # The Epanechnikov criterion has a kink wherever an observation enters a
  # window, so near its minimum it is rough at about 1e-5 (relative) for
  # n = 200: Brent's method stops in one of these small dips, which may lie
  # that much above another.  The two basins of the two-minima data differ
  # by 0.7% and 1.5%.  The Gaussian criterion is smooth.
  slack <- c(epanechnikov = 1e-4, gaussian = 1e-9)
  for (name in names(search_data)) for (k in names(slack)) {
    d <- search_data[[name]]
    code <- if (k == "gaussian") 1L else 2L
    b <- quietly(select_bandwidth(d$x, d$y, kernel = k))
    g <- quietly(select_bandwidth(d$x, d$y, kernel = k, method = "grid"))
    crit <- function(h) as.double(quietly(cv_criterion(d$x, d$y, h, kernel = k)))
    ends <- range(b$grid$h[is.finite(b$grid$h)])
    dense <- sort(c(exp(seq(log(ends[1]), log(ends[2]), length.out = 300)),
                    seq(ends[1], ends[2], length.out = 300)))
    cvd <- crit(dense)
    label <- paste(name, k)
    expect_lte(b$cv, min(cvd, na.rm = TRUE) * (1 + slack[[k]]), label = label)
    expect_lte(b$cv, g$cv * (1 + slack[[k]]), label = label)
    # Where the dense grid is lowest at its lower end, the lower end of the
    # domain, the search reports it.
    if (which.min(cvd) == 1L) expect_true(b$edge, label = label)
    # The object holds what was evaluated: the search's criterion at every
    # point, each refinement from its bracket (the native refinement where no
    # observation is set apart at its start), and the lowest as the result.
    expect_identical(b$grid$cv, crit(b$grid$h), label = label)
    expect_identical(b$grid$h, sort(b$grid$h))
    for (i in seq_len(nrow(b$refinements))) {
      r <- b$refinements[i, ]
      at <- match(c(r$lower, r$start, r$upper), b$grid$h)
      start <- b$grid$h[at[2]]
      if (!identical(crit(start), quietly(cvfct(d$x, d$y, start, code)))) next
      nat <- brentcv(d$x, d$y, code, list(h3 = b$grid$h[at], cv3 = b$grid$cv[at]))
      if (identical(crit(nat$hopt), quietly(cvfct(d$x, d$y, nat$hopt, code))))
        expect_identical(c(r$h, r$cv), c(nat$hopt, nat$cvopt), label = label)
    }
    expect_identical(b$cv, min(b$refinements$cv, b$grid$cv[!is.finite(b$grid$h)]))
  }
  # A linear truth: the criterion falls beyond the old upper end, half the
  # range of x, and the search follows it, without a warning.
  expect_silent(b <- select_bandwidth(search_data$linear$x, search_data$linear$y))
  expect_false(b$edge)
  expect_gt(b$h, diff(range(search_data$linear$x)) / 2)
})

test_that("method = \"grid\" with no observation set apart is the native search", {
  for (name in names(search_data)) for (code in 1:2) {
    d <- search_data[[name]]
    k <- if (code == 1L) "gaussian" else "epanechnikov"
    b <- quietly(select_bandwidth(d$x, d$y, kernel = k, method = "grid", apart = 0))
    s <- b$settings
    g <- gridcv(d$x, d$y, code, s$hmin, s$hmax, 25L)
    r <- brentcv(d$x, d$y, code, g)
    f <- llr(d$x, d$x, d$y, r$hopt, code)
    label <- paste(name, k)
    expect_identical(c(b$h, b$cv), c(r$hopt, r$cvopt), label = label)
    expect_identical(b$bracket, list(h = g$h3, cv = g$cv3), label = label)
    expect_identical(b$edge, g$flag == 1L, label = label)
    expect_identical(b$grid$h, Vastrel:::grid_points(s$hmin, s$hmax, 25L), label = label)
    expect_identical(b$grid$cv, quietly(cvfct(d$x, d$y, b$grid$h, code)), label = label)
    expect_identical(b$fitted, ifelse(f$flag == 1L, NA_real_, f$fit), label = label)
  }
})

test_that("the geometric grid spans today's range evenly on the log scale", {
  for (ends in list(c(0.001, 0.5), c(1, 1.5), c(0.3, 0.6), c(1e-6, 1e3))) {
    h <- Vastrel:::geometric_points(ends[1], ends[2], 2)
    expect_identical(h[c(1, length(h))], ends)
    expect_gte(length(h), 3L)
    ratio <- h[-1] / h[-length(h)]
    expect_lte(max(ratio), 2 * (1 + 1e-12))
    expect_lt(max(ratio) / min(ratio) - 1, 1e-12)
  }
  # Both methods hold today's hmin and end at the last point of today's
  # grid (where the criterion rises before it); the geometric grid reaches
  # below hmin to the lower end of the domain.
  b <- select_bandwidth(x, y, ngrid = 20L)
  s <- b$settings
  expect_identical(range(b$grid$h), c(s$floor, Vastrel:::grid_points(s$hmin, s$hmax, 20L)[20]))
  expect_true(s$hmin %in% b$grid$h)
  expect_lt(s$floor, s$hmin)
})

test_that("steps and basins are bounded as for a convex criterion", {
  # A convex criterion: every step's bound lies at or below its true
  # minimum, and only the steps next to the minimum reach below the lowest
  # grid value, so nothing else is split.
  h <- Vastrel:::geometric_points(0.01, 1, 2)
  f <- function(h) (log(h) - log(0.07))^2 + 1
  b <- Vastrel:::step_bounds(h, f(h))
  inside <- vapply(seq_along(b), function(i)
    min(f(exp(seq(log(h[i]), log(h[i + 1]), length.out = 200)))), 0)
  expect_true(all(b <= inside + 1e-12))
  expect_identical(which(b < min(f(h))), which.min(f(h)) - 1:0)
  # A minimum between two equal values: the chords before and after the step
  # cross in its middle, half their rise below its ends; a bump there bounds
  # nothing below its ends.
  expect_equal(Vastrel:::step_bounds(2^(0:3), c(5, 4, 4, 5))[2], 3.5)
  expect_identical(Vastrel:::step_bounds(2^(0:3), c(4, 5, 5, 4))[2], 5)
  # NaN: two NaN ends bound at Inf, one at -Inf; a NaN beyond a step drops
  # its chord, and without either chord a step bounds at -Inf.
  expect_equal(Vastrel:::step_bounds(2^(0:4), c(NaN, NaN, 1, 3, 7)), c(Inf, -Inf, -1, 3))
  expect_identical(Vastrel:::step_bounds(2^(0:2), c(NaN, 1, 2)), c(-Inf, -Inf))
  # Local minima lowest first, the first of a flat stretch, ends flagged.
  cv <- c(5, 3, 4, 2, 2, 6, 1)
  basins <- Vastrel:::grid_basins(2^(0:6), cv)
  expect_identical(vapply(basins, function(b) b$h3[2], 0), c(64, 8, 2))
  expect_identical(basins[[1]][c("flag", "h3", "cv3")],
                   list(flag = 1L, h3 = rep(64, 3), cv3 = rep(1, 3)))
  expect_identical(basins[[2]]$h3, c(4, 8, 16))
  expect_identical(vapply(Vastrel:::grid_basins(1:3, c(NaN, 2, 3)), function(b) b$bound, 0),
                   -Inf)
})

# The coarse grid of the default search in the native units, the criterion
# on it, and the searches with and without bounds at the given coarse points.
bounded_search <- function(x, y, kern, at = NULL) {
  ns <- asNamespace("Vastrel")
  xs <- ns$pow2(x, -ns$search_exponent(x, 0))
  ends <- ns$default_grid_ends(xs, kern, 25L, 0.05, ns$apart_setup(xs))
  h <- ns$geometric_points(ends[["hmin"]], ns$grid_points(ends[["hmin"]], ends[["hmax"]],
                                                         25L)[25L], ns$scan_ratio)
  if (is.null(at)) at <- which(h >= diff(range(xs)) / 16)
  cv <- quietly(ns$native_cvfct(xs, y, h, kern, 1L))
  iv <- ns$grid_intervals(xs, y, h, at, kern)
  lower <- ifelse(is.na(iv$lower), cv, iv$lower)
  upper <- ifelse(is.na(iv$upper), cv, iv$upper)
  cvb <- ifelse(is.na(iv$lower), cv, NA)
  evaluate <- function(h) quietly(ns$native_cvfct(xs, y, h, kern, 1L))
  refine <- function(b) ns$native_brentcv(xs, y, kern, 1e-4, 100L, b$h3, b$cv3, 1L)
  list(h = h, cv = cv, lower = lower, upper = upper, bounded = !is.na(iv$lower),
       with = ns$geometric_search(h, cvb, evaluate, refine, lower, upper),
       without = ns$geometric_search(h, cv, evaluate, refine))
}

test_that("each bound holds the native criterion, on samples made to strain it", {
  set.seed(11)
  n <- 400
  u <- runif(n)
  cases <- list(
    smooth = list(x = u, y = sin(6 * u) + rnorm(n, sd = 0.3)),
    far_from_zero = list(x = u + 1e6, y = sin(6 * u) + rnorm(n, sd = 0.3)),
    negative_and_scaled = list(x = -u * 1e-7, y = 1e12 * (u^2 + rnorm(n))),
    heavy_tails = list(x = u, y = rt(n, df = 1)),
    ties = list(x = round(u * 8) / 8, y = u + rnorm(n)),
    two_clusters = list(x = c(u[1:200], 100 + u[201:400]), y = rnorm(n)),
    tiny = list(x = c(0, 1, 2, 3, 10), y = c(1, -1, 2, 0, 5)),
    constant_y = list(x = u, y = rep(3, n)),
    offset_y = list(x = u, y = 1e9 + u))
  for (kern in c(2L, 1L)) for (name in names(cases)) {
    d <- cases[[name]]
    s <- Vastrel:::bound_setup(d$x, d$y)
    span <- diff(range(d$x))
    for (h in span * c(2^-5, 2^-3, 0.3, 0.5, 1, 3)) {
      b <- Vastrel:::cv_bound(s, h, kern)
      v <- quietly(cvfct(d$x, d$y, h, kern))
      label <- sprintf("%s, kernel %d, h = %g", name, kern, h)
      if (is.null(b)) {
        expect_true(name %in% c("tiny", "two_clusters") || is.na(v), label = label)
        next
      }
      expect_true(b[["lower"]] <= v && v <= b[["upper"]], label = label)
      # Tight where the search asks for them: wide windows, residuals not
      # drowned in the magnitude of y.
      if (name %in% c("smooth", "heavy_tails", "ties", "negative_and_scaled") && h >= span / 8)
        expect_lt(b[["upper"]] - b[["lower"]], 1e-6 * v, label = label)
    }
  }
})

test_that("the search with bounds takes the path of the search without, bit for bit", {
  # Every wide coarse point starts as an interval, on each search-quality
  # sample and on one where the bounds settle the top of the grid.
  set.seed(12)
  xw <- runif(3000)
  data <- c(search_data, list(wide = list(x = xw, y = sin(5 * xw) + rnorm(3000, sd = 0.4))))
  for (kern in c(2L, 1L)) for (name in names(data)) {
    d <- data[[name]]
    r <- bounded_search(d$x, d$y, kern)
    name <- paste(name, kern)
    expect_identical(r$with[c("bracket", "refined", "table")],
                     r$without[c("bracket", "refined", "table")], label = name)
    p <- r$with$points; q <- r$without$points
    expect_identical(p$h, q$h, label = name)
    known <- !is.na(p$cv) | is.na(p$lower)
    expect_identical(p$cv[known], q$cv[known], label = name)
    expect_true(all(p$lower[!known] <= q$cv[!known] & q$cv[!known] <= p$upper[!known]),
                label = name)
    if (startsWith(name, "wide"))
      expect_gt(sum(is.na(p$cv) & !is.na(p$lower)), 0, label = name)
  }
})

test_that("select_bandwidth gives the same choice with and without bounds, and shows them", {
  # Large enough for bounds to pay (the Gaussian's need a larger sample; the
  # searches above cover them).
  set.seed(13)
  x <- runif(20000) * 40
  y <- sin(x / 6) + rnorm(20000, sd = 0.4)
  a <- select_bandwidth(x, y)
  b <- select_bandwidth(x, y, bounds = FALSE)
  for (f in c("h", "cv", "bracket", "edge", "maxit_reached", "refinements", "fitted"))
    expect_identical(a[[f]], b[[f]], label = f)
  expect_identical(a$grid$h, b$grid$h)
  bounded <- is.na(a$grid$cv) & !is.na(a$grid$lower)
  expect_true(any(bounded))
  expect_identical(a$grid$cv[!bounded], b$grid$cv[!bounded])
  expect_true(all(a$grid$lower[bounded] < b$grid$cv[bounded] &
                    b$grid$cv[bounded] < a$grid$upper[bounded]))
  expect_identical(b$grid$lower, b$grid$cv)
  expect_output(print(a), "known only by an interval")
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(a, which = "criterion"))
})

test_that("the search without its fit chooses the bandwidth select_bandwidth chooses", {
  select_h <- get("select_h", asNamespace("Vastrel"))
  set.seed(3)
  x <- rexp(120); y <- cos(x) + rnorm(120, sd = 0.2)
  for (args in list(list(), list(kernel = "gaussian"), list(method = "grid", ngrid = 9L),
                    list(hmax = 0.5)))
    expect_identical(do.call(select_h, c(list(x, y), args)),
                     do.call(select_bandwidth, c(list(x, y), args))$h, label = deparse(args))
})
