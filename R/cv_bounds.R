# Bounds on the criterion at wide bandwidths without forming a window's
# terms.
#
# At a wide bandwidth every leave-one-out window holds a large share of the
# sample, so one value of the criterion costs about n^2 terms, yet the search
# seldom needs it: such a point usually lies far above the minimum.  The
# Epanechnikov weight 0.75 (1 - z^2 / h^2) is a polynomial in the distance z,
# so each of the five sums of an estimate is a combination of window sums of
# powers of x (and of powers of x times y), which prefix sums over the
# sorted sample give at once: O(n log n) a bandwidth instead of O(n^2).  The
# Gaussian weight is not, but over a bin a quarter of h wide it is its
# Taylor polynomial in the position within the bin, whose remainder the
# Hermite functions' bound controls: O(n span / h) a bandwidth.  The
# cancellation in those combinations and every rounding are bounded, so that
# the result is an interval that provably holds the value the native routine
# would return, bit for bit as it rounds; the search (search.R) uses it only
# where every one of its decisions comes out the same for every value in the
# interval.  The intervals are tight at the wide bandwidths they serve and,
# for the Epanechnikov kernel, widen fast as h falls (relative widths of
# 2e-10, 4e-8 and 3e-7 at half, an eighth and a sixteenth of the range of x,
# n = 20000; about 4e-8 for the Gaussian), so that bound_candidates() asks
# for them only where h is a sixteenth of the range or more.
#
# The proof, term by term (u = 2^-53, the unit roundoff; gamma(k) = k u /
# (1 - k u) bounds k successive roundings; every error bound below is a sum
# of products of nonnegative terms computed with fewer than 60 roundings, so
# it is multiplied by 1.001 to cover its own rounding):
#
# 1. The native sums.  For the observation i at x0 = x_i, z = x_j - x0, the
#    native routine forms each weight w from t = fl(fl(x0 - x_j) / h) within
#    e_w u of the ideal w*(z), at most W:
#    - Epanechnikov: w = fl(fl(1 - fl(t t)) 0.75) over the window W of the
#      j != i with |z| <= h (exact reals): rounding is monotone and h a
#      binary64 number, so it keeps exactly the j of W, plus any j whose
#      rounded distance equals h, whose t is +-1 and weight exactly 0.  On
#      W, |t| <= 1, |fl(t) - t| <= 2.01u, and w differs from w*(z) = 0.75
#      (1 - z^2 / h^2) by at most 6u: e_w = 6, W = 0.75.
#    - Gaussian: w = fl(exp(-fl(t t) / 2) K0) with exp correctly rounded,
#      over every j != i when the reach gauss_reach h spans the sample:
#      relative to w*(z) =
#      K0 exp(-z^2 / (2 h^2)) within (5.05 s + 2.01) u, s = z^2 / (2 h^2),
#      so within 2.8 K0 u (the largest of (5.05 s + 2.01) e^-s): e_w =
#      2.8 K0, W = K0.
#    Each sum is its terms' exact sum rounded once (through binary128: at
#    most 2u relative), and each native term a product of at most three
#    roundings of w, xc and y.  Hence, with N at least the window's count,
#    Y = max |y|, X = max |x|:
#      |S0 - M0| <= 2.1u M0 + 1.01 e_w u N,   M0 = sum_W w*,
#      |Sy - N0| <= (e_w + 3.1 W) u N Y,       N0 = sum_W w* y,
#      |Sx - (x0 M0 + M1)| <= (e_w + 3.1 W) u N X,   M1 = sum_W w* z,
#    and, xbar = fl(Sx / S0) being the binary64 number that the routine
#    centres on, zeta = xbar - x0 and |x_j - xbar| <= R + |zeta| on W (R = h,
#    or the distance to the farther end of the sample):
#      |Sxx - (M2 - 2 zeta M1 + zeta^2 M0)| <= (1.01 e_w + 5.1 W) u N (R + |zeta|)^2,
#      |Sxy - (N1 - zeta N0)| <= (1.01 e_w + 5.1 W) u N (R + |zeta|) Y,
#    with M2 = sum_W w* z^2, N1 = sum_W w* z y.  The estimate is then
#    fl(fl(fl(d Sxy) / fl(Sxx + ridge)) + fl(Sy / S0)), d = fl(x0 - xbar),
#    ridge = fl(c fl(|d| h)) with the kernel's constant c, and flagged (0)
#    when S0 <= 2^-52, which the bound never allows: it gives up instead.
#
# 2. The window sums.  The sample, sorted, is shifted by a centre c for
#    which g_j = x_j - c is exact (exact_centre()), so that z = g_j - g_i
#    exactly.  The prefix sums P_q of g^q (q = 1..4) and of g^q y (q = 0..3)
#    are formed in blocks of b (prefix_sums()): each entry is within
#    gamma(2b + n/b + 6) A_q of the exact prefix sum of the rounded powers,
#    which lie within gamma(3) of the powers, A_q = sum |term|; so a window
#    sum, a difference of two entries, is within E_q = 2 gamma(K) A_q,
#    K = 2b + n/b + 12, of the exact one.  The moments about x0 follow by the
#    binomial theorem, sum z^p = sum_q C(p, q) (-g_i)^(p-q) sum g^q, within
#    sum_q C(p, q) |g_i|^(p-q) (E_q + gamma(10) |sum g^q|); the own term
#    (z = 0) adds only to the count and to sum y, and is taken out of them.
#
# 3. The window's ends.  The sums run over the j with g_j within
#    h + 3u (|g_i| + h) of g_i (less the roundings of that reach, at most
#    2.1u (|g_i| + h)), a superset of W; the j that lie within
#    delta = 6u (|g_i| + h) of an end (their number counted from the same
#    search with the window narrowed) are the only ones that may not belong
#    to W, each with |w*| <= 1.51 delta / h and |z| <= 1.01 h, which bounds
#    what they add to each sum.
#
# 4. The rest is interval arithmetic on the native operations in their
#    order.  An operation's exact result over the operands' intervals lies
#    between the exact results at their corners; each corner computed here
#    is within u of its exact value, and the native result, fl(v) for some v
#    in that range, within u |v| of v, which is monotone in v (so at most u
#    of the range's ends away beyond them).  Widening each end by 2^-51 of
#    its magnitude (4u) plus 2^-1022 (for results near underflow) covers
#    both.  The criterion is fl(sum_i fl(r_i^2)) / n in the order i = 1..n,
#    within gamma(n) of the exact sum of its nonnegative terms, and R's sum
#    of the bounds (in binary64 or wider) is within gamma(n) of theirs.
#
# 5. The Gaussian sums.  The sample (g, as in point 2) is cut into bins of
#    width h / 4 with centres c_b; for the observation j of a bin, nu =
#    (g_j - c_b) / h, and for i, tau = (g_i - c_b) / h, so that z / h =
#    nu - tau.  By Taylor's theorem in nu, with p = gauss_taylor_terms,
#      exp(-(tau - nu)^2 / 2) = e(tau) sum_{m < p} He_m(tau) nu^m / m! + R,
#    e(tau) = exp(-tau^2 / 2), He_m the Hermite polynomials, and |R| <=
#    |nu|^p / p! sup |He_p(t) e(t)| over t between tau - nu and tau, at most
#    K sqrt(p!) exp(-(|tau| - |nu|)^2 / 4) by Cramer's inequality, K =
#    cramer_constant.  So
#    sum_bin w* (z / h)^l f = K0 e(tau) sum_k C(l, k) (-tau)^(l-k) G_k with
#    G_k = sum_m He_m(tau) / m! sum_bin nu^(m+k) f, within K0 times the
#    remainder's bound times sum_k C(l, k) |tau|^(l-k) max|nu|^k sum_bin |f|.
#    The rounding of this arithmetic (fewer than n + 4p + 40 operations on a
#    path, with exp within 8u and its argument's rounding, tau^2 u, besides)
#    is bounded by the same expression with every term made positive, where
#    sum_m |He_m|(|tau|) c^m / m! <= exp(c |tau| + c^2 / 2) (the generating
#    function of the Hermite polynomials with positive coefficients).  The
#    positions nu, tau are rounded, by at most 2.01u (|nu| + |tau|), which
#    moves each term w* z^l f by at most K0 h^l c_l 2.01u (|nu| + |tau|) |f|,
#    c_l the largest of |d/dt (t^l e(t))|: 0.61, 1.22 and 2.08 for l = 0, 1,
#    2.

