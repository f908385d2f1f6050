# smoother_weights(): the fast sums of squared linear weights and the self
# weight, against the literal reference built pair by pair.

sw <- function(...) Vastrel:::smoother_weights(...)

# Every case runs both kernels (1 Gaussian, 2 Epanechnikov) at each of its
# bandwidths, at the observations themselves and at the extra points x0.
smoother_cases <- local({
  set.seed(20)
  u <- runif(150)
  clustered <- c(rnorm(60, 0, 0.01), rnorm(40, 3, 0.3), rnorm(30, 3.2, 1e-4), 5)
  tight <- c(rnorm(80, 0, 1e-7), runif(20, 0.5, 1.5))
  list(
    list(name = "uniform", x = u, h = c(0.004, 0.03, 0.2, 0.5, 2),
         x0 = c(seq(-0.3, 1.3, length.out = 41), 0.5 + 1e-12)),
    list(name = "clustered", x = clustered, h = c(0.02, 0.4, 2.5),
         x0 = c(seq(-1, 6, length.out = 37), 3.2 + 1e-3)),
    # a tight cluster of 80 with a few points beside, x0 right next to it
    list(name = "tight cluster", x = tight, h = c(0.05, 0.3, 1),
         x0 = c(1e-6, -0.01, 0.02, 0.2, 0.45)),
    list(name = "ties", x = c(rep(c(0.5, 2, 2.25), c(20, 30, 10)), runif(20, 0, 3)),
         h = c(0.1, 0.6, 1.5), x0 = c(2 + 1e-9, 2.1, -0.4, 3.3)),
    # every value tied to many others, the windows at small h holding one
    list(name = "integer grid", x = rep(1:12, times = c(1, 9:1, 30, 2)),
         h = c(0.05, 0.2, 0.45, 1, 6), x0 = c(0, 0.5, 3.3, 6.5, 12.9)),
    list(name = "huge gaps", x = c(runif(40), runif(40, 1e3, 1001), 1e6, 1e6 + 0.5),
         h = c(0.05, 0.3, 3, 5e3), x0 = c(500, 1.2, 999.7, 1e6 + 0.25, 2e6)),
    # x spanning 1e8 with a dense part where bandwidths below the global
    # window's 10000 still smooth
    list(name = "1e8 scale", x = c(runif(100, 0, 1e5), runif(20) * 1e8), h = c(2500, 9999),
         x0 = c(-3000, 5e4, 1.01e5, 5e7)),
    list(name = "offset 1e8", x = 1e8 + runif(120), h = c(0.01, 0.1, 0.5),
         x0 = 1e8 + c(-0.2, 0.5, 1.1)),
    list(name = "1e-8 scale", x = runif(120) * 1e-8, h = c(2e-11, 3e-10, 4e-9),
         x0 = c(-1e-9, 5e-9, 1.2e-8)),
    # the infinitely wide window, by a large or an infinite bandwidth
    list(name = "global", x = u, h = c(1e4, Inf), x0 = c(-5, 0.5, 7)),
    list(name = "single observation", x = 0.3, h = c(0.1, Inf), x0 = c(0.3, 0.35))
  )
})

test_that("sum l^2 and the self weight match the literal weights to 1e-8", {
  for (case in smoother_cases) for (kern in 1:2) for (h in case$h) {
    x0 <- c(case$x, case$x0)
    got <- sw(x0, case$x, h, kern)
    want <- literal_smoother(x0, case$x, h, kern)
    label <- sprintf("%s, kernel %d, h = %g", case$name, kern, h)
    expect_lte(rel_diff(got$ss, want$ss), 1e-8, label = paste(label, "ss"))
    expect_lte(rel_diff(got$self, want$self), 1e-8, label = paste(label, "self"))
  }
})

