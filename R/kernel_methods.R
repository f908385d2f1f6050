# Methods of kernel matching estimates (class vastrel_kernel_effect, which
# extends vastrel_effect: coef, vcov, nobs and as.data.frame come from there).

# The group whose outcomes a fit is of, in words.
group_fitted <- c(control = "controls", treated = "treated units")

describe_score <- function(x) {
  sc <- x$score
  scale <- switch(sc$scale, logit = "on the logit scale", probability = "on the probability scale",
                  identity = "as given")
  what <- switch(sc$kind,
    model = sprintf("propensity score from the logistic regression %s ~ %s", x$labels$treatment,
                    sc$terms),
    column = sprintf("the column %s", sc$name),
    values = "the score given")
  sprintf("  score: %s, %s", what, scale)
}

describe_kernel_effect <- function(x, digits = 4L) {
  lab <- x$labels
  f <- function(v) format(v, digits = digits)
  lines <- c(sprintf("Kernel matching estimate of the %s (%s)", x$estimand,
                     estimand_names[[x$estimand]]),
             sprintf("  outcome %s; treatment %s (treated: %s == %s); balance on %s",
                     lab$outcome, lab$treatment, lab$treatment, lab$treated,
                     paste(lab$covariates, collapse = ", ")),
             describe_score(x))
  for (g in names(x$bandwidth)) {
    b <- x$bandwidth[[g]]
    lines <- c(lines, sprintf(paste("  %s' outcomes: local linear ridge fit, %s kernel, h = %s",
                                    "(%s); support %s to %s%s"),
                              group_fitted[[g]], x$kernel, f(b$h),
                              if (b$chosen) "leave-one-out cross-validation" else "given",
                              f(b$support[1L]), f(b$support[2L]),
                              if (x$trim > 0) sprintf(" (their %s and %s quantiles)",
                                                      format(x$trim), format(1 - x$trim))
                              else " (their range)"))
  }
  n <- x$n
  lines <- c(lines, sprintf("  units: %d treated, %d controls; the estimate is over %d %s",
                            n[["treated"]], n[["control"]], n[["used"]],
                            switch(x$estimand, ATT = "treated units", ATC = "controls",
                                   ATE = "units")))
  if (lab$omitted > 0L)
    lines <- c(lines, sprintf("  %d row%s with missing values omitted", lab$omitted,
                              if (lab$omitted == 1L) "" else "s"))
  if (length(x$dropped)) {
    shown <- utils::head(x$dropped_names, 10L)
    lines <- c(lines, sprintf(paste("  off the common support, dropped: %d (%d outside the other",
                                    "group's scores, %d with no effective observation within h: %s%s);",
                                    "the %s is over the units kept"),
                              length(x$dropped), x$dropped_outside, x$dropped_flagged,
                              paste(shown, collapse = ", "),
                              if (length(x$dropped) > 10L) ", ..." else "", x$estimand))
  }
  lines
}

describe_bootstrap <- function(x) {
  bs <- x$bootstrap
  if (is.null(bs)) return("  no standard error (B = 0: no bootstrap)")
  c(sprintf("  standard error: bootstrap, %d replicates (seed %d), treated and controls resampled apart",
            bs$B, bs$seed),
    if (bs$fixed) "    score and bandwidth kept fixed: their variability is not in the standard error"
    else sprintf("    %s re-chosen in each replicate",
                 if (bs$refit) "the propensity score re-estimated and the bandwidth" else
                   if (all(vapply(x$bandwidth, `[[`, TRUE, "chosen"))) "the bandwidth"
                   else "nothing estimated (score and bandwidth given)"),
    if (bs$failed > 0L) sprintf("    %d replicate%s without an estimate, left out", bs$failed,
                                if (bs$failed == 1L) "" else "s"))
}

print.vastrel_kernel_effect <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(describe_kernel_effect(x), describe_bootstrap(x), sep = "\n")
  cat("\n")
  tab <- effect_table(x)[, 1:4, drop = FALSE]
  shown <- format(as.data.frame(tab), digits = digits)
  shown[["Pr(>|z|)"]] <- format.pval(tab[, "Pr(>|z|)"], digits = digits)
  print(shown, quote = FALSE)
  if (!is.null(x$bootstrap)) {
    f <- function(v) paste0("[", paste(vapply(v, format, "", digits = digits), collapse = ", "),
                            "]")
    cat(sprintf("%s%% intervals: normal %s; percentile %s\n", format(100 * x$level),
                f(x$conf.int), f(x$bootstrap$percentile)))
  }
  invisible(x)
}

summary.vastrel_kernel_effect <- function(object, standardiser = NULL, ...) {
  new_effect_summary(object, effect_balance(object, standardiser, sys.call()), "kernel")
}

print.summary.vastrel_kernel_effect <- function(x, digits = max(3L, getOption("digits") - 3L),
                                                ...) {
  print(x$effect, digits = digits)
  bs <- x$effect$bootstrap
  if (!is.null(bs)) {
    cat("\nBootstrap replicates of the estimate:\n")
    print(summary(bs$estimates), digits = digits)
    if (!bs$fixed && ncol(bs$h) && any(vapply(x$effect$bandwidth, `[[`, TRUE, "chosen"))) {
      cat("Bandwidths chosen in the replicates:\n")
      print(apply(bs$h, 2L, summary), digits = digits)
    }
  }
  cat("\n")
  print(x$balance)
  cat(paste("(after matching: each unit of the other group weighted by the sum of its weights in",
            "the local linear fits\nof the units kept, so that the weighted mean of its",
            "outcomes is the mean of those fits)\n"))
  invisible(x)
}

