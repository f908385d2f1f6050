# Kernel matching: the estimate against the public fit and bandwidth, bit for
# bit; the score; the common support; bad input.

mean_exact <- Vastrel:::mean_exact

test_that("the estimate is the mean of the differences to llr_fit at the bandwidth of select_bandwidth", {
  d <- kernel_data(300L, seed = 5L)
  d$s <- stats::qlogis(stats::plogis(-0.5 + 0.8 * d$x1 - 0.6 * d$x2))
  # The rows in the order the estimator puts the units in (treated first,
  # then by covariate), so that each group reaches select_bandwidth() in the
  # order it has here: its last bits may depend on the order of the data.
  d <- d[order(-d$treat, d$x1, d$x2, d$y), ]
  tr <- d$treat == 1L
  cases <- expand.grid(estimand = c("ATT", "ATC", "ATE"), kernel = c("epanechnikov", "gaussian"),
                       h = c(NA, 0.4), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    h <- if (is.na(cs$h)) NULL else cs$h
    fit <- suppressWarnings(kernel_effect(y ~ x1 + x2, d, treatment = "treat", score = "s",
                                          estimand = cs$estimand, kernel = cs$kernel, h = h,
                                          B = 0L))
    diffs <- c(if (cs$estimand != "ATC") kernel_by_hand(d$s, d$y, tr, TRUE, cs$kernel, h),
               if (cs$estimand != "ATT") kernel_by_hand(d$s, d$y, tr, FALSE, cs$kernel, h))
    label <- paste(cs$estimand, cs$kernel, cs$h)
    expect_identical(fit$estimate, mean_exact(diffs), label = label)
    expect_identical(nobs(fit), length(diffs), label = label)
    expect_identical(coef(fit), c(stats::setNames(mean_exact(diffs), cs$estimand)), label = label)
    if (is.null(h) && cs$estimand == "ATT") {
      bw <- suppressWarnings(select_bandwidth(d$s[!tr], d$y[!tr], kernel = cs$kernel))
      expect_identical(fit$bandwidth$control$h, bw$h, label = label)
      expect_true(fit$bandwidth$control$chosen)
    }
  }
})

test_that("the sum behind the mean is exact: a table of differences with cancellation", {
  # mean_exact against sums worked out by hand, so that the averaging the
  # estimate relies on is checked with literal values.
  cases <- list(list(x = c(1e16, 1, -1e16), mean = 1 / 3),
                list(x = c(0.1, 0.2, 0.3), mean = 0.6 / 3),  # the exact sum rounds to 0.6
                list(x = c(2^60, 3, -2^60, 5), mean = 2))
  for (cs in cases) expect_identical(mean_exact(cs$x), cs$mean)
  expect_identical(mean_exact(c(1e16, 1, -1e16)), mean_exact(c(1, -1e16, 1e16)))
})

test_that("the propensity score is the logistic regression's, on the logit scale by default", {
  # The outcome is nearly linear in these scores: the criterion is smallest
  # at the widest bandwidths, which the bandwidth search warns about.
  kernel_effect <- kernel_effect_quiet
  d <- kernel_data(250L, seed = 8L)
  g <- stats::glm(treat ~ x1 + x2, family = stats::binomial(), data = d)
  logit <- kernel_effect(y ~ x1 + x2, d, treatment = "treat", B = 0L)
  expect_equal(logit$units$score, unname(stats::predict(g, type = "link")), tolerance = 1e-10)
  expect_equal(unname(logit$score$coefficients), unname(coef(g)), tolerance = 1e-10)
  prob <- kernel_effect(y ~ x1 + x2, d, score = treat ~ x1 + x2, score_scale = "probability",
                        B = 0L)
  expect_equal(prob$units$score, unname(fitted(g)), tolerance = 1e-10)
  # The estimate on the score estimated equals the one on that score given,
  # bit for bit: the score enters only through its values.
  d$ps <- logit$units$score
  given <- kernel_effect(y ~ x1 + x2, d, treatment = "treat", score = "ps", B = 0L)
  expect_identical(given$estimate, logit$estimate)
  d$p <- prob$units$score
  expect_identical(kernel_effect(y ~ x1 + x2, d, treatment = "treat", score = "p",
                                 score_scale = "probability", B = 0L)$estimate, prob$estimate)
  # A probability given, used on the logit scale.
  expect_equal(kernel_effect(y ~ x1 + x2, d, treatment = "treat", score = d$p,
                             score_scale = "logit", B = 0L)$units$score,
               stats::qlogis(d$p))
  # `outcome ~ .`: every other column but the treatment, in both models.
  dot <- kernel_effect(y ~ ., d[c("y", "x1", "x2", "treat")], treatment = "treat", B = 0L)
  expect_identical(dot$estimate, logit$estimate)
  expect_identical(dot$units$score, logit$units$score)
  # The model's own formula, or none: the covariates of `formula`.
  other <- kernel_effect(y ~ x1 + x2, d, treatment = "treat", score = ~ x1, B = 0L)
  expect_equal(other$units$score,
               unname(stats::predict(stats::glm(treat ~ x1, stats::binomial(), d))),
               tolerance = 1e-10)
  expect_output(print(logit), "propensity score from the logistic regression treat ~ x1 \\+ x2, on the logit scale")
})

