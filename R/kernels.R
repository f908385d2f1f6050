# The kernels and the estimate's constants, as the native routines hold them:
# R mirrors of the native values, for the parts of the R layer that form
# weights themselves (standard errors, the explanation of NaN criteria).

# The kernel weights of the estimate, K((x0 - x) / h) with no 1/h factor, by
# the native kernel's operations.  Bandwidths of 10000 or more stand for the
# infinitely wide window, where every distance counts as 0.
gauss_k0 <- 0x1.9884533d43651p-2     # 0.3989422804014327, nearest to 1/sqrt(2*pi)
ridge_gauss <- 0x1.6666660000000p-2  # 0.35 rounded to float, then widened
ridge_epan <- 0x1.4p-2               # 0.3125
global_window <- 10000
global_ridge <- 999999

kernel_weight <- function(u, h, kern) {
  if (h >= global_window) u <- 0 * u
  t <- u / h
  if (kern == 1L) return(exp(-((t * t) * 0.5)) * gauss_k0)
  ((1 - t * t) * 0.75) * (abs(u) <= h)
}
