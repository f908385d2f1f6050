# Sums for the effect layer whose bits depend on the values summed only,
# never on their order or on the platform's long double.

# The smallest power of two at or above v (v > 0, finite), from the exact
# exponent of units.R.
pow2_at_least <- function(v) {
  p <- pow2(1, exponent_of(v))
  if (p < v) 2 * p else p
}

# Sum of a finite double vector, independent of the order of its elements.
# Each pass splits every element x into a high part q = fl((s + x) - s) and
# the exact remainder x - q, with s a power of two at least (n + 2) times the
# largest |x|: the high parts are multiples of ulp(s) / 2 below s / (n + 2),
# so their sum, and every partial sum, is exact in any order.  Each pass
# moves the remainders down by about 53 - log2(n) bits; when they are all 0
# the level sums, exact each, are added in level order (largest level first).
sum_exact <- function(x) {
  if (!length(x)) return(0)
  big <- max(abs(range(x)))
  if (!is.finite(big)) return(sum(x))  # NaN or infinite: so is the sum, in any order
  if (big > 2^900) return(2^200 * sum_exact(x / 2^200))  # keep s finite
  spread <- pow2_at_least(length(x) + 2)
  total <- 0
  while (big > 0) {
    s <- pow2_at_least(big) * spread
    q <- (s + x) - s
    x <- x - q
    total <- total + sum(q)  # exact: see above
    big <- max(abs(range(x)))
  }
  total
}

mean_exact <- function(x) sum_exact(x) / length(x)
