# Sampling weights in match_effect (weights =) and Matching's conditional
# variance (conditional_variance = "matching").

# Data with ties everywhere: a on six values, b rounded to a tenth, g a cell.
tied_frame <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(a = sample(0:5, n, TRUE), b = round(rnorm(n), 1), g = sample(1:3, n, TRUE))
  d$t <- runif(n) < plogis(d$a / 2 - 1)
  d$y <- d$a + d$b + d$t * (1 + d$b) + rnorm(n)
  d
}

# What must be the same bits, the units in the order of their names.
effect_parts <- function(e) {
  list(e$estimate, e$variances, e$conf.int, e$units[order(rownames(e$units)), ], summary(e)$balance,
       e$bias_adjust)
}

# The fixture of helper-effect.R with weights: T1 weighs 2 and C6 3, every
# other unit 1 (rows T1 T4 T2 T3 C1 C2 C3 C6 C5 C4).
tied_w <- c(2, 1, 1, 1, 1, 1, 1, 3, 1, 1)

test_that("the weighted estimates and variance, and Matching's variance, worked by hand", {
  # ATT: T1 (x 0) is matched to C1 and C2 (y 4, 6), T4 to C2, T2 to C3 and
  # C6 (y 9, 11; weights 1, 3: mean 42 / 4 = 10.5), T3 to C5 and C4 (3, 8).
  # Differences 5, 9, 3.5, 7.5 with weights 2, 1, 1, 1: tau = 30 / 5.
  att <- tied_effect(weights = tied_w)
  expect_identical(att$estimate, 6)
  expect_identical(att$units[c("T1", "T4", "T2", "T3"), "y0hat"], c(5, 6, 10.5, 5.5))
  # K = sum over the treated i using j of w_i w_j / S_i: C1 2 * 1 / 2; C2
  # 2 * 1 / 2 + 1; C3 1 / 4, C6 3 / 4; C5 and C4 1 / 2.  K' the squares.
  expect_identical(att$units$K[5:10], c(1, 2, 0.25, 0.75, 0.5, 0.5))
  expect_identical(att$units$Kp[5:10], c(1, 2, 1 / 16, 9 / 16, 0.25, 0.25))
  expect_identical(att$units$weight, tied_w)
  # Population variance: sum w_i^2 (d_i - tau)^2 = 4 + 9 + 6.25 + 2.25 =
  # 21.5, and C2 (the one control used twice) adds (K^2 - K') sigma2 =
  # 2 sigma2, with sigma2 from its matches C3 and C6 (y 9, 11; mean 10):
  # 2/3 (6 - 10)^2 = 32/3 by Abadie-Imbens, the sample variance of 6, 9, 11
  # = 19/3 by Matching's.  Over W^2 = 25.
  expect_equal(att$variance, (21.5 + 2 * 32 / 3) / 25, tolerance = 1e-14)
  expect_equal(att$units["C2", "sigma2"], 32 / 3, tolerance = 1e-14)
  # Sample variance: (sum w_i^2 sigma2_i + sum K_j^2 sigma2_j) / W^2, with
  # sigma2 12.5, 6, 0.5, 0.5 for the treated and 2, 32/3, 2, 2, 361/12, 12.5
  # for the controls (C5 has three matches at distance 2, mean 28/3):
  # (4 * 12.5 + 7 + 2 + 4 * 32/3 + 2/16 + 18/16 + 361/48 + 12.5/4) / 25.
  sample <- tied_effect(weights = tied_w, variance = "sample")
  expect_equal(sample$units$sigma2, c(12.5, 6, 0.5, 0.5, 2, 32 / 3, 2, 2, 361 / 12, 12.5),
               tolerance = 1e-14)
  expect_equal(sample$variance, 5451 / 1200, tolerance = 1e-14)
  mat <- tied_effect(weights = tied_w, conditional_variance = "matching")
  expect_identical(mat$estimate, 6)
  expect_equal(mat$variance, (21.5 + 2 * 19 / 3) / 25, tolerance = 1e-14)
  expect_equal(mat$units["C2", "sigma2"], 19 / 3, tolerance = 1e-14)
  # The ATC: C1 takes T1 (10), C2 T4 (15), C3 and C6 T2 (14), C5 and C4
  # T3 (13): differences 6, 9, 5, 3, 10, 5 with C6 weighing 3: 44 / 8.  The
  # ATE averages all thirteen weights: (30 + 44) / 13.
  expect_identical(tied_effect(weights = tied_w, estimand = "ATC")$estimate, 5.5)
  expect_identical(tied_effect(weights = tied_w, estimand = "ATE")$estimate, 74 / 13)
  # Matching's variance with two matches: C3 has C6 (at distance 0) and C2
  # (y 11, 6; mean 8.5): 2/3 (9 - 8.5)^2 = 1/6, against the sample variance
  # of 9, 11, 6, 19/3; one match, the two agree (C3's is C6: (9 - 11)^2 / 2).
  s2 <- function(J, ...) match_effect(y ~ x, data = tied, treatment = "t", scale = FALSE,
                                      var_matches = J, variance = "sample", progress = FALSE,
                                      ...)$units["C3", "sigma2"]
  expect_equal(c(s2(2L), s2(2L, conditional_variance = "matching")), c(1 / 6, 19 / 3),
               tolerance = 1e-14)
  expect_identical(s2(1L, conditional_variance = "matching"), s2(1L))
  expect_identical(s2(1L), 2)
  # as.data.frame weighs the treated by their weight: T1 2, the others 1.
  expect_identical(as.data.frame(att)[c("T1", "T4", "C2", "C6"), ".weight"], c(2, 1, 2, 0.75))
})

