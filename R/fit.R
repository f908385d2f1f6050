# The local linear ridge estimate at the points x0.
llr_fit <- function(x, y, x0 = x, h, kernel = c("epanechnikov", "gaussian"),
                    allow_nonfinite = FALSE) {
  call <- sys.call()
  if (missing(h)) arg_error("`h` is missing; give a bandwidth.", call)
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  x <- check_numeric_vector(x, "x", call, allow_nonfinite = allow_nonfinite)
  y <- check_numeric_vector(y, "y", call, allow_nonfinite = allow_nonfinite)
  check_same_length(x, y, "x", "y", call)
  x0 <- check_numeric_vector(x0, "x0", call, min_length = 0L,
                             allow_nonfinite = allow_nonfinite)
  h <- check_bandwidths(h, "h", call, single = TRUE)
  kern <- check_kernel(kernel, call)
  r <- native_llr(x0, x, y, h, unname(kern))
  flagged <- r$flag == 1L
  # The routine reports a point without effective observations as 0; in R
  # that is a missing value, not an estimate.
  fit <- r$fit
  fit[flagged] <- NA_real_
  if (any(flagged))
    warning(sprintf(paste0("%d of %d evaluation points have no observations within ",
                           "the bandwidth; their fit is NA."), sum(flagged), length(x0)),
            call. = FALSE)
  data.frame(x0 = x0, fit = fit, flagged = flagged)
}
