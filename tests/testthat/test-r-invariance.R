# Answers that must not change with things that do not matter: the units of
# x, the order of the rows, the order of named columns.

quietly <- function(expr) suppressWarnings(expr)

set.seed(31)
income <- sort(runif(300, 20000, 200000))   # dollars
spend <- 3000 + 0.2 * income - 4e-7 * income^2 + rnorm(300, sd = 2500)
seconds <- runif(250, 0, 365 * 86400)       # a year, in seconds
temperature <- 10 - 8 * cos(2 * pi * seconds / (365 * 86400)) + rnorm(250, sd = 2)

test_that("the exponent of the native units puts x's range into [1, 2), exactly", {
  cases <- list(
    list(x = c(0, 1), e = 0), list(x = c(1, 2), e = 0), list(x = c(0, 1.999), e = 0),
    list(x = c(0, 2), e = 1), list(x = c(0, 0.5), e = -1), list(x = c(3, 3 + 2^-30), e = -30),
    list(x = c(20000, 200000), e = 17),
    list(x = c(5, 5), e = 2),                 # one value: its magnitude
    list(x = c(0, 0), e = 0),
    list(x = c(-1e308, 1e308), e = 1024),     # the range overflows
    list(x = c(0, 1e-320), e = -1064),        # subnormal
    list(x = c(0, NaN, 4, Inf), e = 2))       # non-finite values do not count
  for (case in cases) {
    e <- Vastrel:::unit_exponent(case$x)
    expect_identical(e, case$e, label = deparse(case$x))
    v <- case$x[is.finite(case$x)]
    span <- diff(range(Vastrel:::pow2(v, -e)))
    if (diff(range(v)) > 0) expect_true(span >= 1 && span < 2, label = deparse(case$x))
  }
  # 2^e itself may not be representable; the two steps are exact.
  expect_identical(Vastrel:::pow2(1e308, -1024) * 2^1000 * 2^24, 1e308)
  expect_identical(Vastrel:::pow2(1e-320, 1064), 1e-320 * 2^1000 * 2^64)
  # A finite bandwidth gets a power of two of its own once it would reach
  # 2^13 in the data's units: it never reaches the global window at 10000.
  e <- Vastrel:::bandwidth_exponent(0, c(1, 8191, 8192, 1e6, 1e300, Inf))
  expect_identical(e, c(0, 0, 1, 7, 984, 0))
  expect_true(all(c(1, 8191, 8192, 1e6, 1e300) * 2^-e[1:5] < 8192))
})

test_that("x and x * 2^k give identical results at corresponding bandwidths", {
  x <- sort(runif(120, 0, 3))
  y <- sin(3 * x) + rnorm(120, sd = 0.2)
  for (kernel in c("epanechnikov", "gaussian")) {
    b <- select_bandwidth(x, y, kernel = kernel)
    for (k in c(-60, -7, 1, 13, 40)) {
      s <- 2^k
      label <- sprintf("%s, 2^%d", kernel, k)
      bk <- select_bandwidth(x * s, y, kernel = kernel)
      expect_identical(bk$h, b$h * s, label = label)
      expect_identical(bk$cv, b$cv, label = label)
      expect_identical(bk$grid, transform(b$grid, h = h * s), label = label)
      expect_identical(bk$fitted, b$fitted, label = label)
      expect_identical(sigma(bk), sigma(b), label = label)
      h <- c(0.05, 0.3, 2, 1e4, Inf)
      expect_identical(quietly(cv_criterion(x * s, y, h * s, kernel = kernel)),
                       quietly(cv_criterion(x, y, h, kernel = kernel)), label = label)
      at <- c(0.2, 1.5, 2.9)
      expect_identical(llr_fit(x * s, y, x0 = at * s, h = 0.4 * s, kernel = kernel)$fit,
                       llr_fit(x, y, x0 = at, h = 0.4, kernel = kernel)$fit, label = label)
      expect_identical(predict(bk, at * s, se.fit = TRUE)[c("fit", "se.fit", "df")],
                       predict(b, at, se.fit = TRUE)[c("fit", "se.fit", "df")], label = label)
    }
  }
})

test_that("the bandwidth follows the units of x, with no jump at 10000", {
  # Dollars and thousands of dollars; seconds and days.  The scale is not a
  # power of two, so the answers agree up to the refinement's tolerance.
  for (case in list(list(x = income, y = spend, unit = 1000),
                    list(x = seconds, y = temperature, unit = 86400))) {
    for (kernel in c("epanechnikov", "gaussian")) {
      small <- quietly(select_bandwidth(case$x / case$unit, case$y, kernel = kernel))
      big <- quietly(select_bandwidth(case$x, case$y, kernel = kernel))
      label <- sprintf("unit %g, %s", case$unit, kernel)
      expect_equal(big$h, small$h * case$unit, tolerance = 1e-3, label = label)
      expect_equal(big$cv, small$cv, tolerance = 1e-6, label = label)
      expect_identical(big$edge, small$edge, label = label)
    }
  }
  # Around h = 10000 dollars the criterion is smooth, in both units.
  h <- c(9999, 10000, 10001)
  cv <- cv_criterion(income, spend, h)
  expect_lt(max(abs(diff(cv))) / cv[1], 1e-3)
  expect_equal(cv, cv_criterion(income / 1000, spend, h / 1000), tolerance = 1e-9)
  # A finite bandwidth is never the global window, however large.
  expect_false(identical(cv_criterion(income, spend, 1e9), cv_criterion(income, spend, Inf)))
})

