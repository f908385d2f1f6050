# Matching without replacement (replace = FALSE): the sets against the
# literal greedy matching, a fixture worked by hand, the errors, and the
# same bits on threads, a cluster and a permutation of the rows.

norep <- function(...) match_effect(y ~ x, data = tied, treatment = "t", scale = FALSE,
                                    replace = FALSE, progress = FALSE, ...)

test_that("the tied fixture, worked by hand, in the data's order and largest score first", {
  # In the data's order T1 (0), T4 (1), T2 (2), T3 (5), exact ties kept:
  # T1 takes C1 and C2 (both at 1), T4 C3 and C6 (both at 1, C2 is gone),
  # T2 C5 (at 2), T3 C4 (at 1).  Differences 10 - 5, 15 - 10, 14 - 3,
  # 13 - 8: tau = 26 / 4 = 6.5; spread -1.5, -1.5, 4.5, -1.5 (squares 27);
  # G = 4 sets of N = 10 units: V = 4/3 * 9/8 * 27 / 16 = 2.53125.
  e <- norep()
  expect_identical(e$estimate, 6.5)
  expect_identical(e$variance, 2.53125)
  expect_identical(e$se, sqrt(2.53125))
  expect_identical(e$variance_type, "cluster")
  p <- e$matches$treated
  expect_identical(p$query_name, c("T1", "T1", "T4", "T4", "T2", "T3"))
  expect_identical(p$reference_name, c("C1", "C2", "C3", "C6", "C5", "C4"))
  expect_identical(p$distance, c(1, 1, 1, 1, 2, 1))
  expect_identical(e$units$set, c(1:4, 1L, 1L, 2L, 2L, 3L, 4L))
  expect_identical(e$units$K, c(0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1))
  # Largest score first, T3 (5), T2 (2), T4 (1), T1 (0): T3 takes C4 and C5
  # (both at 1), T2 C3 and C6 (at 0), T4 C2 (at 0), T1 C1 (at 1).
  # Differences 13 - 5.5, 14 - 10, 15 - 6, 10 - 4: tau = 26.5 / 4 = 6.625;
  # squares of the spread 13.6875: V = 1.5 * 13.6875 / 16 = 1.283203125.
  s <- norep(score = "x")
  expect_identical(s$order, "largest")
  expect_identical(s$matches$treated$reference_name, c("C5", "C4", "C3", "C6", "C2", "C1"))
  expect_identical(s$estimate, 6.625)
  expect_identical(s$variance, 1.283203125)
  # The matched data carry the sets, for lm() with errors clustered by set.
  md <- as.data.frame(e)
  expect_identical(md$.set, e$units$set)
  expect_identical(md$.weight, c(1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5, 1, 1))
  expect_match(paste(capture.output(print(e)), collapse = "\n"),
               "without replacement.*cluster-robust by matched set")
})

test_that("ties broken by the seed under tol = 0, and ratio 2, the ATC and the caliper", {
  # Under tol = 0 every set has exactly `ratio` matches.
  z <- norep(tol = 0, seed = 3L)
  expect_identical(lengths(split(z$matches$treated$set, z$matches$treated$set)),
                   c("1" = 1L, "2" = 1L, "3" = 1L, "4" = 1L))
  expect_identical(z$matches$treated$distance[2:3], c(0, 0))  # T4 and T2 on C2 and C3/C6
  # ratio 2 in the data's order: T1 takes C1, C2 (at 1); T4 C3, C6 (at 1);
  # T2 C5 (at 2) and C4 (at 4); T3 nothing is left: dropped, and named.
  r2 <- norep(ratio = 2L)
  expect_identical(r2$dropped_names, "T3")
  expect_identical(r2$matches$treated$reference_name, c("C1", "C2", "C3", "C6", "C5", "C4"))
  expect_identical(r2$estimate, mean(c(10 - 5, 15 - 10, 14 - 5.5)))
  # The ATC: C1 (-1) takes T1 (0); C2 (1) T4 (1); C3 (2) T2 (2); C6 (2) T3
  # (5), the last one; C5 and C4 find nothing left.
  a <- norep(estimand = "ATC")
  expect_identical(a$matches$control$reference_name, c("T1", "T4", "T2", "T3"))
  expect_identical(a$dropped_names, c("C5", "C4"))
  expect_identical(a$estimate, 5.5)  # (6 + 9 + 5 + 2) / 4
  # A caliper of 1.5 on the distance: T2's nearest unused control (C5, at 2)
  # lies beyond it, so T2 is dropped and C5 stays free for T3 (5, tied with
  # C4 at 1: both).
  cal <- norep(caliper = 1.5)
  expect_identical(cal$dropped_names, "T2")
  expect_identical(cal$matches$treated$reference_name, c("C1", "C2", "C3", "C6", "C5", "C4"))
})

