# Simulated shapes of x with a known regression curve m, for the quality of
# the default bandwidth (test-r-bandwidth-shapes.R and
# bench/bandwidth_shapes.R): each entry draws x and y from a fixed seed and
# carries m at the data points.
bandwidth_shapes <- list(
  lognormal = function(n = 2000L) {
    x <- exp(stats::rnorm(n)); list(x = x, m = sin(2 * x))
  },
  incomes = function(n = 3000L) {
    x <- exp(stats::rnorm(n, 10, 0.8)); list(x = x, m = 2 * log(x))
  },
  pareto = function(n = 2000L) {
    x <- stats::runif(n)^(-1 / 1.5); list(x = x, m = sin(2 * log(x)))
  },
  far_outlier = function(n = 2000L) {
    x <- c(stats::runif(n - 1L), 100); list(x = x, m = sin(2 * pi * x))
  },
  heavy_ties = function(n = 2000L) {
    x <- round(stats::rexp(n), 1); list(x = x, m = sin(2 * x))
  },
  gaps = function(n = 2000L) {
    x <- stats::runif(n) + sample(c(0, 3, 10), n, replace = TRUE, prob = c(0.5, 0.4, 0.1))
    list(x = x, m = sin(2 * x))
  },
  y_far_from_zero = function(n = 2000L) {
    x <- stats::runif(n); list(x = x, m = 1e4 + sin(2 * pi * x))
  },
  two_clusters = function(n = 2000L) {
    x <- c(stats::rnorm(n %/% 2L, 0, 0.3), stats::rnorm(n - n %/% 2L, 5, 1))
    list(x = x, m = cos(2 * x))
  },
  nearly_linear = function(n = 2000L) {
    x <- stats::runif(n); list(x = x, m = 2 * x + 0.1 * x^2)
  },
  large_normal = function(n = 20000L) {
    x <- stats::rnorm(n); list(x = x, m = sin(2 * x))
  }
)

# The data of shape `name` from `seed`, noise of sd 0.3 (the incomes 0.5).
shape_data <- function(name, seed = 1L, n = NULL) {
  set.seed(seed)
  d <- if (is.null(n)) bandwidth_shapes[[name]]() else bandwidth_shapes[[name]](n)
  d$y <- d$m + stats::rnorm(length(d$x), sd = if (name == "incomes") 0.5 else 0.3)
  d
}

# The mean squared error of the fit at the data points against m, at each
# bandwidth of h; where a window holds only observations of one value of x
# (its slope is 0/0), their mean stands as the fit.  And the error ratio of the bandwidth h0: its
# error over the smallest on a fine grid of bandwidths (log spaced, from the
# smallest gap between distinct x to twice the range, and Inf).
shape_error <- function(d, h, kernel) {
  vapply(h, function(hk) {
    f <- suppressWarnings(Vastrel::llr_fit(d$x, d$y, h = hk, kernel = kernel, threads = 2L))$fit
    alone <- is.na(f)
    f[alone] <- stats::ave(d$y, d$x)[alone]
    mean((f - d$m)^2)
  }, 0)
}

shape_ratio <- function(d, h0, kernel, points = 60L) {
  u <- sort(unique(d$x))
  span <- diff(range(u))
  lo <- max(min(diff(u)), span * 1e-5)
  grid <- c(exp(seq(log(lo), log(2 * span), length.out = points)), Inf)
  best <- min(shape_error(d, grid, kernel))
  shape_error(d, h0, kernel) / best
}