# Intervals of the bootstrap: "normal" (the estimate plus or minus the
# normal quantile times the bootstrap standard error) or "percentile" (the
# quantiles of the replicates).
confint.vastrel_kernel_effect <- function(object, parm, level = object$level,
                                          type = c("normal", "percentile"), ...) {
  level <- check_level(level, "level", sys.call())
  type <- check_choice(type, "type", c("normal", "percentile"), sys.call())
  bs <- object$bootstrap
  ci <- if (is.null(bs)) c(NA_real_, NA_real_) else if (type == "normal") {
    q <- stats::qnorm((1 + level) / 2)
    object$estimate + c(-q, q) * object$se
  } else bootstrap_intervals(bs$estimates, object$estimate, level)$percentile
  out <- matrix(ci, 1L, 2L, dimnames = list(object$estimand,
    sprintf("%s %%", format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE))))
  if (!missing(parm)) out <- out[parm, , drop = FALSE]
  out
}

# "fit": for each fit, the other group's outcomes against the score with the
# fitted curve over the scores of the units kept, the units' own outcomes
# and their fitted counterfactuals; "bootstrap": the replicates' histogram
# with the estimate and both intervals; "balance": the standardised
# differences before and after.
plot.vastrel_kernel_effect <- function(x, which = NULL, standardiser = NULL, ...) {
  if (is.null(which)) which <- c("fit", if (!is.null(x$bootstrap)) "bootstrap")
  call <- sys.call()
  which <- vapply(which, function(w) check_choice(w, "which", c("fit", "bootstrap", "balance"),
                                                  call), "")
  if (!is.null(standardiser)) check_standardiser(standardiser, x$estimand, call)
  panels <- sum(c(fit = length(x$bandwidth), bootstrap = 1L, balance = 1L)[which])
  if (panels > 1L) {
    op <- graphics::par(mfrow = c(1L, panels))
    on.exit(graphics::par(op))
  }
  for (w in which) switch(w,
    fit = for (g in names(x$bandwidth)) plot_kernel_fit(x, g, ...),
    bootstrap = plot_bootstrap(x, ...),
    balance = plot_balance(effect_balance(x, standardiser, call),
                           main = "Covariate and score balance", ...))
  invisible(x)
}

plot_kernel_fit <- function(x, g, ...) {
  u <- x$units
  q <- u$treated != (g == "treated")  # the units at whose scores the fit is evaluated
  y <- u$y
  b <- x$bandwidth[[g]]
  kept <- q & u$own
  lo <- min(u$score[kept]); hi <- max(u$score[kept])
  grid <- seq(lo, hi, length.out = 201L)
  curve <- suppressWarnings(llr_fit(u$score[!q], y[!q], x0 = grid, h = b$h, kernel = x$kernel,
                                    threads = 1L)$fit)
  fitted <- if (g == "control") u$y0hat else u$y1hat
  # The limits take in every point drawn, the fitted units' own outcomes
  # and those off the support as well as the outcomes fitted; arguments
  # given in ... replace these.
  defaults <- list(pch = 16, cex = 0.4, col = grDevices::adjustcolor("grey40", 0.4),
                   xlab = "score", ylab = x$labels$outcome,
                   main = sprintf("Fit of the %s' outcomes\nh = %s", group_fitted[[g]],
                                  format(b$h, digits = 3L)),
                   xlim = range(u$score, b$support, finite = TRUE),
                   ylim = range(y, fitted[kept], curve, finite = TRUE))
  dots <- list(...)
  given <- names(dots) %||% character(length(dots))
  do.call(graphics::plot, c(list(u$score[!q], y[!q]), dots,
                            defaults[setdiff(names(defaults), given)]))
  graphics::points(u$score[kept], y[kept], pch = 16, cex = 0.5,
                   col = grDevices::adjustcolor("firebrick", 0.6))
  graphics::lines(grid, curve, col = "navy", lwd = 2)
  graphics::points(u$score[kept], fitted[kept], pch = "|", cex = 0.6, col = "navy")
  graphics::abline(v = b$support, lty = 2L, col = "grey50")
  off <- q & !u$own
  if (any(off)) graphics::points(u$score[off], y[off], pch = 4, col = "firebrick")
  graphics::legend("topleft", bty = "n", cex = 0.8,
                   pch = c(16, 16, NA, 4), lty = c(NA, NA, 1, NA),
                   col = c("grey40", "firebrick", "navy", "firebrick"),
                   legend = c(group_fitted[[g]], if (g == "control") "treated kept" else "controls kept",
                              "fitted curve", "off the support"))
}

plot_bootstrap <- function(x, ...) {
  bs <- x$bootstrap
  check_bootstrap_replicates(bs)
  est <- bs$estimates[!is.na(bs$estimates)]
  graphics::hist(est, breaks = "FD", col = "grey85", border = "white", freq = FALSE,
                 xlab = sprintf("%s, bootstrap replicates", x$estimand),
                 main = sprintf("Bootstrap distribution\nB = %d", bs$B), ...)
  graphics::abline(v = x$estimate, col = "navy", lwd = 2)
  graphics::abline(v = x$conf.int, col = "navy", lty = 3L)
  graphics::abline(v = bs$percentile, col = "firebrick", lty = 2L)
  graphics::legend("topright", bty = "n", cex = 0.8, lty = c(1L, 3L, 2L),
                   col = c("navy", "navy", "firebrick"),
                   legend = c("estimate", "normal interval", "percentile interval"))
}
