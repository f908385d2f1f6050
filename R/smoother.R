# The squared linear weights of the estimate, fast.
#
# The estimate is linear in y: fit(x0) = sum_j l_j(x0) y_j with
#   l_j = w_j / S0 + a * w_j * (x_j - xbar),   a = d / (Sxx + ridge),
# w_j the kernel weights, S0 their sum, xbar the weighted mean of x,
# d = x0 - xbar, Sxx the weighted sum of (x_j - xbar)^2 and ridge = c |d| h
# (999999 for the global window), none of which depends on y.
# smoother_weights() returns for every x0 the sum of the squared weights
# (ss) and the weight an observation at x0 itself would have (self; the
# diagonal of the smoother matrix when x0 = x).  With
#   U0 = sum w^2,  V1 = sum w^2 (x - xbar),  V2 = sum w^2 (x - xbar)^2,
#   sum l^2 = U0 / S0^2 + 2 a V1 / S0 + a^2 V2,   self = w(0) (1 / S0 + a d).
# These feed standard errors, which promise no bits: the six central sums
# (S0, Sxx, d, U0, V1, V2) are computed to about 1e-12 relative and then
# combined, in O((n + n0) log n) operations of vectorised R (plus, for the
# Gaussian kernel, P^2 per pair of blocks h/2 wide within about 9h, where
# the weights fall below 2^-60 of the peak, a term in range(x) / h alone)
# instead of one per (x0, observation) pair:
#
# - Epanechnikov: w is a polynomial of degree 2 in x, so S and U are sums of
#   powers 0..6 of x over the window |x - x0| <= h, an index range of the
#   sorted data.  A binary tree over the sorted data holds those power sums
#   per node, each about the node's own median and in units of h; a window
#   is the union of O(log n) nodes, shifted to the nearest observation g by
#   the binomial theorem.  Each node lies inside the window, so every shift
#   is at most the window's own extent and nothing cancels beyond the
#   spread of the data themselves (a node of tied values is exact).
# - Gaussian: a fast Gauss transform.  The data are cut into blocks of
#   width h/2, each expanded in Hermite functions about its median, the
#   evaluation points grouped in cells of the same grid, and each block's
#   expansion translated to a Taylor series about the cell's centre (the
#   median of the cell's data where it has any).  Both series have
#   parameter at most (h/2) / (sqrt(2) h) (h/2 / h for the squared
#   weights), so by Cramer's bound on Hermite functions |h_n(t)| <=
#   K 2^(n/2) sqrt(n!) exp(-t^2/2), K Cramer's constant (cramer_constant in
#   R/cv_bounds.R), the terms beyond degree P = 23 (28)
#   add below 2^-50 of the weights' envelope exp(-t^2/2).  (Blocks of h/4
#   would need P = 16 and 18, but four times the pairs of blocks and cells;
#   the pairs' Hankel products, P^2 each, dominate at small h.)  Blocks whose every weight is
#   below 2^-60 of the largest at x0 are left out.  The truncated series is
#   one function of each observation, used alike for every moment, so the
#   central sums are those of weights perturbed by that relative amount.
#
# Left to sums over the pairs, with central moments formed in two passes
# (direct_moments): x0 whose nearest observation is more than 3h away
# (Gaussian; the series' error is relative to exp(-t^2/2), not to the weight
# exp(-t^2)) or whose largest Epanechnikov weight is below 2^-20 of w(0)
# (every observation at the window's edge, where w cancels); Gaussian x0
# whose Sxx is so small that the weights left out could matter (the window
# then holds observations at one value only) are redone over the whole
# window of the native reach (gauss_reach h), as are x0 whose result an
# a-posteriori bound on the rounding of the central sums finds less accurate
# than 1e-10.  Bandwidths of
# global_window or more are the infinitely wide window: plain sums.
# An x0 with no weight (an empty Epanechnikov window) gives NaN.
smoother_weights <- function(x0, x, h, kern) {
  xs <- sort(x)
  at <- unique(x0)
  m <- central_moments(at, xs, h, kern)
  # The sums are of the weights divided by the largest at x0 (peak), so
  # that no square underflows far from the data: with a' = a peak,
  #   sum l^2 = U0 / S0^2 + 2 a' V1 / S0 + a'^2 V2,  a' = d / (Sxx + ridge / peak).
  a <- m$d / (m$sxx + ridge_of(m$d, h, kern) / m$peak)
  ss <- m$u0 / m$s0^2 + 2 * a * m$v1 / m$s0 + a^2 * m$v2
  self <- kernel_weight(0, h, kern) / m$peak * (1 / m$s0 + a * m$d)
  i <- match(x0, at)
  list(ss = ss[i], self = self[i])
}

