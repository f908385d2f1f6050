# The local linear ridge estimate at the points x0, and its weights.

llr_fit <- function(x, ...) UseMethod("llr_fit")

llr_fit.default <- function(x, y, x0 = x, h, kernel = c("epanechnikov", "gaussian"),
                            allow_nonfinite = FALSE, threads = getOption("Vastrel.threads"),
                            ...) {
  call <- as_generic(sys.call(), "llr_fit")
  check_no_dots(..., call = call)
  if (missing(h)) arg_error("`h` is missing; give a bandwidth.", call)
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
  if (is.data.frame(args$x0))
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
    given <- check_kernel(kernel, call)
    if (names(given) != names(own))
      arg_error(sprintf(paste0("`kernel` is \"%s\" but the bandwidth in `h` was chosen for ",
                               "the %s kernel; leave `kernel` out to use that kernel, or ",
                               "choose a bandwidth for the %s kernel."),
                        names(given), names(own), names(given)), call)
  }
  list(h = h$h, kern = own)
}

# The estimate at x0 through the native routine, bit for bit, with a point
# without effective observations (reported by the routine as 0) turned into
# NA.  One warning for each kind of missing value, with its cause.
local_fit <- function(x0, x, y, h, kern, threads) {
  r <- native_llr(x0, x, y, h, kern, threads)
  flagged <- r$flag == 1L
  fit <- r$fit
  fit[flagged] <- NA_real_
  if (any(flagged))
    warning(sprintf(paste0("%d of %d evaluation points have no observations within ",
                           "the bandwidth; their fit is NA."), sum(flagged), length(x0)),
            call. = FALSE)
  nan <- is.nan(fit)
  # Non-finite data make NaN fits by design (allow_nonfinite = TRUE).
  if (any(nan) && all(is.finite(x)) && all(is.finite(y)) && all(is.finite(x0)))
    warning(sprintf("%d of %d fits are NaN: %s", sum(nan), length(x0),
                    scale_cause(x) %||% paste0(
                      "the window of each holds only observations at the evaluation point ",
                      "itself (one value of x), so the local slope is 0/0. A larger h ",
                      "avoids it.")), call. = FALSE)
  list(fit = fit, flagged = flagged)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# When the centred squares (x - xbar)^2 of the estimate overflow or lose
# their precision below the normal range, whatever the bandwidth: the
# sentence that says so, or NULL.
scale_cause <- function(x) {
  span <- max(x) - min(x)
  if (!(span > 0)) return(NULL)
  power <- floor(log10(span))
  if (is.finite(span * span) && span * span >= .Machine$double.xmin) return(NULL)
  sprintf(paste0("x spans %s, so the squared deviations of x from its local means ",
                 "%s; rescale x (for example divide it by 1e%d)."),
          format(span, digits = 3L),
          if (is.finite(span * span)) "underflow" else "overflow", power)
}

# The kernel weights of the estimate, K((x0 - x) / h) with no 1/h factor, by
# the native kernel's operations.  Bandwidths of 10000 or more stand for the
# infinitely wide window, where every distance counts as 0.
gauss_k0 <- 0x1.9884533d43651p-2     # 0.3989422804014327, nearest to 1/sqrt(2*pi)
ridge_gauss <- 0x1.6666660000000p-2  # 0.35 rounded to float, then widened
ridge_epan <- 0x1.4p-2               # 0.3125
global_window <- 10000
global_ridge <- 999999

kernel_weight <- function(u, h, kern) {
  if (h >= global_window) u <- 0 * u
  t <- u / h
  if (kern == 1L) return(exp(-((t * t) * 0.5)) * gauss_k0)
  ((1 - t * t) * 0.75) * (abs(u) <= h)
}

# The estimate is linear in y: fit(x0) = sum_j l_j(x0) y_j with
#   l_j = w_j / S0 + a * w_j * (x_j - xbar),   a = d / (Sxx + ridge),
# w_j the kernel weights, S0 their sum, xbar the weighted mean of x,
# d = x0 - xbar, Sxx the weighted sum of (x_j - xbar)^2 and ridge = c |d| h
# (999999 for the global window), none of which depends on y.  Returns for
# every x0 the sum of the squared weights and, for x0 an observation, the
# weight of that observation itself (self[i], the diagonal of the smoother
# matrix when x0 = x).  These feed standard errors, which promise no bits,
# so everything comes from plain double moment sums about x0 in R:
# with v = x - x0, S_k = sum w v^k and U_k = sum w^2 v^k, m = S1/S0 = xbar - x0,
#   Sxx = S2 - m S1,   sum l^2 = U0/S0^2 + 2a (U1 - m U0)/S0 + a^2 (U2 - 2m U1 + m^2 U0).
# The weights of each x0 are divided by the largest of them (that of the
# nearest observation) while summed, so that the sums of all x0 share one
# scale.
#
# Only observations near x0 are visited: the Epanechnikov window |u| <= h;
# for the Gaussian kernel (whose weights vanish only beyond 40h) first those
# whose weight is at least e^-50 of the largest, and the whole 40h window for
# the x0 whose Sxx is so small (all near observations at one value) that
# the weights left out could matter.  The pairs (x0, observation) are formed
# in chunks of at most `chunk` (or one x0), so that memory stays bounded for
# any n and the running sums of run_sums() stay short.
smoother_weights <- function(x0, x, h, kern, chunk = 2^17, whole = FALSE) {
  n0 <- length(x0)
  xs <- sort(x)
  n <- length(xs)
  global <- h >= global_window
  near <- findInterval(x0, xs)
  left <- ifelse(near >= 1L, x0 - xs[pmax(near, 1L)], Inf)
  right <- ifelse(near < n, xs[pmin(near + 1L, n)] - x0, Inf)
  dmin <- pmin(left, right)
  peak <- kernel_weight(if (global) 0 * dmin else dmin, h, kern)
  if (global) {
    lo <- rep.int(1L, n0)
    len <- rep.int(n, n0)
  } else {
    reach <- if (kern != 1L) rep.int(h, n0)
             else if (whole) rep.int(40 * h, n0)
             else pmin(40 * h, sqrt(dmin * dmin + 100 * h * h))
    reach <- reach * (1 + 2^-20)  # a margin: the weights themselves decide
    lo <- findInterval(x0 - reach, xs, left.open = TRUE) + 1L
    len <- pmax(findInterval(x0 + reach, xs) - lo + 1L, 0L)
  }
  sums <- matrix(0, n0, 6L)
  ends <- cumsum(as.double(len))
  start <- 1L
  while (start <= n0) {
    base <- if (start > 1L) ends[start - 1L] else 0
    stop <- max(start, findInterval(base + chunk, ends))
    ids <- start:stop
    g <- rep.int(ids, len[ids])
    if (length(g)) {
      v <- xs[sequence(len[ids], from = lo[ids])] - x0[g]
      w <- kernel_weight(-v, h, kern) / peak[g]
      wv <- w * v
      w2 <- w * w
      w2v <- w2 * v
      runs <- len[ids][len[ids] > 0L]
      present <- ids[len[ids] > 0L]
      sums[present, 1L] <- run_sums(w, runs)
      sums[present, 2L] <- run_sums(wv, runs)
      sums[present, 3L] <- run_sums(wv * v, runs)
      sums[present, 4L] <- run_sums(w2, runs)
      sums[present, 5L] <- run_sums(w2v, runs)
      sums[present, 6L] <- run_sums(w2v * v, runs)
    }
    start <- stop + 1L
  }
  sums[, 1:3] <- sums[, 1:3] * peak
  sums[, 4:6] <- sums[, 4:6] * (peak * peak)
  s0 <- sums[, 1L]
  m <- sums[, 2L] / s0
  sxx <- sums[, 3L] - m * sums[, 2L]
  d <- -m
  c_ridge <- if (kern == 1L) ridge_gauss else ridge_epan
  ridge <- if (h > 0 && !global) c_ridge * (abs(d) * h) else global_ridge
  a <- d / (sxx + ridge)
  u0 <- sums[, 4L]; u1 <- sums[, 5L]; u2 <- sums[, 6L]
  out <- list(ss = u0 / s0^2 + 2 * a * (u1 - m * u0) / s0 + a^2 * (u2 - 2 * m * u1 + m^2 * u0),
              self = kernel_weight(0, h, kern) / s0 + a * kernel_weight(0, h, kern) * d)
  if (kern == 1L && !global && !whole) {
    # The largest possible share of Sxx among the weights left out.
    redo <- which(!(sxx > 1e12 * n * exp(-50) * peak * (40 * h)^2))
    if (length(redo)) {
      again <- smoother_weights(x0[redo], x, h, kern, chunk, whole = TRUE)
      out$ss[redo] <- again$ss
      out$self[redo] <- again$self
    }
  }
  out
}

# The sums of v over consecutive runs of the given positive lengths, as
# differences of one running sum: far faster than rowsum() here, and exact
# enough for standard errors while the running sum is over one chunk.
run_sums <- function(v, runs) {
  total <- cumsum(v)
  ends <- cumsum(runs)
  total[ends] - c(0, total[ends[-length(ends)]])
}
