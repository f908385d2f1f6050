# The local linear ridge estimate at the points x0, and its weights.

llr_fit <- function(x, ...) UseMethod("llr_fit")

llr_fit.default <- function(x, y, x0 = x, h, kernel = c("epanechnikov", "gaussian"),
                            allow_nonfinite = FALSE, threads = getOption("Vastrel.threads"),
                            ...) {
  call <- as_generic(sys.call(), "llr_fit")
  check_no_dots(..., call = call)
  check_given(!missing(h), "h", "give a bandwidth", call)
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  x <- check_numeric_vector(x, "x", call, allow_nonfinite = allow_nonfinite)
  y <- check_numeric_vector(y, "y", call, allow_nonfinite = allow_nonfinite)
  check_same_length(x, y, "x", "y", call)
  x0 <- check_numeric_vector(x0, "x0", call, min_length = 0L,
                             allow_nonfinite = allow_nonfinite)
  bw <- bandwidth_and_kernel(h, kernel, missing(kernel), call)
  threads <- check_threads(threads, call)
  r <- local_fit(x0, x, y, bw$h, unname(bw$kern), threads)
  data.frame(x0 = x0, fit = r$fit, flagged = r$flagged)
}

llr_fit.formula <- function(formula, data = NULL, subset, na.action, ...) {
  call <- as_generic(sys.call(), "llr_fit")
  fr <- formula_frame(formula, match.call(), parent.frame(), call)
  args <- list(...)
  if (!is.null(args$x0))
    args$x0 <- newdata_covariate(args$x0, fr$terms, fr$labels[["x"]], "x0", call)
  fit <- as_user_call(do.call(llr_fit.default, c(list(fr$x, fr$y), args)), call, fr$labels)
  attr(fit, "na.action") <- fr$na.action
  fit
}

# `h` as a number, or a bandwidth chosen by select_bandwidth() together with
# its kernel; the native code of the kernel named by its full name.
bandwidth_and_kernel <- function(h, kernel, kernel_missing, call) {
  if (!inherits(h, "vastrel_bandwidth"))
    return(list(h = check_bandwidths(h, "h", call, single = TRUE),
                kern = check_kernel(kernel, call)))
  own <- check_kernel(h$kernel, call)
  if (!kernel_missing) {
    check_same_kernel(check_kernel(kernel, call), own, call)
  }
  list(h = h$h, kern = own)
}

# The estimate at x0 through the native routine, bit for bit, with a point
# without effective observations (reported by the routine as 0) turned into
# NA.  One warning for each kind of missing value, with its cause; the rows
# `explained` (observations set apart by the criterion, alone in their
# window, whose own fit is 0/0) are NaN without one.
local_fit <- function(x0, x, y, h, kern, threads, bar = NULL, explained = integer()) {
  r <- fit_at(x0, x, y, h, kern, threads, bar)
  flagged <- r$flag == 1L
  fit <- r$fit
  fit[flagged] <- NA_real_
  if (any(flagged))
    warning(sprintf(paste0("%d of %d evaluation points have no observations within ",
                           "the bandwidth; their fit is NA."), sum(flagged), length(x0)),
            call. = FALSE)
  nan <- is.nan(fit)
  nan[explained] <- FALSE
  # Non-finite data make NaN fits by design (allow_nonfinite = TRUE).
  if (any(nan) && all(is.finite(x)) && all(is.finite(y)) && all(is.finite(x0)))
    warning(sprintf("%d of %d fits are NaN: %s", sum(nan), length(x0),
                    paste0("the window of each holds only observations at the evaluation ",
                           "point itself (one value of x), so the local slope is 0/0. A larger ",
                           "h avoids it.")), call. = FALSE)
  list(fit = fit, flagged = flagged)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The native estimate at x0 with x, x0 and h in the native units (see
# units.R), bit for bit the estimate in the user's units: one native call,
# after which a progress bar moves by its expected seconds.
fit_at <- function(x0, x, y, h, kern, threads, bar = NULL) {
  u <- native_units(x, h, x0)
  r <- native_llr(u$x0, u$x, y, u$h, kern, threads)
  bar_tick(bar, fit_seconds(length(x0), u$x, u$h, kern, threads))
  r
}
