# match_effect's defaults against Matching::Match (ties = TRUE, Weight = 1,
# the same covariates, every level of a factor an indicator): the estimates
# of Matching 4.10-15, stored by bench/effect_vs_matching.R.  And the ties,
# codings and sizes of the data that the estimates must not depend on.

test_that("the default estimates are Matching's with ties kept, on four data sets", {
  # Per data set: ATT, ATC, ATE, each with m = 1 and m = 4.
  stored <- list(
    lalonde_matchit = c(198.16266043243206, 1222.6692444729736, -923.95013857808874,
                        -316.38297857420309, -585.85426265472256, 147.33796810939174),
    lalonde_matching = c(1686.1095943243249, 1895.008854036116, 2110.9659211538456,
                         1501.5891766208781, 1934.340257191011, 1665.1456717260842),
    birthwt = c(-334.06756756756755, -371.60202702702696, -194.5695652173913,
                -162.47869565217388, -249.18783068783068, -244.35767195767198),
    simulated = c(1.5015686274509805, 1.6739575163398692, 1.8061239193083567,
                  1.8540542747358277, 1.7129300000000007, 1.7989446666666624))
  for (name in names(stored)) {
    s <- matching_data[[name]]
    if (is.null(s)) next  # MASS not installed
    for (i in 1:6) {
      e <- match_effect(s$formula, data = s$data, treatment = s$treatment,
                        estimand = c("ATT", "ATC", "ATE")[(i + 1L) %/% 2L],
                        m = if (i %% 2L) 1L else 4L, progress = FALSE)
      want <- stored[[name]][i]
      expect_lt(abs(e$estimate - want), 1e-10 * abs(want), label = paste(name, i))
    }
  }
})

test_that("ties in the data's units, the outcome and a factor's coding decide nothing they should not", {
  # Controls aged 24 and 26 around a treated unit aged 25: their scaled
  # coordinates (sd 7.23...) differ by 4.4e-16 more on one side, yet both are
  # at exactly the same distance.
  ages <- data.frame(age = c(25, 40, 24, 26, 31, 19), y = c(5, 20, 0, 10, 3, 1),
                     t = rep(c(1, 0), c(2, 4)))
  # Controls tied on both covariates, their outcomes 0 and 10: ties kept give
  # 0, and with tol = 0 the choice is drawn from the seed, not the lowest outcome.
  tied2 <- data.frame(x1 = c(0, 1, 2, 0, 0, 1, 1, 2, 2), x2 = c(1, 2, 3, 1, 1, 2, 2, 3, 3),
                      Y = c(5, 5, 5, 0, 10, 0, 10, 0, 10), t = rep(c(1, 0), c(3, 6)))
  by_seed <- vapply(1:20, function(seed)
    match_effect(Y ~ x1 + x2, data = tied2, treatment = "t", tol = 0, seed = seed,
                 var_matches = 1L, progress = FALSE)$estimate, 0)
  lal <- matching_data$lalonde_matchit$data
  lal_f <- re78 ~ age + educ + race + married + nodegree + re74 + re75
  white <- transform(lal, race = relevel(race, "white"))
  reversed <- transform(lal, race = factor(race, rev(levels(race))))
  effect <- function(d, ...) match_effect(lal_f, data = d, treatment = "treat",
                                          progress = FALSE, ...)
  base <- effect(lal)
  cases <- list(
    list("24 and 26 around 25", match_effect(y ~ age, data = ages, treatment = "t",
                                             var_matches = 1L, progress = FALSE)$estimate,
         (0 + 17) / 2),
    list("ties kept, by any outcome", match_effect(Y ~ x1 + x2, data = tied2, treatment = "t",
                                                   var_matches = 1L, progress = FALSE)$estimate, 0),
    # Each treated unit's control drawn: 5 - 0 or 5 - 10; by the lowest
    # outcome every seed would give 5, at random one in eight does.
    list("tol = 0: one control each, drawn", all(by_seed %in% c(5, 5 / 3, -5 / 3, -5)), TRUE),
    list("tol = 0: not by the outcome", sum(by_seed == 5) < 8 && sum(by_seed == -5) > 0, TRUE),
    list("tol = 0: the seed in the object",
         match_effect(Y ~ x1 + x2, data = tied2, treatment = "t", tol = 0, seed = 7L,
                      var_matches = 1L, progress = FALSE)$seed, 7L),
    list("reference level", effect(white)[c("estimate", "se")], base[c("estimate", "se")]),
    list("order of the levels", effect(reversed, estimand = "ATE", m = 4L)[c("estimate", "se")],
         effect(lal, estimand = "ATE", m = 4L)[c("estimate", "se")]),
    list("a balance row a level", rownames(summary(base)$balance)[3:5],
         c("raceblack", "racehispan", "racewhite")))
  for (case in cases) expect_identical(case[[2L]], case[[3L]], label = case[[1L]])
  # Matches too many to hold stop before they are formed, sized.
  expect_error(Vastrel:::check_match_size(3e9, NULL), "would hold 3e+09 pairs", fixed = TRUE)
  mh <- function(d) effect(d, distance = "mahalanobis")$estimate
  expect_equal(mh(white), mh(lal), tolerance = 1e-12)
})

test_that("units with equal covariates matched as one point give the bits of one by one", {
  set.seed(5)
  n <- 900
  d <- data.frame(a = rbinom(n, 1, 0.5), b = rbinom(n, 1, 0.4), g = sample(0:4, n, TRUE),
                  z = sample(1:3, n, TRUE))
  d$t <- rbinom(n, 1, plogis(-0.3 + d$a + 0.2 * d$g))
  d$y <- d$a + 2 * d$b - 0.3 * d$g + d$t * (1 + d$a) + rnorm(n)
  runs <- list(list(estimand = "ATE"), list(estimand = "ATT", m = 4L, variance = "sample"),
               list(estimand = "ATC", tol = 0, seed = 3L, m = 3L),
               list(estimand = "ATE", bias_adjust = TRUE, exact = ~ z),
               list(estimand = "ATE", tol = 0, seed = 9L, homoskedastic = TRUE))
  for (r in runs) {
    fit <- function() do.call(match_effect, c(list(y ~ a + b + g, data = d, treatment = "t",
                                                   progress = FALSE), r))
    collapsed <- fit()
    one <- withr_one_by_one(fit)
    expect_identical(collapsed[c("estimate", "se", "variances")],
                     one[c("estimate", "se", "variances")], label = deparse(r))
    expect_identical(collapsed$units, one$units, label = deparse(r))
  }
})
