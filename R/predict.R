# The chosen bandwidth as a fitted model: predictions with pointwise standard
# errors and confidence bands, fitted values, residuals and the bandwidth.

bandwidth <- function(object) {
  check_bandwidth_object(object, "object", sys.call())
  object$h
}

kernel_code <- function(object) if (object$kernel == "gaussian") 1L else 2L

fitted.vastrel_bandwidth <- function(object, ...) {
  stats::napredict(object$na.action, with_observation_names(object, object$fitted))
}

residuals.vastrel_bandwidth <- function(object, ...) {
  stats::naresid(object$na.action, with_observation_names(object, object$y - object$fitted))
}

# Values at the observations named as lm() names them: by the rows of the
# model frame of a formula fit (the data's row names), 1..n otherwise.
with_observation_names <- function(object, v) {
  names(v) <- object$row_names %||% as.character(seq_along(v))
  v
}

deviance.vastrel_bandwidth <- function(object, ...) residual_noise(object)$rss

df.residual.vastrel_bandwidth <- function(object, ...) residual_noise(object)$df

nobs.vastrel_bandwidth <- function(object, ...) object$n

coef.vastrel_bandwidth <- function(object, ...) {
  vastrel_error(paste0("A local linear fit has no coefficients: its intercept and slope ",
                       "change with the point of evaluation. Use bandwidth(object) for the ",
                       "bandwidth, fitted(object) or predict(object, newdata) for the fit."))
}

# The residual variance of Hastie and Tibshirani (1990, Generalized Additive
# Models, section 3.4): sigma^2 = RSS / (n - 2 tr(L) + tr(L'L)), with L the
# smoother matrix at the observations, whose rows are the estimate's linear
# weights.  The denominator is the expected RSS per unit of variance when the
# fit is unbiased, so sigma^2 is unbiased then and errs upwards with bias.
# Computed when first asked for, not with the fit (choosing the bandwidth
# should not pay for standard errors nobody requested), and kept in the
# object's cache, so that every later sigma(), summary(), deviance(),
# df.residual(), predict(se.fit = TRUE), band and plot reuses it.  An
# observation whose fit is NaN (alone in its window, 0/0) has no row of L and
# no residual, so it is left out.
residual_noise <- function(object) {
  cache <- object$cache
  if (is.environment(cache) && !is.null(cache$noise)) return(cache$noise)
  fitted <- object$fitted
  rows <- linear_weights(object, object$x)
  used <- is.finite(fitted)
  trace <- sum(rows$self[used])
  cross <- sum(rows$ss[used])
  df <- sum(used) - 2 * trace + cross
  rss <- sum((object$y[used] - fitted[used])^2)
  noise <- list(sigma = if (is.finite(df) && df > 0) sqrt(rss / df) else NaN, df = df,
                rss = rss, trace = trace, cross = cross, ss = rows$ss)
  if (is.environment(cache)) cache$noise <- noise
  noise
}

# The sums of the squared linear weights at x0 and the self weights, for the
# object's data, x0 and h in the native units as the estimate sees them.
linear_weights <- function(object, x0) {
  u <- native_units(object$x, object$h, x0)
  smoother_weights(u$x0, u$x, u$h, kernel_code(object))
}

sigma.vastrel_bandwidth <- function(object, ...) residual_noise(object)$sigma

# The fit at x0 with its pointwise standard error and band, shared by
# predict() and plot().
fit_with_band <- function(object, x0, fit, level, at_data = FALSE) {
  noise <- residual_noise(object)
  if (!is.finite(noise$sigma))
    warning(if (is.finite(noise$df) && noise$df <= 0)
      sprintf(paste0("The residual degrees of freedom (n - 2 tr L + tr L'L = %s) are not ",
                     "positive: at h = %s the fit interpolates the data, and the standard ",
                     "errors are NaN."), format(noise$df, digits = 3L),
              format(object$h, digits = 3L))
      else "The residual variance is not finite, so the standard errors are NaN.",
      call. = FALSE)
  # At the data the squared weights of the noise serve again.
  se <- noise$sigma * sqrt(if (at_data) noise$ss else linear_weights(object, x0)$ss)
  se[is.na(fit)] <- fit[is.na(fit)]
  q <- if (is.finite(noise$sigma)) stats::qt((1 + level) / 2, noise$df) else NaN
  list(fit = fit, se = se, lwr = fit - q * se, upr = fit + q * se, noise = noise)
}

predict.vastrel_bandwidth <- function(object, newdata, se.fit = FALSE,
                                      interval = c("none", "confidence"), level = 0.95,
                                      threads = getOption("Vastrel.threads"),
                                      na.action = stats::na.pass, ...) {
  call <- sys.call()
  check_no_dots(..., call = call)
  se.fit <- check_flag(se.fit, "se.fit", call)
  interval <- check_choice(interval, "interval", c("none", "confidence"), call)
  level <- check_level(level, "level", call)
  threads <- check_threads(threads, call)
  na.action <- check_na_function(na.action, "na.action", call)
  at_data <- missing(newdata) || is.null(newdata)
  if (at_data) {
    x0 <- object$x
    fit <- object$fitted
  } else {
    x0 <- newdata_covariate(newdata, object$terms, object$labels[["x"]], "newdata", call,
                            allow_na = TRUE)
    x0 <- newdata_na(x0, na.action, call)
    fit <- rep.int(NA_real_, length(x0))
    known <- !is.na(x0)
    fit[known] <- local_fit(x0[known], object$x, object$y, object$h, kernel_code(object),
                            threads)$fit
  }
  pad <- function(v) if (at_data) stats::napredict(object$na.action, v) else v
  if (!se.fit && interval == "none") return(pad(fit))
  b <- fit_with_band(object, x0, fit, level, at_data)
  out <- if (interval == "confidence")
    cbind(fit = pad(b$fit), lwr = pad(b$lwr), upr = pad(b$upr)) else pad(b$fit)
  if (!se.fit) return(out)
  list(fit = out, se.fit = pad(b$se), df = b$noise$df, residual.scale = b$noise$sigma)
}
