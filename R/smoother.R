# Standard errors: the sums of the squared linear weights of the estimate and
# its self weights, in plain R (no bits promised; accuracy enough for
# standard errors and the residual variance).  Takes x0, x and h already in
# the native units (see units.R).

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
