# match_effect(): the estimates and their variances on fixtures worked by hand.

# The tied fixture (tied, tied_effect) is in helper-effect.R.

test_that("the ATT, K, K', sigma^2 and both variances of the tied fixture are those worked by hand", {
  e <- tied_effect(variance = "sample")  # sigma^2 of every unit averaged over or used
  u <- e$units
  # J(T1) = {C1, C2} (both at 1), J(T4) = {C2} (at 0), J(T2) = {C3, C6} (both
  # at 0), J(T3) = {C5, C4} (both at 1): Y0hat = 5, 6, 10, 5.5.
  expect_identical(u[c("T1", "T4", "T2", "T3"), "y0hat"], c(5, 6, 10, 5.5))
  expect_identical(coef(e), c(ATT = 25.5 / 4))                 # (5 + 9 + 4 + 7.5) / 4
  expect_identical(u[c("C1", "C2", "C3", "C6", "C5", "C4"), "K"], c(0.5, 1.5, 0.5, 0.5, 0.5, 0.5))
  expect_identical(u[c("C1", "C2", "C3", "C6", "C5", "C4"), "Kp"], c(0.25, 1.25, 0.25, 0.25, 0.25, 0.25))
  expect_identical(u[1:4, "K"], double(4))
  # sigma^2(l) = L / (L + 1) (Y_l - mean of its matches among the others)^2
  # with one match: T4 ties T1 and T2, C2 ties C3 and C6, C5 ties C3, C6 and C4.
  sigma2 <- c(T1 = 25 / 2, T4 = 2 / 3 * 9, T2 = 1 / 2, T3 = 1 / 2, C1 = 2, C2 = 2 / 3 * 16,
              C3 = 2, C6 = 2, C5 = 3 / 4 * (3 - 28 / 3)^2, C4 = 25 / 2)
  expect_equal(setNames(u$sigma2, rownames(u)), sigma2[rownames(u)], tolerance = 1e-15)
  # Sample: (1/16) [19.5 + sum K^2 sigma^2] = 2671/768; population:
  # (1/16) [sum (d - tau)^2 + sum (K^2 - K') sigma^2] = (15.6875 + 32/3) / 16.
  expect_equal(e$variances$sample, 2671 / 768, tolerance = 1e-15)
  expect_equal(e$variances$population, 1265 / 768, tolerance = 1e-15)
  expect_identical(e$variance, e$variances$sample)
  # The population variance (the default) needs sigma^2 of the controls used
  # more than once only (K^2 - K' = 0 otherwise): here C2 alone.
  p <- tied_effect()
  expect_identical(p$variance, e$variances$population)
  expect_identical(p$variances$sample, NA_real_)
  expect_identical(rownames(u)[!is.na(p$units$sigma2)], "C2")
  expect_identical(p$units["C2", "sigma2"], u["C2", "sigma2"])
  expect_identical(vcov(p), matrix(p$variance, 1, 1, dimnames = list("ATT", "ATT")))
  expect_identical(p$se, sqrt(p$variance))
  expect_identical(e$se, sqrt(e$variances$sample))
  expect_identical(nobs(e), 4L)
})

test_that("the homoskedastic variances take one sigma^2 per group, the mean of the unit estimates", {
  e <- tied_effect(homoskedastic = TRUE)
  # treated: 19.5 / 4 = 4.875; controls: (2 + 32/3 + 2 + 2 + 361/12 + 12.5) / 6 = 711/72.
  expect_equal(unique(e$units$sigma2[1:4]), 4.875)
  expect_equal(unique(e$units$sigma2[5:10]), 711 / 72, tolerance = 1e-15)
  expect_equal(e$variances$sample, (19.5 + 3.5 * 711 / 72) / 16, tolerance = 1e-15)
  expect_equal(e$variances$population, (15.6875 + 711 / 72) / 16, tolerance = 1e-15)
})

test_that("a unit is left out of its own variance matches, also among units sharing its covariates", {
  # C3 and C6 lie at distance 0 from each other: each one's match among the
  # others is the other one (sigma^2 = (9 - 11)^2 / 2 = 2), never itself (0).
  u <- tied_effect(variance = "sample")$units
  expect_identical(u[c("C3", "C6"), "sigma2"], c(2, 2))
  # Three controls on one point, all used by the treated unit there (m = 3).
  # With ties kept, each one's matches are the two others; with tol = 0 the
  # first of the others in the order drawn from the seed (never by outcome):
  # in the order (a, b, c) a's match is b, b's and c's a, though c is not
  # among the first two of all three.
  d <- data.frame(x = c(0, 0, 0, 0, 5, 6, 7, 9), y = c(9, 1, 2, 4, 0, 1, 3, 8),
                  t = c(TRUE, FALSE, FALSE, FALSE, TRUE, FALSE, TRUE, TRUE))
  run <- function(tol, seed = NULL)
    match_effect(y ~ x, data = d, treatment = "t", scale = FALSE, m = 3L, var_matches = 1L,
                 tol = tol, seed = seed, variance = "sample", progress = FALSE)$units$sigma2[2:4]
  expect_equal(run(2^-1074), c(2 / 3 * 4, 2 / 3 * 0.25, 2 / 3 * 6.25), tolerance = 1e-15)
  y <- c(1, 2, 4)
  drawn <- lapply(1:8, function(seed) run(0, seed))
  for (s in drawn) {
    fits <- vapply(list(1:3, c(1, 3, 2), c(2, 1, 3), c(2, 3, 1), c(3, 1, 2), c(3, 2, 1)),
                   function(p) {
                     want <- double(3)
                     want[p[1:2]] <- (y[p[1]] - y[p[2]])^2 / 2
                     want[p[3]] <- (y[p[3]] - y[p[1]])^2 / 2
                     identical(s, want)
                   }, TRUE)
    expect_true(any(fits))
  }
  expect_gt(length(unique(drawn)), 1L)
})

