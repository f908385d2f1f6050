# Data at the edges of what the layer handles: covariates with few distinct
# values, counts at the integer limit, constant covariates.  Each must give an
# answer or an error that says why, never NaN fits in silence or a raw R
# error.

# Every warning of expr, with its value.
warnings_of <- function(expr) {
  ws <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    ws <<- c(ws, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = ws)
}

test_that("few distinct values of x: the default search ends at usable bandwidths", {
  set.seed(3)
  three <- sample(0:2, 60, TRUE)
  rounded <- round(runif(200), 1)
  cases <- list(
    list(x = three, y = three^2 + rnorm(60), why = "x on 0, 1, 2"),
    list(x = c(1, 2, 3), y = c(1, 5, 2), why = "three points"),
    list(x = rep(c(0, 10), c(30, 30)), y = rnorm(60), why = "two values far apart"),
    list(x = c(0, 0, 0, 1, 5, 5.5), y = c(1, 2, 3, 2, 0, 1), why = "an isolated point"),
    list(x = rounded, y = sin(3 * rounded) + rnorm(200, sd = 0.2), why = "x rounded"))
  for (case in cases) for (kernel in c("epanechnikov", "gaussian")) {
    label <- paste(case$why, kernel)
    r <- warnings_of(select_bandwidth(case$x, case$y, kernel = kernel))
    b <- r$value
    expect_false(any(grepl("NaN", r$warnings)), label = label)
    expect_false(anyNA(b$grid$cv), label = label)
    expect_true(all(is.finite(b$fitted)), label = label)
    # Three points leave no residual degrees of freedom.
    if (length(case$x) > 3L) expect_true(is.finite(sigma(b)), label = label)
    # The upper end lets every leave-one-out window hold two distinct values.
    u <- sort(unique(case$x))
    widest <- max(Vastrel:::two_values_reach(u, tabulate(match(case$x, u)) >= 2L))
    if (is.finite(widest))
      expect_gt(b$settings$hmax, if (kernel == "gaussian") 0.5 * widest else widest)
    expect_false(any(grepl("NaN%", capture.output(print(b), print(summary(b))))),
                 label = label)
  }
})

test_that("a bracket whose end is NaN is described without a percentage", {
  f <- function(v) format(v, digits = 4)
  pc <- function(v) sprintf("%.1f%%", 100 * v)
  rise <- Vastrel:::bracket_rise(c(0.1, 0.2, 0.3), c(NaN, 0.05), f, pc)
  expect_identical(rise, paste("it is 5.0% higher at the bracket's upper end 0.3;",
                               "the criterion is NaN at its lower end 0.1"))
  expect_identical(Vastrel:::bracket_rise(c(1, 2, 4), c(0.01, 0.02), f, pc),
                   "it is 1.0% and 2.0% higher at the bracket's ends 1 and 4")
  # A search over a grid given by hand that starts among NaN values.
  set.seed(2)
  xr <- round(runif(200), 1)
  b <- suppressWarnings(select_bandwidth(xr, sin(3 * xr) + rnorm(200, sd = 0.2),
                                         hmin = 0.02, hmax = 0.5, method = "grid",
                                         ngrid = 30L))
  expect_false(any(grepl("NaN%", capture.output(print(b)))))
})

test_that("counts at the integer limit and constant x give answers or clear messages", {
  set.seed(4)
  X0 <- matrix(runif(10), 5)
  X <- matrix(runif(20), 10)
  for (m in list(.Machine$integer.max, 1e9, 10L, 11L))
    expect_identical(nn_match(X0, X, 1:10, m = m)[c("counts", "index", "yhat", "kw")],
                     nn_match(X0, X, 1:10, m = 10L)[c("counts", "index", "yhat", "kw")],
                     label = format(m))
  expect_true(is.finite(Vastrel:::match_seconds(5, 10, 2L, .Machine$integer.max, 0, 1)))
  expect_output(r <- nn_match(X0, X, 1:10, m = .Machine$integer.max, progress = TRUE),
                "100%")
  # Constant x: the criterion is NaN at every finite bandwidth and says why;
  # the global window has a value.
  expect_warning(cv <- cv_criterion(rep(1, 10), 1:10, h = c(0.5, 1, Inf)),
                 "NaN at 2 of 3 bandwidths .*x has a single value")
  expect_identical(is.nan(cv), c(TRUE, TRUE, FALSE))
  expect_warning(cv_criterion(rep(3, 5), 1:5, h = 1, kernel = "gaussian"),
                 "x has a single value")
  expect_error(select_bandwidth(rep(1, 10), 1:10), "at least two distinct values",
               class = "vastrel_argument_error")
})
