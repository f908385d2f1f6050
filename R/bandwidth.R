# Leave-one-out cross-validation criterion and the bandwidth selector.

cv_criterion <- function(x, y, h, kernel = c("epanechnikov", "gaussian"),
                         cl = NULL, progress = interactive(),
                         allow_nonfinite = FALSE) {
  call <- sys.call()
  if (missing(h)) arg_error("`h` is missing; give one or more bandwidths.", call)
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  x <- check_numeric_vector(x, "x", call, min_length = 2L,
                            allow_nonfinite = allow_nonfinite)
  y <- check_numeric_vector(y, "y", call, allow_nonfinite = allow_nonfinite)
  check_same_length(x, y, "x", "y", call)
  h <- check_bandwidths(h, "h", call)
  kern <- unname(check_kernel(kernel, call))
  cl <- check_cluster(cl, call)
  progress <- check_flag(progress, "progress", call)
  if (!is.null(cl)) prepare_cluster(cl, call)
  criterion_values(x, y, h, kern, cl, progress)
}

cv_block <- function(h, x, y, kern) native_cvfct(x, y, h, kern)

# The criterion at every bandwidth of h.  Each value is computed on its own
# by the native routine, so splitting h into blocks, in any way and on any
# worker, gives the same bits as one call with all of h.
criterion_values <- function(x, y, h, kern, cl, progress) {
  nh <- length(h)
  workers <- if (is.null(cl)) 1L else length(cl)
  # Enough blocks to keep every worker busy and, with a progress bar, to let
  # it move in small steps (about 20 rounds).
  nblocks <- min(nh, if (progress) 20L * workers else workers)
  blocks <- lapply(split_blocks(nh, ceiling(nh / nblocks)), function(ids) h[ids])
  if (length(blocks) == 1L)
    return(native_cvfct(x, y, h, kern))
  unlist(run_blocks(blocks, cv_block, list(x = x, y = y, kern = kern), cl = cl,
                    progress = progress))
}

# The grid of the native grid search, with the same operations in the same
# order: (j - 1) * spacing + hmin, spacing = (hmax - hmin) / (ngrid - 1).
grid_points <- function(hmin, hmax, ngrid) {
  spacing <- (hmax - hmin) / as.double(ngrid - 1L)
  (seq_len(ngrid) - 1) * spacing + hmin
}

# The bracket that the native grid search derives from the criterion over
# its grid: the first smallest non-NaN value (the first point when all are
# NaN) with its two neighbours, or that point three times, flagged, when it
# is an end of the grid.
grid_bracket <- function(hgrid, cvgrid) {
  ngrid <- length(hgrid)
  jmin <- which.min(cvgrid)
  if (length(jmin) == 0L) jmin <- 1L
  if (jmin == 1L || jmin == ngrid)
    return(list(flag = 1L, h3 = rep(hgrid[jmin], 3L), cv3 = rep(cvgrid[jmin], 3L)))
  around <- jmin + c(-1L, 0L, 1L)
  list(flag = 0L, h3 = hgrid[around], cv3 = cvgrid[around])
}

# Default grid ends.  For the Epanechnikov kernel hmax is half the range of
# x, so that the window centred in the middle of the data reaches every
# observation.  hmin is the smaller of hmax / ngrid, the grid's spacing when
# it starts at its first step, and 1.5 times the largest distance from an
# observation to its nearest neighbour, a bandwidth at which every
# leave-one-out estimate has an observation inside its window, so that a
# dense sample gets a finer start.  The Gaussian bandwidth is a standard
# deviation, and a Gaussian window of bandwidth h is about as wide as an
# Epanechnikov window of 2h, so both ends are halved for it.
default_grid_ends <- function(x, kern, ngrid) {
  xs <- sort(x)
  gaps <- diff(xs)
  nearest <- pmin(c(Inf, gaps), c(gaps, Inf))
  hmax <- 0.5 * (xs[length(xs)] - xs[1L])
  ends <- c(hmin = min(1.5 * max(nearest), hmax / ngrid), hmax = hmax)
  if (kern == 1L) 0.5 * ends else ends
}

