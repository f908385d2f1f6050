# The formula forms and the chosen bandwidth as a fitted model: predictions,
# standard errors and bands, plots, and the warnings and errors that explain
# NaN values.

set.seed(7)
x <- runif(50, 0, 10)  # unsorted: the weights must not assume sorted data
y <- sin(x) + rnorm(50, sd = 0.3)
d <- data.frame(t = x, a = y, keep = rep(c(TRUE, TRUE, FALSE), length.out = 50))
d$a[c(4, 20)] <- NA
rows <- d$keep & !is.na(d$a)
fits <- list(epanechnikov = select_bandwidth(x, y, ngrid = 12L),
             gaussian = select_bandwidth(x, y, kernel = "gaussian", ngrid = 12L))

# The literal linear weights: the estimate for y = e_j is l_j, exactly as the
# native routine computes it.
literal_weights <- function(x0, x, h, kernel) suppressWarnings(
  vapply(seq_along(x), function(j)
    llr_fit(x, as.double(seq_along(x) == j), x0 = x0, h = h, kernel = kernel)$fit,
    double(length(x0))))

test_that("the formula forms equal the x/y forms bit for bit", {
  own <- c("call", "labels", "na.action", "terms", "formula", "row_names", "cache")
  for (k in c("epanechnikov", "gaussian")) {
    bf <- select_bandwidth(a ~ t, data = d, subset = keep, kernel = k, ngrid = 12L)
    bx <- select_bandwidth(d$t[rows], d$a[rows], kernel = k, ngrid = 12L)
    expect_identical(bf[setdiff(names(bf), own)], bx[setdiff(names(bx), own)])
    expect_identical(bf$labels, c(x = "t", y = "a"))
    expect_identical(bx$labels, c(x = "d$t[rows]", y = "d$a[rows]"))
    expect_identical(names(bf$na.action), c("4", "20"))
    expect_null(bx$na.action)
    expect_identical(cv_criterion(a ~ t, d, subset = keep, h = c(1, 2), kernel = k),
                     structure(cv_criterion(d$t[rows], d$a[rows], h = c(1, 2), kernel = k),
                               na.action = bf$na.action))
    expect_identical(llr_fit(a ~ t, d, subset = keep, h = bf),
                     structure(llr_fit(d$t[rows], d$a[rows], h = bx$h, kernel = k),
                               na.action = bf$na.action))
    seen <- !is.na(d$a)
    expect_identical(llr_fit(a ~ t, d, x0 = data.frame(t = 1:3), h = 2, kernel = k),
                     structure(llr_fit(d$t[seen], d$a[seen], x0 = 1:3, h = 2, kernel = k),
                               na.action = attr(model.frame(a ~ t, d), "na.action")))
  }
  # Expressions of variables, and na.exclude padding the fit and residuals.
  # (An isolated observation alone in its window has a NaN fit, with a warning.)
  bl <- suppressWarnings(select_bandwidth(log(a + 2) ~ sqrt(t), data = d,
                                          na.action = na.exclude, ngrid = 12L))
  expect_identical(bl$labels, c(x = "sqrt(t)", y = "log(a + 2)"))
  expect_identical(bl$h, suppressWarnings(select_bandwidth(
    sqrt(d$t[!is.na(d$a)]), log(d$a[!is.na(d$a)] + 2), ngrid = 12L))$h)
  expect_length(fitted(bl), 50L)
  expect_true(all(is.na(residuals(bl)[c(4, 20)])))
  expect_identical(residuals(bl)[-c(4, 20)],
                   setNames(bl$y - bl$fitted, setdiff(1:50, c(4, 20))))
  # New data are read on the variables' own scale, through the formula, as
  # lm() reads them; a bare vector, whose scale is not clear, is refused.
  expect_identical(predict(bl, data.frame(t = 4)),
                   llr_fit(bl$x, bl$y, x0 = sqrt(4), h = bl$h)$fit)
  for (new in list(4, c(2.5, 3))) {
    expect_error(predict(bl, new), "`newdata` must be a data frame with the variable of `sqrt(t)`",
                 fixed = TRUE, class = "vastrel_argument_error")
    expect_error(llr_fit(log(a + 2) ~ sqrt(t), data = d, x0 = new, h = 2),
                 "`x0` must be a data frame", class = "vastrel_argument_error")
  }
  # The usual default: getOption("na.action").
  old <- options(na.action = "na.fail")
  on.exit(options(old))
  expect_error(select_bandwidth(a ~ t, data = d), "missing values")
})

