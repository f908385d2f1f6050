# Sums for the effect layer whose bits depend on the values summed only,
# never on their order or on the platform's long double.

# The smallest power of two at or above v (v > 0, finite), from the exact
# exponent of units.R.
pow2_at_least <- function(v) {
  p <- pow2(1, exponent_of(v))
  if (p < v) 2 * p else p
}

# Sum of a double vector, independent of the order of its elements: its
# exact level parts summed each, the level sums added largest first.
sum_exact <- function(x) {
  L <- exact_levels(x)
  combine_levels(matrix(colSums(L), 1L), attr(L, "scale"))
}

mean_exact <- function(x) sum_exact(x) / length(x)

# The sum_exact() of each column of a matrix (one column at a time: a
# column's passes stay in cache, the whole matrix's would not).
column_sums_exact <- function(M) vapply(seq_len(ncol(M)), function(j) sum_exact(M[, j]), 0)

# The exact level parts of x: columns whose sum over any subset of the
# elements is exact in binary64, summing to x exactly.  Each pass splits
# every element x into a high part q = fl((s + x) - s) and the exact
# remainder x - q, with s a power of two at least (n + 2) times the largest
# |x|: the high parts are multiples of ulp(s) / 2 below s / (n + 2), so
# their sum, and every partial sum, is exact in any order.  Each pass moves
# the remainders down by about 53 - log2(n) bits, until they are all 0.
# `scale` (a power of two) keeps s finite; a NaN or infinite x is one level
# of its own (so is its sum, in any order).
exact_levels <- function(x) {
  n <- length(x)
  big <- if (n) max(abs(range(x))) else 0
  if (!is.finite(big)) return(structure(matrix(x), scale = 1))
  scale <- if (big > 2^900) 2^200 else 1
  x <- x / scale
  big <- big / scale
  spread <- pow2_at_least(n + 2)
  parts <- list()
  while (big > 0) {
    s <- pow2_at_least(big) * spread
    q <- (s + x) - s
    x <- x - q
    parts[[length(parts) + 1L]] <- q
    big <- max(abs(range(x)))
  }
  if (!length(parts)) parts <- list(double(n))
  structure(do.call(cbind, parts), scale = scale)
}

# One value per row from its exact level sums: the levels added largest
# first, in that order.
combine_levels <- function(S, scale) {
  out <- S[, 1L]
  for (l in seq_len(ncol(S))[-1L]) out <- out + S[, l]
  out * scale
}

# Exact sums of v by group g (integers 1..n), each independent of the order
# of its elements: the level parts summed by group.
sum_exact_by <- function(v, g, n) {
  out <- double(n)
  if (!length(v)) return(out)
  L <- exact_levels(v)
  s <- rowsum(L, g, reorder = TRUE)
  out[as.integer(rownames(s))] <- combine_levels(s, attr(L, "scale"))
  out
}