# The central sums S0, Sxx, d, U0, V1, V2 at every x0 (distinct values).
central_moments <- function(x0, xs, h, kern) {
  n0 <- length(x0)
  out <- lapply(empty_moments(n0), function(z) z + NaN)
  ok <- which(is.finite(x0))
  if (!length(ok)) return(out)
  if (h >= global_window) return(put_moments(out, ok, global_moments(x0[ok], xs, h, kern)))
  g <- nearest_value(x0[ok], xs)
  peak <- kernel_weight(g - x0[ok], h, kern)
  live <- !is.na(peak) & peak > 0
  ok <- ok[live]; g <- g[live]; peak <- peak[live]
  if (!length(ok)) return(out)
  y <- x0[ok]
  fast <- if (!(h > 0)) rep(FALSE, length(y))
          else if (kern == 1L) abs(g - y) <= 3 * h
          else peak >= 2^-20 * kernel_weight(0, h, kern)
  m <- empty_moments(length(y))
  if (any(fast)) {
    f <- which(fast)
    m <- put_moments(m, f, per_peak(if (kern == 1L) gauss_moments(y[f], g[f], xs, h)
                          else epan_moments(y[f], g[f], xs, h), peak[f]))
  }
  if (any(!fast)) {
    s <- which(!fast)
    m <- put_moments(m, s, direct_moments(y[s], g[s], xs, h, kern, whole = FALSE))
  }
  m$peak <- peak
  redo <- which(imprecise(m, h, kern))
  if (kern == 1L) {
    # The largest share of Sxx the weights below 2^-60 of the peak could
    # have: an observation at one value (or none but x0's own) leaves Sxx
    # near 0, and then those weights decide whether d / Sxx is 0/0: those
    # x0 are redone unless that share is below 1 / left_out_margin of Sxx.
    reach <- gauss_reach * h
    tiny <- !(m$sxx > left_out_margin * window_count(y, xs, reach) * 2^-60 * reach^2)
    redo <- sort(unique(c(redo, which(tiny))))
  }
  if (length(redo))
    m <- put_moments(m, redo, direct_moments(y[redo], g[redo], xs, h, kern, whole = TRUE))
  m$peak <- peak
  put_moments(out, ok, m)
}

# The weights a Gaussian x0's sums leave out (each below 2^-60 of the peak,
# at most the window's reach away) may hold at most this fraction of Sxx
# before the sums are redone over the whole window: far below the accuracy
# that imprecise() asks of the result (1e-10).
left_out_margin <- 1e8

# Sums of weights divided by `peak` (and of squared weights by peak^2).
per_peak <- function(m, peak) {
  for (k in c("s0", "sxx", "e_sxx")) m[[k]] <- m[[k]] / peak
  for (k in c("u0", "v1", "v2", "e_v1", "e_v2")) m[[k]] <- m[[k]] / (peak * peak)
  m
}

empty_moments <- function(n) {
  z <- double(n)
  list(s0 = z, sxx = z, d = z, u0 = z, v1 = z, v2 = z, peak = z,
       e_sxx = z, e_d = z, e_v1 = z, e_v2 = z)
}

