# End-to-end example on real data shipped with R: MASS::mcycle, head
# acceleration (g) against time after impact (ms) in simulated motorcycle
# crashes.  Fits the local linear ridge estimate with both kernels at a few
# bandwidths and prints the fits on a grid of times.
library(Vastrel)
data("mcycle", package = "MASS")
x <- as.double(mcycle$times)
y <- as.double(mcycle$accel)
grid <- seq(min(x), max(x), length.out = 12)

llr <- function(x0, h, kern) {
  .Fortran("llr", x0 = x0, x = x, y = y, n0 = length(x0), n = length(x),
           h = as.double(h), kern = as.integer(kern), flag = integer(length(x0)),
           fit = double(length(x0)), PACKAGE = "Vastrel")
}

cat(sprintf("mcycle: %d observations, time %.1f to %.1f ms\n\n", length(x), min(x), max(x)))
for (kernel in c(epanechnikov = 2L, gaussian = 1L)) {
  name <- names(which(c(epanechnikov = 2L, gaussian = 1L) == kernel))
  fits <- sapply(c(2, 4, 8), function(h) {
    r <- llr(grid, h, kernel)
    ifelse(r$flag == 1L, NA, r$fit)
  })
  colnames(fits) <- paste0("h=", c(2, 4, 8))
  cat(sprintf("Local linear ridge fit, %s kernel (NA: no observations in the window)\n", name))
  print(round(cbind(time = grid, fits), 2))
  cat("\n")
}
