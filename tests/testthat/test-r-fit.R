# llr_fit(): argument checks and the native estimate passed through unchanged.

x <- c(0.5, 1.25, 2, 3.5, 4, 7)
y <- c(1, -2, 0.25, 3, 3, 10)

test_that("bad arguments stop before anything is computed", {
  expect_bad_arguments(llr_fit, list(x = x, y = y, h = 1), list(
    bad("`x` must be a numeric vector", x = as.character(x)),
    bad("`x` must be a numeric vector", x = factor(x)),
    bad("`x` must be a numeric vector", x = as.list(x)),
    bad("`x` must be a numeric vector", x = x > 1),        # logical is not a number
    bad("`x` must have at least 1 element", x = double(0), y = double(0)),
    bad("`y` must have the same length as `x` (6), not 5", y = y[-1]),
    bad("`y` has 1 missing or infinite value", y = replace(y, 3, NA)),
    bad("`x` has 2 missing or infinite values", x = replace(x, 2:3, c(Inf, NaN))),
    bad("`x0` has 1 missing", x0 = c(1, NaN)),
    bad("`x0` must be a numeric vector", x0 = matrix(1:4, 2)),
    bad("`h` is missing", h = NULL),
    bad("`h` must be positive", h = 0),
    bad("`h` must be positive", h = NA_real_),
    bad("`h` must be a single positive number", h = c(1, 2)),
    bad("`h` must be a single positive number", h = "1"),
    bad("`kernel` must be one of", kernel = "triweight"),
    bad("`kernel` must be a single string", kernel = 1L),
    bad("`kernel` must be a single string", kernel = c("gaussian", "epanechnikov")),
    bad("`allow_nonfinite` must be TRUE or FALSE", allow_nonfinite = NA)
  ))
})

test_that("the fit is the native estimate bit for bit; flagged points are NA", {
  x0 <- c(-50, 0, 1, 2.5, 4, 6.75, 7)
  # The native routine sees x, x0 and h in its units (x * 2^-e); for a
  # bandwidth below its global-window threshold in both units that changes no
  # bit, and 1e4 is a finite window, Inf the global one.
  for (case in list(list(1.5, 1L, "gaussian"), list(1, 2L, "epanechnikov"),
                    list(1e4, 2L, "epan"), list(Inf, 1L, "Gauss"))) {
    s <- 2^-native_exponent(x, case[[1]])
    nat <- llr(x0 * s, x * s, y, case[[1]] * s, case[[2]])
    if (case[[1]] < 1e4)
      expect_identical(nat[c("flag", "fit")], llr(x0, x, y, case[[1]], case[[2]])[c("flag", "fit")])
    r <- suppressWarnings(llr_fit(x, y, x0, h = case[[1]], kernel = case[[3]]))
    expect_identical(r$flagged, nat$flag == 1L)
    expect_identical(r$fit, ifelse(nat$flag == 1L, NA_real_, nat$fit))
    expect_identical(r$x0, x0)
  }
  # Integers are converted, a one-column matrix is a vector.
  expect_identical(llr_fit(1:6, y, h = 2), llr_fit(as.double(1:6), matrix(y), h = 2))
  expect_warning(r <- llr_fit(x, y, x0 = c(1, 100), h = 1), "1 of 2 evaluation points")
  expect_identical(r$flagged, c(FALSE, TRUE))
  expect_identical(nrow(llr_fit(x, y, x0 = double(0), h = 1)), 0L)
  # allow_nonfinite passes the data on: a NaN outcome makes unflagged fits NaN.
  r <- llr_fit(x, replace(y, 1, NaN), x0 = c(2, 4), h = 2, allow_nonfinite = TRUE)
  expect_true(all(is.nan(r$fit)))
})