test_that("the sets are those of the literal greedy matching", {
  cases <- list(
    # Treated units crowded where controls are few: lists run out and are
    # searched again.
    crowded = function() {
      set.seed(11)
      n1 <- 90; n0 <- 130
      list(X = rbind(matrix(rnorm(n1 * 3, 1, 0.4), n1), matrix(rnorm(n0 * 3), n0)),
           t = rep(c(TRUE, FALSE), c(n1, n0)), ratio = 1L)
    },
    ties = function() {
      set.seed(12)
      n <- 400
      X <- matrix(sample(0:3, n * 2, TRUE), n)
      list(X = X, t = runif(n) < plogis(X[, 1] - 2), ratio = 2L)
    },
    # Chains of near-ties (tol = 0.05: distances 0.1 and 0.14 join, 0.14
    # and 0.2 do not) on a grid of 0.1.
    chains = function() {
      set.seed(15)
      n <- 300
      list(X = matrix(round(runif(n * 2, 0, 3), 1), n), t = runif(n) < 0.4, ratio = 1L,
           tol = 0.05)
    },
    # A caliper per covariate (in standard deviations over both groups).
    widths = function() {
      set.seed(16)
      n <- 300
      list(X = matrix(rnorm(n * 2), n), t = runif(n) < 0.45, ratio = 2L,
           sd_caliper = c(x1 = 0.05, x2 = 0.5))
    },
    cells = function() {
      set.seed(13)
      n <- 300
      list(X = matrix(round(rnorm(n * 2), 1), n), t = runif(n) < 0.35, ratio = 1L,
           cells = sample(1:3, n, TRUE), caliper = 0.4)
    })
  for (name in names(cases)) {
    k <- cases[[name]]()
    colnames(k$X) <- paste0("x", seq_len(ncol(k$X)))
    y <- rowSums(k$X) + rnorm(nrow(k$X))
    for (estimand in c("ATT", "ATC")) {
      e <- match_effect(X = k$X, Y = y, treatment = k$t, estimand = estimand, replace = FALSE,
                        ratio = k$ratio, scale = FALSE,
                        caliper = if (!is.null(k$caliper)) k$caliper else k$sd_caliper,
                        tol = if (!is.null(k$tol)) k$tol else 2^-1074,
                        exact = if (!is.null(k$cells)) list(cell = k$cells), progress = FALSE)
      g <- if (estimand == "ATT") k$t else !k$t
      width <- if (!is.null(k$sd_caliper)) k$sd_caliper * e$metric$sd_all  # x1, x2 in order
      ref <- greedy_reference(k$X, which(g), which(!g), k$ratio,
                              tol = if (!is.null(k$tol)) k$tol else 2^-1074,
                              caliper = k$caliper, cells = k$cells, width = width)
      expect_identical(norep_sets(e), stats::setNames(ref, seq_along(ref)),
                       label = paste(name, estimand))
      expect_identical(length(e$dropped), sum(g) - length(ref))
    }
  }
  # Largest score first, on a score given.
  set.seed(14)
  n <- 500
  d <- data.frame(x = rnorm(n), s = runif(n))
  d$t <- runif(n) < d$s * 0.6
  d$y <- d$x + d$t + rnorm(n)
  e <- match_effect(y ~ x, data = d, treatment = "t", score = "s", scale = FALSE,
                    replace = FALSE, progress = FALSE)
  ref <- greedy_reference(cbind(d$s), which(d$t)[order(-d$s[d$t])], which(!d$t), 1L)
  expect_identical(norep_sets(e), stats::setNames(ref, seq_along(ref)))
})

test_that("under tol = 0 every set holds the ratio nearest units left at its turn", {
  # The tie-break is the seeded draw, so the pairs are not the reference's;
  # but each set, taken in order, must hold exactly `ratio` controls at the
  # smallest distances among those no earlier set took.
  set.seed(17)
  n <- 400
  X <- matrix(sample(0:3, n * 2, TRUE), n, dimnames = list(NULL, c("x1", "x2")))
  t <- runif(n) < plogis(X[, 1] - 2)
  for (ratio in 1:2) {
    e <- match_effect(X = X, Y = rnorm(n), treatment = t, replace = FALSE, ratio = ratio,
                      scale = FALSE, tol = 0, seed = 4L, progress = FALSE)
    p <- e$matches$treated
    expect_false(anyDuplicated(p$reference_row) > 0)
    expect_true(all(tabulate(p$set) <= ratio))  # fewer only where the controls ran out
    used <- integer(0)
    for (s in unique(p$set)) {
      q <- p$query_row[p$set == s][1L]
      avail <- setdiff(which(!t), used)
      d <- unname(sqrt((X[avail, 1] - X[q, 1])^2 + (X[avail, 2] - X[q, 2])^2))
      expect_identical(sort(p$distance[p$set == s]), sort(d)[seq_len(min(ratio, length(d)))])
      used <- c(used, p$reference_row[p$set == s])
    }
  }
})