select_bandwidth <- function(x, y, kernel = c("epanechnikov", "gaussian"),
                             hmin = NULL, hmax = NULL, ngrid = 25L, tol = 1e-4,
                             maxit = 100L, cl = NULL, progress = interactive(),
                             native_grid = FALSE) {
  call <- sys.call()
  x <- check_numeric_vector(x, "x", call, min_length = 3L)
  y <- check_numeric_vector(y, "y", call)
  check_same_length(x, y, "x", "y", call)
  if (max(x) == min(x))
    arg_error("`x` must have at least two distinct values.", call)
  kern <- check_kernel(kernel, call)
  ngrid <- check_count(ngrid, "ngrid", call, lower = 3L, upper = 1e6)
  tol <- check_number(tol, "tol", call, lower = 0, lower_strict = TRUE)
  maxit <- check_count(maxit, "maxit", call, lower = 1L)
  ends <- default_grid_ends(x, unname(kern), ngrid)
  if (!is.null(hmin)) ends[["hmin"]] <- check_number(hmin, "hmin", call, lower = 0,
                                                     lower_strict = TRUE)
  if (!is.null(hmax)) ends[["hmax"]] <- check_number(hmax, "hmax", call, lower = 0,
                                                     lower_strict = TRUE)
  if (ends[["hmin"]] >= ends[["hmax"]])
    arg_error(sprintf("`hmin` (%s) must be smaller than `hmax` (%s).",
                      format(ends[["hmin"]]), format(ends[["hmax"]])), call)
  cl <- check_cluster(cl, call)
  progress <- check_flag(progress, "progress", call)
  native_grid <- check_flag(native_grid, "native_grid", call)
  if (!is.null(cl)) prepare_cluster(cl, call)

  hmin <- ends[["hmin"]]; hmax <- ends[["hmax"]]
  code <- unname(kern)
  hgrid <- grid_points(hmin, hmax, ngrid)
  cvgrid <- criterion_values(x, y, hgrid, code, cl, progress)
  bracket <- grid_bracket(hgrid, cvgrid)
  if (native_grid) {
    native <- native_gridcv(x, y, code, hmin, hmax, ngrid)
    if (!identical(native, bracket))
      stop("the grid search and the criterion over the grid disagree; ",
           "please report this with the data.", call. = FALSE)
  }
  if (bracket$flag == 1L)
    warning(sprintf(paste0("The criterion is smallest at the %s end of the grid ",
                           "(h = %s); the bandwidth is that grid point. Widen the ",
                           "grid with `hmin` or `hmax`."),
                    if (bracket$h3[1L] == hgrid[1L]) "lower" else "upper",
                    format(bracket$h3[1L])), call. = FALSE)
  refined <- native_brentcv(x, y, code, tol, maxit, bracket$h3, bracket$cv3)
  if (refined$flag == 1L)
    warning(sprintf(paste0("The refinement stopped at its iteration limit (`maxit` = %d); ",
                           "the bandwidth is the best grid point (h = %s)."),
                    maxit, format(refined$hopt)), call. = FALSE)
  final <- native_llr(x, x, y, refined$hopt, code)
  fitted <- final$fit
  fitted[final$flag == 1L] <- NA_real_

  structure(list(
    h = refined$hopt, cv = refined$cvopt, kernel = names(kern), n = length(x),
    grid = data.frame(h = hgrid, cv = cvgrid),
    bracket = list(h = bracket$h3, cv = bracket$cv3),
    edge = bracket$flag == 1L, maxit_reached = refined$flag == 1L,
    fitted = fitted, flagged = final$flag == 1L, x = x, y = y,
    settings = list(hmin = hmin, hmax = hmax, ngrid = ngrid, tol = tol, maxit = maxit),
    call = call), class = "vastrel_bandwidth")
}

