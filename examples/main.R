# End-to-end example on real data shipped with R.
#
# 1. MASS::mcycle: head acceleration (g) against time after impact (ms) in
#    simulated motorcycle crashes.  For each kernel the bandwidth is chosen by
#    leave-one-out cross-validation (grid search, then Brent refinement) and
#    the local linear ridge curve is fitted at it.  A PNG shows the data with
#    both curves and, beside it, the criterion over the grid.
# 2. datasets::mtcars: each manual-transmission car is matched to the
#    automatic cars nearest in standardised weight and horsepower, and the
#    matches give an estimate of the mpg difference.
#
# Run by scripts/example.sh, which installs the package first; the plot goes
# to the working directory (VASTREL_PLOT overrides the file name).
library(Vastrel)

## 1. Bandwidth choice and fit -------------------------------------------------
data("mcycle", package = "MASS")
x <- mcycle$times
y <- mcycle$accel
cat(sprintf("mcycle: %d observations, time %.1f to %.1f ms\n\n", length(x), min(x), max(x)))

kernels <- c("epanechnikov", "gaussian")
colours <- c(epanechnikov = "firebrick", gaussian = "navy")
choice <- lapply(setNames(kernels, kernels), function(k) {
  sel <- select_bandwidth(x, y, kernel = k, ngrid = 30L, progress = FALSE)
  cat(sprintf("%-12s  bandwidth %.6f ms  criterion %.4f  grid edge: %s  iteration limit: %s\n",
              k, sel$h, sel$cv, if (sel$edge) "yes" else "no",
              if (sel$maxit_reached) "yes" else "no"))
  sel
})
cat("\n")
print(choice$epanechnikov)

grid <- seq(min(x), max(x), length.out = 12)
fits <- sapply(kernels, function(k) llr_fit(x, y, x0 = grid, h = choice[[k]]$h, kernel = k)$fit)
cat("\nFitted acceleration at the chosen bandwidths:\n")
print(round(cbind(time = grid, fits), 2))

plot_file <- Sys.getenv("VASTREL_PLOT", "mcycle-bandwidth.png")
png(plot_file, width = 1400, height = 600, res = 110)
op <- par(mfrow = c(1, 2), mar = c(4.5, 4.5, 3, 1))
curve_x <- seq(min(x), max(x), length.out = 400)
plot(x, y, pch = 16, col = "grey45", cex = 0.8, xlab = "time after impact (ms)",
     ylab = "head acceleration (g)", main = "MASS::mcycle, local linear ridge fits")
for (k in kernels) {
  f <- llr_fit(x, y, x0 = curve_x, h = choice[[k]]$h, kernel = k)
  lines(f$x0, f$fit, col = colours[[k]], lwd = 2)
}
legend("bottomright", bty = "n", lwd = 2, col = colours,
       legend = sprintf("%s, h = %.3f", kernels, sapply(choice, `[[`, "h")))
ylim <- range(unlist(lapply(choice, function(s) s$grid$cv[is.finite(s$grid$cv)])))
plot(NULL, xlim = range(unlist(lapply(choice, function(s) s$grid$h))), ylim = ylim, log = "x",
     xlab = "bandwidth h (ms, log scale)", ylab = "leave-one-out CV criterion",
     main = "CV criterion over the grid (x: chosen h)")
for (k in kernels) {
  s <- choice[[k]]
  lines(s$grid$h, s$grid$cv, type = "b", pch = 16, cex = 0.7, col = colours[[k]])
  points(s$h, s$cv, pch = 4, cex = 2, lwd = 3, col = colours[[k]])
  abline(v = s$h, lty = 3, col = colours[[k]])
}
legend("topright", bty = "n", lwd = 2, col = colours, legend = kernels)
par(op)
invisible(dev.off())
cat(sprintf("\nPlot written to %s\n\n", normalizePath(plot_file)))

## 2. Matching ------------------------------------------------------------------
# Weight and horsepower standardised over all 32 cars.  The data form takes
# the manual cars (am == 1) as the query points and the automatic ones as the
# reference points.  (scale = TRUE would divide by the standard deviations of
# the automatic cars alone, which matches differently: see the end.)
cars <- datasets::mtcars
std <- data.frame(scale(cars[, c("wt", "hp")]), am = cars$am, mpg = cars$mpg,
                  row.names = rownames(cars))
matched <- nn_match(am ~ wt + hp, data = std, outcome = "mpg", m = 2L, tol = 0.05,
                    progress = FALSE)
print(matched)

pairs <- as.data.frame(matched)  # one row per match, nearest first
cat("\nEach manual car, its automatic matches (nearest first, distance in standard deviations)",
    "and their mean mpg:\n")
for (i in seq_len(matched$n0)) {
  p <- pairs[pairs$query == i, ]
  cat(sprintf("  %-16s mpg %5.1f  matched mpg %5.2f  <- %s\n", matched$query_names[i],
              matched$Y0[i], matched$yhat[i],
              paste(sprintf("%s (%.2f)", p$reference_name, p$distance), collapse = ", ")))
}
cat("\n")
s <- summary(matched)
print(s)
cat(sprintf("\nMatched estimate of the mpg difference (manual - automatic): %.3f mpg\n",
            s$outcomes[["difference"]]))
cat(sprintf("Raw difference of means: %.3f mpg\n",
            mean(cars$mpg[cars$am == 1]) - mean(cars$mpg[cars$am == 0])))
cat("\nMatch weights of the automatic cars (they sum to the number of manual cars):\n")
w <- setNames(matched$kw, matched$reference_names)
print(round(w[order(-w)], 3))
cat(sprintf("sum of weights: %.15g\n", sum(matched$kw)))

by_sd <- nn_match(am ~ wt + hp, data = cars, outcome = "mpg", m = 2L, tol = 0.05,
                  scale = TRUE, progress = FALSE)
cat(sprintf(paste0("\nWith scale = TRUE instead (standard deviations of the automatic cars ",
                   "only: wt %.3f, hp %.1f): %.3f mpg\n"), by_sd$metric$sd[["wt"]],
            by_sd$metric$sd[["hp"]], summary(by_sd)$outcomes[["difference"]]))