test_that("equal weights, and conditional_variance = \"ai\", give today's bits", {
  d <- tied_frame(200, 3)
  runs <- list(list(estimand = "ATT"), list(estimand = "ATE", bias_adjust = TRUE, exact = ~ g),
               list(estimand = "ATC", m = 3L, variance = "sample", homoskedastic = TRUE),
               list(estimand = "ATE", tol = 0, seed = 5L, caliper = 0.5))
  for (r in runs) {
    fit <- function(...) do.call(match_effect, c(list(y ~ a + b, data = d, treatment = "t",
                                                      progress = FALSE), r, list(...)))
    base <- fit()
    for (other in list(fit(weights = rep(1, nrow(d))), fit(weights = rep(2.5, nrow(d))),
                       fit(conditional_variance = "ai")))
      expect_identical(effect_parts(other), effect_parts(base), label = deparse(r))
  }
  # A unit of weight 0 is left out, and counted.
  w <- rep(1, nrow(d)); w[c(3, 50)] <- 0
  zero <- match_effect(y ~ a + b, data = d, treatment = "t", weights = w, progress = FALSE)
  expect_identical(zero[c("estimate", "variances")],
                   match_effect(y ~ a + b, data = d[-c(3, 50), ], treatment = "t",
                                progress = FALSE)[c("estimate", "variances")])
  expect_identical(zero$weights, list(equal = TRUE, zero = 2L))
  expect_output(print(zero), "sampling weights all equal: the unweighted estimate; 2 units of weight 0 left out")
})

test_that("weights are sampling weights: free of their scale, and integer ones are copies of units", {
  d <- tied_frame(150, 8)
  set.seed(2)
  w <- sample(1:3, nrow(d), TRUE)
  # Unscaled covariates: copies would change the standard deviations.
  fit <- function(data, ...) match_effect(y ~ a + b, data = data, treatment = "t",
                                          scale = FALSE, progress = FALSE, ...)
  outcome <- function(e) e[c("estimate", "variances", "conf.int")]
  for (estimand in c("ATT", "ATC", "ATE")) {
    # A power of two scales every sum exactly (and K, in units of weight).
    expect_identical(outcome(fit(d, estimand = estimand, weights = w * 4)),
                     outcome(fit(d, estimand = estimand, weights = w)), label = estimand)
    expect_equal(fit(d, estimand = estimand, weights = w / 3)$estimate,
                 fit(d, estimand = estimand, weights = w)$estimate, tolerance = 1e-14)
    # With ties kept and one match, a unit of weight k stands for k copies:
    # the copies share its point, all matched together; with the bias
    # correction too, whose regression weighs each copy by its K.
    for (bias in c(FALSE, TRUE))
      expect_equal(fit(d, estimand = estimand, weights = w, bias_adjust = bias)$estimate,
                   fit(d[rep(seq_len(nrow(d)), w), ], estimand = estimand,
                       bias_adjust = bias)$estimate,
                   tolerance = 1e-13, label = paste(estimand, bias))
  }
  # The weights enter the matched means: they change the estimate, not the matches.
  a <- fit(d, estimand = "ATE", weights = w)
  b <- fit(d, estimand = "ATE")
  expect_identical(lapply(a$matches, function(m) lapply(m, `[[`, "entries")),
                   lapply(b$matches, function(m) lapply(m, `[[`, "entries")))
  expect_false(isTRUE(all.equal(a$estimate, b$estimate)))
})

