# match_effect(): bias correction, calipers, exact matching, the balance
# table, the matched data, bad input, and the same bits whatever the row
# order, the thread count or the cluster.

test_that("bias correction moves each matched mean along the match-weighted regression", {
  # Treated (0, 5) and (2.5, 11) match the controls at 1 (y 2) and 2 (y 4);
  # the regression through those two has slope 2, so the matched means move
  # by 2 (0 - 1) = -2 and 2 (2.5 - 2) = 1: tau = (5 + 6) / 2 instead of (3 + 7) / 2.
  d <- data.frame(x = c(0, 2.5, 1, 2, 5), y = c(5, 11, 2, 4, 7), t = c(TRUE, TRUE, FALSE, FALSE, FALSE))
  run <- function(b) match_effect(y ~ x, data = d, treatment = "t", scale = FALSE, var_matches = 1L,
                                  bias_adjust = b, progress = FALSE)
  expect_identical(coef(run(FALSE)), c(ATT = 5))
  bc <- run(TRUE)
  expect_equal(unname(coef(bc)), 5.5, tolerance = 1e-15)
  expect_equal(bc$bias_adjust$slopes$control, c(x = 2), tolerance = 1e-15)
  expect_equal(bc$units$y0hat[1:2], c(0, 5), tolerance = 1e-15)
  # The variances keep sigma^2 of the plain matches; only d - tau changes.
  expect_identical(bc$units$sigma2, run(FALSE)$units$sigma2)
  expect_identical(coef(run(~ x)), coef(bc))
})

test_that("the adjustment slopes are those of lm() weighted by the match weights", {
  set.seed(3)
  n <- 200
  d <- data.frame(a = rnorm(n), b = rexp(n), c = rbinom(n, 1, 0.4), t = rbinom(n, 1, 0.4) == 1)
  d$y <- 1 + d$a - d$b + 2 * d$c + d$t + rnorm(n)
  e <- match_effect(y ~ a + b + c, data = d, treatment = "t", estimand = "ATE", m = 2L,
                    bias_adjust = TRUE, progress = FALSE)
  for (g in c("control", "treated")) {
    K <- e$units$K
    used <- K > 0 & e$units$treated == (g == "treated")
    ref <- coef(lm(y ~ a + b + c, data = d[used, ], weights = K[used]))[-1L]
    expect_equal(e$bias_adjust$slopes[[g]], ref, tolerance = 1e-10)
  }
  # A constant column among the matched units gets slope 0, not an error.
  d$k <- 1
  expect_identical(unname(match_effect(y ~ a + b, data = d, treatment = "t", bias_adjust = ~ a + k,
                                       progress = FALSE)$bias_adjust$slopes$control[["k"]]), 0)
})

test_that("a caliper drops the units whose matches lie beyond it, named, in either unit", {
  cases <- list(list(caliper = 0.5, unit = "distance"),
                list(caliper = 0.5 / sd(tied$x), unit = "sd"),
                list(caliper = 0.999, unit = "distance"))
  for (case in cases) {
    e <- tied_effect(caliper = case$caliper, caliper_unit = case$unit)
    # T1 and T3 lie at 1 from their matches, T4 and T2 at 0.
    expect_identical(e$dropped_names, c("T1", "T3"))
    expect_identical(coef(e), c(ATT = (9 + 4) / 2))
    expect_identical(e$units[c("C2", "C3", "C6"), "K"], c(1, 0.5, 0.5))
    expect_identical(nobs(e), 2L)
    out <- capture.output(print(e))
    expect_true(any(grepl("dropped without an admissible match: 2 (T1, T3)", out, fixed = TRUE)))
  }
  expect_identical(tied_effect(caliper = 1)$dropped, integer(0))
  far <- data.frame(x = c(0, 2.5, 1, 2, 5), y = c(5, 11, 2, 4, 7), t = c(TRUE, TRUE, FALSE, FALSE, FALSE))
  expect_error(match_effect(y ~ x, data = far, treatment = "t", var_matches = 1L, caliper = 0.1,
                            scale = FALSE, progress = FALSE),
               "No unit has an admissible match within the caliper (0.1)", fixed = TRUE,
               class = "vastrel_argument_error")
})