print.vastrel_bandwidth <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Bandwidth by leave-one-out cross-validation\n")
  cat(sprintf("  kernel %s, %d observations\n", x$kernel, x$n))
  cat(sprintf("  h = %s, criterion %s\n", format(x$h, digits = digits),
              format(x$cv, digits = digits)))
  s <- x$settings
  cat(sprintf("  grid of %d bandwidths from %s to %s, refined by Brent's method\n",
              s$ngrid, format(s$hmin, digits = digits), format(s$hmax, digits = digits)))
  if (x$edge) cat("  note: the criterion is smallest at an end of the grid\n")
  if (x$maxit_reached) cat("  note: the refinement stopped at its iteration limit\n")
  invisible(x)
}

summary.vastrel_bandwidth <- function(object, ...) {
  res <- object$y - object$fitted
  structure(list(
    h = object$h, cv = object$cv, kernel = object$kernel, n = object$n,
    bracket = object$bracket, edge = object$edge, maxit_reached = object$maxit_reached,
    settings = object$settings,
    grid_best = object$grid[which.min(object$grid$cv), , drop = FALSE],
    residuals = summary(res), rmse = sqrt(mean(res^2, na.rm = TRUE)),
    flagged = sum(object$flagged)), class = "summary.vastrel_bandwidth")
}

print.summary.vastrel_bandwidth <- function(x, digits = max(3L, getOption("digits") - 3L),
                                            ...) {
  f <- function(v) format(v, digits = digits)
  s <- x$settings
  cat("Bandwidth by leave-one-out cross-validation\n\n")
  cat(sprintf("Kernel: %s    Observations: %d\n", x$kernel, x$n))
  cat(sprintf("Grid: %d bandwidths from %s to %s\n", s$ngrid, f(s$hmin), f(s$hmax)))
  cat(sprintf("Best grid point: h = %s, criterion %s%s\n", f(x$grid_best$h),
              f(x$grid_best$cv), if (x$edge) " (an end of the grid)" else ""))
  cat(sprintf("Bracket: [%s, %s]\n", f(x$bracket$h[1L]), f(x$bracket$h[3L])))
  cat(sprintf("Refined (tol %s, at most %d iterations): h = %s, criterion %s%s\n",
              f(s$tol), s$maxit, f(x$h), f(x$cv),
              if (x$maxit_reached) " (iteration limit reached)" else ""))
  cat(sprintf("\nFit at the observations: root mean squared residual %s", f(x$rmse)))
  if (x$flagged > 0L)
    cat(sprintf(", %d observation%s without neighbours in the window", x$flagged,
                if (x$flagged == 1L) "" else "s"))
  cat("\nResiduals:\n")
  print(x$residuals, digits = digits)
  invisible(x)
}

plot.vastrel_bandwidth <- function(x, which = c("fit", "criterion"), npoints = 200L,
                                   ...) {
  call <- sys.call()
  panels <- c("fit", "criterion")
  if (is.numeric(which)) which <- panels[which[which %in% 1:2]]
  if (!is.character(which) || length(which) < 1L || anyNA(pmatch(which, panels)))
    arg_error("`which` must name panels \"fit\" and/or \"criterion\" (or be 1 and/or 2).",
              call)
  which <- panels[pmatch(which, panels)]
  npoints <- check_count(npoints, "npoints", call, lower = 2L, upper = 1e6)
  if (length(which) > 1L) {
    op <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(op))
  }
  if ("fit" %in% which) {
    grid <- seq(min(x$x), max(x$x), length.out = npoints)
    curve <- native_llr(grid, x$x, x$y, x$h, if (x$kernel == "gaussian") 1L else 2L)
    curve$fit[curve$flag == 1L] <- NA_real_
    graphics::plot(x$x, x$y, xlab = "x", ylab = "y",
                   main = sprintf("Local linear fit, h = %s", format(x$h, digits = 3L)),
                   ...)
    graphics::lines(grid, curve$fit, lwd = 2, col = "steelblue")
  }
  if ("criterion" %in% which) {
    graphics::plot(x$grid$h, x$grid$cv, type = "b", pch = 20, xlab = "bandwidth h",
                   ylab = "leave-one-out criterion", main = "Cross-validation criterion",
                   ...)
    graphics::abline(v = x$h, lty = 2, col = "firebrick")
    graphics::points(x$h, x$cv, pch = 19, col = "firebrick")
  }
  invisible(x)
}