test_that("weights are read like the other inputs, and bad ones refused clearly", {
  d <- transform(tied, w = tied_w)
  by_name <- match_effect(y ~ x, data = d, treatment = "t", weights = "w", scale = FALSE,
                          var_matches = 1L, progress = FALSE)
  expect_identical(by_name$estimate, 6)
  mx <- match_effect(X = tied["x"], Y = tied$y, treatment = tied$t, weights = tied_w,
                     scale = FALSE, var_matches = 1L, progress = FALSE)
  expect_identical(mx[c("estimate", "variances")], by_name[c("estimate", "variances")])
  # subset takes the weights with it; a missing weight follows na.action.
  sub <- match_effect(y ~ x, data = d, treatment = "t", weights = tied_w, subset = x < 6,
                      scale = FALSE, var_matches = 1L, progress = FALSE)
  expect_identical(sub$units$weight, tied_w[tied$x < 6])
  na_w <- replace(tied_w, 9, NA)
  omitted <- tied_effect(weights = na_w, na.action = "omit")
  expect_identical(omitted$labels$omitted, 1L)
  expect_identical(omitted$estimate, tied_effect(weights = replace(tied_w, 9, 0))$estimate)
  bad <- list(
    list(-tied_w, "must be finite and not negative: 10 are not (the first -2)"),
    list(replace(tied_w, 2, Inf), "must be finite and not negative: 1 is not (the first Inf)"),
    list(replace(tied_w, 2, NaN), "`weights` has 1 missing value"),
    list(na_w, "`weights` has 1 missing value; remove them or give `na.action = \"omit\"`"),
    list(tied_w[-1], "one value per row (10) or the name of a column of `data`, not a double vector of length 9"),
    list(as.character(tied_w), "must be a numeric vector"),
    list("v", "`weights`: `data` has no column \"v\""),
    list(replace(tied_w, 1:4, 0), "`weights` are 0 for every treated unit"),
    list(replace(tied_w, 5:10, 0), "`weights` are 0 for every control"))
  for (b in bad)
    expect_error(tied_effect(weights = b[[1L]]), b[[2L]], fixed = TRUE,
                 class = "vastrel_argument_error")
  expect_error(tied_effect(conditional_variance = "Var.calc"), "conditional_variance",
               class = "vastrel_argument_error")
  expect_output(print(tied_effect(weights = tied_w, conditional_variance = "matching")),
                "sampling weights in the matched means.*sample variance of its outcome and its matches' as in Matching")
})

test_that("weighted estimates and Matching's variance are the same bits on 1 and 4 threads, a permutation, points and a cluster", {
  d <- tied_frame(300, 4)
  set.seed(9)
  d$w <- runif(nrow(d), 0.5, 3)
  cases <- list(list(estimand = "ATE", conditional_variance = "matching"),
                list(estimand = "ATT", bias_adjust = TRUE, exact = ~ g, m = 2L),
                list(estimand = "ATC", tol = 0, seed = 3L, variance = "sample",
                     conditional_variance = "matching"))
  run <- function(data, case, ...)
    do.call(match_effect, c(list(y ~ a + b, data = data, treatment = "t", weights = "w",
                                 progress = FALSE), case, list(...)))
  for (case in cases) {
    ref <- effect_parts(run(d, case, threads = 1L))
    expect_identical(effect_parts(run(d, case, threads = 4L)), ref, label = deparse(case))
    expect_identical(effect_parts(run(d[sample(nrow(d)), ], case)), ref, label = deparse(case))
  }
  # Units with equal covariates matched as one point: the bits of one by one.
  for (case in cases)
    expect_identical(effect_parts(withr_one_by_one(function() run(d, case))),
                     effect_parts(run(d, case)), label = deparse(case))
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  expect_identical(effect_parts(run(d, cases[[1L]], cl = cl)), effect_parts(run(d, cases[[1L]])))
})

test_that("Matching's numbers: Var.calc = J standard errors and weighted estimates", {
  # Match(ties = TRUE, Weight = 1, Var.calc = 4)$se of Matching 4.10-15,
  # stored by bench/effect_weights.R: ATT with m = 1, ATE with m = 4.
  stored <- list(lalonde_matchit = c(1202.1205077766965, 853.67953628606233),
                 lalonde_matching = c(843.99281390140584, 699.67506394266604),
                 birthwt = c(161.55548243091945, 107.57605234643353),
                 simulated = c(0.17048383396937686, 0.1855304163160314))
  for (name in names(stored)) {
    s <- matching_data[[name]]
    if (is.null(s)) next  # MASS not installed
    se <- c(ATT = 1L, ATE = 4L)
    for (k in 1:2) {
      e <- match_effect(s$formula, data = s$data, treatment = s$treatment,
                        estimand = names(se)[k], m = se[[k]], var_matches = 4L,
                        conditional_variance = "matching", progress = FALSE)
      want <- stored[[name]][k]
      expect_lt(abs(e$se - want), 1e-12 * want, label = paste(name, names(se)[k]))
    }
  }
  # Match(Y = re78, X = age, M = 1, ties = TRUE, weights = 1 + (i %% 7) / 3)$est:
  # on one covariate, with weights of at least 1, its matches are these.
  lal <- matching_data$lalonde_matchit$data
  w <- 1 + (seq_len(nrow(lal)) %% 7) / 3
  want <- c(ATT = -1266.0753189929062, ATC = -976.99628668348942, ATE = -1063.8612402031715)
  for (estimand in names(want)) {
    e <- match_effect(re78 ~ age, data = lal, treatment = "treat", estimand = estimand,
                      weights = w, progress = FALSE)
    expect_lt(abs(e$estimate - want[[estimand]]), 1e-12 * abs(want[[estimand]]),
              label = estimand)
  }
})