test_that("a caliper per covariate matches each unit to its nearest units within it", {
  # T1 (0, 0) is nearest to C1 (3, 0), but only C2 (0.1, 4) lies within 0.5
  # of it on x1; T2 (10, 0) has C3 (10.2, 0) within 0.5 on both.
  d <- data.frame(x1 = c(0, 10, 3, 0.1, 10.2, 13), x2 = c(0, 0, 0, 4, 0, 5),
                  y = c(1, 2, 3, 4, 5, 6), t = rep(c(TRUE, FALSE), c(2, 4)))
  run <- function(...) match_effect(y ~ x1 + x2, data = d, treatment = "t", var_matches = 1L,
                                    scale = FALSE, progress = FALSE, ...)
  sd1 <- sd(d$x1)
  cases <- list(
    list(caliper = c(x1 = 0.5 / sd1), estimate = ((1 - 4) + (2 - 5)) / 2, dropped = integer(0)),
    list(caliper = c(x2 = 0.5 / sd(d$x2)), estimate = ((1 - 3) + (2 - 5)) / 2,
         dropped = integer(0)),
    # Within 0.25 on x1 and 1 sd on x2, T1 has no unit at all: dropped.
    list(caliper = c(x1 = 0.25 / sd1, x2 = 1), estimate = 2 - 5, dropped = 1L),
    list(caliper = 0.01, unit = "sd", estimate = NA, dropped = 1:2))
  for (case in cases) {
    if (length(case$dropped) == 2L) {
      expect_error(run(caliper = case$caliper, caliper_unit = case$unit), "No unit has",
                   class = "vastrel_argument_error")
      next
    }
    e <- suppressWarnings(run(caliper = case$caliper))
    expect_identical(e$dropped, case$dropped)
    if (!is.na(case$estimate)) expect_identical(coef(e), c(ATT = case$estimate))
  }
  expect_true(any(grepl("caliper in standard deviations on x1", capture.output(
    print(run(caliper = c(x1 = 0.5 / sd1)))), fixed = TRUE)))
  # Against the literal definition: every treated unit matched by nn_match()
  # among the controls within the caliper, on tied data.
  set.seed(4)
  td <- data.frame(a = round(runif(120, 0, 4)), b = round(rnorm(120), 1))
  td$t <- runif(120) < plogis(td$a - 2)
  td$y <- td$a + td$b^2 + 2 * td$t + rnorm(120)
  cal <- c(a = 0.6, b = 0.3)
  e <- match_effect(y ~ a + b, data = td, treatment = "t", m = 2L, caliper = cal, scale = FALSE,
                    progress = FALSE)
  width <- cal * c(sd(td$a), sd(td$b))
  co <- which(!td$t)
  want <- vapply(which(td$t), function(i) {
    ok <- co[abs(td$a[co] - td$a[i]) <= width[1] & abs(td$b[co] - td$b[i]) <= width[2]]
    if (!length(ok)) return(NA_real_)
    td$y[i] - nn_match(cbind(td$a[i], td$b[i]), cbind(td$a[ok], td$b[ok]), td$y[ok],
                       m = min(2L, length(ok)))$yhat
  }, 0)
  expect_equal(coef(e)[["ATT"]], mean(want, na.rm = TRUE), tolerance = 1e-14)
  expect_identical(length(e$dropped), sum(is.na(want)))
  bad <- list(list(caliper = c(x1 = -1), re = "`caliper` must be positive, not -1 for \"x1\""),
              list(caliper = c(1, 2), re = "named by the covariates"),
              list(caliper = c(z = 1), re = "`caliper` names \"z\", which is not a covariate"),
              list(caliper = c(x1 = 1), caliper_unit = "distance", re = "leave out `caliper_unit`"))
  for (b in bad)
    expect_error(do.call(run, b[names(b) != "re"]), b$re, fixed = TRUE,
                 class = "vastrel_argument_error")
})

test_that("calipers per covariate and dropped short cells give Matching's estimates", {
  # Matching::Match 4.10-15 (ties = TRUE, Weight = 1) on its lalonde, ATT,
  # m = 1: the caliper per covariate, and exact cells with fewer than m = 10
  # controls dropped.
  d <- matching_data$lalonde_matching$data
  cases <- list(
    list(args = list(re78 ~ age + educ + re74 + re75, caliper = c(age = 0.5, re74 = 0.3)),
         estimate = 1968.4474197874631, dropped = 8L),
    list(args = list(re78 ~ age + educ + re74 + re75, caliper = 0.25, caliper_unit = "sd"),
         estimate = 1676.9841430129059, dropped = 78L),
    list(args = list(re78 ~ age + educ, exact = ~ black + u74 + hisp, m = 10L,
                     short_cells = "drop"),
         estimate = 1925.6003484281073, dropped = 9L))
  for (case in cases) {
    e <- do.call(match_effect, c(case$args, list(data = d, treatment = "treat", progress = FALSE)))
    expect_lt(abs(e$estimate - case$estimate), 1e-10 * case$estimate)
    expect_identical(length(e$dropped), case$dropped)
  }
})

