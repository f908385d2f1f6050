# Covariate balance before and after matching.

# Weighted mean and variance (divisor: the sum of the weights), order-free.
# Units of weight 0 add exact zeros, so they are left out first.
weighted_moments <- function(x, w) {
  x <- x[w > 0]
  w <- w[w > 0]
  W <- sum_exact(w)
  mu <- sum_exact(w * x) / W
  c(mean = mu, var = sum_exact(w * (x - mu)^2) / W)
}

# Each column's count, mean and sum of squared deviations in each group
# (treated first), from which both the balance before matching and the
# standard deviations over both groups follow.
group_moments <- function(X, treated) {
  lapply(seq_len(ncol(X)), function(j) {
    vapply(c(TRUE, FALSE), function(g) {
      x <- X[treated == g, j]
      mu <- mean_exact(x)
      c(n = length(x), mean = mu, ss = sum_exact((x - mu)^2))
    }, c(n = 0, mean = 0, ss = 0))
  })
}

# The standard deviation over both groups from the group moments: the sum
# of squares within the groups plus n1 n0 / n (mean1 - mean0)^2 between them.
pooled_sd <- function(mom) {
  n <- mom[["n", 1L]] + mom[["n", 2L]]
  gap <- mom[["mean", 1L]] - mom[["mean", 2L]]
  sqrt((mom[["ss", 1L]] + mom[["ss", 2L]] + mom[["n", 1L]] * mom[["n", 2L]] / n * gap * gap) / (n - 1))
}

# For each covariate (column of X): the means of both groups before matching
# (every unit weighs 1) and after (each unit weighted by w, its own weight in
# the estimate plus its match weight K: for the ATT the kept treated weigh 1
# and the controls K), the standardised mean difference (treated - control)
# and the variance ratio (treated / control).  The standardiser is the same
# before and after, so that the change shows the matching alone: the square
# root of the mean of the two groups' variances before matching.  Variances
# divide by the sum of the weights (n before matching).  `moments` are the
# group moments of X.
balance_table <- function(X, treated, w, moments = group_moments(X, treated)) {
  rows <- lapply(seq_len(ncol(X)), function(j) {
    x <- X[, j]
    mom <- moments[[j]]
    before <- lapply(1:2, function(g) c(mean = mom[["mean", g]], var = mom[["ss", g]] / mom[["n", g]]))
    after <- lapply(c(TRUE, FALSE), function(g) weighted_moments(x[treated == g], w[treated == g]))
    s <- sqrt((before[[1L]][["var"]] + before[[2L]][["var"]]) / 2)
    smd <- function(p) (p[[1L]][["mean"]] - p[[2L]][["mean"]]) / s
    ratio <- function(p) p[[1L]][["var"]] / p[[2L]][["var"]]
    data.frame(mean_treated_before = before[[1L]][["mean"]],
               mean_control_before = before[[2L]][["mean"]],
               smd_before = smd(before), var_ratio_before = ratio(before),
               mean_treated_after = after[[1L]][["mean"]],
               mean_control_after = after[[2L]][["mean"]],
               smd_after = smd(after), var_ratio_after = ratio(after),
               standardiser = s)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- colnames(X)
  structure(out, class = c("vastrel_balance", "data.frame"))
}

print.vastrel_balance <- function(x, digits = 3L, ...) {
  f <- function(v) formatC(signif(v, digits + 1L), digits = digits + 1L, format = "fg",
                           flag = "#")
  g <- function(v) formatC(v, digits = digits, format = "f")
  shown <- data.frame(f(x$mean_treated_before), f(x$mean_control_before), g(x$smd_before),
                      g(x$var_ratio_before), "|", f(x$mean_treated_after),
                      f(x$mean_control_after), g(x$smd_after), g(x$var_ratio_after),
                      row.names = rownames(x))
  names(shown) <- c("treated", "control", "SMD", "var.ratio", "", "treated", "control", "SMD",
                    "var.ratio")
  cat("Covariate balance, before matching | after (each unit weighted by its weight in the estimate)\n")
  print(shown, quote = FALSE, right = TRUE)
  cat(paste("SMD: difference of means (treated - control) over the square root of the mean of",
            "the two groups' variances\nbefore matching (the same before and after); var.ratio:",
            "treated / control; variances divide by the\nsum of the weights.\n"))
  invisible(x)
}

# A dot chart of the standardised differences, one row per covariate: before
# matching (open circles) and after (filled), with lines at 0 and +-0.1.
plot_balance <- function(b, main = "Covariate balance", ...) {
  smd <- rbind(before = b$smd_before, after = b$smd_after)
  k <- ncol(smd)
  lim <- range(c(smd, -0.1, 0.1), finite = TRUE)
  op <- graphics::par(mar = c(4.5, max(6, max(nchar(rownames(b))) * 0.6 + 1), 3, 1))
  on.exit(graphics::par(op))
  graphics::plot(NA, xlim = lim, ylim = c(0.5, k + 0.5), yaxt = "n", ylab = "", main = main,
                 xlab = "standardised mean difference (treated - control)", ...)
  graphics::axis(2L, at = rev(seq_len(k)), labels = rownames(b), las = 1L)
  graphics::abline(v = 0, col = "grey40")
  graphics::abline(v = c(-0.1, 0.1), lty = 2L, col = "grey60")
  graphics::abline(h = seq_len(k), col = "grey90", lty = 3L)
  y <- rev(seq_len(k))
  graphics::segments(smd["before", ], y, smd["after", ], y, col = "grey60")
  graphics::points(smd["before", ], y, pch = 1, cex = 1.3, col = "firebrick")
  graphics::points(smd["after", ], y, pch = 19, cex = 1.3, col = "navy")
  graphics::legend("topright", bty = "n", pch = c(1, 19), col = c("firebrick", "navy"),
                   legend = c("before matching", "after matching"))
  invisible(b)
}