unit_roundoff <- 2^-53
gamma_of <- function(k) k * unit_roundoff / (1 - k * unit_roundoff)

# The prefix sums 0, v[1], v[1] + v[2], ... of v (length n + 1), in blocks
# of `block`: within each block, then across the blocks' totals, so that an
# entry carries the rounding of at most 2 block + n / block + 2 additions.
# (R's cumsum may add in extended precision; the binary64 bound covers it.)
prefix_sums <- function(v, block) {
  n <- length(v)
  nb <- (n - 1L) %/% block + 1L
  m <- matrix(c(v, double(nb * block - n)), block)
  within <- apply(m, 2L, cumsum)
  tops <- c(0, cumsum(within[block, ]))[seq_len(nb)]
  c(0, (within + rep(tops, each = block))[seq_len(n)])
}

# A centre c for which every x - c is exact: 0 when the sample's magnitudes
# are at most twice its range (the sums then lose little to cancellation);
# otherwise every x has one sign and |x| >= m > range, and c is the
# midpoint rounded to a multiple of the spacing q of binary64 numbers at m,
# so that x - c is a multiple of q below m in magnitude, hence of fewer than
# 53 bits.
exact_centre <- function(xs) {
  lo <- xs[1L]; hi <- xs[length(xs)]
  if (max(abs(lo), abs(hi)) <= 2 * (hi - lo)) return(0)
  q <- pow2(1, exponent_of(min(abs(lo), abs(hi))) - 52)
  round((lo * 0.5 + hi * 0.5) / q) * q
}