test_that("the result is the same bits under a permutation of the rows", {
  d <- kernel_data(200L, seed = 21L)
  a <- kernel_effect(y ~ x1 + x2, d, treatment = "treat", B = 20L, seed = 4L)
  p <- d[rev(sample(nrow(d))), ]
  b <- kernel_effect(y ~ x1 + x2, p, treatment = "treat", B = 20L, seed = 4L)
  expect_identical(b$estimate, a$estimate)
  expect_identical(b$bootstrap$estimates, a$bootstrap$estimates)
  expect_identical(b$units[rownames(a$units), ], a$units)
})

test_that("common support: units beyond the other group's scores or in an empty window are dropped and named", {
  # Controls at scores 0..1 and 3..4; with h = 0.3 a treated unit at 2 has
  # no control within the window, units at -1 and 5 lie outside the range.
  s0 <- c(seq(0, 1, by = 0.1), seq(3, 4, by = 0.1))
  s1 <- c(0.25, 0.55, 2, 3.35, -1, 5, 0.95)
  d <- data.frame(y = c(2 * s1 + 1, 2 * s0), s = c(s1, s0),
                  treat = rep(c(TRUE, FALSE), c(length(s1), length(s0))),
                  x = c(s1, s0) / 2)
  rownames(d) <- c(sprintf("t%d", seq_along(s1)), sprintf("c%02d", seq_along(s0)))
  fit <- kernel_effect(y ~ x, d, treatment = "treat", score = "s", h = 0.3, B = 0L)
  expect_identical(sort(fit$dropped_names), c("t3", "t5", "t6"))
  expect_identical(fit$dropped_outside, 2L)
  expect_identical(fit$dropped_flagged, 1L)
  expect_identical(nobs(fit), 4L)
  # The controls' outcomes are linear in the score: the fit recovers them,
  # and the effect of 1 of every treated unit kept.
  expect_identical(fit$estimate, mean_exact(kernel_by_hand(d$s, d$y, d$treat, TRUE, h = 0.3)))
  expect_equal(fit$estimate, 1, tolerance = 0.02)  # the ridge term bends the line a little
  expect_identical(rownames(fit$units)[fit$units$own], c("t1", "t2", "t4", "t7"))
  expect_output(print(fit), "off the common support, dropped: 3 \\(2 outside the other group's scores, 1 with no effective observation within h: t3, t5, t6\\)")
  # Trimming at the 10% and 90% quantiles of the controls' scores drops the
  # units beyond them too.
  q <- stats::quantile(s0, c(0.1, 0.9), names = FALSE)
  trimmed <- kernel_effect(y ~ x, d, treatment = "treat", score = "s", h = 0.3, trim = 0.1, B = 0L)
  expect_identical(sort(trimmed$dropped_names),
                   sort(rownames(d)[seq_along(s1)][s1 < q[1] | s1 > q[2] | s1 == 2]))
  expect_identical(trimmed$bandwidth$control$support, q)
  # ATC on the same data: the controls whose window among the treated is empty.
  atc <- kernel_effect(y ~ x, d, treatment = "treat", score = "s", h = 0.3, B = 0L,
                       estimand = "ATC")
  by_hand <- kernel_by_hand(d$s, d$y, d$treat, FALSE, h = 0.3)
  expect_identical(atc$estimate, mean_exact(by_hand))
  expect_identical(nobs(atc), length(by_hand))
})

