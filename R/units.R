# The units the native routines see.  Their estimate takes a bandwidth of
# 10000 or more for an infinitely wide window, so a finite bandwidth in the
# user's units (income in dollars, time in seconds) could cross that
# threshold.  Every call therefore passes x, the evaluation points and the
# bandwidths multiplied by one power of two, 2^-e, chosen from the data so
# that the range of x lies in [1, 2).  A power-of-two scaling is exact in
# binary64 (away from overflow and the subnormal range), and every quantity
# of the estimate either does not change under it (the weights, which see
# u / h only, the fits, the criterion) or scales exactly with it (the
# centred covariate and d by 2^-e, Sxx and the ridge by 2^-2e), so the
# results are those of the data in their own units, bit for bit, and x and
# x * 2^k give identical results.  Only h = Inf asks for the global window;
# a finite bandwidth beyond 8192 times the range gets a smaller power of two
# of its own (see bandwidth_exponent()).

# 2^e times v, exact: two steps, so that 2^e itself need not be representable
# (|e| up to about 2100 for the widest and narrowest data).
pow2 <- function(v, e) {
  a <- e %/% 2
  v * 2^a * 2^(e - a)
}

# floor(log2(v)) for positive finite v, exactly (log2 may round across a
# power of two).
exponent_of <- function(v) {
  e <- floor(log2(v))
  e + (pow2(v, -e) >= 2) - (pow2(v, -e) < 1)
}

# The exponent e of the data: x * 2^-e has its range in [1, 2).  Non-finite
# values (allowed by allow_nonfinite) do not count; when the range is 0 or
# overflows, the largest magnitude decides, and 0 when there is nothing.
unit_exponent <- function(x) {
  x <- x[is.finite(x)]
  if (!length(x)) return(0)
  span <- max(x) - min(x)
  if (is.finite(span) && span > 0) return(exponent_of(span))
  top <- max(abs(x))
  if (top == 0) 0 else exponent_of(top) + !is.finite(span)
}

# The exponent for each bandwidth h: that of the data, or larger when the
# scaled bandwidth would reach the largest power of two below global_window
# (2^13 = 8192 below 10000).
# Inf stays Inf, the global window, and so do values that are not positive.
bandwidth_exponent <- function(e, h) {
  big <- is.finite(h) & h > 0
  out <- rep(e, length(h))
  out[big] <- pmax(e, exponent_of(h[big]) - (exponent_of(global_window) - 1))
  out
}

# The exponent of a search whose bandwidths go up to hmax (all of its calls
# must share one scale).
search_exponent <- function(x, hmax) bandwidth_exponent(unit_exponent(x), hmax)

# The one place where values go to the native units and back; every caller
# of a native routine on x takes its units from here.

# One call's data: x, the points x0 and the bandwidth h (one value) in the
# native units.
native_units <- function(x, h, x0 = NULL) {
  e <- bandwidth_exponent(unit_exponent(x), h)
  list(x = pow2(x, -e), h = pow2(h, -e), x0 = if (!is.null(x0)) pow2(x0, -e))
}

# The bandwidths h grouped by the exponent each needs with the data x: for
# each group, the positions `at` of its bandwidths in h, and x and those
# bandwidths in the group's native units.
native_groups <- function(x, h) {
  e <- bandwidth_exponent(unit_exponent(x), h)
  lapply(unique(e), function(g) list(at = e == g, x = pow2(x, -g), h = pow2(h[e == g], -g)))
}

# A search's units, one power of two for all its calls, bandwidths up to
# hmax: x in them, and the maps of bandwidths there and back, exact.
search_units <- function(x, hmax) {
  e <- search_exponent(x, hmax)
  list(x = pow2(x, -e), to_native = function(h) pow2(h, -e), to_user = function(h) pow2(h, e))
}
