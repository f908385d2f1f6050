# The balance table: its standardisers, binary covariates, the table of
# earlier versions, and the balance of kernel matching's weights.

test_that("each standardiser on a fixture worked by hand, with a binary covariate", {
  # Treated x = 1, 2, 3, 6 (mean 3, sum of squares 14), b = 1, 0, 1, 1;
  # controls x = 0, 2, 4 (mean 2, sum of squares 8), b = 0, 0, 1, weighted
  # 2, 1, 1 after matching: mean 6/4, sum of squares 11, sum of weights 4 and
  # of their squares 6, so the unbiased variance is 11 * 4 / (16 - 6) = 4.4
  # (the treated, each weighing 1: 14 * 4 / (16 - 4) = 14/3).  `c` is b
  # coded 2/7, shown as the proportion at 7.
  X <- cbind(x = c(1, 2, 3, 6, 0, 2, 4), b = c(1, 0, 1, 1, 0, 0, 1))
  X <- cbind(X, c = 2 + 5 * X[, "b"])
  treated <- rep(c(TRUE, FALSE), c(4, 3))
  w <- c(1, 1, 1, 1, 2, 1, 1)
  # The standardiser of x and of b: sample SDs (n - 1); for b sqrt(p(1 - p))
  # with p = 3/4 treated, 1/3 controls, 4/7 over both; x over both groups
  # has mean 18/7 and sum of squares 166/7.
  s <- list(treated = c(sqrt(14 / 3), sqrt(3 / 16)),
            control = c(2, sqrt(2 / 9)),
            pooled = c(sqrt((14 / 3 + 4) / 2), sqrt((3 / 16 + 2 / 9) / 2)),
            all = c(sqrt(166 / 7 / 6), sqrt(4 / 7 * 3 / 7)))
  for (name in names(s)) {
    b <- Vastrel:::balance_table(X, treated, w, name)
    sx <- s[[name]][1L]; sb <- s[[name]][2L]
    expect_equal(unlist(b["x", ]), c(mean_treated_before = 3, mean_control_before = 2,
                                     smd_before = 1 / sx, var_ratio_before = (14 / 3) / 4,
                                     mean_treated_after = 3, mean_control_after = 1.5,
                                     smd_after = 1.5 / sx, var_ratio_after = (14 / 3) / 4.4,
                                     standardiser = sx), tolerance = 1e-15, label = name)
    expect_equal(unlist(b["b", ]), c(mean_treated_before = 3 / 4, mean_control_before = 1 / 3,
                                     smd_before = (5 / 12) / sb, var_ratio_before = NA,
                                     mean_treated_after = 3 / 4, mean_control_after = 1 / 4,
                                     smd_after = 0.5 / sb, var_ratio_after = NA,
                                     standardiser = sb), tolerance = 1e-15, label = name)
    expect_identical(unlist(b["c", ]), unlist(b["b", ]), label = name)
    expect_identical(attr(b, "binary"), c(FALSE, TRUE, TRUE))
    out <- capture.output(print(b))
    expect_true(any(grepl("^c = 7 \\*", out)), label = name)
    expect_true(any(grepl(sprintf("standardiser = \"%s\"", name), out)), label = name)
  }
  # "population", the earlier table: the square root of the mean of the
  # groups' variances, every variance over the sum of the weights (before:
  # 14/4 and 8/3; after 14/4 and 11/4), binary columns as any other.
  b <- Vastrel:::balance_table(X[, 1:2], treated, w, "population")
  sx <- sqrt((14 / 4 + 8 / 3) / 2)
  expect_equal(unlist(b["x", ]), c(mean_treated_before = 3, mean_control_before = 2,
                                   smd_before = 1 / sx, var_ratio_before = (14 / 4) / (8 / 3),
                                   mean_treated_after = 3, mean_control_after = 1.5,
                                   smd_after = 1.5 / sx, var_ratio_after = 14 / 11,
                                   standardiser = sx), tolerance = 1e-15)
  expect_equal(b["b", "var_ratio_before"], (3 / 16) / (2 / 9), tolerance = 1e-15)
  expect_identical(attr(b, "binary"), c(FALSE, FALSE))
})