test_that("a larger case against the literal greedy matching (long)", {
  skip_if_not(identical(Sys.getenv("VASTREL_LONG_TESTS"), "1"), "VASTREL_LONG_TESTS is not 1")
  set.seed(18)
  n1 <- 1500; n0 <- 4000
  X <- rbind(matrix(rnorm(n1 * 5, 0.5), n1), matrix(rnorm(n0 * 5), n0))
  X[sample(length(X), length(X) / 2)] <- round(X[sample(length(X), length(X) / 2)])
  colnames(X) <- paste0("x", 1:5)
  t <- rep(c(TRUE, FALSE), c(n1, n0))
  for (ratio in c(1L, 2L)) {
    e <- match_effect(X = X, Y = rnorm(n1 + n0), treatment = t, replace = FALSE, ratio = ratio,
                      scale = FALSE, progress = FALSE)
    ref <- greedy_reference(X, which(t), which(!t), ratio)
    expect_identical(norep_sets(e), stats::setNames(ref, seq_along(ref)))
  }
})

test_that("bad input is refused with a clear message", {
  norep_or_not <- function(replace, ...)
    match_effect(y ~ x, data = tied, treatment = "t", replace = replace, progress = FALSE, ...)
  cases <- list(
    list(args = list(ratio = 7L), re = "control group has 6 units: `ratio = 7`"),
    list(args = list(ratio = 0L), re = "`ratio` must be between 1"),
    list(args = list(order = "largest"), re = "needs\\s+`score`"),
    list(args = list(order = "sideways"), re = "`order` must be one of"),
    list(args = list(estimand = "ATE"), re = "estimates the ATT"),
    list(args = list(m = 2L), re = "is `ratio`, not `m`"),
    list(args = list(bias_adjust = TRUE), re = "`bias_adjust` is used only with `replace = TRUE`"),
    list(args = list(variance = "sample"), re = "`variance` is used only with"),
    list(args = list(var_matches = 1L), re = "`var_matches` is used only with"),
    list(args = list(conditional_variance = "matching"),
         re = "`conditional_variance` is used only with"),
    list(args = list(weights = rep(1, 10)), re = "`weights` is used only with `replace = TRUE`"),
    list(args = list(score = ~ x, score_variance = "unadjusted"),
         re = "`score_variance` is used only with"),
    list(args = list(seed = 2L), re = "`seed` is used only with `tol = 0`"),
    list(args = list(replace = NA), re = "`replace` must be TRUE or FALSE"),
    list(args = list(replace = TRUE, ratio = 2L),
         re = "`ratio` is used only with `replace = FALSE`"),
    list(args = list(replace = TRUE, order = "data"), re = "`order` is used only with"))
  for (k in cases) {
    args <- k$args
    if (is.null(args$replace)) args$replace <- FALSE
    expect_error(do.call(norep_or_not, args), k$re, class = "vastrel_argument_error",
                 label = paste(names(k$args), collapse = ", "))
  }
})

invariance_data <- function() {
  set.seed(21)
  n <- 1200
  d <- data.frame(a = round(runif(n, 0, 4)), b = round(rnorm(n), 1))
  d$t <- runif(n) < plogis(d$a - 1)
  d$y <- d$a + d$b^2 + 2 * d$t + rnorm(n)
  d
}
invariance_cases <- list(list(order = "random", seed = 5L), list(score = ~ a + b, ratio = 2L),
                         list(order = "random", tol = 0, seed = 6L, estimand = "ATC"))
invariance_run <- function(data, case, ...)
  do.call(match_effect, c(list(y ~ a + b, data = data, treatment = "t", replace = FALSE,
                               progress = FALSE, ...), case))
# What must not change: the estimate, the variance, the units in the order
# of the data's row names, the balance and the pairs by set.
norep_bits <- function(e) {
  u <- e$units[order(as.integer(rownames(e$units))), ]
  p <- e$matches[[1L]]
  list(e$estimate, e$variance, u, summary(e)$balance,
       p[order(p$set, p$reference_row), c("set", "query_row", "reference_row", "distance")])
}

test_that("the same bits on 1 and 4 threads and under a permutation of the rows", {
  skip_on_os("windows")
  local_fork_slabs(100)
  d <- invariance_data()
  n <- nrow(d)
  for (case in invariance_cases) {
    one <- invariance_run(d, case, threads = 1L)
    expect_gt(sum(one$units$own), 100)
    ref <- norep_bits(one)
    expect_identical(norep_bits(invariance_run(d, case, threads = 4L)), ref)
    # Rows permuted: the rows of the pairs are those of the permuted data.
    perm <- sample(n)
    e <- invariance_run(d[perm, ], case)
    p <- e$matches[[1L]]
    p$query_row <- perm[p$query_row]
    p$reference_row <- perm[p$reference_row]
    e$matches[[1L]] <- p
    expect_identical(norep_bits(e), ref)
  }
})

test_that("a two-worker cluster gives the serial bits without replacement", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  d <- invariance_data()
  for (case in invariance_cases)
    expect_identical(norep_bits(invariance_run(d, case, cl = cl)),
                     norep_bits(invariance_run(d, case)))
})