test_that("exact cells with fewer than m units of the other group are kept or dropped", {
  # Cell a holds T1, T4 and C1 alone; cell b the others.  With m = 2, T2
  # matches C3 and C6 (9, 11), T3 C5 and C4 (3, 8).
  cell <- data.frame(tied, g = c("a", "a", "b", "b", "a", "b", "b", "b", "b", "b"))
  run <- function(rule) match_effect(y ~ x, data = cell, treatment = "t", exact = ~ g, m = 2L,
                                     var_matches = 1L, scale = FALSE, short_cells = rule,
                                     progress = FALSE)
  keep <- run("keep")
  expect_identical(coef(keep), c(ATT = (6 + 11 + 4 + 7.5) / 4))
  expect_identical(keep$short_cells$counts$treated, c(cells = 1, units = 2))
  expect_true(any(grepl("exact cells with fewer than m = 2 controls: 1, with 2 treated units, kept",
                        capture.output(print(keep)), fixed = TRUE)))
  drop <- run("drop")
  expect_identical(coef(drop), c(ATT = (4 + 7.5) / 2))
  expect_identical(drop$dropped_names, c("T1", "T4"))
  expect_true(any(grepl("with 2 treated units, dropped", capture.output(print(drop)),
                        fixed = TRUE)))
  expect_error(run("some"), "`short_cells` must be one of", class = "vastrel_argument_error")
})

test_that("exact matching matches within cells and drops the units of cells without the other group", {
  d <- tied
  d$cell <- c("a", "b", "a", "c", "a", "a", "b", "b", "a", "a")
  e <- match_effect(y ~ x, data = d, treatment = "t", exact = ~ cell, scale = FALSE,
                    var_matches = 1L, progress = FALSE)
  # T1 (a) -> C1, C2; T4 (b) -> C3, C6; T2 (a) -> C2; T3 (c): no control.
  expect_identical(e$units[c("T1", "T4", "T2"), "y0hat"], c(5, 10, 6))
  expect_identical(coef(e), c(ATT = (5 + 5 + 8) / 3))
  expect_identical(e$dropped_names, "T3")
  expect_identical(e$units[c("C1", "C2", "C3", "C6", "C5", "C4"), "K"], c(0.5, 1.5, 0.5, 0.5, 0, 0))
  # The matrix form takes the cells as a vector.
  m <- match_effect(X = matrix(d$x, dimnames = list(rownames(d), "x")), Y = d$y, treatment = d$t,
                    exact = d$cell, scale = FALSE, var_matches = 1L, progress = FALSE)
  expect_identical(m$estimate, e$estimate)
  expect_identical(m$variance, e$variance)
})

test_that("the balance table gives the means before and after, the standardised difference and the variance ratio", {
  b <- summary(tied_effect(), standardiser = "population")$balance
  # Before: treated mean 2, variance 3.5; controls 7/3 and 44/9.  After: the
  # controls weighted by K have mean 8/4 and variance 16/4.
  s <- sqrt((3.5 + 44 / 9) / 2)
  expect_equal(unlist(b["x", ]), c(mean_treated_before = 2, mean_control_before = 7 / 3,
                                   smd_before = (2 - 7 / 3) / s, var_ratio_before = 3.5 / (44 / 9),
                                   mean_treated_after = 2, mean_control_after = 2, smd_after = 0,
                                   var_ratio_after = 3.5 / 4, standardiser = s), tolerance = 1e-15)
  out <- capture.output(summary(tied_effect()))
  expect_true(any(grepl("Covariate balance", out)))
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  expect_identical(plot(tied_effect(), standardiser = "population"), b)
  grDevices::dev.off()
  expect_gt(file.size(f), 0)
})