# What every bandwidth's bounds share: the sorted sample, its centre and
# the prefix sums with their error bounds.  x and y as the search has them.
bound_setup <- function(x, y) {
  o <- order(x)
  x <- x[o]; y <- y[o]
  n <- length(x)
  centre <- exact_centre(x)
  g <- x - centre
  g2 <- g * g
  powers <- list(g, g2, g2 * g, g2 * g2)
  block <- max(2L, as.integer(ceiling(sqrt(n))))
  K <- 2 * block + (n - 1L) %/% block + 13
  sums <- function(v) list(p = prefix_sums(v, block), e = 2 * gamma_of(K) * sum(abs(v)) * 1.001)
  list(n = n, x = x, y = y, g = g, ymax = max(abs(y)), xmax = max(abs(x)),
       gs = lapply(powers, sums),                                 # g^1 .. g^4
       hs = lapply(c(list(y), lapply(powers[1:3], `*`, y)), sums)) # g^0 y .. g^3 y
}

# Intervals: lists of two vectors; each result widened as point 4 says.
iv <- function(lo, hi = lo) list(lo = lo, hi = hi)
iv_widen <- function(a, e = 0) {
  pad <- function(v) (abs(v) * 2^-51 + 2^-1022) * 1.001
  lo <- a$lo - e; hi <- a$hi + e
  iv(lo - pad(lo), hi + pad(hi))
}
iv_pm <- function(mid, e) iv_widen(iv(mid), e)  # mid +- e
iv_add <- function(a, b) iv_widen(iv(a$lo + b$lo, a$hi + b$hi))
iv_sub <- function(a, b) iv_widen(iv(a$lo - b$hi, a$hi - b$lo))
iv_mul <- function(a, b) {
  p1 <- a$lo * b$lo; p2 <- a$lo * b$hi; p3 <- a$hi * b$lo; p4 <- a$hi * b$hi
  iv_widen(iv(pmin(p1, p2, p3, p4), pmax(p1, p2, p3, p4)))
}
iv_div <- function(a, b) iv_mul(a, iv_widen(iv(1 / b$hi, 1 / b$lo)))  # b > 0
iv_sqr <- function(a) {
  m <- pmax(abs(a$lo), abs(a$hi))
  low <- ifelse(a$lo <= 0 & a$hi >= 0, 0, pmin(abs(a$lo), abs(a$hi)))
  iv_widen(iv(low * low, m * m))
}
iv_abs <- function(a) iv(ifelse(a$lo <= 0 & a$hi >= 0, 0, pmin(abs(a$lo), abs(a$hi))),
                         pmax(abs(a$lo), abs(a$hi)))
iv_magnitude <- function(a) pmax(abs(a$lo), abs(a$hi))

# The moments about each x_i of its window's terms, sum z^p t (t = 1 or y),
# from the window sums S[[q]] of g^q t (q = 0..p; S[[1]] the count for
# t = 1), with their error bounds E (point 2).
local_moment <- function(p, s, S, E) {
  value <- 0; err <- 0
  for (q in 0:p) {
    f <- choose(p, q) * s^(p - q)
    value <- value + f * S[[q + 1L]]
    err <- err + abs(f) * (E[[q + 1L]] + gamma_of(10) * abs(S[[q + 1L]]))
  }
  list(value = value, err = err * 1.001)
}