test_that("bad input gets a clear error", {
  d <- kernel_data(120L, seed = 3L)
  d$p <- stats::plogis(d$x1)
  d$bad <- d$p; d$bad[7] <- 1.2
  sep <- d; sep$treat <- as.integer(sep$x1 > 0)
  far <- data.frame(y = rnorm(20), x = 1:20, s = c(1:10, 101:110), treat = rep(0:1, each = 10))
  cases <- list(
    list(args = list(score = "bad", score_scale = "probability"),
         msg = "must lie in \\[0, 1\\] on the probability scale: 1 value is outside it \\(the first 1.2\\)"),
    list(args = list(score = "bad", score_scale = "logit"), msg = "on the logit scale"),
    list(args = list(data = sep), msg = "separates the treated from the controls.*fitted probabilities of\\s+0 or 1"),
    list(args = list(formula = y ~ x, data = far, score = "s", h = 2), msg = "No treated unit is on the common support"),
    list(args = list(B = 1L), msg = "`B` must be at least 2 \\(or 0 for no bootstrap\\), not 1"),
    list(args = list(B = -3L), msg = "`B`"),
    list(args = list(seed = 1.5), msg = "`seed` must be NULL or a whole number"),
    list(args = list(trim = 0.5), msg = "`trim` must be smaller than 0.5"),
    list(args = list(h = c(a = 1)), msg = "one per group fitted"),
    list(args = list(h = -1), msg = "`h` must be positive"),
    list(args = list(score = "nope"), msg = "`data` has no column \"nope\""),
    list(args = list(score = 1:3), msg = "`score` must be a formula"),
    list(args = list(score = other ~ x1), msg = "`treatment` \\(\"treat\"\\) and the response"),
    list(args = list(treatment = NULL), msg = "`treatment` is needed"),
    list(args = list(score = "p", score_scale = "identity", estimand = "ATX"), msg = "`estimand`"),
    list(args = list(score = ~ x1, score_scale = "identity"), msg = "for a score given"))
  base <- list(formula = y ~ x1 + x2, data = d, treatment = "treat", B = 0L)
  for (cs in cases) {
    args <- utils::modifyList(base, cs$args, keep.null = TRUE)
    expect_error(do.call(kernel_effect, args), cs$msg, class = "vastrel_argument_error",
                 label = cs$msg)
  }
})

test_that("missing values: refused with the column named, or the rows omitted and counted", {
  d <- kernel_data(150L, seed = 9L)
  d$z <- d$x2; d$z[c(4, 9)] <- NA
  expect_error(kernel_effect(y ~ x1, d, treatment = "treat", score = ~ x1 + z, B = 0L),
               "`z` has 2 missing values", class = "vastrel_argument_error")
  fit <- kernel_effect(y ~ x1, d, treatment = "treat", score = ~ x1 + z, B = 0L,
                       na.action = "omit")
  expect_identical(fit$labels$omitted, 2L)
  expect_false(any(c("u004", "u009") %in% rownames(fit$units)))
  expect_identical(fit$estimate,
                   kernel_effect(y ~ x1, d[-c(4, 9), ], treatment = "treat", score = ~ x1 + z,
                                 B = 0L)$estimate)
})