test_that("as.data.frame gives the units with weight, and the weights reproduce the estimate", {
  e <- tied_effect()
  md <- as.data.frame(e)
  expect_identical(rownames(md), rownames(tied))
  expect_identical(md$.weight, c(1, 1, 1, 1, 0.5, 1.5, 0.5, 0.5, 0.5, 0.5))
  w <- md$.weight
  expect_equal(sum(w * md$y * md$.treated) / 4 - sum(w * md$y * !md$.treated) / 4, e$estimate)
  expect_equal(unname(coef(lm(y ~ .treated, data = md, weights = .weight))[2L]), e$estimate)
  # The matches behind it, named as the rows of the data.
  pairs <- as.data.frame(e$matches$treated[[1L]])
  expect_identical(pairs$query_name, c("T1", "T1", "T4", "T2", "T2", "T3", "T3"))
  expect_identical(pairs$reference_name, c("C1", "C2", "C2", "C3", "C6", "C5", "C4"))
  expect_identical(e$matches$treated[[1L]]$reference_rows, 5:10)
  dropped <- as.data.frame(tied_effect(caliper = 0.5))
  expect_identical(rownames(dropped), c("T4", "T2", "C2", "C3", "C6"))
})

test_that("print, summary, coef, vcov, confint and nobs agree with the estimate", {
  e <- tied_effect(level = 0.9)
  q <- qnorm(0.95)
  expect_identical(e$conf.int, c(e$estimate - q * e$se, e$estimate + q * e$se))
  expect_identical(confint(e, level = 0.9), matrix(e$conf.int, 1, dimnames = list("ATT", c("5 %", "95 %"))))
  expect_identical(e$p.value, 2 * pnorm(-abs(e$estimate / e$se)))
  out <- capture.output(print(e))
  expect_true(any(grepl("population variance", out)))
  expect_true(any(grepl("ATT", out)))
  expect_true(any(grepl("exact distance ties kept", out)))
  expect_true(any(grepl("sample variance", capture.output(print(tied_effect(variance = "sample"))))))
})

test_that("bad input stops with a message that says what is wrong", {
  d <- tied
  d$three <- rep(1:3, length.out = 10)
  d$na_y <- replace(d$y, 3, NA)
  d$na_x <- replace(d$x, 8, NA)
  cases <- list(
    list(args = list(treatment = "three"), re = "exactly two values"),
    list(args = list(treatment = "nope"), re = "no column \"nope\""),
    # The ATT draws its matches from the 6 controls (m = 5 is fine there).
    list(args = list(m = 7L), re = "control group has 6 units: at least 7 are needed"),
    list(args = list(m = 5L, estimand = "ATC"), re = "treated group has 4 units: at least 5"),
    list(args = list(var_matches = 4L), re = "var_matches + 1 = 5"),
    list(args = list(formula = na_y ~ x), re = "`na_y` has 1 missing value"),
    list(args = list(formula = y ~ na_x), re = "`na_x` has 1 missing value"),
    list(args = list(estimand = "ATX"), re = "`estimand` must be one of"),
    list(args = list(caliper = -1), re = "`caliper` must be greater than 0"),
    list(args = list(level = 1), re = "`level` must be smaller than 1"),
    list(args = list(distance = "mahalanobis", covariance = diag(2)), re = "must be a 1 x 1 matrix, not 2 x 2"),
    list(args = list(exact = "x"), re = "one-sided formula"),
    list(args = list(X = matrix(1:10)), re = "not both"),
    list(args = list(seed = 3L), re = "`seed` is used only with `tol = 0`"))
  for (case in cases) {
    args <- utils::modifyList(list(formula = y ~ x, data = d, treatment = "t", var_matches = 1L,
                                   progress = FALSE), case$args)
    expect_error(do.call(match_effect, args), case$re, fixed = TRUE,
                 class = "vastrel_argument_error", label = case$re)
  }
  # Missing values dropped under na.action = "omit", and counted.
  e <- match_effect(na_y ~ x, data = d, treatment = "t", var_matches = 1L, na.action = "omit",
                    progress = FALSE)
  expect_identical(e$labels$omitted, 1L)
  expect_identical(e$n[["treated"]], 3L)
})