# Matching: the data form on MASS::birthwt, rows shuffled; exact distance ties
# are common (integer ages and weights).
birth <- MASS::birthwt
set.seed(5)
shuffles <- list(seq_len(nrow(birth)), sample(nrow(birth)), rev(seq_len(nrow(birth))))

# The matches of each query point by row name, as sets.
match_sets <- function(r) {
  ref <- r$reference_names[r$index]
  sets <- split(ref, rep(r$query_names, r$counts))
  lapply(sets[order(names(sets))], sort)
}

test_that("with the default tolerance, matches and summaries do not depend on row order", {
  for (form in list(smoke ~ age + lwt, ht ~ age)) {
    runs <- lapply(shuffles, function(p) nn_match(form, data = birth[p, ], outcome = "bwt",
                                                  m = 2))
    first <- runs[[1L]]
    s1 <- summary(first)
    for (r in runs[-1L]) {
      label <- deparse(form)
      expect_identical(match_sets(r), match_sets(first), label = label)
      o <- order(r$query_names)
      expect_identical(r$yhat[o], first$yhat[order(first$query_names)], label = label)
      expect_identical(r$kw[order(names(r$kw))], first$kw[order(names(first$kw))],
                       label = label)
      s <- summary(r)
      expect_identical(s$outcomes, s1$outcomes, label = label)
      expect_identical(s[c("counts", "used", "distance", "nearest")],
                       s1[c("counts", "used", "distance", "nearest")], label = label)
    }
  }
  # The figures of the issue: exact ties add 22 matches for the 74 smokers;
  # tol = 0 keeps the first row of a tie, and its answer moves with the order.
  keep <- nn_match(smoke ~ age + lwt, data = birth, outcome = "bwt")
  first <- nn_match(smoke ~ age + lwt, data = birth, outcome = "bwt", tol = 0)
  expect_identical(c(keep$n0, sum(keep$counts), sum(first$counts)), c(74L, 96L, 74L))
  expect_equal(summary(keep)$outcomes[["difference"]], -124.0439, tolerance = 1e-6)
  moved <- nn_match(smoke ~ age + lwt, data = birth[shuffles[[2L]], ], outcome = "bwt",
                    tol = 0)
  expect_false(identical(match_sets(moved), match_sets(first)))
})

test_that("the default tolerance keeps exactly equal distances and nothing else", {
  # Query 0 against -1, 1 (a tie), 1 + 2^-52 (the next double) and 2.
  X <- c(-1, 1, 1 + 2^-52, 2)
  for (case in list(list(tol = 2^-1074, cnt = 2L), list(tol = 0, cnt = 1L),
                    list(tol = 2^-51, cnt = 3L))) {
    r <- nn_match(0, X, tol = case$tol)
    expect_identical(r$counts, case$cnt, label = format(case$tol))
  }
  expect_identical(eval(formals(nn_match)$tol), Vastrel:::exact_ties)
  expect_identical(Vastrel:::exact_ties, 2^-1074)
  expect_output(print(nn_match(0, X)), "ties at exactly equal distances kept")
  expect_output(print(nn_match(0, X, tol = 0)), "ties broken by row order")
})

test_that("named columns are matched by name, whatever their order", {
  set.seed(8)
  X <- cbind(age = round(runif(200, 15, 45)), lwt = round(runif(200, 80, 250)),
             parity = rpois(200, 1))
  X0 <- X[sample(200, 40), ] + 0.5
  Y <- rnorm(200)
  want <- nn_match(X0, X, Y, m = 3)
  for (o in list(c(2, 1, 3), c(3, 2, 1), c(3, 1, 2))) {
    label <- paste(colnames(X0)[o], collapse = ", ")
    for (q in list(X0[, o], as.data.frame(X0[, o])))
      expect_identical(nn_match(q, X, Y, m = 3)[c("counts", "index", "yhat", "kw")],
                       want[c("counts", "index", "yhat", "kw")], label = label)
  }
  # One query point as a named vector; names on one side only: by position.
  expect_identical(nn_match(X0[1, c(3, 1, 2)], X, Y)$index, nn_match(X0[1, ], X, Y)$index)
  expect_identical(nn_match(unname(X0), X, Y)$index, nn_match(X0, X, Y)$index)
  expect_error(nn_match(`colnames<-`(X0, c("age", "weight", "parity")), X, Y),
               "`X0` lacks \"lwt\"; `X` lacks \"weight\"", fixed = TRUE,
               class = "vastrel_argument_error")
})

test_that("matching needs no outcome", {
  d <- data.frame(g = c(1, 0, 0, 1, 0), a = c(1, 2, 3, 4, 6))
  r <- nn_match(g ~ a, data = d)
  expect_identical(r$index, c(1L, 2L))  # rows of the reference group
  expect_null(r$yhat)
  expect_null(summary(r)$outcomes)
  expect_identical(nn_match(c(1, 4), c(2, 3, 6))[c("counts", "index", "kw")],
                   nn_match(c(1, 4), c(2, 3, 6), Y = 1:3)[c("counts", "index", "kw")])
  expect_output(print(r), "matched on a\n")
  expect_identical(names(r$kw), c("2", "3", "5"))
})