# into[i] <- from, field by field; the rounding scales of sums formed
# directly about the mean (which have none) are 0.
put_moments <- function(into, i, from) {
  for (k in names(into)) into[[k]][i] <- if (is.null(from[[k]])) 0 else from[[k]]
  into
}

# Central sums from sums about a reference point r: s_k = sum w (x - r)^k,
# u_k = sum w^2 (x - r)^k, off = x0 - r.
central_from <- function(s0, s1, s2, u0, u1, u2, off) {
  mu <- s1 / s0
  list(s0 = s0, sxx = s2 - mu * s1, d = off - mu,
       u0 = u0, v1 = u1 - mu * u0, v2 = u2 - 2 * mu * u1 + mu * mu * u0,
       # the rounding scale of each, for imprecise()
       e_sxx = abs(s2) + abs(mu * s1), e_d = abs(off) + abs(mu),
       e_v1 = abs(u1) + abs(mu * u0),
       e_v2 = abs(u2) + 2 * abs(mu * u1) + mu * mu * u0)
}

# TRUE where the rounding of the central sums (a bound from the size of the
# sums they were formed from, with a generous factor) could move sum l^2 or
# the self weight by more than 1e-10 of itself.
imprecise <- function(m, h, kern) {
  e <- 64 * .Machine$double.eps
  den <- m$sxx + ridge_of(m$d, h, kern) / m$peak
  a <- m$d / den
  da <- abs(a) * e * m$e_sxx / den + abs(m$sxx) / den^2 * e * m$e_d
  ss <- m$u0 / m$s0^2 + 2 * a * m$v1 / m$s0 + a^2 * m$v2
  dss <- abs(2 * m$v1 / m$s0 + 2 * a * m$v2) * da + 2 * abs(a) / m$s0 * e * m$e_v1 +
    a^2 * e * m$e_v2
  self <- 1 / m$s0 + a * m$d
  dself <- abs(m$d) * da + abs(a) * e * m$e_d
  bad <- !(dss <= 1e-10 * ss) | !(dself <= 1e-10 * self)
  bad & is.finite(m$s0) & m$s0 > 0
}

# The value of the observation nearest to each x0 (xs sorted).
nearest_value <- function(x0, xs) {
  n <- length(xs)
  k <- findInterval(x0, xs)
  left <- xs[pmax(k, 1L)]
  right <- xs[pmin(k + 1L, n)]
  ifelse(k >= 1L & (k >= n | x0 - left <= right - x0), left, right)
}

# The number of observations within r of each x0.
window_count <- function(x0, xs, r) {
  findInterval(x0 + r, xs) - findInterval(x0 - r, xs, left.open = TRUE)
}

# The index range lo..hi of the observations with |x0 - x| <= r, by the
# same rounded test as kernel_weight() (abs(u) <= h on u = x0 - x); with
# `epan`, of those whose Epanechnikov weight is not 0 (at |u| = h it is 0
# exactly, and a window of one value beside such neighbours must stay one).
# Both tests are monotone in |u|, so the range moves over whole runs of
# tied values at each end until it holds.
window_range <- function(x0, xs, r, epan = FALSE) {
  n <- length(xs)
  inside <- function(j) {
    u <- x0 - xs[pmin(pmax(j, 1L), n)]
    t <- u / r
    j >= 1L & j <= n & abs(u) <= r & (!epan | epan_polynomial(t) > 0)
  }
  lo <- findInterval(x0 - r, xs, left.open = TRUE) + 1L
  hi <- findInterval(x0 + r, xs)
  repeat {
    i <- which(inside(lo - 1L))
    if (!length(i)) break
    lo[i] <- findInterval(xs[lo[i] - 1L], xs, left.open = TRUE) + 1L
  }
  repeat {
    i <- which(lo <= n & !inside(lo) & xs[pmin(lo, n)] < x0)
    if (!length(i)) break
    lo[i] <- findInterval(xs[lo[i]], xs) + 1L
  }
  repeat {
    i <- which(inside(hi + 1L))
    if (!length(i)) break
    hi[i] <- findInterval(xs[hi[i] + 1L], xs)
  }
  repeat {
    i <- which(hi >= 1L & !inside(hi) & xs[pmax(hi, 1L)] > x0)
    if (!length(i)) break
    hi[i] <- findInterval(xs[hi[i]], xs, left.open = TRUE)
  }
  list(lo = lo, hi = hi)
}