# Sizes and edges, one row each: what match_effect() gives, or the error
# or warning it must give.  `big` has 46,341 treated units (N * N of an
# integer count overflows from 46,341); `one` keeps a single treated unit
# within its caliper; ATT m = 5 draws from the 6 controls only.
test_that("sizes and edges: counts in doubles, an NA standard error, the outcome's values, m", {
  set.seed(46341)
  big <- data.frame(x = runif(46341 + 40), t = rep(c(TRUE, FALSE), c(46341, 40)))
  big$y <- big$x + rnorm(nrow(big))
  one <- data.frame(x = c(0, 10, 20, 0, 12, 23, 30), y = c(1, 5, 2, 3, 4, 8, 6),
                    t = rep(c(TRUE, FALSE), c(3, 4)))
  inf_y <- replace(tied, "y", list(replace(tied$y, 6, Inf)))
  run <- function(d, ...) match_effect(y ~ x, data = d, treatment = "t", var_matches = 1L,
                                       scale = FALSE, progress = FALSE, ...)
  cases <- list(
    "46,341 units" = list(
      fit = function() run(big), check = function(e) {
        expect_true(is.finite(e$se))
        # One unit fewer stays below the overflow: nearly the same standard error.
        expect_equal(e$se, run(big[-1L, ])$se, tolerance = 1e-3)
      }),
    "one kept unit: no standard error" = list(
      fit = function() run(one, caliper = 1), warning = "cannot be estimated",
      check = function(e) {
        expect_identical(nobs(e), 1L)
        expect_identical(coef(e), c(ATT = -2))
        expect_identical(c(e$se, e$z, e$p.value, e$conf.int), rep(NA_real_, 5))
      }),
    "an infinite outcome, data form" = list(
      fit = function() run(inf_y), error = "The outcome `y` has infinite values."),
    "an infinite outcome, matrix form" = list(
      fit = function() match_effect(X = inf_y$x, Y = inf_y$y, treatment = inf_y$t,
                                    var_matches = 1L, progress = FALSE),
      error = "`Y` has infinite values."),
    # One query point whose tie chain holds 46,341 matches of one unit.
    "a tie chain of 46,341 matches" = list(
      fit = function() Vastrel:::match_uses(46341L, rep(1L, 46341L), 1L), check = function(w) {
        expect_identical(w$K, 46341 / 46341)
        expect_identical(w$Kp, 46341 / (46341 * 46341))
      }),
    "m for the ATT: drawn from the controls" = list(
      fit = function() run(tied, m = 5L), check = function(e) {
        expect_true(all(e$matches$treated[[1L]]$counts >= 5L))
        expect_equal(sum(e$units$K), 4)
      }))
  for (what in names(cases)) {
    case <- cases[[what]]
    if (!is.null(case$error)) {
      expect_error(case$fit(), case$error, fixed = TRUE, class = "vastrel_argument_error",
                   label = what)
      next
    }
    if (is.null(case$warning)) e <- case$fit() else
      expect_warning(e <- case$fit(), case$warning, class = "vastrel_warning", label = what)
    case$check(e)
  }
})

test_that("subset = keeps the rows lm() would, in match_effect, kernel_effect and nn_match", {
  bw <- MASS::birthwt
  kept <- bw[bw$race == 1 & bw$age > 18, ]
  no_call <- function(x) x[setdiff(names(x), "call")]
  expect_identical(no_call(match_effect(bwt ~ age + lwt, data = bw, treatment = "smoke",
                                        subset = race == 1 & age > 18, progress = FALSE)),
                   no_call(match_effect(bwt ~ age + lwt, data = kept, treatment = "smoke",
                                        progress = FALSE)))
  # Row numbers, and a treatment given as a vector of the whole data.
  rows <- which(bw$race == 1 & bw$age > 18)
  expect_identical(coef(match_effect(bwt ~ age + lwt, data = bw, treatment = bw$smoke,
                                     subset = rows, progress = FALSE)),
                   coef(match_effect(bwt ~ age + lwt, data = kept, treatment = "smoke",
                                     progress = FALSE)))
  expect_identical(no_call(kernel_effect(bwt ~ age + lwt, data = bw, treatment = "smoke",
                                         subset = race == 1 & age > 18, h = 8, B = 0L)),
                   no_call(kernel_effect(bwt ~ age + lwt, data = kept, treatment = "smoke",
                                         h = 8, B = 0L)))
  expect_identical(no_call(nn_match(smoke ~ age + lwt, data = bw, subset = race == 1 & age > 18)),
                   no_call(nn_match(smoke ~ age + lwt, data = kept)))
  for (bad in list(quote(race), quote(c(TRUE, FALSE)), quote(nope > 1)))
    expect_error(eval(bquote(match_effect(bwt ~ age, data = bw, treatment = "smoke",
                                          subset = .(bad)))),
                 "`subset`", class = "vastrel_argument_error")
  expect_error(match_effect(X = bw$age, Y = bw$bwt, treatment = bw$smoke, subset = 1:10),
               "`subset` is used only with `data`.", fixed = TRUE,
               class = "vastrel_argument_error")
})

