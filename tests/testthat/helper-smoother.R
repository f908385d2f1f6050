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
    xbar <- sum(w * x) / s0
    d <- z - xbar
    sxx <- sum(w * (x - xbar)^2)
    ridge <- if (h > 0 && !global) c_ridge * (abs(d) * h) else get("global_ridge", ns)
    a <- d / (sxx + ridge)
    l <- w / s0 + a * w * (x - xbar)
    w0 <- kw(0, h, kern)
    c(ss = sum(l^2), self = w0 / s0 + a * w0 * d)
  }
  r <- vapply(x0, one, double(2))
  list(ss = r[1, ], self = r[2, ])
}

# Largest relative difference, NaN matching NaN (and nothing else).
rel_diff <- function(got, want) {
  both_nan <- is.nan(got) & is.nan(want)
  if (any(xor(is.nan(got), is.nan(want)))) return(Inf)
  g <- got[!both_nan]; w <- want[!both_nan]
  if (!length(g)) return(0)
  max(abs(g - w) / abs(w))
}
