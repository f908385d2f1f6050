# The thread count: every native call runs on the count given, results are
# the same bits for every count, the environment variable that carries the
# count is put back, and the default follows the cores and CRAN's limit.

# Records the count of every native call while `expr` runs, and returns the
# counts (with_threads() is the one way into the native routines).
threads_seen <- function(expr) {
  rec <- new.env()
  rec$seen <- integer(0)
  ns <- asNamespace("Vastrel")
  suppressMessages(trace("with_threads", where = ns, print = FALSE, tracer = bquote(
    assign("seen", c(get("seen", envir = .(rec)), threads), envir = .(rec)))))
  on.exit(suppressMessages(untrace("with_threads", where = ns)), add = TRUE)
  force(expr)
  rec$seen
}

# Sets the environment variable `name` to `value`, or unsets it for NA.
set_envvar <- function(name, value) {
  if (is.na(value)) Sys.unsetenv(name)
  else do.call(Sys.setenv, stats::setNames(list(value), name))
}

# Data large enough for the native routines to share the work among
# threads: thousands of leave-one-out estimates, fits and query points.
set.seed(20261221)
n <- 3000L
x <- runif(n)
y <- sin(2 * pi * x) + rnorm(n, sd = 0.3)
xb <- x[1:2000]; yb <- y[1:2000]
bw <- select_bandwidth(xb, yb, progress = FALSE)
X <- matrix(runif(3 * 2000), ncol = 3); Y <- rnorm(2000)
X0 <- matrix(runif(3 * 2000), ncol = 3)
# On a lattice: long chains of near-ties.
L <- matrix(round(runif(3 * 1500, 0, 12)), ncol = 3)
L0 <- matrix(round(runif(3 * 1500, 0, 12)) + 0.25, ncol = 3)
# One non-finite coordinate sends every query point to the full search,
# whose native calls each cover a large block of query points.
N0 <- replace(X0[1:1500, ], 7, NaN)
keep <- c("counts", "index", "offset", "yhat", "kw", "distance")
no_call <- function(b) b[names(b) != "call"]

threaded <- list(
  "cv_criterion, Epanechnikov" = function(t)
    cv_criterion(x, y, h = c(0.002, 0.01, 0.05, 0.3, 2e4), threads = t),
  "cv_criterion, Gaussian" = function(t)
    cv_criterion(y ~ x, h = c(0.001, 0.01, 0.04), kernel = "gaussian", threads = t),
  "select_bandwidth, geometric, Epanechnikov" = function(t)
    no_call(select_bandwidth(xb, yb, progress = FALSE, threads = t)),
  "select_bandwidth, geometric, Gaussian" = function(t)
    no_call(select_bandwidth(xb, yb, kernel = "gaussian", progress = FALSE, threads = t)),
  "select_bandwidth, grid with the native grid search, Epanechnikov" = function(t)
    no_call(select_bandwidth(xb, yb, method = "grid", native_grid = TRUE, progress = FALSE,
                             threads = t)),
  "select_bandwidth, grid, Gaussian" = function(t)
    no_call(select_bandwidth(xb, yb, kernel = "gaussian", method = "grid", ngrid = 12L,
                             progress = FALSE, threads = t)),
  "llr_fit, Epanechnikov" = function(t)
    llr_fit(x, y, x0 = seq(0, 1, length.out = 5000), h = 0.01, threads = t),
  "llr_fit, Gaussian, a chosen bandwidth" = function(t)
    llr_fit(x, y, x0 = seq(0, 1, length.out = 5000), h = bw, threads = t),
  "predict" = function(t)
    predict(bw, data.frame(x = seq(0, 1, length.out = 4000)), interval = "confidence",
            threads = t),
  "plot" = function(t) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(bw, npoints = 3000L, threads = t)
  },
  "nn_match, candidate sets" = function(t) nn_match(X0, X, Y, m = 4, threads = t)[keep],
  "nn_match, candidate sets with tie chains" = function(t)
    nn_match(L0, L[1:1500, ], Y[1:1500], m = 2, tol = 0.5, threads = t)[keep],
  "nn_match, full search" = function(t)
    nn_match(N0, X, Y, m = 3, allow_nonfinite = TRUE, threads = t)[keep]
)

# Odd counts and more threads than cores of a small machine; CRAN allows
# its checks two cores.
counts <- if (identical(Sys.getenv("NOT_CRAN"), "true")) c(1L, 2L, 3L, 7L) else 1:2

for (what in names(threaded)) {
  test_that(sprintf("every thread count gives the same bits: %s", what), {
    f <- threaded[[what]]
    for (t in counts) {
      seen <- threads_seen(r <- f(t))
      if (t == 1L) one <- r else expect_identical(r, one, label = sprintf("%d threads", t))
      expect_gt(length(seen), 0L)
      expect_identical(unique(seen), t, label = "the counts of the native calls")
    }
  })
}

test_that("the count comes from the option, NULL from the default", {
  old <- options(Vastrel.threads = 5L)
  on.exit(options(old), add = TRUE)
  # Work this small stays on one thread whatever the count.
  expect_identical(unique(threads_seen(cv_criterion(x[1:50], y[1:50], h = 0.1))), 5L)
  expect_identical(unique(threads_seen(nn_match(X0[1:5, ], X[1:50, ], Y[1:50]))), 5L)
  expect_identical(unique(threads_seen(llr_fit(x[1:50], y[1:50], h = 0.1, threads = NULL))),
                   Vastrel:::default_threads())
  options(Vastrel.threads = 0)
  expect_error(llr_fit(x, y, h = 0.1), "`threads` must be between 1 and",
               class = "vastrel_argument_error")
})