# An interval [lower, upper] that holds the native criterion at bandwidth h
# for the kernel kern, or NULL where it cannot be bounded (an estimate
# possibly flagged or with a denominator not surely positive).
cv_bound <- function(s, h, kern) {
  sums <- if (kern == 1L) gauss_sums(s, h) else epan_sums(s, h)
  if (is.null(sums)) return(NULL)
  criterion_interval(s, h, sums, ridge_constant(kern))
}

# The ideal sums of the Epanechnikov kernel (points 2 and 3), each an
# interval, with what point 1 needs: the weight's error and peak, the
# window counts N and the reach of each window.
epan_sums <- function(s, h) {
  u <- unit_roundoff
  g <- s$g; y <- s$y
  reach <- 3 * u * (abs(g) + h)
  delta <- 6 * u * (abs(g) + h)
  # The window's first and last indices, widened (a superset of W) and
  # narrowed (a subset); the difference is the edge count (point 3).
  a <- findInterval(g - h - reach, g, left.open = TRUE) + 1L
  b <- findInterval(g + h + reach, g)
  a_in <- findInterval(g - h + reach, g, left.open = TRUE) + 1L
  b_in <- findInterval(g + h - reach, g, left.open = TRUE)
  edge <- pmax(a_in - a, 0) + pmax(b - b_in, 0)
  count <- b - a + 1
  window <- function(ps) ps$p[b + 1L] - ps$p[a]
  G <- c(list(count), lapply(s$gs, window))
  EG <- c(list(0), lapply(s$gs, `[[`, "e"))
  H <- lapply(s$hs, window)
  EH <- lapply(s$hs, `[[`, "e")
  Z <- lapply(0:4, local_moment, s = -g, S = G, E = EG)
  Yz <- lapply(0:3, local_moment, s = -g, S = H, E = EH)
  Z[[1L]]$value <- count - 1                         # the own term out
  Yz[[1L]]$value <- Yz[[1L]]$value - y
  Yz[[1L]]$err <- Yz[[1L]]$err + u * abs(Yz[[1L]]$value) * 2
  h2 <- h * h
  edge_err <- function(p, t) edge * 1.51 * delta / h * (1.01 * h)^p * t * 1.001
  # sum_W 0.75 (z^p - z^(p+2) / h^2) t, the ideal sums, as intervals.
  ideal <- function(lo, hi, p, t) {
    v <- epan_peak * (lo$value - hi$value / h2)
    e <- epan_peak * (lo$err + hi$err / h2 + gamma_of(6) * (abs(lo$value) + abs(hi$value) / h2))
    iv_pm(v, e * 1.001 + edge_err(p, t))
  }
  list(M0 = ideal(Z[[1L]], Z[[3L]], 0, 1), M1 = ideal(Z[[2L]], Z[[4L]], 1, 1),
       M2 = ideal(Z[[3L]], Z[[5L]], 2, 1), N0 = ideal(Yz[[1L]], Yz[[3L]], 0, s$ymax),
       N1 = ideal(Yz[[2L]], Yz[[4L]], 1, s$ymax),
       N = count - 1, reach = 1.01 * h, weight_err = 6, peak = epan_peak)
}