# The infinitely wide window: every weight is w(0), the ridge global_ridge.
global_moments <- function(x0, xs, h, kern) {
  w <- kernel_weight(0, h, kern)
  n <- length(xs)
  xbar <- mean(xs)
  r <- xs - xbar
  c2 <- sum(r * r)
  c1 <- sum(r)
  k <- length(x0)
  list(s0 = rep(n, k), sxx = rep(c2, k), d = x0 - xbar,
       u0 = rep(n, k), v1 = rep(c1, k), v2 = rep(c2, k), peak = rep(w, k))
}

# The sums over the pairs themselves, in passes of about `chunk` pairs:
# every observation within the reach of each x0 (the whole window of the
# kernel if `whole`, else those whose Gaussian weight is at least 2^-60 of
# the largest), weights scaled by that largest while summed, the mean
# first and the central sums about it after.
direct_moments <- function(x0, g, xs, h, kern, whole, chunk = 2^17) {
  n0 <- length(x0)
  dmin <- abs(g - x0)
  peak <- kernel_weight(dmin, h, kern)
  reach <- if (kern != 1L) rep.int(h, n0)
           else if (whole) rep.int(gauss_reach * h, n0)
           else sqrt(dmin * dmin + 2 * h * h * 60 * log(2)) * (1 + 2^-20)
  win <- window_range(x0, xs, reach, epan = kern != 1L)
  len <- pmax(win$hi - win$lo + 1L, 0L)
  m <- empty_moments(n0)
  # x0 whose pairs start within the same span of `chunk` pairs share a pass.
  part <- floor((cumsum(as.double(len)) - len) / chunk)
  live <- which(len > 0L)
  for (ids in split(live, part[live])) {
    grp <- rep.int(seq_along(ids), len[ids])
    v <- xs[sequence(len[ids], from = win$lo[ids])] - x0[ids][grp]
    w <- kernel_weight(-v, h, kern) / peak[ids][grp]
    s0 <- rowsum(w, grp, reorder = FALSE)[, 1]
    mu <- rowsum(w * v, grp, reorder = FALSE)[, 1] / s0
    r <- v - mu[grp]
    w2 <- w * w
    sums <- rowsum(cbind(w * r * r, w2, w2 * r, w2 * r * r), grp, reorder = FALSE)
    m$s0[ids] <- s0
    m$sxx[ids] <- sums[, 1]
    m$d[ids] <- -mu
    m$u0[ids] <- sums[, 2]
    m$v1[ids] <- sums[, 3]
    m$v2[ids] <- sums[, 4]
  }
  m
}

# Shifted power sums: from the columns P[, p + 1] = sum y^p / p! (p = 0..K-1)
# to sum (y + delta)^p / p!, one delta per row.  Divided by p!, the binomial
# theorem is a plain convolution with delta^k / k!.
shift_sums <- function(P, delta) {
  K <- ncol(P)
  cols <- lapply(seq_len(K), function(k) P[, k])
  e <- vector("list", K)
  e[[1L]] <- 1
  for (k in seq_len(K - 1L)) e[[k + 1L]] <- e[[k]] * delta / k
  Q <- P
  for (p in seq_len(K - 1L)) {
    acc <- cols[[p + 1L]]
    for (i in 0:(p - 1L)) acc <- acc + e[[p - i + 1L]] * cols[[i + 1L]]
    Q[, p + 1L] <- acc
  }
  Q
}

