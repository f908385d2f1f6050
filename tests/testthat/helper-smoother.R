# The literal reference for smoother_weights(): every weight l_j(x0) of the
# estimate built pair by pair from its definition,
#   l_j = w_j / S0 + a w_j (x_j - xbar),  a = d / (Sxx + ridge),  d = x0 - xbar,
# with the kernel weights of the package's own kernel_weight(), then summed.
literal_smoother <- function(x0, x, h, kern) {
  ns <- asNamespace("Vastrel")
  kw <- get("kernel_weight", ns)
  c_ridge <- if (kern == 1L) get("ridge_gauss", ns) else get("ridge_epan", ns)
  global <- h >= get("global_window", ns)
  one <- function(z) {
    w <- kw(z - x, h, kern)
    s0 <- sum(w)
    # d = x0 - xbar and x - xbar from the differences x - x0, which are
    # exact for nearby values: x itself may carry a large offset (1e8 + x),
    # and a window of one value then has d exactly 0 (0/0 below, as in the
    # fit), not the rounding error of sum(w x) / sum(w).
    d <- sum(w * (z - x)) / s0
    r <- (x - z) + d
    sxx <- sum(w * r^2)
    ridge <- if (h > 0 && !global) c_ridge * (abs(d) * h) else get("global_ridge", ns)
    a <- d / (sxx + ridge)
    l <- w / s0 + a * w * r
    w0 <- kw(0, h, kern)
    c(ss = sum(l^2), self = w0 / s0 + a * w0 * d)
  }
  r <- vapply(x0, one, double(2))
  list(ss = r[1, ], self = r[2, ])
}

# Largest relative difference, NaN matching NaN (and nothing else), equal
# values (0 or Inf) none.
rel_diff <- function(got, want) {
  both_nan <- is.nan(got) & is.nan(want)
  if (any(xor(is.nan(got), is.nan(want)))) return(Inf)
  g <- got[!both_nan]; w <- want[!both_nan]
  e <- ifelse(g == w, 0, abs(g - w) / abs(w))
  max(0, e)
}

# The implementation this file's fast one replaced: pair sums over every
# (x0, observation) pair in plain R.  Kept as a second reference and as the
# baseline of bench/followups.R.
previous_smoother_weights <- function(x0, x, h, kern, chunk = 2^17, whole = FALSE) {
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
      sums[present, 1L] <- previous_run_sums(w, runs)
      sums[present, 2L] <- previous_run_sums(wv, runs)
      sums[present, 3L] <- previous_run_sums(wv * v, runs)
      sums[present, 4L] <- previous_run_sums(w2, runs)
      sums[present, 5L] <- previous_run_sums(w2v, runs)
      sums[present, 6L] <- previous_run_sums(w2v * v, runs)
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
      again <- previous_smoother_weights(x0[redo], x, h, kern, chunk, whole = TRUE)
      out$ss[redo] <- again$ss
      out$self[redo] <- again$self
    }
  }
  out
}

# The sums of v over consecutive runs of the given positive lengths, as
# differences of one running sum: far faster than rowsum() here, and exact
# enough for standard errors while the running sum is over one chunk.
previous_run_sums <- function(v, runs) {
  total <- cumsum(v)
  ends <- cumsum(runs)
  total[ends] - c(0, total[ends[-length(ends)]])
}
# Both see the package's kernel_weight() and constants, and each other.
local({
  env <- new.env(parent = asNamespace("Vastrel"))
  environment(previous_smoother_weights) <<- env
  environment(previous_run_sums) <<- env
  assign("previous_smoother_weights", previous_smoother_weights, env)
  assign("previous_run_sums", previous_run_sums, env)
})