test_that("predict, fitted and llr_fit agree bit for bit; the object's kernel is used", {
  for (b in fits) {
    direct <- llr_fit(x, y, h = b$h, kernel = b$kernel)$fit
    expect_identical(predict(b), direct)
    # Fitted values and residuals are named by observation, as lm() names them.
    expect_identical(fitted(b), setNames(direct, 1:50))
    expect_identical(llr_fit(x, y, h = b)$fit, direct)
    expect_identical(llr_fit(x, y, h = b, kernel = b$kernel)$fit, direct)
    expect_identical(residuals(b), setNames(y - direct, 1:50))
    at <- c(-1, 0.5, 5, 9.99)
    new <- suppressWarnings(llr_fit(x, y, x0 = at, h = b)$fit)
    expect_identical(suppressWarnings(predict(b, at)), new)
    expect_identical(suppressWarnings(predict(b, data.frame(x = at))), new)
    ci <- suppressWarnings(predict(b, at, interval = "confidence", se.fit = TRUE))
    expect_identical(ci$fit[, "fit"], new)
    expect_identical(nobs(b), 50L)
    expect_identical(bandwidth(b), b$h)
    expect_error(coef(b), "has no coefficients.*bandwidth\\(object\\)")
  }
  g <- update(fits$epanechnikov, kernel = "gaussian")
  fresh <- !names(g) %in% c("call", "cache")
  expect_identical(g[fresh], fits$gaussian[fresh])
  expect_error(llr_fit(x, y, h = fits$gaussian, kernel = "epan"),
               "`kernel` is \"epanechnikov\" but the bandwidth in `h` was chosen for the gaussian",
               class = "vastrel_argument_error")
  expect_warning(r <- llr_fit(x, y, x0 = 50, h = fits$epanechnikov), "no observations")
  expect_warning(p <- predict(fits$epanechnikov, 50, se.fit = TRUE), "no observations")
  expect_identical(c(r$fit, p$se.fit), c(NA_real_, NA_real_))
})

test_that("standard errors are those of the literal linear weights", {
  xt <- c(x[1:24], x[3], x[3], 20)   # ties, and an isolated point
  yt <- c(y[1:24], 0.5, -0.5, 1)
  x0 <- c(xt[c(1, 25, 27)], 0, 4.321, 15)
  cases <- list(list("epanechnikov", 1.5), list("gaussian", 0.7),
                list("epanechnikov", 6), list("gaussian", 1e4), list("epanechnikov", Inf))
  for (case in cases) {
    k <- case[[1]]; h <- case[[2]]
    code <- if (k == "gaussian") 1L else 2L
    L0 <- literal_weights(x0, xt, h, k)
    L <- literal_weights(xt, xt, h, k)
    # The weights are formed in the native units, as the estimate is.
    s <- 2^-native_exponent(xt, h)
    w <- Vastrel:::smoother_weights(x0 * s, xt * s, h * s, code)
    ok <- is.finite(rowSums(L0))
    expect_equal(w$ss[ok], rowSums(L0^2)[ok], tolerance = 1e-10, label = paste(k, h))
    wo <- Vastrel:::smoother_weights(xt * s, xt * s, h * s, code)
    expect_equal(wo$self, diag(L), tolerance = 1e-10, label = paste(k, h))
    expect_equal(wo$ss, rowSums(L^2), tolerance = 1e-10, label = paste(k, h))
  }
  # End to end: sigma^2 = RSS / (n - 2 tr L + tr L'L) and se = sigma * |l(x0)|.
  for (b in fits) {
    L <- literal_weights(x, x, b$h, b$kernel)
    nu <- 50 - 2 * sum(diag(L)) + sum(L^2)
    sigma <- sqrt(sum((y - drop(L %*% y))^2) / nu)
    at <- c(0.3, 2, 5, 8.5)
    p <- predict(b, at, se.fit = TRUE, interval = "confidence", level = 0.9)
    se <- sigma * sqrt(rowSums(literal_weights(at, x, b$h, b$kernel)^2))
    expect_equal(c(p$df, p$residual.scale), c(nu, sigma), tolerance = 1e-10)
    expect_equal(p$se.fit, se, tolerance = 1e-10)
    expect_equal(p$fit[, "upr"] - p$fit[, "fit"], qt(0.95, nu) * se, tolerance = 1e-10)
  }
})