# The Epanechnikov sums over the windows |x - x0| <= h, from a tree of
# power sums (see the head of this file).  g is the observation nearest x0,
# inside the window.
epan_moments <- function(x0, g, xs, h) {
  n <- length(xs)
  depth <- max(0L, ceiling(log2(n)))
  size <- 2^depth
  # Power sums divided by p!, so that shifting them is a convolution (see
  # shift_sums).  Level 0: each observation about itself.  Padding nodes
  # count nothing.
  cen <- c(xs, rep.int(xs[n], size - n))
  sums <- cbind(c(rep.int(1, n), rep.int(0, size - n)), matrix(0, size, 6L))
  tree <- list(list(c = cen, s = sums))
  for (l in seq_len(depth)) {
    prev <- tree[[l]]
    k <- length(prev$c) %/% 2L
    left <- 2L * seq_len(k) - 1L
    right <- left + 1L
    first <- (seq_len(k) - 1) * 2^l + 1
    last <- pmin(first + 2^l - 1, n)
    c <- xs[pmin((first + last) %/% 2, n)]
    s <- shift_sums(prev$s[left, , drop = FALSE], (prev$c[left] - c) / h) +
      shift_sums(prev$s[right, , drop = FALSE], (prev$c[right] - c) / h)
    tree[[l + 1L]] <- list(c = c, s = s)
  }
  win <- window_range(x0, xs, rep.int(h, length(x0)), epan = TRUE)
  # Bottom-up decomposition of the half-open node range [l, r) per level.
  l <- win$lo - 1
  r <- as.double(win$hi)
  Q <- matrix(0, length(x0), 7L)
  for (lev in seq_len(depth + 1L)) {
    nodes <- tree[[lev]]
    i <- which(l < r & l %% 2 == 1)
    if (length(i)) {
      j <- l[i] + 1
      Q[i, ] <- Q[i, ] + shift_sums(nodes$s[j, , drop = FALSE], (nodes$c[j] - g[i]) / h)
      l[i] <- l[i] + 1
    }
    i <- which(l < r & r %% 2 == 1)
    if (length(i)) {
      r[i] <- r[i] - 1
      j <- r[i] + 1
      Q[i, ] <- Q[i, ] + shift_sums(nodes$s[j, , drop = FALSE], (nodes$c[j] - g[i]) / h)
    }
    l <- l %/% 2
    r <- r %/% 2
  }
  # With z = (x - g) / h and x - x0 = h (z + gam):
  #   w / epan_peak = 1 - (z + gam)^2 = a0 + b1 z - z^2,  a0 = (1 - gam)(1 + gam).
  gam <- (g - x0) / h
  a0 <- (1 - gam) * (1 + gam)
  b1 <- -2 * gam
  q <- function(k) Q[, k + 1L] * factorial(k)
  s <- function(k) epan_peak * h^k * (a0 * q(k) + b1 * q(k + 1L) - q(k + 2L))
  u <- function(k) (epan_peak * epan_peak) * h^k * (a0 * a0 * q(k) + 2 * a0 * b1 * q(k + 1L) +
                                     (b1 * b1 - 2 * a0) * q(k + 2L) - 2 * b1 * q(k + 3L) +
                                     q(k + 4L))
  central_from(s(0), s(1), s(2), u(0), u(1), u(2), x0 - g)
}

# The order P of the Hermite and Taylor series whose parameters are at most
# rho: the first omitted terms, (2 rho)^(P+1) / sqrt((P+1)!) by Cramer's
# bound, below 2^-50 (which leaves room for its constant, cramer_constant).
# 23 for rho = 1/(2 sqrt 2), 28 for rho = 1/2.
series_order <- function(rho) {
  p <- 1L
  while ((2 * rho)^p / sqrt(factorial(p)) > 2^-50) p <- p + 1L
  p - 1L
}