# The criterion from the ideal sums (point 1, then point 4).
criterion_interval <- function(s, h, sums, ridge_c) {
  u <- unit_roundoff
  n <- s$n; y <- s$y; x <- s$x
  N <- sums$N; ew <- sums$weight_err; W <- sums$peak
  M0 <- sums$M0; M1 <- sums$M1; M2 <- sums$M2; N0 <- sums$N0; N1 <- sums$N1
  S0 <- iv_widen(M0, (2.1 * u * iv_magnitude(M0) + 1.01 * ew * u * N) * 1.001)
  if (any(!(S0$lo > flag_limit))) return(NULL)
  Sy <- iv_widen(N0, (ew + 3.1 * W) * u * N * s$ymax * 1.001)
  Sx <- iv_widen(iv_add(iv_mul(iv(x), M0), M1), (ew + 3.1 * W) * u * N * s$xmax * 1.001)
  xbar <- iv_div(Sx, S0)
  zeta <- iv_sub(xbar, iv(x))
  spread <- sums$reach + iv_magnitude(zeta)  # |x_j - xbar| over the window
  Sxx <- iv_add(iv_sub(M2, iv_mul(iv_mul(iv(2), zeta), M1)), iv_mul(iv_sqr(zeta), M0))
  Sxx <- iv_widen(Sxx, (1.01 * ew + 5.1 * W) * u * N * spread^2 * 1.001)
  Sxy <- iv_widen(iv_sub(N1, iv_mul(zeta, N0)),
                  (1.01 * ew + 5.1 * W) * u * N * spread * s$ymax * 1.001)
  d <- iv_widen(iv(-zeta$hi, -zeta$lo))
  ridge <- iv_mul(iv(ridge_c), iv_mul(iv_abs(d), iv(h)))
  den <- iv_add(Sxx, ridge)
  if (any(!(den$lo > 0))) return(NULL)
  fit <- iv_add(iv_div(iv_mul(d, Sxy), den), iv_div(Sy, S0))
  r2 <- iv_sqr(iv_sub(iv(y), fit))
  if (any(!is.finite(r2$hi))) return(NULL)
  slack <- 2 * gamma_of(n + 2) + 4 * u
  c(lower = sum(r2$lo) * (1 - slack) / n, upper = sum(r2$hi) * (1 + slack) / n)
}

# The ideal sums of the Gaussian kernel (point 5), each an interval, with
# what point 1 needs.  Only for h of at least a sixteenth of the range of x,
# where every weight of the native routine is formed or bounded within its
# reach, gauss_reach h, so that its windows hold the whole sample.
gauss_taylor_terms <- 8L
# Cramer's constant K of |He_n(t)| exp(-t^2 / 4) <= K sqrt(n!) (about
# 1.086435), rounded up: the bound of the Hermite remainders here and in
# R/smoother.R.
cramer_constant <- 1.0865
gauss_sums <- function(s, h) {
  u <- unit_roundoff
  n <- s$n; g <- s$g; y <- s$y
  # A unit inside the native reach, clear of the rounding of its window's
  # edge (gauss_reach |h| rounded): else some weight may lie beyond it.
  if (!((gauss_reach - 1) * h > g[n] - g[1L])) return(NULL)
  p <- gauss_taylor_terms
  width <- h / 4
  nb <- max(1L, as.integer(ceiling((g[n] - g[1L]) / width)))
  bin <- pmin(nb, pmax(1L, as.integer(floor((g - g[1L]) / width)) + 1L))
  centre <- g[1L] + (seq_len(nb) - 0.5) * width
  nu <- (g - centre[bin]) / h
  numax <- numeric(nb)
  r <- tapply(abs(nu), bin, max)
  numax[as.integer(names(r))] <- r * (1 + 4 * u) + 2^-1000
  # The bins' moments sum nu^q f, q = 0..p + 1, f = 1 and y (a column a
  # bin; empty bins hold 0).
  by_bin <- function(v) {
    out <- matrix(0, NCOL(v), nb)
    r <- rowsum(v, bin)
    out[, as.integer(rownames(r))] <- t(r)
    out
  }
  powers <- matrix(1, n, p + 2L)
  for (q in seq_len(p + 1L)) powers[, q + 1L] <- powers[, q] * nu
  F1 <- by_bin(powers)
  F2 <- by_bin(powers * y)
  count <- tabulate(bin, nb)
  ysum <- by_bin(abs(y))[1L, ]
  fact <- factorial(0:(p - 1L))
  cramer <- cramer_constant / sqrt(factorial(p)) * 1.001
  # Per sum: the value, the magnitude of its terms (for the rounding of the
  # arithmetic and of exp), that magnitude times tau^2 (for the rounding of
  # exp's argument), and the Taylor remainder.
  acc <- lapply(1:5, function(k) list(value = 0, mag = 0, mag2 = 0, rem = 0))
  He <- matrix(1, n, p)
  for (b in seq_len(nb)) {
    tau <- (g - centre[b]) / h
    at <- abs(tau)
    c <- numax[b]
    e <- exp(-0.5 * (tau * tau))
    He[, 2L] <- tau
    for (m in 2:(p - 1L)) He[, m + 1L] <- tau * He[, m] - (m - 1) * He[, m - 1L]
    # G_k = sum_m He_m(tau) / m! F_{m+k} for the five (k, f) the sums need.
    Fk <- cbind(F1[1:p, b], F1[1:p + 1L, b], F1[1:p + 2L, b], F2[1:p, b], F2[1:p + 1L, b]) / fact
    G <- He %*% Fk
    # sum_m |He_m|(|tau|) c^m / m! <= exp(c |tau| + c^2 / 2), the generating
    # function of the Hermite polynomials with their coefficients made
    # positive; times c^k and the bin's sum of |f|, it bounds |G_k|'s terms.
    gen <- exp(c * at + c * c / 2) * 1.001
    rem0 <- cramer * exp(-0.25 * pmax(0, at - c)^2) * c^p * 1.001
    # sum_j C(l, j) |tau|^(l-j) c^j, the factor of the binomial terms, for
    # l = 0, 1, 2.
    poly <- lapply(0:2, function(l)
      Reduce(`+`, lapply(0:l, function(j) choose(l, j) * at^(l - j) * c^j)))
    eg <- e * gen
    # The five sums: the combination of G, its power l of z and its |f|.
    sums <- list(list(G[, 1L], 0L, count[b]), list(G[, 2L] - tau * G[, 1L], 1L, count[b]),
                 list(G[, 3L] - 2 * tau * G[, 2L] + tau * tau * G[, 1L], 2L, count[b]),
                 list(G[, 4L], 0L, ysum[b]), list(G[, 5L] - tau * G[, 4L], 1L, ysum[b]))
    for (k in 1:5) {
      pl <- poly[[sums[[k]][[2L]] + 1L]]
      A <- sums[[k]][[3L]]
      acc[[k]]$value <- acc[[k]]$value + e * sums[[k]][[1L]]
      mag <- eg * pl * A
      acc[[k]]$mag <- acc[[k]]$mag + mag
      acc[[k]]$mag2 <- acc[[k]]$mag2 + mag * (tau * tau)
      acc[[k]]$rem <- acc[[k]]$rem + rem0 * pl * A
    }
  }
  # Scaled by K0 h^l; the own term (z = 0: K0 and K0 y) taken out; the
  # rounding of positions (point 5).
  span <- (g[n] - g[1L]) / h + 1
  ysum_all <- sum(abs(y)) * 1.001
  slip <- c(0.61, 1.3, 2.2, 0.61, 1.3) * 2.2 * u * (span + 1) * c(n, n, n, ysum_all, ysum_all)
  ideal <- function(k, l, own) {
    a <- acc[[k]]
    scale <- gauss_k0 * h^l
    err <- (gamma_of(n + 4L * p + 40L) + 8 * u) * a$mag + 1.01 * u * a$mag2 + a$rem +
      slip[k] + u * abs(a$value) * 4
    iv_pm(scale * a$value - own, (scale * err + 4 * u * abs(own)) * 1.001)
  }
  list(M0 = ideal(1, 0, gauss_k0), M1 = ideal(2, 1, 0), M2 = ideal(3, 2, 0),
       N0 = ideal(4, 0, gauss_k0 * y), N1 = ideal(5, 1, 0),
       N = n - 1, reach = pmax(g - g[1L], g[n] - g) * 1.001,
       weight_err = 2.8 * gauss_k0, peak = gauss_k0)
}