test_that("an x0 without weight gives NaN, and x0 may be empty or repeated", {
  x <- c(0, 1, 2)
  # Epanechnikov: no observation within h; Gaussian: none within about 38h
  expect_identical(sw(c(0.5, 10), x, 0.4, 2L)$ss, c(NaN, NaN))
  expect_identical(sw(100, x, 1, 1L)$self, NaN)
  # one value in the window, x0 on it: the local slope is 0/0, as in the fit
  expect_identical(sw(1, x, 0.4, 2L)$ss, NaN)
  expect_identical(sw(double(0), x, 1, 2L), list(ss = double(0), self = double(0)))
  r <- sw(c(1.5, 0.2, 1.5), x, 1.3, 1L)
  expect_identical(r$ss[1], r$ss[3])
  expect_identical(r$self[c(1, 3)], sw(1.5, x, 1.3, 1L)$self[c(1, 1)])
})

test_that("at n = 2000 it agrees with the pair-by-pair sums it replaced", {
  set.seed(21)
  x <- c(rexp(1500), round(runif(500, 0, 4), 1))
  x0 <- c(x, seq(-0.5, 8, length.out = 300))
  for (kern in 1:2) for (h in c(0.05, 0.4, 3)) {
    got <- sw(x0, x, h, kern)
    old <- previous_smoother_weights(x0, x, h, kern)
    label <- sprintf("kernel %d, h = %g", kern, h)
    expect_lte(rel_diff(got$ss, old$ss), 1e-8, label = paste(label, "ss"))
    expect_lte(rel_diff(got$self, old$self), 1e-8, label = paste(label, "self"))
  }
})

test_that("ordinary data are answered by the fast sums, not pair by pair", {
  ns <- asNamespace("Vastrel")
  pairs <- 0
  suppressMessages(trace("direct_moments", quote(pairs <<- pairs + length(x0)),
                         where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("direct_moments", where = ns)), add = TRUE)
  set.seed(22)
  x <- runif(3000)
  for (kern in 1:2) for (h in c(0.02, 0.5)) {
    sw(x, x, h, kern)
    sw(seq(0, 1, length.out = 200), x, h, kern)
  }
  expect_identical(pairs, 0)
})

test_that("a seeded random cross-check on hard inputs stays within 1e-8", {
  # Tied values rounded to a few digits, a tight cluster beside spread
  # points, separated groups with one heavily tied value, and each scaled
  # by a power of ten and sometimes offset by 1e6.
  make <- list(
    function(n) rexp(n)^2,
    function(n) round(rnorm(n), sample(0:2, 1)),
    function(n) c(rnorm(n %/% 2, 0, 10^-sample(2:7, 1)), runif(n - n %/% 2, -1, 1)),
    function(n) c(runif(n %/% 3), runif(n %/% 3) + 50, rep(25, n - 2 * (n %/% 3))))
  for (seed in 1:24) {
    set.seed(seed)
    n <- sample(c(5, 40, 250), 1)
    x <- make[[seed %% 4 + 1]](n) * 10^sample(-6:3, 1) + sample(c(0, 0, 1e6), 1)
    rg <- diff(range(x))
    if (rg == 0) rg <- 1
    x0 <- c(sample(x, min(n, 60)), seq(min(x) - 0.1 * rg, max(x) + 0.1 * rg, length.out = 30))
    for (kern in 1:2) for (h in rg * c(0.003, 0.05, 0.5)) {
      if (h >= 1e4) next
      # Far enough out the largest weight is subnormal and the literal sums
      # lose every digit; such x0 are left out.
      peak <- Vastrel:::kernel_weight(Vastrel:::nearest_value(x0, sort(x)) - x0, h, kern)
      at <- x0[peak == 0 | peak >= 1e-300]
      got <- sw(at, x, h, kern)
      want <- literal_smoother(at, x, h, kern)
      label <- sprintf("seed %d, kernel %d, h = %g", seed, kern, h)
      expect_lte(rel_diff(got$ss, want$ss), 1e-8, label = paste(label, "ss"))
      expect_lte(rel_diff(got$self, want$self), 1e-8, label = paste(label, "self"))
    }
  }
})