# The Gaussian sums by the fast Gauss transform (see the head of this file).
gauss_moments <- function(x0, g, xs, h) {
  n <- length(xs)
  width <- h / 2
  cell <- floor((xs - xs[1]) / width)
  last <- c(which(diff(cell) != 0), n)
  first <- c(1L, last[-length(last)] + 1L)
  bc <- xs[(first + last) %/% 2L]          # block centre: its median
  blk <- rep.int(seq_along(first), last - first + 1L)
  bmin <- xs[first]
  bmax <- xs[last]
  # Cells of the evaluation points: centred on their data's median if any.
  tcell <- floor((x0 - xs[1]) / width)
  cells <- unique(tcell)
  ci <- match(tcell, cells)
  own <- match(cells, cell[first])
  cc <- ifelse(is.na(own), xs[1] + (cells + 0.5) * width, bc[own])
  # The blocks each cell needs: any weight at least 2^-60 of the peak at
  # some x0 of the cell.
  dmin <- abs(g - x0)
  reach <- sqrt(dmin * dmin + 2 * h * h * 60 * log(2)) * (1 + 2^-20)
  from <- as.vector(tapply(x0 - reach, ci, min))
  to <- as.vector(tapply(x0 + reach, ci, max))
  bl <- findInterval(from, bmax, left.open = TRUE) + 1L
  br <- findInterval(to, bmin)
  len <- pmax(br - bl + 1L, 0L)
  pc <- rep.int(seq_along(cells), len)
  pb <- sequence(len, from = bl)
  one <- function(s, P, k) {
    sig <- (xs - bc[blk]) / s
    pw <- matrix(1, n, P + 3L)
    for (p in seq_len(P + 2L)) pw[, p + 1L] <- pw[, p] * sig
    A <- rowsum(pw, blk, reorder = FALSE)
    tau <- (cc[pc] - bc[pb]) / s
    H <- matrix(0, length(tau), 2L * P + 1L)  # Hermite functions h_0..h_2P
    H[, 1L] <- exp(-tau * tau)
    H[, 2L] <- 2 * tau * H[, 1L]
    for (m in seq_len(2L * P - 1L)) H[, m + 2L] <- 2 * tau * H[, m + 1L] - 2 * m * H[, m]
    fm <- 1 / factorial(0:P)
    # E[[i + 1]][, q + 1] = sum_m A_(m+i) / m! h_(m+q)(tau), a Hankel product
    # per pair, accumulated over m so that each block of H is taken once.
    Ab <- A[pb, , drop = FALSE]
    E <- rep(list(matrix(0, length(pb), P + 1L)), 3L)
    for (m in 0:P) {
      Hm <- H[, (m + 1L):(m + P + 1L), drop = FALSE]
      for (i in 0:2) E[[i + 1L]] <- E[[i + 1L]] + (Ab[, m + i + 1L] * fm[m + 1L]) * Hm
    }
    # About the cell centre: sum w ((x - c_B)/s - tau)^l, l = 0, 1, 2.
    G <- cbind(E[[1]], E[[2]] - tau * E[[1]], E[[3]] - 2 * tau * E[[2]] + tau * tau * E[[1]])
    G <- G * rep(rep((-1)^(0:P) * fm, 3L), each = length(pb))
    G <- rowsum(G, pc, reorder = FALSE)
    G <- G[match(ci, sort(unique(pc))), , drop = FALSE]
    al <- (x0 - cc[ci]) / s
    horner <- function(cols) {
      acc <- G[, cols[P + 1L]]
      for (q in P:1) acc <- acc * al + G[, cols[q]]
      acc
    }
    lapply(0:2, function(l) k * s^l * horner(l * (P + 1L) + seq_len(P + 1L)))
  }
  sw <- one(sqrt(2) * h, series_order(width / (sqrt(2) * h)), gauss_k0)
  su <- one(h, series_order(width / h), gauss_k0 * gauss_k0)
  central_from(sw[[1]], sw[[2]], sw[[3]], su[[1]], su[[2]], su[[3]], x0 - cc[ci])
}