test_that("the 95% band covers the true curve at most points of a simulation", {
  set.seed(11)
  f <- function(t) sin(2 * pi * t) + t
  grid <- seq(0.05, 0.95, length.out = 50)
  covered <- vapply(1:10, function(r) {
    t <- runif(200)
    b <- select_bandwidth(t, f(t) + rnorm(200, sd = 0.4))
    band <- predict(b, grid, interval = "confidence")
    mean(band[, "lwr"] <= f(grid) & f(grid) <= band[, "upr"])
  }, 0)
  # Smoothing bias lowers the coverage below 95% near peaks and troughs.
  expect_gt(mean(covered), 0.8)
  expect_lt(mean(covered), 1)
})

test_that("new arguments are checked", {
  b <- fits$epanechnikov
  expect_bad_arguments(predict, list(object = b, newdata = c(1, 2)), list(
    bad("`se.fit` must be TRUE or FALSE", se.fit = "yes"),
    bad("`interval` must be one of \"none\", \"confidence\", not \"prediction\"",
        interval = "prediction"),
    bad("`level` must be greater than 0 and at most 1, not 1.5", level = 1.5),
    bad("`level` must be smaller than 1, not 1", level = 1),
    bad("`level` must be greater than 0 and at most 1, not 0", level = 0),
    bad("`newdata` must be a numeric vector", newdata = "a"),
    bad("`newdata` must have a column `x` (the covariate) or only one column",
        newdata = data.frame(u = 1, v = 2)),
    bad("unknown argument `type`", type = "response")
  ))
  bf <- select_bandwidth(a ~ t, data = d, ngrid = 12L)
  expect_error(predict(bf, data.frame(u = 1)), "`newdata` must hold the covariate `t`",
               class = "vastrel_argument_error")
  expect_bad_arguments(plot, list(x = b), list(
    bad("`band` must be TRUE or FALSE", band = NA),
    bad("`zoom` must be TRUE or FALSE", zoom = "yes"),
    bad("`level` must be smaller than 1", level = 1),
    bad("`npoints` must be between 2 and", npoints = 1)
  ))
  expect_bad_arguments(llr_fit, list(x = x, y = y, h = b), list(
    bad("`kernel` is \"gaussian\" but the bandwidth in `h`", kernel = "gauss"),
    bad("unknown argument `bw`", bw = 2)
  ))
  expect_error(bandwidth(2), "`object` must be a bandwidth from select_bandwidth()",
               class = "vastrel_argument_error")
})

test_that("every plot takes graphical parameters and labels itself", {
  pdf(NULL)
  on.exit(dev.off())
  bf <- select_bandwidth(a ~ t, data = d, ngrid = 12L)
  for (b in c(fits, list(bf))) {
    expect_identical(plot(b, xlab = "time (ms)", ylab = "g", main = "m", col = "red",
                          pch = 3, cex = 0.5, xlim = c(0, 12), lwd = 2), b)
    expect_identical(plot(b, which = "fit", xlab = "time", ylim = c(-3, 3), sub = "s",
                          band = FALSE), b)
    expect_identical(plot(b, which = "criterion", xlab = "h", ylab = "CV", main = "m",
                          col = "navy", xlim = range(b$grid$h), log = "x"), b)
    expect_identical(plot(b, which = 2, zoom = FALSE, level = 0.8), b)
  }
  # The default labels are the variables' names.
  seen <- new.env()
  suppressMessages(trace("title", print = FALSE, where = asNamespace("graphics"),
                         tracer = bquote(assign("labels", c(xlab, as.character(ylab)),
                                                envir = .(seen)))))
  on.exit(suppressMessages(untrace("title", where = asNamespace("graphics"))), add = TRUE)
  plot(bf, which = "fit")
  expect_identical(seen$labels, c("t", "a"))
  plot(bf, which = "criterion")
  expect_identical(seen$labels[1], "h (t): half-width of the Epanechnikov window")
  expect_match(seen$labels[2], "\"a\"^2", fixed = TRUE)
})

