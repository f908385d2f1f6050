# The regression adjustment of the matched outcomes (bias correction):
# mu(x) = a + x'b fitted by least squares on the units used as matches,
# weighted by their match weights K, and each matched mean moved by
# mu(X_i) - mean over J(i) of mu(X_j) = b'(X_i - mean over J(i) of X_j).

# Weighted least squares of y on the columns of A (and an intercept) with
# weights w > 0: the normal equations of the columns centred at their
# weighted means, every cross-product an order-free sum, solved by a
# Cholesky factorisation written out in fixed order.  A column that is
# constant, or a combination of the columns before it, among these units
# gets slope 0 (as lm() would give NA).  Returns the slopes.
adjustment_slopes <- function(A, y, w) {
  p <- ncol(A)
  W <- sum_exact(w)
  centre <- function(v) v - sum_exact(w * v) / W
  C <- apply(A, 2L, centre)
  dim(C) <- dim(A)
  r <- centre(y)
  S <- matrix(0, p, p)
  for (a in seq_len(p)) for (b in seq_len(a))
    S[a, b] <- S[b, a] <- sum_exact(w * C[, a] * C[, b])
  rhs <- vapply(seq_len(p), function(a) sum_exact(w * C[, a] * r), 0)
  solve_normal(S, rhs)
}

# Solves S b = rhs for a symmetric positive semi-definite S by the
# Cholesky factor L (S = L L'), column by column; a pivot below 1e-9 of its
# diagonal entry (relative to 2^-52 of the largest) marks a dependent
# column, whose slope is 0.
solve_normal <- function(S, rhs) {
  p <- length(rhs)
  L <- matrix(0, p, p)
  keep <- logical(p)
  floor <- max(diag(S), 0) * 2^-52
  for (j in seq_len(p)) {
    prev <- which(keep[seq_len(j - 1L)])
    piv <- S[j, j] - sum_exact(L[j, prev]^2)
    if (!(piv > max(1e-9 * S[j, j], floor))) next
    keep[j] <- TRUE
    L[j, j] <- sqrt(piv)
    for (i in seq_len(p)[seq_len(p) > j])
      L[i, j] <- (S[i, j] - sum_exact(L[i, prev] * L[j, prev])) / L[j, j]
  }
  # Forward then backward substitution on the kept columns.
  z <- b <- double(p)
  k <- which(keep)
  for (j in k) {
    before <- k[k < j]
    z[j] <- (rhs[j] - sum_exact(L[j, before] * z[before])) / L[j, j]
  }
  for (j in rev(k)) {
    after <- k[k > j]
    b[j] <- (z[j] - sum_exact(L[after, j] * b[after])) / L[j, j]
  }
  b
}

# The adjustment of each query unit's matched mean: b'(A_i - mean over J(i)
# of A_j), the columns taken in order.  `query` are the query units, `point`
# each one's query point of the match set d, A the adjustment variables of
# every unit; each matched mean is an exact sum over the matches, weighted
# by the sampling weights w when there are any (S the count, or the weight,
# of each point's matches).
adjustment_shift <- function(b, A, query, point, d, space, w = NULL, S = d$counts) {
  shift <- double(length(query))
  for (a in seq_along(b)) {
    if (b[a] == 0) next
    v <- if (is.null(w)) A[, a] else w * A[, a]
    matched <- matched_means(d, level_prefix(exact_levels(v)), space, S)[point]
    shift <- shift + b[a] * (A[query, a] - matched)
  }
  shift
}