test_that("the balance is computed from the matched data, which lists every unit", {
  # The tied fixture's ATT: T1 takes C1 and C2 (both at 1), T4 takes C2, T2
  # takes C3 and C6, T3 takes C5 and C4, each of a pair with weight 1/2.
  # The controls' weighted mean of x is (-0.5 + 1.5 + 1 + 1 + 2 + 3) / 4 = 2,
  # the treated mean (0 + 1 + 2 + 5) / 4 = 2.
  f <- tied_effect()
  md <- Vastrel:::matched_data(f)
  expect_identical(rownames(md), rownames(tied))
  expect_identical(names(md), c("x", ".treated", ".weight"))
  expect_identical(md$x, tied$x)
  expect_identical(md$.treated, tied$t)
  expect_identical(md$.weight, c(1, 1, 1, 1, 0.5, 1.5, 0.5, 0.5, 0.5, 0.5))
  b <- summary(f, standardiser = "population")$balance
  expect_identical(b, Vastrel:::balance_table(as.matrix(md["x"]), md$.treated, md$.weight,
                                              "population"))
  expect_identical(b[["mean_control_after"]], 2)
  expect_identical(b[["smd_after"]], 0)
  # as.data.frame() is the matched data's rows of positive weight.
  expect_identical(as.data.frame(f)$.weight, md$.weight[md$.weight != 0])
  # The covariates stay apart from what is not one: `fit$balance`, as old
  # results were read, finds no field by partial matching, and a covariate
  # named like a column of the matched data keeps its own values.
  expect_null(f$balance)
  g <- match_effect(X = cbind(.weight = tied$x), Y = tied$y, treatment = tied$t, scale = FALSE,
                    var_matches = 1L, progress = FALSE)
  mg <- Vastrel:::matched_data(g)
  expect_identical(unname(mg[[1L]]), tied$x)
  expect_identical(summary(g)$balance[".weight", "mean_control_after"], 2)
})

test_that("the default follows the estimand, and standardiser = \"population\" is the earlier table", {
  fixture <- readRDS(test_path("balance-before.rds"))
  d <- fixture$data
  fits <- list(
    att = match_effect(y ~ x1 + x2 + g + b12, d, treatment = "t", progress = FALSE),
    atc = match_effect(y ~ x1 + x2 + g + b12, d, treatment = "t", estimand = "ATC", m = 2L,
                       progress = FALSE),
    ate = match_effect(y ~ x1 + x2 + g + b12, d, treatment = "t", estimand = "ATE",
                       progress = FALSE),
    score = match_effect(y ~ x1 + x2 + b12, d, score = t ~ x1 + x2, estimand = "ATE",
                         progress = FALSE),
    caliper = match_effect(y ~ x1 + x2, d, treatment = "t", caliper = 0.3, progress = FALSE))
  for (name in names(fits)) {
    b <- summary(fits[[name]], standardiser = "population")$balance
    attr(b, "standardiser_name") <- attr(b, "binary") <- NULL
    class(b) <- "data.frame"
    expect_identical(b, fixture$tables[[name]], label = name)
  }
  default <- c(ATT = "treated", ATC = "control", ATE = "pooled")
  for (f in fits) {
    expect_identical(summary(f)$balance,
                     summary(f, standardiser = default[[f$estimand]])$balance)
  }
  expect_identical(attr(summary(fits$att)$balance, "binary"),
                   c(FALSE, FALSE, TRUE, TRUE, TRUE, TRUE))
  out <- capture.output(summary(fits$ate))
  expect_true(any(grepl("standardiser = \"pooled\"", out)))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fits$atc, standardiser = "all"),
                   summary(fits$atc, standardiser = "all")$balance)
})

