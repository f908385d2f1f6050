# End-to-end example on real data shipped with R.
#
# 1. MASS::mcycle: head acceleration (g) against time after impact (ms) in
#    simulated motorcycle crashes.  For each kernel the bandwidth is chosen by
#    leave-one-out cross-validation (a geometric grid search, then Brent
#    refinement; the evenly spaced grid, method = "grid", agrees to 4 digits) and
#    the local linear ridge curve is fitted at it, with a pointwise confidence
#    band.  A PNG shows the data with both curves and the band, and below it
#    the criterion of each kernel around its minimum.
# 2. datasets::mtcars: each manual-transmission car is matched to the
#    automatic cars nearest in standardised weight and horsepower, and the
#    matches give an estimate of the mpg difference.
#
# Run by scripts/example.sh, which installs the package first; the plot goes
# to the working directory (VASTREL_PLOT overrides the file name).
library(Vastrel)

## 1. Bandwidth choice and fit -------------------------------------------------
data("mcycle", package = "MASS")
cat(sprintf("mcycle: %d observations, time %.1f to %.1f ms, acceleration in g\n\n",
            nrow(mcycle), min(mcycle$times), max(mcycle$times)))

# Warnings are shown where they arise, wrapped, instead of at the end.
noting <- function(expr) withCallingHandlers(expr, warning = function(w) {
  cat(strwrap(conditionMessage(w), width = 88, prefix = "  ! ", initial = "warning: "),
      sep = "\n")
  invokeRestart("muffleWarning")
})

kernels <- c("epanechnikov", "gaussian")
colours <- c(epanechnikov = "firebrick", gaussian = "navy")
choice <- lapply(setNames(kernels, kernels), function(k) {
  sel <- noting(select_bandwidth(accel ~ times, data = mcycle, kernel = k, progress = FALSE))
  print(sel)
  cat("\n")
  sel
})

epan <- choice$epanechnikov
at <- data.frame(times = seq(min(mcycle$times), max(mcycle$times), length.out = 12))
band <- predict(epan, at, interval = "confidence", se.fit = TRUE)
cat(sprintf(paste0("Fitted acceleration (g) at the chosen bandwidths, with the Epanechnikov ",
                   "fit's 95%% pointwise\nconfidence band (residual standard error %.2f g on ",
                   "%.1f equivalent degrees of freedom):\n"),
            band$residual.scale, band$df))
print(round(cbind(time = at$times, band$fit, se = band$se.fit,
                  gaussian = predict(choice$gaussian, at)), 2))
cat(paste0("The band assumes one noise variance for all times; mcycle's noise is small before\n",
           "15 ms and large after, so the band is too wide before 15 ms and too narrow after.\n"))

plot_file <- Sys.getenv("VASTREL_PLOT", "mcycle-bandwidth.png")
png(plot_file, width = 1500, height = 1150, res = 120)
layout(matrix(c(1, 1, 2, 3), 2, byrow = TRUE), heights = c(1.15, 1))
op <- par(mar = c(4.5, 4.5, 3, 1))
curve_at <- data.frame(times = seq(min(mcycle$times), max(mcycle$times), length.out = 400))
curve_band <- predict(epan, curve_at, interval = "confidence")
plot(accel ~ times, data = mcycle, pch = 16, col = "grey45", cex = 0.8,
     xlab = "time after impact (ms)", ylab = "head acceleration (g)",
     ylim = range(mcycle$accel, curve_band),
     main = "MASS::mcycle: local linear ridge fits at the cross-validated bandwidths")
polygon(c(curve_at$times, rev(curve_at$times)),
        c(curve_band[, "lwr"], rev(curve_band[, "upr"])),
        col = adjustcolor(colours[["epanechnikov"]], alpha.f = 0.2), border = NA)
for (k in kernels) lines(curve_at$times, predict(choice[[k]], curve_at), col = colours[[k]],
                         lwd = 2)
legend("bottomright", bty = "n", lwd = c(2, 2, 10),
       col = c(colours, adjustcolor(colours[["epanechnikov"]], alpha.f = 0.2)),
       legend = c(sprintf("Epanechnikov, half-width h = %.2f ms", epan$h),
                  sprintf("Gaussian, standard deviation h = %.2f ms", choice$gaussian$h),
                  "95% pointwise confidence band (Epanechnikov)"))
for (k in kernels)
  plot(choice[[k]], which = "criterion", col = colours[[k]],
       main = sprintf("Cross-validation, %s kernel", c(epanechnikov = "Epanechnikov",
                                                       gaussian = "Gaussian")[[k]]),
       xlab = sprintf("h (ms): %s", if (k == "gaussian") "standard deviation of the kernel"
                      else "half-width of the window"),
       ylab = expression("CV(h): mean squared leave-one-out error (" * g^2 * ")"))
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

## 3. Treatment effect: smoking during pregnancy and birth weight ---------------
# MASS::birthwt: 189 births at a US medical centre in 1986.  The effect of the
# mother smoking (smoke == 1, 74 mothers) on the birth weight (g), for the
# mothers who smoked (ATT): each one is matched to the non-smoking mothers
# nearest in age, weight before pregnancy, race, premature labours,
# hypertension and uterine irritability (each covariate divided by its
# standard deviation over both groups; exact ties kept).  The standard error
# is that of Abadie and Imbens; the bias-corrected estimate adjusts each match
# by a regression on the same covariates.  The balance plot goes beside the
# mcycle plot.
data("birthwt", package = "MASS")
births <- within(birthwt, race <- factor(race, labels = c("white", "black", "other")))
cat(sprintf("\nbirthwt: %d births, %d to mothers who smoked; mean birth weight %.0f g (smoked) and %.0f g (did not)\n\n",
            nrow(births), sum(births$smoke), mean(births$bwt[births$smoke == 1]),
            mean(births$bwt[births$smoke == 0])))
smoking <- bwt ~ age + lwt + race + ptl + ht + ui
plain <- match_effect(smoking, data = births, treatment = "smoke", progress = FALSE)
corrected <- match_effect(smoking, data = births, treatment = "smoke", bias_adjust = TRUE,
                          progress = FALSE)
print(summary(corrected))
cat("\nThe effect of smoking on the birth weight of the smokers' babies (g), 95% intervals:\n")
both <- rbind(plain = c(coef(plain), se = plain$se, confint(plain)),
              "bias-corrected" = c(coef(corrected), se = corrected$se, confint(corrected)))
colnames(both) <- c("ATT", "std. error", "lower", "upper")
print(round(both, 1))
m4 <- match_effect(smoking, data = births, treatment = "smoke", m = 4L, bias_adjust = TRUE,
                   progress = FALSE)
ate <- match_effect(smoking, data = births, treatment = "smoke", estimand = "ATE",
                    bias_adjust = TRUE, progress = FALSE)
cat(sprintf(paste0("With 4 matches per mother: %.1f g (standard error %.1f); the ATE over all ",
                   "mothers: %.1f g (%.1f)\n"), coef(m4), m4$se, coef(ate), ate$se))
cat(sprintf("A weighted regression on the matched data (as.data.frame) gives the plain estimate again: %.1f g\n",
            coef(lm(bwt ~ .treated, data = as.data.frame(plain), weights = .weight))[[2L]]))
balance_file <- file.path(dirname(plot_file), "birthwt-balance.png")
png(balance_file, width = 1100, height = 700, res = 120)
plot(corrected, main = "MASS::birthwt: balance of the smokers and their matched non-smokers")
invisible(dev.off())
cat(sprintf("\nBalance plot written to %s\n", normalizePath(balance_file)))