test_that("without ties the variances reduce to the published formulas with K = uses / M", {
  set.seed(7)
  n <- 120
  d <- data.frame(x1 = rnorm(n), x2 = runif(n), t = rep(c(TRUE, FALSE), c(40, 80)))
  d$y <- d$x1 + 2 * d$x2 + d$t * (1 + d$x1) + rnorm(n) * (1 + d$x2)
  for (case in list(list(est = "ATT", M = 1L), list(est = "ATT", M = 3L),
                    list(est = "ATE", M = 2L), list(est = "ATC", M = 4L))) {
    e <- match_effect(y ~ x1 + x2, data = d, treatment = "t", estimand = case$est, m = case$M,
                      variance = "sample", progress = FALSE)
    M <- case$M
    u <- e$units
    for (direction in e$matches) for (fit in direction) {
      expect_true(all(fit$counts == M))
    }
    W <- as.double(d$t)
    own <- u$own
    used <- u$K * M
    expect_identical(u$K, round(used) / M, label = case$est)
    expect_identical(u$Kp, round(used) / M^2, label = case$est)
    KM <- round(used)
    s2 <- ifelse(is.na(u$sigma2), 0, u$sigma2)
    N <- sum(own)
    dlt <- (u$y1hat - u$y0hat)[own]
    tau <- mean(dlt)
    expect_equal(unname(coef(e)), tau, tolerance = 1e-14)
    if (case$est == "ATE") {
      vs <- sum((1 + KM / M)^2 * s2) / N^2
      vp <- (sum((dlt - tau)^2) + sum(((KM / M)^2 + (2 * M - 1) / M * KM / M) * s2)) / N^2
    } else {
      g <- if (case$est == "ATT") W else 1 - W
      vs <- sum((g - (1 - g) * KM / M)^2 * s2) / N^2
      vp <- (sum((dlt - tau)^2) + sum((1 - g) * KM * (KM - 1) / M^2 * s2)) / N^2
    }
    expect_equal(e$variances$sample, vs, tolerance = 1e-13, label = case$est)
    expect_equal(e$variances$population, vp, tolerance = 1e-13, label = case$est)
  }
})

test_that("the ATC equals minus the ATT of the problem with the groups swapped", {
  swapped <- tied
  swapped$t <- !tied$t
  for (v in c("population", "sample")) for (bias in c(FALSE, TRUE)) {
    atc <- tied_effect(estimand = "ATC", variance = v, bias_adjust = bias)
    att <- match_effect(y ~ x, data = swapped, treatment = "t", scale = FALSE, var_matches = 1L,
                        variance = v, bias_adjust = bias, progress = FALSE)
    expect_identical(atc$estimate, -att$estimate)
    expect_identical(atc$variance, att$variance)
    expect_identical(atc$units$K, att$units$K)
  }
})

test_that("the ATE of the tied fixture averages both directions, with the weights of both", {
  e <- tied_effect(estimand = "ATE", variance = "sample")
  u <- e$units
  # Controls matched among the treated: C1 (-1) -> T1; C2 (1) -> T4; C3, C6
  # (2) -> T2; C5 (4) -> T3 (1) before T2 (2); C4 (6) -> T3.
  expect_identical(u[5:10, "y1hat"], c(10, 15, 14, 14, 13, 13))
  expect_identical(u[c("T1", "T4", "T2", "T3"), "K"], c(1, 1, 2, 2))
  d <- c(5, 9, 4, 7.5, 10 - 4, 15 - 6, 14 - 9, 14 - 11, 13 - 3, 13 - 8)
  expect_identical(coef(e), c(ATE = sum(d) / 10))
  s2 <- u$sigma2
  w <- 1 + u$K
  expect_equal(e$variances$sample, sum(w^2 * s2) / 100, tolerance = 1e-15)
  expect_equal(e$variances$population,
               (sum((d - mean(d))^2) + sum((u$K^2 + 2 * u$K - u$Kp) * s2)) / 100, tolerance = 1e-15)
})

test_that("the order-free sum is exact where the terms cancel, and the same in every order", {
  sum_exact <- Vastrel:::sum_exact
  cases <- list(
    list(x = c(1, 1e100, 1, -1e100), sum = 2),                    # cancellation of the large terms
    list(x = c(2^53, 1, 1, -2^53), sum = 2),                      # each 1 alone is lost on 2^53
    list(x = rep(0.1, 10), sum = 1),                              # the exact sum rounds to 1
    list(x = c(0x1p-1074, 0x1p-1074), sum = 0x1p-1073),           # subnormals
    list(x = c(1e300, 1e300, -1e300), sum = 1e300),               # terms near overflow
    list(x = c(3, -3), sum = 0),
    list(x = double(0), sum = 0),
    list(x = c(1, Inf), sum = Inf),
    list(x = c(Inf, -Inf), sum = NaN))
  for (case in cases) expect_identical(sum_exact(case$x), case$sum, label = deparse(case$x))
  set.seed(4)
  x <- c(rnorm(500) * 10^sample(-20:20, 500, TRUE), 5e9, -5e9, 5e-9)
  ref <- sum_exact(x)
  for (i in 1:5) expect_identical(sum_exact(sample(x)), ref)
  expect_equal(ref, sum(sort(x)), tolerance = 1e-15)
})