test_that("an unknown standardiser is refused by name", {
  f <- tied_effect()
  k <- kernel_effect_quiet(y ~ x1 + x2, kernel_data(60L, seed = 3L), treatment = "treat", B = 0L)
  for (run in list(function() summary(f, standardiser = "median"),
                   function() plot(f, standardiser = "median"),
                   function() summary(k, standardiser = "median"),
                   function() plot(k, which = "balance", standardiser = "median")))
    expect_error(run(), paste("`standardiser` must be one of \"treated\", \"control\",",
                              "\"pooled\", \"all\", \"population\", not \"median\""),
                 fixed = TRUE, class = "vastrel_argument_error")
  # "p" could be "pooled" or "population".
  expect_error(summary(f, standardiser = "p"), "must be one of", class = "vastrel_argument_error")
  expect_error(summary(f, standardiser = c("treated", "control")), "a single string",
               class = "vastrel_argument_error")
})

test_that("the kernel effect's balance weighs each unit by its literal weight in the fits", {
  d <- kernel_data(40L, seed = 21L)
  d$s <- d$x1 - 0.7 * d$x2
  h <- 0.9
  # Each fit at a treated score q is sum_j l_j y_j over the controls (see
  # ?llr_fit); a control's weight is its l_j summed over the treated kept.
  literal <- function(sq, sr) {
    w <- double(length(sr))
    for (q in sq) {
      k <- 0.75 * pmax(1 - ((sr - q) / h)^2, 0)
      xbar <- sum(k * sr) / sum(k)
      dq <- q - xbar
      w <- w + k / sum(k) + dq * k * (sr - xbar) / (sum(k * (sr - xbar)^2) + 0.3125 * h * abs(dq))
    }
    w
  }
  for (estimand in c("ATT", "ATE")) {
    k <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", score = "s",
                             score_scale = "identity", h = h, B = 0L, estimand = estimand)
    u <- k$units
    t <- u$treated
    w <- as.double(u$own)
    w[!t] <- w[!t] + literal(u$score[t & u$own], u$score[!t])
    if (estimand == "ATE") w[t] <- w[t] + literal(u$score[!t & u$own], u$score[t])
    for (s in c("treated", "pooled")) {
      ref <- Vastrel:::balance_table(cbind(x1 = d$x1, x2 = d$x2, score = d$s), t, w, s)
      expect_equal(summary(k, standardiser = s)$balance, ref, tolerance = 1e-13,
                   label = paste(estimand, s))
    }
    # The weights reproduce the estimate: the weighted difference of the
    # outcomes over the units kept.
    expect_equal((sum(w[t] * u$y[t]) - sum(w[!t] * u$y[!t])) / sum(u$own), k$estimate,
                 tolerance = 1e-13, label = estimand)
  }
  # The same table under a permutation of the rows.
  p <- d[rev(seq_len(nrow(d))), ]
  kp <- kernel_effect_quiet(y ~ x1 + x2, p, treatment = "treat", score = "s",
                            score_scale = "identity", h = h, B = 0L)
  b <- summary(k <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", score = "s",
                                        score_scale = "identity", h = h, B = 0L))$balance
  expect_identical(summary(kp)$balance, b)
})

test_that("the kernel effect's fit panel shows every point it draws", {
  # The treated outcomes lie far above the controls': the panel of the
  # controls' fit must reach them, and the scores of both groups.
  d <- kernel_data(80L, seed = 5L, tau = 40)
  k <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 0L)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(k, which = "fit")
  usr <- graphics::par("usr")
  u <- k$units
  expect_true(usr[1L] <= min(u$score) && usr[2L] >= max(u$score))
  expect_true(usr[3L] <= min(u$y) && usr[4L] >= max(u$y))
  # Limits and a title given are kept.
  plot(k, which = "fit", ylim = c(0, 1), main = "given")
  expect_equal(graphics::par("usr")[3:4], c(0, 1) + c(-0.04, 0.04))
})
