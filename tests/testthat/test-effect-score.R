# The variance of a match on a propensity score match_effect() estimates:
# a worked fixture, the literal reference (helper-effect-score.R), what the
# defaults leave as it was, bad input, and the same bits on 1 and 4
# threads, a cluster and a permutation of the rows.

test_that("a worked fixture: the ATE, ATT and ATC with the variance adjusted for the score", {
  d <- score_data(40L, 4L)
  # score_reference(cbind(d$x1, d$x2), d$t, d$y, estimand, J = 3L): the
  # estimate, the variance of matching on a known score, the adjusted one.
  cases <- list(ATE = c(0.944599939173271, 0.408678491037293, 0.235023159023457),
                ATT = c(1.1343419654114, 0.579226284938958, 0.410647530321219),
                ATC = c(0.687890138968745, 0.507346567759131, 0.310553737877016))
  for (est in names(cases)) {
    fit <- match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2, estimand = est, var_matches = 3L)
    expect_identical(fit$score_variance, "adjusted")
    expect_equal(c(fit$estimate, fit$variances$population, fit$variance), cases[[est]],
                 tolerance = 1e-12, label = est)
    expect_identical(fit$variance, fit$variances$adjusted)
    expect_identical(fit$se, sqrt(fit$variance))
    expect_identical(names(fit$score_adjustment$c), c("(Intercept)", "x1", "x2"))
    # For the ATE only covariances given the score enter, none of them the
    # intercept's; the effect's derivative enters the others.
    if (est == "ATE") expect_identical(fit$score_adjustment$c[[1L]], 0)
    else expect_false(fit$score_adjustment$c[[1L]] == 0)
    expect_equal(unlist(score_reference(cbind(d$x1, d$x2), d$t, d$y, est, J = 3L)),
                 cases[[est]], tolerance = 1e-12, ignore_attr = TRUE, label = est)
  }
})

test_that("the adjusted variance is the literal reference's, on either scale and for m > 1", {
  cases <- list(list(est = "ATE", m = 1L, J = 4L, scale = "logit", n = 150L),
                list(est = "ATT", m = 2L, J = 2L, scale = "logit", n = 150L),
                list(est = "ATC", m = 1L, J = 1L, scale = "probability", n = 120L),
                list(est = "ATE", m = 3L, J = 2L, scale = "probability", n = 200L))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    d <- score_data(cs$n, 10L + k)
    fit <- match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2, estimand = cs$est, m = cs$m,
                        var_matches = cs$J, score_scale = cs$scale)
    ref <- score_reference(cbind(d$x1, d$x2), d$t, d$y, cs$est, cs$m, cs$J, cs$scale)
    expect_equal(c(fit$estimate, fit$variances$population, fit$variance),
                 unlist(ref), tolerance = 1e-12, ignore_attr = TRUE, label = paste("case", k))
  }
})

test_that("the unadjusted variance stays available, and what has no estimated score is as it was", {
  d <- score_data(150L, 3L)
  adj <- match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2, estimand = "ATE")
  un <- match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2, estimand = "ATE",
                     score_variance = "unadjusted")
  expect_identical(un$score_variance, "unadjusted")
  expect_null(un$score_adjustment)
  expect_identical(un$estimate, adj$estimate)
  expect_identical(un$variance, adj$variances$population)
  expect_identical(un$variances, adj$variances[c("population", "sample")])
  # Matching on the same score given as a column: the unadjusted bits, and
  # nothing said about the score's estimation unless asked.
  d$ps <- kernel_effect_quiet(y ~ x1 + x2, d, score = t ~ x1 + x2, B = 0L)$units$score
  given <- match_effect(y ~ x1 + x2, d, treatment = "t", score = "ps", estimand = "ATE")
  expect_null(given$score_variance)
  expect_identical(given[c("estimate", "se", "variances")], un[c("estimate", "se", "variances")])
  expect_identical(match_effect(y ~ x1 + x2, d, treatment = "t", score = "ps", estimand = "ATE",
                                score_variance = "unadjusted")[c("estimate", "se", "variances")],
                   given[c("estimate", "se", "variances")])
  expect_null(match_effect(y ~ x1 + x2, d, treatment = "t")$score_variance)
  # Where the adjustment does not apply the default is the unadjusted
  # variance, of the type asked for.
  d$g <- rep(1:2, length.out = nrow(d))
  for (extra in list(list(variance = "sample"), list(exact = ~ g), list(caliper = 0.5))) {
    fit <- do.call(match_effect, c(list(y ~ x1 + x2, d, score = t ~ x1 + x2), extra))
    expect_identical(fit$score_variance, "unadjusted")
    expect_identical(fit$se, sqrt(fit$variances[[fit$variance_type]]))
  }
})

test_that("the ATE's correction depends on the score and the outcomes only, not on the estimate's options", {
  # c and H come from the covariances given the score: a bias correction or
  # one variance per group changes the variance corrected, not the term.
  d <- score_data(150L, 8L)
  run <- function(estimand = "ATE", ...)
    match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2, estimand = estimand, ...)
  ref <- run()$score_adjustment
  for (extra in list(list(bias_adjust = TRUE), list(homoskedastic = TRUE), list(m = 3L))) {
    fit <- do.call(run, extra)
    expect_identical(fit$score_adjustment, ref)
    expect_identical(fit$variance, fit$variances$population + ref$term)
  }
  # For the ATT the matched effects enter too.
  att <- run(estimand = "ATT")$score_adjustment
  expect_identical(names(att), c("term", "c", "derivative"))
  expect_false(identical(run(estimand = "ATT", m = 3L)$score_adjustment$term, att$term))
})