test_that("confint() takes the level of the estimate unless given one", {
  e <- tied_effect(level = 0.8)
  expect_identical(confint(e), matrix(e$conf.int, 1, dimnames = list("ATT", c("10 %", "90 %"))))
  expect_identical(colnames(confint(e, level = 0.95)), c("2.5 %", "97.5 %"))
})

test_that("matrix-form messages name the user's arguments", {
  X <- cbind(a = tied$x, a = tied$x^2)
  expect_error(match_effect(X = X, Y = tied$y, treatment = tied$t, var_matches = 1L),
               "`X` must have distinct, non-empty column names", fixed = TRUE,
               class = "vastrel_argument_error")
})

# Data with many exact ties: covariates on a coarse grid.
tie_data <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(a = round(runif(n, 0, 4)), b = round(rnorm(n), 1), g = sample(c("u", "v"), n, TRUE))
  d$t <- runif(n) < plogis(d$a - 2)
  d$y <- d$a + d$b^2 + 2 * d$t + rnorm(n) * (1 + d$a / 2)
  d
}

effect_bits <- function(e) {
  u <- e$units[order(rownames(e$units)), ]
  list(e$estimate, e$variances, e$conf.int, u, summary(e)$balance,
       summary(e, standardiser = "population")$balance, e$bias_adjust)
}

test_that("the same bits under a permutation of the rows, on 1, 2 and 7 threads", {
  d <- tie_data(300, 5)
  for (case in list(list(estimand = "ATT", bias_adjust = FALSE),
                    list(estimand = "ATE", bias_adjust = TRUE, exact = ~ g),
                    list(estimand = "ATC", bias_adjust = TRUE, m = 3L, homoskedastic = TRUE),
                    list(estimand = "ATE", distance = "mahalanobis", scale = FALSE, caliper = 0.3),
                    list(estimand = "ATE", caliper = c(a = 0.3, b = 0.5), exact = ~ g, m = 2L,
                         short_cells = "drop"),

                    list(estimand = "ATE", tol = 0, seed = 4L, m = 2L))) {
    run <- function(data, threads = 1L)
      do.call(match_effect, c(list(y ~ a + b, data = data, treatment = "t", threads = threads,
                                   progress = FALSE), case))
    ref <- effect_bits(run(d))
    set.seed(1)
    for (i in 1:3) expect_identical(effect_bits(run(d[sample(nrow(d)), ])), ref)
    for (threads in c(2L, 7L)) expect_identical(effect_bits(run(d, threads)), ref)
  }
})

test_that("a two-worker cluster gives the serial bits", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  d <- tie_data(400, 9)
  args <- list(y ~ a + b, data = d, treatment = "t", estimand = "ATE", bias_adjust = TRUE,
               progress = FALSE)
  expect_identical(effect_bits(do.call(match_effect, c(args, list(cl = cl)))),
                   effect_bits(do.call(match_effect, args)))
  args$tol <- 0
  args$seed <- 8L
  expect_identical(effect_bits(do.call(match_effect, c(args, list(cl = cl)))),
                   effect_bits(do.call(match_effect, args)))
})

test_that("the treatment may be a vector, and `.` stands for the other columns", {
  d <- tied
  group <- d$t
  d$t <- NULL
  e <- match_effect(y ~ ., data = d, group, scale = FALSE, var_matches = 1L, progress = FALSE)
  expect_identical(e$labels$treatment, "group")
  expect_identical(e$labels$covariates, "x")
  expect_identical(coef(e), coef(tied_effect()))
  # The treatment column and the exact variables are not covariates under `.`.
  d2 <- transform(tied, cell = rep(c("a", "b"), 5))
  e2 <- match_effect(y ~ ., data = d2, treatment = "t", exact = ~ cell, scale = FALSE,
                     var_matches = 1L, progress = FALSE)
  expect_identical(e2$labels$covariates, "x")
})
