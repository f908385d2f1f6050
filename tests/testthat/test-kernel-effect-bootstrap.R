# The bootstrap of kernel matching: one random stream per replicate, the
# same bits on any number of threads and on a cluster, the session's
# generator left alone.

boot_fields <- function(fit) fit$bootstrap[c("estimates", "h", "kept", "se", "normal",
                                             "percentile", "seed", "failed")]

test_that("replicate b is the estimate on the resample drawn from the b-th stream after the seed's", {
  # Its bandwidth is chosen on the distinct controls drawn: a copy of the
  # control left out would predict it in the leave-one-out criterion.
  d <- kernel_data(160L, seed = 31L)
  d$s <- d$x1 - d$x2
  fit <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", score = "s", B = 6L, seed = 77L)
  # The units in the estimator's order: treated first, then by covariate.
  u <- d[order(-d$treat, d$x1, d$x2, d$y, d$s), ]
  tr <- which(u$treat == 1L); co <- which(u$treat == 0L)
  old <- RNGkind()
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(77L)
  stream <- .Random.seed
  by_hand <- double(6L)
  for (b in 1:6) {
    stream <- parallel::nextRNGStream(stream)
    assign(".Random.seed", stream, envir = globalenv())
    rows <- c(sort(tr[sample.int(length(tr), length(tr), TRUE)]),
              sort(co[sample.int(length(co), length(co), TRUE)]))
    # The bandwidth chosen on the distinct controls drawn, the fit on all.
    first <- co[co %in% rows]
    h <- suppressWarnings(select_bandwidth(u$s[first], u$y[first]))$h
    expect_identical(unname(fit$bootstrap$h[b, "control"]), h)
    by_hand[b] <- kernel_effect_quiet(y ~ x1 + x2, u[rows, ], treatment = "treat", score = "s",
                                      h = c(control = h), B = 0L)$estimate
  }
  RNGkind(old[1], old[2], old[3])
  expect_identical(fit$bootstrap$estimates, by_hand)
  expect_identical(fit$se, sd(by_hand))
  expect_identical(fit$bootstrap$percentile,
                   unname(stats::quantile(by_hand, c(0.025, 0.975))))
  expect_identical(fit$conf.int, fit$estimate + c(-1, 1) * stats::qnorm(0.975) * sd(by_hand))
})

test_that("with a seed, replicates and intervals are identical on 1 and 7 threads and on a cluster", {
  skip_on_cran()
  d <- kernel_data(400L, seed = 41L)
  cases <- list(list(estimand = "ATT"), list(estimand = "ATE", kernel = "gaussian"),
                list(estimand = "ATC", fixed = TRUE))
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  for (cs in cases) {
    run <- function(...) do.call(kernel_effect_quiet,
                                 c(list(y ~ x1 + x2, d, treatment = "treat", B = 24L,
                                        seed = 2024L), cs, list(...)))
    one <- run(threads = 1L)
    label <- paste(unlist(cs), collapse = " ")
    expect_identical(boot_fields(run(threads = 7L)), boot_fields(one), label = label)
    capture.output(on_cl <- run(threads = 2L, cl = cl, progress = TRUE))
    expect_identical(boot_fields(on_cl), boot_fields(one), label = label)
    expect_identical(on_cl$estimate, one$estimate, label = label)
    expect_identical(on_cl$conf.int, one$conf.int, label = label)
  }
  # Bandwidths kept fixed: every replicate uses the point estimate's.
  expect_true(all(one$bootstrap$h == one$bandwidth$treated$h))
  expect_output(print(one), "score and bandwidth kept fixed: their variability is not in the standard error")
})

test_that("the session's generator is left as it was, and a seed drawn from it reproduces", {
  d <- kernel_data(120L, seed = 5L)
  set.seed(99L, kind = "Mersenne-Twister")
  before <- .Random.seed
  a <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 5L, seed = 3L)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
  # Without a seed one is drawn from the session's stream (which moves on,
  # as after any random draw) and kept in the result.
  set.seed(99L)
  b <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 5L)
  set.seed(99L)
  expect_identical(b$bootstrap$seed, sample.int(.Machine$integer.max, 1L))
  expect_identical(kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 5L,
                                       seed = b$bootstrap$seed)$bootstrap$estimates,
                   b$bootstrap$estimates)
  # No state before: none after.
  rm(".Random.seed", envir = globalenv())
  kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 3L, seed = 1L)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(1L)
})

test_that("the score is re-estimated and the bandwidth re-chosen in each replicate unless fixed", {
  d <- kernel_data(200L, seed = 17L)
  free <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 8L, seed = 5L)
  fixed <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 8L, seed = 5L,
                               fixed = TRUE)
  expect_true(free$bootstrap$refit)
  expect_false(fixed$bootstrap$refit)
  expect_gt(length(unique(free$bootstrap$h[, "control"])), 1L)
  expect_true(all(fixed$bootstrap$h[, "control"] == fixed$bandwidth$control$h))
  expect_false(identical(free$bootstrap$estimates, fixed$bootstrap$estimates))
  given <- kernel_effect_quiet(y ~ x1 + x2, d, treatment = "treat", B = 8L, seed = 5L, h = 0.5)
  expect_true(all(given$bootstrap$h == 0.5))
  expect_output(print(free), "the propensity score re-estimated and the bandwidth re-chosen in each replicate")
})