test_that("print, summary, plot and as.data.frame show the estimate, bandwidth, support and balance", {
  kernel_effect <- kernel_effect_quiet
  d <- kernel_data(200L, seed = 13L)
  fit <- kernel_effect(y ~ x1 + x2, d, treatment = "treat", estimand = "ATE", B = 30L, seed = 2L)
  out <- capture.output(print(fit))
  expect_match(out[1], "Kernel matching estimate of the ATE")
  expect_true(any(grepl("controls' outcomes: local linear ridge fit, epanechnikov kernel, h = .*leave-one-out", out)))
  expect_true(any(grepl("treated units' outcomes: local linear ridge fit", out)))
  expect_true(any(grepl("bootstrap, 30 replicates \\(seed 2\\)", out)))
  expect_true(any(grepl("95% intervals: normal \\[.*\\]; percentile \\[.*\\]", out)))
  s <- capture.output(summary(fit))
  expect_true(any(grepl("Covariate balance", s)))
  expect_true(any(grepl("^score ", s)))
  expect_true(any(grepl("Bandwidths chosen in the replicates", s)))
  expect_identical(rownames(summary(fit)$balance), c("x1", "x2", "score"))
  # Each group's weights in the other's fits add up to the number of units
  # fitted there.
  u <- fit$units
  expect_equal(sum(u$K[u$treated]), sum(u$own & !u$treated), tolerance = 1e-10)
  expect_equal(sum(u$K[!u$treated]), sum(u$own & u$treated), tolerance = 1e-10)
  md <- as.data.frame(fit)
  expect_equal(sum(md$.weight), 2 * nobs(fit), tolerance = 1e-10)
  ci <- confint(fit)
  expect_identical(unname(ci[1, ]), fit$conf.int)
  expect_identical(unname(confint(fit, type = "percentile")[1, ]), fit$bootstrap$percentile)
  expect_identical(vcov(fit)[1, 1], fit$se^2)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, which = "balance"))
  expect_invisible(plot(fit, which = c("fit", "bootstrap", "balance")))
  none <- kernel_effect(y ~ x1 + x2, d, treatment = "treat", B = 0L)
  expect_output(print(none), "no standard error \\(B = 0: no bootstrap\\)")
  expect_identical(none$se, NA_real_)
  expect_invisible(plot(none))
  expect_error(plot(none, which = "bootstrap"), "^no bootstrap replicates \\(B = 0\\)\\.$",
               class = "vastrel_error")
})

test_that("the balance weights are the literal sums of the local linear fits' weights", {
  # The plain double loop: at each fitted score q the fit is sum_j l_j y_j,
  # l_j = w_j / S0 + d w_j (x_j - xbar) / (Sxx + c h |d|) (see ?llr_fit),
  # added up per unit of the other group.
  literal <- function(sq, sr, h, gaussian) {
    w <- double(length(sr))
    for (q in sq) {
      u <- (sr - q) / h
      k <- if (gaussian) exp(-u * u / 2) / sqrt(2 * pi) else 0.75 * pmax(1 - u * u, 0)
      xbar <- sum(k * sr) / sum(k)
      d <- q - xbar
      # The Gaussian constant is 0.35 rounded to float, as the native core
      # holds it.
      ridge <- (if (gaussian) 0x1.6666660000000p-2 else 0.3125) * h * abs(d)
      w <- w + k / sum(k) + d * k * (sr - xbar) / (sum(k * (sr - xbar)^2) + ridge)
    }
    w
  }
  set.seed(8L)
  sr <- c(runif(60, -2, 2), 5, -5)
  h <- 0.25
  cases <- list(
    # controls exactly h from a score (weight 0), and just inside the
    # outermost windows
    edges = list(sq = c(0, 1, -1.5), sr = c(sr, 0.25, -0.25, 1.2499999, -1.7499999, 1.25)),
    # fitted scores unsorted and tied, several chunks of them
    spread = list(sq = c(1.9, -0.3, 0.7, 0.7, -1.8, 0.1, 1.2), sr = sr),
    one = list(sq = 0.5, sr = sr),
    # units of the other group beyond 40 h, where the Gaussian weight is 0
    far = list(sq = c(0.3, -0.6, 1.1), sr = c(sr, 12, -30, 10.3)))
  kernels <- list(c(epanechnikov = 2L), c(gaussian = 1L))
  for (name in names(cases)) for (kern in kernels) {
    cs <- cases[[name]]
    w <- Vastrel:::kernel_balance_weights(cs$sq, cs$sr, h, kern, chunk = 3 * length(cs$sr))
    gaussian <- names(kern) == "gaussian"
    ref <- literal(cs$sq, cs$sr, h, gaussian)
    label <- paste(name, names(kern))
    expect_equal(w, ref, tolerance = 1e-13, label = label)
    # Beyond every window the weight is exactly 0, as in the loop.
    expect_identical(w == 0, ref == 0, label = label)
    expect_equal(sum(w), length(cs$sq), tolerance = 1e-13, label = label)
    # They are the fit's own weights: the weighted sum of any outcome is
    # the sum of its fits.
    y <- cos(3 * cs$sr)
    expect_equal(sum(w * y), sum(llr_fit(cs$sr, y, x0 = cs$sq, h = h, kernel = names(kern),
                                         threads = 1L)$fit), tolerance = 1e-12, label = label)
  }
  expect_identical(Vastrel:::kernel_balance_weights(double(0), sr, h, c(epanechnikov = 2L)),
                   double(length(sr)))
  # Windows that hold every unit of the other group, and the infinitely
  # wide window (every weight w(0), the global ridge), both against the
  # loop.
  # Gaussian windows on data within h of their centre are summed by series:
  # at h = 5 the data span 2h exactly.
  sq <- c(-1.7, 0.2, 0.2, 1.9)
  y <- cos(3 * sr)
  for (kern in kernels) for (hw in c(5, 12, Inf)) {
    w <- Vastrel:::kernel_balance_weights(sq, sr, hw, kern)
    label <- paste(names(kern), hw)
    if (is.finite(hw))
      expect_equal(w, literal(sq, sr, hw, names(kern) == "gaussian"), tolerance = 1e-12,
                   label = label)
    expect_equal(sum(w * y), sum(llr_fit(sr, y, x0 = sq, h = hw, kernel = names(kern),
                                         threads = 1L)$fit), tolerance = 1e-12, label = label)
  }
  # The infinitely wide window: every weight w(0), the global ridge.
  w <- Vastrel:::kernel_balance_weights(c(-1, 0.5), sr, Inf, c(epanechnikov = 2L))
  expect_equal(sum(w * sr^2), sum(llr_fit(sr, sr^2, x0 = c(-1, 0.5), h = Inf, threads = 1L)$fit),
               tolerance = 1e-12)
})