test_that("the thread variable is put back after every call, errors included", {
  old <- Sys.getenv("VASTREL_NUM_THREADS", unset = NA)
  on.exit(set_envvar("VASTREL_NUM_THREADS", old), add = TRUE)
  with_threads <- Vastrel:::with_threads
  get_var <- function() Sys.getenv("VASTREL_NUM_THREADS", unset = NA)
  # Unset, set, and set but empty (which is not unset).
  for (before in c(NA, "5", "")) {
    set_envvar("VASTREL_NUM_THREADS", before)
    expect_identical(with_threads(3L, get_var()), "3")
    expect_error(with_threads(4L, stop("inside the call")), "inside the call")
    expect_identical(get_var(), before)
    cv_criterion(x, y, h = 0.1, threads = 2)
    expect_identical(get_var(), before)
    nn_match(N0[1:20, ], X, Y, allow_nonfinite = TRUE, threads = 2)
    expect_identical(get_var(), before)
  }
})

test_that("bad thread counts stop before anything is computed", {
  cases <- list(
    bad("`threads` must be between 1 and 2147483647, not 0.", threads = 0),
    bad("`threads` must be between 1 and 2147483647, not -1.", threads = -1L),
    bad("`threads` must be a single whole number, not 1.5.", threads = 1.5),
    bad("`threads` must be a single whole number, not NA.", threads = NA),
    bad("`threads` must be a single whole number, not NA.", threads = NA_integer_),
    bad("`threads` must be a single whole number, not Inf.", threads = Inf),
    bad("`threads` must be a single whole number, not \"2\".", threads = "2"),
    bad("`threads` must be a single whole number, not a double vector of length 2.",
        threads = c(1, 2)))
  expect_bad_arguments(cv_criterion, list(x = x, y = y, h = 0.1), cases)
  expect_bad_arguments(select_bandwidth, list(x = xb, y = yb), cases)
  expect_bad_arguments(select_bandwidth, list(formula = y ~ x), cases)
  expect_bad_arguments(llr_fit, list(x = x, y = y, h = 0.1), cases)
  expect_bad_arguments(predict, list(object = bw, newdata = c(0.2, 0.4)), cases)
  expect_bad_arguments(plot, list(x = bw), cases)
  expect_bad_arguments(nn_match, list(X0 = X0, X = X, Y = Y), cases)
})

test_that("the default is half the cores, and at most two under CRAN's core limit", {
  old <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
  on.exit(set_envvar("_R_CHECK_LIMIT_CORES_", old), add = TRUE)
  cores <- c(NA, 1, 2, 3, 8, 15, 64)
  half <- c(1L, 1L, 1L, 1L, 4L, 7L, 32L)
  # As the parallel package reads the variable: set, not empty, not "false".
  for (limit in c(NA, "", "false", "FALSE", "true", "TRUE", "warn")) {
    set_envvar("_R_CHECK_LIMIT_CORES_", limit)
    limited <- !is.na(limit) && nzchar(limit) && tolower(limit) != "false"
    expect_identical(vapply(cores, Vastrel:::default_threads, 1L),
                     if (limited) pmin(half, 2L) else half,
                     label = sprintf("_R_CHECK_LIMIT_CORES_ = %s", limit))
  }
})

test_that("loading the package sets the option only when it is not set", {
  old <- options(Vastrel.threads = 3L)
  on.exit(options(old), add = TRUE)
  Vastrel:::.onLoad(dirname(getNamespaceInfo("Vastrel", "path")), "Vastrel")
  expect_identical(getOption("Vastrel.threads"), 3L)
  options(Vastrel.threads = NULL)
  Vastrel:::.onLoad(dirname(getNamespaceInfo("Vastrel", "path")), "Vastrel")
  expect_identical(getOption("Vastrel.threads"), Vastrel:::default_threads())
})

test_that("the candidate search shared among processes gives the same bits", {
  skip_on_os("windows")
  local_fork_slabs(200)
  expect_gt(Vastrel:::fork_count(4L, nrow(X0)), 1L)
  d <- data.frame(a = round(X[, 1] * 4), b = X[, 2], g = X[, 3] > 0.5, y = Y,
                  t = X0[, 1] < 0.4)
  shared <- list(
    "candidate sets" = function(t) nn_match(X0, X, Y, m = 4, threads = t)[keep],
    "tie chains" = function(t) nn_match(L0, L, Y[1:1500], m = 2, tol = 0.5, threads = t)[keep],
    "the full search" = function(t)
      nn_match(N0, X, Y, m = 3, allow_nonfinite = TRUE, threads = t)[keep],
    "match_effect, ATE with its variance matches" = function(t)
      no_call(unclass(match_effect(y ~ a + b, data = d, treatment = "t", estimand = "ATE",
                                   bias_adjust = TRUE, threads = t, progress = FALSE))),
    "match_effect, a caliper per covariate" = function(t)
      no_call(unclass(match_effect(y ~ a + b, data = d, treatment = "t", caliper = c(b = 0.1),
                                   threads = t, progress = FALSE))))
  for (what in names(shared))
    expect_identical(shared[[what]](4L), shared[[what]](1L), label = what)
})