# The coarse points of a search worth bounding: where h is at least a
# sixteenth of the range of x (the bounds are tight there) and the value
# would cost, on one thread, more than eight times its bound (costs.R), so
# that the bound still pays on the threads of a usual machine.  The choice
# depends on the data and the bandwidths only, never on the threads or the
# cluster, so that the object, intervals included, is the same on all of
# them.
bound_candidates <- function(x, h, kern) {
  span <- max(x) - min(x)
  wide <- which(h >= span / 16)
  wide[vapply(h[wide], function(hk) criterion_seconds(x, hk, kern) >
                8 * bound_seconds(length(x), hk, span, kern), NA)]
}

# The intervals of the criterion at the bandwidths h[at] (NA where a bound
# is not to be had, and at every other bandwidth).
grid_intervals <- function(x, y, h, at, kern, bar = NULL) {
  lower <- upper <- rep(NA_real_, length(h))
  if (length(at)) {
    s <- bound_setup(x, y)
    for (j in at) {
      b <- cv_bound(s, h[j], kern)
      bar_tick(bar, bound_seconds(length(x), h[j], max(x) - min(x), kern))
      if (!is.null(b)) {
        lower[j] <- b[["lower"]]
        upper[j] <- b[["upper"]]
      }
    }
  }
  list(lower = lower, upper = upper)
}