test_that("the same score serves nearest-neighbour matching", {
  d <- kernel_data(220L, seed = 29L)
  k <- kernel_effect_quiet(y ~ x1 + x2, d, score = treat ~ x1 + x2, B = 0L)
  nn <- match_effect(y ~ x1 + x2, d, score = treat ~ x1 + x2)
  # The score is the one kernel matching uses, bit for bit, and matching on
  # it equals matching on that score as a column.
  d$ps <- k$units$score
  on_column <- match_effect(y ~ ps, d, treatment = "treat")
  expect_identical(nn$estimate, on_column$estimate)
  # Its variance, as if the score were known, too; the default allows for
  # its estimation (test-effect-score.R).
  expect_identical(nn$variances$population, on_column$variance)
  expect_identical(match_effect(y ~ x1 + x2, d, score = treat ~ x1 + x2,
                                score_variance = "unadjusted")$se, on_column$se)
  expect_identical(match_effect(y ~ x1 + x2, d, treatment = "treat", score = "ps")$estimate,
                   on_column$estimate)
  expect_identical(rownames(summary(nn)$balance), c("x1", "x2", "score"))
  expect_identical(summary(nn)$balance["score", ], summary(on_column)$balance["ps", ],
                   ignore_attr = TRUE)
  expect_output(print(nn), "matched on the propensity score of x1 \\+ x2 \\(logit scale\\)")
  # The same bits under a permutation of the rows.
  p <- d[rev(seq_len(nrow(d))), ]
  expect_identical(match_effect(y ~ x1 + x2, p, score = treat ~ x1 + x2)$estimate, nn$estimate)
  expect_error(match_effect(y ~ x1 + x2, d, treatment = "treat", score_scale = "logit"),
               "`score_scale` is used only with `score`", class = "vastrel_argument_error")
  d$pr <- stats::plogis(d$ps); d$pr[3] <- -0.1
  expect_error(match_effect(y ~ x1 + x2, d, treatment = "treat", score = "pr",
                            score_scale = "probability"),
               "must lie in \\[0, 1\\] on the probability scale", class = "vastrel_argument_error")
})