test_that("print says which variance is reported", {
  d <- score_data(150L, 3L)
  expect_output(print(match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2)),
                "adjusted for the estimated propensity score \\(Abadie-Imbens 2016; covariances given the score over the 5 nearest units of each group\\)")
  expect_output(print(summary(match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2,
                                           score_variance = "unadjusted"))),
                "not adjusted for the estimation of the score \\(as if it were known\\)")
  out <- capture.output(print(match_effect(y ~ x1 + x2, d, treatment = "t")))
  expect_false(any(grepl("adjusted for", out)))
})

test_that("the adjustment asked for where it does not apply is an error", {
  d <- score_data(100L, 5L)
  d$ps <- stats::runif(nrow(d))
  d$g <- rep(1:2, length.out = nrow(d))
  cases <- list(
    list(args = list(treatment = "t", score = "ps", score_variance = "adjusted"),
         msg = "not a score given as a column or a vector"),
    list(args = list(treatment = "t", score = d$ps, score_variance = "adjusted"),
         msg = "not a score given as a column or a vector"),
    list(args = list(score = t ~ x1 + x2, variance = "sample", score_variance = "adjusted"),
         msg = "corrects the population variance"),
    list(args = list(score = t ~ x1 + x2, exact = ~ g, score_variance = "adjusted"),
         msg = "without exact cells"),
    list(args = list(score = t ~ x1 + x2, caliper = 0.5, score_variance = "adjusted"),
         msg = "without a caliper"),
    list(args = list(score = t ~ x1 + x2, weights = d$ps, score_variance = "adjusted"),
         msg = "without sampling weights"),
    list(args = list(treatment = "t", score_variance = "unadjusted"),
         msg = "`score_variance` is used only with `score`"),
    list(args = list(score = t ~ x1 + x2, score_variance = "both"),
         msg = "`score_variance` must be one of \"adjusted\", \"unadjusted\""))
  for (cs in cases)
    expect_error(do.call(match_effect, c(list(y ~ x1 + x2, d), cs$args)), cs$msg,
                 class = "vastrel_argument_error")
})

test_that("an adjusted variance below 0 gives an NA standard error with a warning", {
  # On 30 units the estimated correction exceeds the variance it corrects.
  d <- score_data(30L, 3L)
  expect_warning(fit <- match_effect(y ~ x1 + x2, d, score = t ~ x1 + x2, estimand = "ATE",
                                     var_matches = 2L),
                 "the adjusted variance is -0.01545765")
  expect_identical(fit$se, NA_real_)
  expect_true(fit$variances$population > 0)
})

test_that("the same bits on 1 and 4 threads, a cluster and a permutation of the rows", {
  # Covariates on a grid and a rounded outcome: units share their score and
  # their outcome, so the matches hold whole points and ties.
  set.seed(21)
  n <- 400L
  d <- data.frame(x1 = round(rnorm(n) * 2) / 2, x2 = sample(0:3, n, TRUE))
  d$t <- stats::runif(n) < stats::plogis(-0.3 + 0.7 * d$x1 - 0.4 * d$x2)
  d$y <- round(d$x1 + d$x2 + d$t * (1 + d$x2) + rnorm(n), 1)
  bits <- function(e) list(e$estimate, e$variances, e$se, e$score_adjustment)
  cl <- if (identical(Sys.getenv("NOT_CRAN"), "true")) parallel::makePSOCKcluster(2L)
  if (!is.null(cl)) on.exit(parallel::stopCluster(cl))
  for (case in list(list(estimand = "ATE"), list(estimand = "ATT", m = 2L),
                    list(estimand = "ATC", tol = 0, seed = 4L, score_scale = "probability"))) {
    run <- function(data, ...) bits(do.call(match_effect, c(list(y ~ x1 + x2, data,
                                                                 score = t ~ x1 + x2,
                                                                 progress = FALSE, ...), case)))
    ref <- run(d, threads = 1L)
    expect_true(is.finite(ref[[3L]]))
    expect_identical(run(d, threads = 4L), ref)
    set.seed(3)
    for (i in 1:2) expect_identical(run(d[sample(n), ], threads = 1L), ref)
    if (!is.null(cl)) expect_identical(run(d, cl = cl), ref)
  }
})

test_that("the adjusted standard error follows the spread of the estimates", {
  # With a known propensity model (helper-effect-score.R): the unadjusted
  # standard error is far too large for the ATE and too large for the ATT
  # in this design.  A few replications here; VASTREL_LONG_TESTS=1 runs 300
  # of 2000 units and holds the adjusted intervals' coverage to 91-98% (the
  # 93-97% of the design within two Monte Carlo standard errors).
  long <- identical(Sys.getenv("VASTREL_LONG_TESTS"), "1")
  sim <- score_simulation(if (long) 300L else 16L, if (long) 2000L else 800L, seed = 500L,
                          truth_draws = if (long) 4e6 else 2e5)
  for (est in names(sim)) {
    s <- sim[[est]]
    ratio <- mean(s$adjusted) / stats::sd(s$error)
    if (long) message(sprintf("%s: coverage adjusted %.3f, unadjusted %.3f; SE / sd %.3f", est,
                              mean(abs(s$error) <= 1.959964 * s$adjusted),
                              mean(abs(s$error) <= 1.959964 * s$unadjusted), ratio))
    expect_gt(mean(s$unadjusted) / mean(s$adjusted), 1.2, label = est)
    if (long) {
      cover <- mean(abs(s$error) <= 1.959964 * s$adjusted)
      expect_gte(cover, 0.91, label = est)
      expect_lte(cover, 0.98, label = est)
      expect_gt(mean(abs(s$error) <= 1.959964 * s$unadjusted), 0.975, label = est)
    } else {
      expect_gt(ratio, 0.65, label = est)
      expect_lt(ratio, 1.35, label = est)
    }
  }
})
