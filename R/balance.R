# Covariate balance before and after matching.
#
# The table is computed when it is shown (summary(), plot()) from the
# matched data, matched_data(): every unit with the covariates of the balance
# (X_balance, with the score beside them when the units were matched on
# one), its treatment and its weight in the estimate.  So the standardiser
# can be chosen there, and the matching, the matched data and the balance
# stay apart.

# The standardisers, by the names cobalt's `s.d.denom` gives the same
# definitions; "population" is the table of Vastrel 0.1.0, kept bit for bit.
balance_standardisers <- c("treated", "control", "pooled", "all", "population")

# MatchIt's default: the standard deviation of the group the estimand
# averages over, and for the ATE the pooled one.
default_standardiser <- function(estimand) {
  switch(estimand, ATT = "treated", ATC = "control", ATE = "pooled")
}

check_standardiser <- function(standardiser, estimand, call) {
  if (is.null(standardiser)) return(default_standardiser(estimand))
  check_choice(standardiser, "standardiser", balance_standardisers, call)
}

# The matched data of an effect estimate (match_effect(), kernel_effect()):
# one row per unit, in the order of `units`, with the covariates of the
# balance, then the treatment (.treated) and the weight in the estimate
# (.weight; 0 for a unit the estimate does not use, which still counts
# before matching).  The two are placed by position, so that a covariate of
# either name is kept beside them.
matched_data <- function(x) {
  md <- as.data.frame(x$X_balance, optional = TRUE)
  k <- ncol(md)
  md[[k + 1L]] <- x$units$treated
  md[[k + 2L]] <- estimate_weights(x$units)
  names(md)[k + 1:2] <- c(".treated", ".weight")
  attr(md, "row.names") <- .row_names_info(x$units, 0L)
  md
}

# The balance table of an effect estimate, from its matched data.
effect_balance <- function(x, standardiser, call) {
  standardiser <- check_standardiser(standardiser, x$estimand, call)
  md <- matched_data(x)
  k <- ncol(md) - 2L
  X <- as.matrix(md[seq_len(k)])
  dimnames(X) <- list(NULL, names(md)[seq_len(k)])
  balance_table(X, md[[k + 1L]], md[[k + 2L]], standardiser)
}

# Each unit's weight in the estimate, from the per-unit columns of a result:
# its own weight (1, or its sampling weight, where it is averaged over) plus
# its match weight K.
estimate_weights <- function(u) {
  as.double(u$own) * (if (is.null(u$weight)) 1 else u$weight) + u$K
}