test_that("NaN criteria and fits are warned about once, with the cause", {
  xt <- rep(1:5, each = 4)
  yt <- sin(xt) + rep(c(-0.2, 0.1, 0.3, -0.2), 5)
  expect_warning(cv <- cv_criterion(xt, yt, h = c(0.5, 0.9, 1.5)),
                 paste0("NaN at 2 of 3 bandwidths \\(h = 0.5, 0.9\\): .* holds only ",
                        "observations tied with it .* 0/0. Bandwidths above 1 avoid it"))
  expect_identical(is.nan(cv), c(TRUE, TRUE, FALSE))
  expect_warning(cv_criterion(xt, yt, h = 0.01, kernel = "gaussian"),
                 "NaN at the bandwidth .* Bandwidths above about 0.0259 avoid it")
  # The default grid starts above the gap between the tied values, where
  # nothing is NaN: no warning, and every fit defined.
  ws <- character(0)
  b <- withCallingHandlers(select_bandwidth(xt, yt),
                           warning = function(w) {
                             ws <<- c(ws, conditionMessage(w))
                             invokeRestart("muffleWarning")
                           })
  expect_false(any(grepl("NaN", ws)))
  expect_gt(b$settings$hmin, 1)
  expect_false(anyNA(b$grid$cv) || anyNA(b$fitted))
  expect_identical(cv_criterion(xt, yt, h = b$grid$h), b$grid$cv)
  # A grid given by hand still warns, once.
  ws <- character(0)
  withCallingHandlers(select_bandwidth(xt, yt, hmin = 0.2, hmax = 3),
                      warning = function(w) {
                        ws <<- c(ws, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_identical(sum(grepl("NaN", ws)), 1L)
  expect_warning(f <- llr_fit(xt, yt, x0 = c(1:5, 2.5), h = 0.6),
                 "5 of 6 fits are NaN: the window of each holds only observations at the evaluation point")
  expect_identical(is.nan(f$fit), c(rep(TRUE, 5), FALSE))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(b), b)
})

test_that("x on a scale where its squares would overflow or underflow gives the usual answer", {
  # The native units take x's range into [1, 2): nothing overflows.
  set.seed(21)
  xs <- sort(runif(200, 0.001, 0.9))
  ys <- sin(6 * xs) + rnorm(200, sd = 0.3)
  b <- select_bandwidth(xs, ys)
  for (f in c(1e300, 1e-300)) {
    bf <- select_bandwidth(xs * f, ys)
    expect_equal(bf$h / f, b$h, tolerance = 1e-3, label = format(f))
    expect_equal(bf$cv, b$cv, tolerance = 1e-6, label = format(f))
  }
  expect_false(anyNA(cv_criterion(xs * 1e300, ys, h = c(1e298, 1e299))))
})

test_that("the default grid: today's ends, reaching down to where the criterion is defined", {
  # The grid's ends are today's, hmin above every gap between distinct
  # values; the geometric grid reaches below it to the lower end of the
  # domain, the larger of 1.02 times the largest gap from a tied value to
  # its nearest distinct one and the bandwidth at which at most 5% of the
  # observations (here 2) are alone in their window.
  xs <- c(x, x[1:5])  # ties, but not every point tied
  b <- select_bandwidth(xs, c(y, y[1:5]), ngrid = 10L)
  s <- sort(xs)
  gaps <- diff(s)
  hmax <- 0.5 * (s[55] - s[1])
  u <- unique(s)
  distinct <- diff(u)
  today <- min(1.5 * max(pmin(c(Inf, gaps), c(gaps, Inf))), hmax / 10)
  g <- pmin(c(Inf, gaps), c(gaps, Inf))
  tied <- u %in% s[duplicated(s)]
  floor <- max(1.02 * max(pmin(c(Inf, distinct), c(distinct, Inf))[tied]),
               1.02 * sort(g, decreasing = TRUE)[3])
  expect_identical(b$settings$floor, floor)
  expect_identical(c(b$settings$hmin, b$settings$hmax),
                   c(max(today, 1.02 * max(pmin(c(Inf, distinct), c(distinct, Inf)))), hmax))
  expect_identical(min(b$grid$h), floor)
})

test_that("the progress bar appears only for long work unless forced", {
  expect_identical(Vastrel:::resolve_progress(TRUE, function() 0), TRUE)
  expect_identical(Vastrel:::resolve_progress(FALSE, function() 1e6), FALSE)
  # Non-interactive: never asks for the estimate.
  expect_false(Vastrel:::resolve_progress(NA, function() stop("estimated")))
  small <- Vastrel:::criterion_seconds(sort(runif(1000)), c(0.01, 0.05), 2L)
  big <- Vastrel:::criterion_seconds(sort(runif(1e5)), seq(0.01, 0.3, length.out = 25), 1L)
  expect_lt(small, 0.1)
  expect_gt(big, 60)
  expect_silent(cv_criterion(x, y, h = c(1, 2)))
})

test_that("the residual noise is computed once per object and kept with it", {
  b <- select_bandwidth(x, y, ngrid = 12L)
  # Every computation of the linear weights is counted (the tracer runs in
  # the function's own frame, so the count lives in the global environment).
  ns <- asNamespace("Vastrel")
  assign(".vastrel_calls", 0L, envir = globalenv())
  on.exit(rm(".vastrel_calls", envir = globalenv()))
  suppressMessages(trace("smoother_weights", where = ns, print = FALSE,
                         tracer = quote(assign(".vastrel_calls",
                                               get(".vastrel_calls", globalenv()) + 1L,
                                               envir = globalenv()))))
  on.exit(suppressMessages(untrace("smoother_weights", where = ns)), add = TRUE)
  n_calls <- function() get(".vastrel_calls", globalenv())
  s <- sigma(b)
  expect_identical(n_calls(), 1L)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  again <- list(sigma(b), summary(b)$sigma, deviance(b), df.residual(b),
                predict(b, se.fit = TRUE)$residual.scale)
  expect_identical(n_calls(), 1L)  # at the data the kept weights serve too
  expect_identical(again[-c(3, 4)], rep(list(s), 3))
  plot(b)                          # the band at new points: their weights only
  predict(b, c(1, 2), se.fit = TRUE)
  expect_identical(n_calls(), 3L)
  # deviance() is the residual sum of squares, df.residual() the equivalent
  # degrees of freedom, and sigma^2 their ratio.
  expect_identical(deviance(b), sum(residuals(b)^2))
  expect_equal(sigma(b)^2, deviance(b) / df.residual(b), tolerance = 1e-14)
  # A copy shares what is kept; a new fit starts afresh.
  copy <- b
  expect_identical(sigma(copy), s)
  expect_identical(n_calls(), 3L)
  expect_identical(sigma(update(b)), s)
  expect_identical(n_calls(), 4L)
})

test_that("one progress bar for the whole search, labelled by stage", {
  set.seed(9)
  xp <- runif(300)
  yp <- sin(4 * xp) + rnorm(300, sd = 0.3)
  for (method in c("geometric", "grid")) for (kernel in c("epanechnikov", "gaussian")) {
    label <- paste(method, kernel)
    out <- capture.output(b <- select_bandwidth(xp, yp, method = method, kernel = kernel,
                                                progress = TRUE))
    quiet <- select_bandwidth(xp, yp, method = method, kernel = kernel, progress = FALSE)
    # The bar moves Brent's method in R, and the fit in blocks: same bits.
    same <- !names(b) %in% c("call", "cache")
    expect_identical(b[same], quiet[same], label = label)
    # One line: carriage returns between the states, one newline at the end.
    expect_length(out, 1L)
    states <- strsplit(out, "\r", fixed = TRUE)[[1L]][-1L]
    stage <- trimws(substr(states, 1L, 10L))
    share <- as.integer(sub(".*\\| *([0-9]+)%$", "\\1", states))
    expect_identical(unique(stage), c("grid", "refinement", "fit"), label = label)
    expect_false(is.unsorted(share), label = label)
    expect_identical(share[length(share)], 100L, label = label)
    expect_true(all(share[-length(share)] < 100L), label = label)
  }
  # Other jobs: one bar each, named by what they do.
  out <- capture.output(cv <- cv_criterion(xp, yp, h = c(0.1, 0.2, 0.3), progress = TRUE))
  expect_identical(cv, cv_criterion(xp, yp, h = c(0.1, 0.2, 0.3)))
  expect_match(out, "^\rcriterion")
  expect_length(out, 1L)
  out <- capture.output(r <- nn_match(xp[1:50], xp[51:300], progress = TRUE))
  expect_match(out, "^\rmatching .*100%$")
  expect_length(out, 1L)
  expect_silent(select_bandwidth(xp, yp, progress = FALSE))
  # Shown by default only for work expected to last more than 2 seconds.
  expect_gt(Vastrel:::search_seconds(sort(runif(1e5)), seq(0.01, 0.3, length.out = 25), 1L,
                                     NULL, 1L), 2)
  expect_lt(Vastrel:::search_seconds(xp, seq(0.01, 0.3, length.out = 25), 2L, NULL, 1L), 2)
})

test_that("predict follows na.action for missing newdata, as predict.lm does", {
  b <- fits$gaussian
  at <- c(2.5, NA, 7, NaN, 1)
  known <- c(1L, 3L, 5L)
  plain <- predict(b, at[known], se.fit = TRUE, interval = "confidence")
  # na.pass, the default: NA rows, the others' bits unchanged (fit, se, band).
  for (p in list(predict(b, at, se.fit = TRUE, interval = "confidence"),
                 predict(b, data.frame(x = at), se.fit = TRUE, interval = "confidence",
                         na.action = "na.pass"))) {
    expect_identical(p$fit[known, ], plain$fit)
    expect_identical(p$se.fit[known], plain$se.fit)
    expect_true(all(is.na(p$fit[-known, ])) && all(is.na(p$se.fit[-known])))
    expect_identical(p[c("df", "residual.scale")], plain[c("df", "residual.scale")])
  }
  expect_identical(predict(b, at)[known], predict(b, at[known]))
  expect_identical(predict(b, c(NA_real_, NA_real_)), c(NA_real_, NA_real_))
  # na.omit and na.exclude leave those points out.
  for (f in list(na.omit, na.exclude, "na.omit"))
    expect_identical(predict(b, at, na.action = f), predict(b, at[known]))
  # A formula's transformation that gives NaN counts as missing too.
  bf <- select_bandwidth(a ~ log(t), data = transform(d, t = t + 1), ngrid = 12L)
  expect_warning(p <- predict(bf, data.frame(t = c(1, -1, NA))), "NaNs produced")
  expect_identical(is.na(p), c(FALSE, TRUE, TRUE))
  expect_error(predict(b, at, na.action = na.fail),
               "`newdata` has 2 missing values, which `na.action` refuses",
               class = "vastrel_argument_error")
  expect_error(predict(b, c(1, Inf)), "`newdata` has 1 infinite value .* Remove them.",
               class = "vastrel_argument_error")
  expect_error(predict(b, 1, na.action = 3), "`na.action` must be a function",
               class = "vastrel_argument_error")
})

test_that("print says 'within 1% for grid bandwidths a to b' only when every one between is", {
  b <- fits$epanechnikov
  line <- function(b) grep("within 1%", capture.output(print(b)), value = TRUE)
  # A criterion of two valleys: the first, second and fourth grid points
  # within 1% of the minimum, the third 20% above it.
  ng <- nrow(b$grid)
  b$grid$cv <- b$grid$lower <- b$grid$upper <-
    b$cv * c(1.005, 1.001, 1.2, 1.008, rep(1.5, ng - 4L))
  ends <- paste(format(b$grid$h[c(1L, 4L)], digits = 4L), collapse = " to ")
  expect_identical(line(b), paste0("  the criterion is within 1% of its minimum at 3 of the 4 ",
                                   "grid bandwidths from ", ends))
  b$grid$cv[3L] <- b$grid$lower[3L] <- b$grid$upper[3L] <- b$cv * 1.009
  expect_identical(line(b), paste0("  the criterion is within 1% of its minimum for grid ",
                                   "bandwidths ", ends))
})

test_that("the progress bar moves through the whole job when the work left is planned again", {
  ns <- asNamespace("Vastrel")
  shown <- function(steps) {
    out <- capture.output({
      bar <- ns$progress_bar(TRUE, 10, "grid")
      for (s in steps) if (s > 0) ns$bar_tick(bar, s) else ns$bar_plan(bar, -s)
      ns$bar_close(bar)
    })
    as.integer(regmatches(out, gregexpr("[0-9]+(?=%)", out, perl = TRUE))[[1L]])
  }
  # Expected 10, 8 done (80%); then 92 more are planned: the last 20% of the
  # bar spread over them, 90% at half of them, where done / total alone
  # would stand at 54/100 and leave the bar at 80% till the end.
  expect_identical(shown(c(8, -92, 46, 46)), c(0L, 80L, 90L, 98L, 100L))
  # Less left than planned: the bar goes on from where it is, at the new pace.
  expect_identical(shown(c(5, -2, 1, 0.5)), c(0L, 50L, 75L, 87L, 100L))
  # No plan: the share of the expected total up to 80% of it; work beyond
  # the estimate still moves the bar, ever more slowly, below 100% until
  # the bar is closed.
  expect_identical(shown(c(2.5, 5, 3, 2, 100)), c(0L, 25L, 75L, 94L, 97L, 99L, 100L))
})
