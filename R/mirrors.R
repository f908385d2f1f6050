# The R layer's mirrors of the native routines: computations that R redoes
# itself (standard errors, the bounds of the criterion, the explanation of
# NaN criteria, the distances of the matches), each naming the C++ it
# follows and the test that pins it to the native bits.  Their constants and
# rules come from R/constants_generated.R, read from the C++ sources.

# The kernel weights of the estimate, K((x0 - x) / h) with no 1/h factor, by
# the native kernel's operations (kernel_weight, src/kernels.h; pinned by
# tests/testthat/test-r-kernels.R).  Bandwidths of global_window or more
# stand for the infinitely wide window, where every distance counts as 0.
kernel_weight <- function(u, h, kern) {
  if (h >= global_window) u <- 0 * u
  t <- u / h
  if (kern == 1L) return(exp(gauss_exponent(t)) * gauss_k0)
  epan_polynomial(t) * (abs(u) <= h)
}

# The |t| = |u| / h from which the Gaussian weight rounds to +0, where a
# window's weights actually end, short of the native reach (gauss_reach, a
# bound with room for the rounding of u / h).  exp(-t^2 / 2) is then a
# subnormal, rounded to k steps of 2^-1074, and k K0 steps round to 0 unless
# k K0 > 1/2: the weight is +0 below k = floor(1 / (2 K0)) + 1 steps, that is
# where exp(-t^2 / 2) < (k - 1/2) 2^-1074 (the tie rounds to k, even).  About
# 38.58 (pinned by test-r-kernels.R).
gauss_zero_at <- local({
  step <- .Machine$double.xmin * 2^(1 - .Machine$double.digits)  # 2^-1074
  k <- floor(1 / (2 * gauss_k0)) + 1
  sqrt(-2 * (log(k - 0.5) + log(step)))
})

# The distance of every match, on the coordinates matched (nn_match).  The
# squared distance is summed the way the native routine sums it on its fast
# path (QuickDistances, src/matching.cpp): a running double sum s and, by
# TwoSum, the sum r of its rounding errors; then fl(s + r).  While r takes no
# rounding itself, s + r is the exact sum of the squares and fl(s + r) its
# correct rounding, which is also the native value whenever the binary128
# accumulation is exact (squares spanning fewer than about 2^55 in ratio).
# The squares are non-negative, so an overflow of s means the exact sum
# overflows too: that distance is Inf, as the native one.  The native
# distances are not returned by a registered routine, so this copy is kept
# and pinned through the native tie test ("distances are the native
# routine's, bit for bit", tests/testthat/test-r-match.R).
match_distances <- function(Z0, Z, counts, index) {
  query <- rep.int(seq_len(nrow(Z0)), counts)
  s <- r <- double(length(index))
  for (j in seq_len(ncol(Z))) {
    d <- Z0[query, j] - Z[index, j]
    q <- d * d
    if (j == 1L) { s <- q; next }
    t <- s + q
    bq <- t - s
    r <- r + ((s - (t - bq)) + (q - bq))  # s + q == t + the added error, exactly
    s <- t
  }
  d2 <- s + r
  d2[!is.na(s) & s == Inf] <- Inf
  sqrt(d2)
}