# Weighted mean and variance, order-free.  The variance divides by the sum
# of the weights W, or, `unbiased`, is that of cov.wt(): the sum of
# w (x - mean)^2 times W / (W^2 - sum w^2), as MatchIt and cobalt report it.
# Units of weight 0 add exact zeros, so they are left out first; weights may
# be negative (a local linear fit's equivalent kernel).
weighted_moments <- function(x, w, unbiased = FALSE) {
  x <- x[w != 0]
  w <- w[w != 0]
  W <- sum_exact(w)
  mu <- sum_exact(w * x) / W
  ss <- sum_exact(w * (x - mu)^2)
  c(mean = mu, var = if (unbiased) ss * W / (W * W - sum_exact(w * w)) else ss / W)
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

# The binary columns: those with two values (a factor's 0/1 coding among
# them).  Each is shown as the proportion of units at its larger value.
binary_columns <- function(X) {
  vapply(seq_len(ncol(X)), function(j) length(unique(X[, j])) == 2L, TRUE)
}

# For each covariate (column of X): the means of both groups before matching
# (every unit weighs 1) and after (each unit weighted by w, its own weight in
# the estimate plus its match weight K: for the ATT the kept treated weigh 1
# and the controls K), the standardised mean difference (treated - control)
# and the variance ratio (treated / control).  The standardiser is the same
# before and after, so that the change shows the matching alone, and is
# computed before matching:
#   "treated", "control": that group's standard deviation;
#   "pooled": the square root of the mean of the two groups' variances;
#   "all": the standard deviation of both groups together;
# with sample variances (divisor n - 1), and after matching the unbiased
# weighted variances; a binary covariate is a proportion p, standardised
# by sqrt(p (1 - p)) of that group (the mean of the two groups' p (1 - p)
# for "pooled"; p over both groups for "all"), without a variance ratio.
#   "population": the square root of the mean of the two groups' variances,
# every variance dividing by the sum of the weights (n before matching), and
# binary covariates as the others.
balance_table <- function(X, treated, w, standardiser, binary = binary_columns(X)) {
  if (standardiser != "population") {
    at <- rep(NA_real_, ncol(X))
    for (j in which(binary)) {
      at[j] <- max(X[, j])
      X[, j] <- as.double(X[, j] == at[j])
    }
  } else binary <- logical(ncol(X))
  moments <- group_moments(X, treated)
  unbiased <- standardiser != "population"
  rows <- lapply(seq_len(ncol(X)), function(j) {
    x <- X[, j]
    mom <- moments[[j]]
    before <- lapply(1:2, function(g) c(mean = mom[["mean", g]],
                                        var = mom[["ss", g]] / (mom[["n", g]] - unbiased)))
    after <- lapply(c(TRUE, FALSE), function(g) weighted_moments(x[treated == g], w[treated == g],
                                                                 unbiased))
    s <- standardiser_value(standardiser, before, mom, if (binary[j]) mean_exact(x))
    smd <- function(p) (p[[1L]][["mean"]] - p[[2L]][["mean"]]) / s
    ratio <- function(p) if (binary[j]) NA_real_ else p[[1L]][["var"]] / p[[2L]][["var"]]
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
  new_balance(out, standardiser, binary, if (any(binary)) at)
}

# A balance table: the rows of balance_table(), the standardiser's name,
# which covariates are binary and the value each binary one is shown at.
new_balance <- function(rows, standardiser, binary, binary_level) {
  structure(rows, class = c("vastrel_balance", "data.frame"), standardiser_name = standardiser,
            binary = binary, binary_level = binary_level)
}

# The standardiser of one covariate from its moments before matching
# (`before`: each group's mean and variance); `p_all`, for a binary
# covariate, its proportion over both groups.
standardiser_value <- function(standardiser, before, mom, p_all) {
  if (standardiser == "population")
    return(sqrt((before[[1L]][["var"]] + before[[2L]][["var"]]) / 2))
  binary <- !is.null(p_all)
  v <- vapply(before, function(b) if (binary) b[["mean"]] * (1 - b[["mean"]]) else b[["var"]], 0)
  switch(standardiser, treated = sqrt(v[[1L]]), control = sqrt(v[[2L]]),
         pooled = sqrt((v[[1L]] + v[[2L]]) / 2),
         all = if (binary) sqrt(p_all * (1 - p_all)) else pooled_sd(mom))
}

standardiser_words <- c(
  treated = "the treated group's standard deviation",
  control = "the controls' standard deviation",
  pooled = "the square root of the mean of the two groups' variances",
  all = "the standard deviation of both groups together",
  population = "the square root of the mean of the two groups' variances")

print.vastrel_balance <- function(x, digits = 3L, ...) {
  f <- function(v) formatC(signif(v, digits + 1L), digits = digits + 1L, format = "fg",
                           flag = "#")
  g <- function(v) ifelse(is.na(v) & !is.nan(v), "", formatC(v, digits = digits, format = "f"))
  name <- attr(x, "standardiser_name") %||% "population"
  binary <- attr(x, "binary") %||% logical(nrow(x))
  at <- attr(x, "binary_level")
  label <- rownames(x)
  relabel <- binary & !is.na(at) & at != 1
  label[relabel] <- sprintf("%s = %s", label[relabel], format(at[relabel]))
  shown <- data.frame(f(x$mean_treated_before), f(x$mean_control_before), g(x$smd_before),
                      g(x$var_ratio_before), "|", f(x$mean_treated_after),
                      f(x$mean_control_after), g(x$smd_after), g(x$var_ratio_after),
                      row.names = make.unique(paste0(label, ifelse(binary, " *", ""))))
  names(shown) <- c("treated", "control", "SMD", "var.ratio", "", "treated", "control", "SMD",
                    "var.ratio")
  cat("Covariate balance, before matching | after (each unit weighted by its weight in the estimate)\n")
  print(shown, quote = FALSE, right = TRUE)
  if (name == "population") {
    cat(paste("SMD: difference of means (treated - control) over the square root of the mean of",
              "the two groups' variances\nbefore matching (the same before and after); var.ratio:",
              "treated / control; variances divide by the\nsum of the weights.\n"))
  } else {
    cat(sprintf(paste0("SMD: difference of means (treated - control) over %s\nbefore ",
                       "matching (standardiser = \"%s\"; the same before and after); var.ratio: ",
                       "treated / control;\nsample variances (divisor n - 1), after matching the ",
                       "unbiased weighted ones (as cov.wt()).\n"),
                standardiser_words[[name]], name))
    if (any(binary))
      cat(sprintf(paste0("* binary: the proportion of units at %s, standardised by ",
                         "sqrt(p (1 - p))\n  %s; no variance ratio.\n"),
                  if (any(relabel)) "the value shown (else 1)" else "1",
                  switch(name, treated = "of the treated", control = "of the controls",
                         pooled = "averaged over the two groups", all = "over both groups")))
  }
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
  name <- attr(b, "standardiser_name") %||% "population"
  graphics::plot(NA, xlim = lim, ylim = c(0.5, k + 0.5), yaxt = "n", ylab = "", main = main,
                 xlab = sprintf("standardised mean difference (treated - control; %s)", name),
                 ...)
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
