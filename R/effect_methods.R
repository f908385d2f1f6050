# Methods of the effect estimates (class vastrel_effect).

estimand_names <- c(ATT = "average effect on the treated", ATC = "average effect on the controls",
                    ATE = "average effect")

# The lines that say what was estimated, on which units, matched how.
describe_effect <- function(x) {
  lab <- x$labels
  lines <- sprintf("Nearest-neighbour matching estimate of the %s (%s)", x$estimand,
                   estimand_names[[x$estimand]])
  lines <- c(lines, sprintf("  outcome %s; treatment %s (treated: %s == %s); matched on %s",
                            lab$outcome, lab$treatment, lab$treatment, lab$treated,
                            paste(lab$covariates, collapse = ", ")))
  metric <- x$metric
  lines <- c(lines, switch(metric$name,
    euclidean = "  distance: Euclidean, on the covariates as given",
    scaled = "  distance: Euclidean, each covariate divided by its standard deviation over both groups",
    mahalanobis = sprintf("  distance: Mahalanobis, with %s", metric$source)))
  ties <- if (x$tol == 2^-1074) "exact distance ties kept (tol = 2^-1074)" else
    if (x$tol == 0) sprintf("equal distances broken by an order drawn from seed %d (tol = 0)", x$seed) else sprintf("tie tolerance %s", format(x$tol))
  if (isFALSE(x$replace)) lines <- c(lines, describe_norep(x))
  lines <- c(lines, sprintf("  %d match%s per unit, %s%s%s", x$m, if (x$m == 1L) "" else "es", ties,
                            if (length(x$exact)) sprintf("; exact on %s", paste(x$exact, collapse = ", ")) else "",
                            describe_caliper(x$caliper, x$caliper_unit)))
  if (!is.null(x$bias_adjust))
    lines <- c(lines, sprintf("  bias-corrected: regression on %s among the matched units",
                              paste(x$bias_adjust$variables, collapse = ", ")))
  n <- x$n
  lines <- c(lines, sprintf("  units: %d treated, %d controls; the estimate is over %d %s", n[["treated"]],
                            n[["control"]], n[["used"]],
                            switch(x$estimand, ATT = "treated units", ATC = "controls", ATE = "units")))
  if (lab$omitted > 0L)
    lines <- c(lines, sprintf("  %d row%s with missing values omitted", lab$omitted,
                              if (lab$omitted == 1L) "" else "s"))
  lines <- c(lines, describe_weights(x), describe_short_cells(x))
  if (length(x$dropped)) {
    shown <- utils::head(x$dropped_names, 10L)
    lines <- c(lines, sprintf("  dropped without an admissible match: %d (%s%s); the %s is over the units kept",
                              length(x$dropped), paste(shown, collapse = ", "),
                              if (length(x$dropped) > 10L) ", ..." else "", x$estimand))
  }
  lines
}

# The caliper in words, with the definition it follows.
describe_caliper <- function(caliper, unit) {
  if (is.null(caliper)) return("")
  if (unit == "distance")
    return(sprintf("; caliper %s on the distance (a unit with a match beyond it is dropped)",
                   format(caliper)))
  sprintf("; caliper in standard deviations %s (the nearest units within it)",
          if (is.null(names(caliper))) sprintf("%s on every covariate", format(caliper)) else
            paste("on", describe_caliper_values(caliper)))
}

# A caliper's values, each named by its covariate where they have names.
describe_caliper_values <- function(caliper) {
  if (is.null(names(caliper))) format(caliper) else
    paste(names(caliper), format(caliper), collapse = ", ")
}

# The exact cells that held fewer than m units of the other group, and what
# became of the units in them.
describe_short_cells <- function(x) {
  counts <- x$short_cells$counts
  other <- c(treated = "controls", control = "treated units")
  unlist(lapply(names(counts), function(g) {
    k <- counts[[g]]
    if (k[["cells"]] == 0) return(NULL)
    sprintf("  exact cells with fewer than m = %d %s: %d, with %d %s unit%s, %s", x$m, other[[g]],
            k[["cells"]], k[["units"]], g, if (k[["units"]] == 1) "" else "s",
            if (x$short_cells$rule == "drop") "dropped (short_cells = \"drop\")" else
              "kept with the matches there are (short_cells = \"keep\")")
  }))
}

describe_variance <- function(x) {
  if (x$variance_type == "cluster")
    return(paste("  standard error: cluster-robust by matched set (the weighted regression of the",
                 "outcome on the treatment in the matched data, as sandwich::vcovCL())"))
  line <- sprintf(paste("  standard error: Abadie-Imbens, %s variance (%s, %d within-group match%s per",
                        "unit%s)"),
                  x$variance_type, if (x$homoskedastic) "homoskedastic: one variance per group" else
                    "heteroskedastic", x$var_matches, if (x$var_matches == 1L) "" else "es",
                  if (identical(x$conditional_variance, "matching"))
                    "; each unit's variance the sample variance of its outcome and its matches' as in Matching"
                  else "")
  if (is.null(x$score_variance)) return(line)
  paste0(line, "\n", switch(x$score_variance,
    adjusted = sprintf(paste("    adjusted for the estimated propensity score (Abadie-Imbens 2016;",
                             "covariances given the score over the %d nearest units of each group)"),
                       x$var_matches + 1L),
    unadjusted = "    not adjusted for the estimation of the score (as if it were known)"))
}

effect_table <- function(x) {
  ci <- x$conf.int
  out <- cbind(Estimate = x$estimate, "Std. Error" = x$se, "z value" = x$z,
               "Pr(>|z|)" = x$p.value, lower = ci[1L], upper = ci[2L])
  colnames(out)[5:6] <- sprintf("%s %%", format(100 * c((1 - x$level) / 2, (1 + x$level) / 2), trim = TRUE))
  rownames(out) <- x$estimand
  out
}

print.vastrel_effect <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(describe_effect(x), sep = "\n")
  cat(describe_variance(x), "\n\n", sep = "")
  tab <- effect_table(x)
  shown <- format(as.data.frame(tab), digits = digits)
  shown[["Pr(>|z|)"]] <- format.pval(tab[, "Pr(>|z|)"], digits = digits)
  print(shown, quote = FALSE)
  invisible(x)
}

summary.vastrel_effect <- function(object, standardiser = NULL, ...) {
  new_effect_summary(object, effect_balance(object, standardiser, sys.call()))
}

# The summary of an effect estimate: the estimate and its balance table;
# `kind` is "kernel" for a kernel effect's, whose class extends the other.
new_effect_summary <- function(effect, balance, kind = NULL) {
  structure(list(effect = effect, balance = balance),
            class = c(if (!is.null(kind)) sprintf("summary.vastrel_%s_effect", kind),
                      "summary.vastrel_effect"))
}

print.summary.vastrel_effect <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  print(x$effect, digits = digits)
  cat("\n")
  print(x$balance)
  invisible(x)
}

coef.vastrel_effect <- function(object, ...) stats::setNames(object$estimate, object$estimand)

vcov.vastrel_effect <- function(object, ...) {
  matrix(object$variance, 1L, 1L, dimnames = list(object$estimand, object$estimand))
}

confint.vastrel_effect <- function(object, parm, level = object$level, ...) {
  level <- check_level(level, "level", sys.call())
  q <- stats::qnorm((1 + level) / 2)
  out <- matrix(object$estimate + c(-q, q) * object$se, 1L, 2L,
                dimnames = list(object$estimand,
                                sprintf("%s %%", format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE))))
  if (!missing(parm)) out <- out[parm, , drop = FALSE]
  out
}

# The number of units the estimate averages over.
nobs.vastrel_effect <- function(object, ...) object$n[["used"]]

plot.vastrel_effect <- function(x, main = NULL, standardiser = NULL, ...) {
  b <- effect_balance(x, standardiser, sys.call())
  if (is.null(main))
    main <- sprintf("Balance of the covariates, %s of %s on %s", x$estimand,
                    x$labels$treatment, x$labels$outcome)
  plot_balance(b, main = main, ...)
}

# The matched data: the rows of the units that carry weight in the estimate,
# with their weight (own weight plus match weight: for the ATT each kept
# treated unit weighs 1, or its sampling weight, and each control its K) and
# treatment indicator, for a weighted outcome regression on the matched
# sample; without replacement, its matched set too (for errors clustered by
# set).  (A kernel effect's weights, those of a local linear fit, may be
# negative.)
as.data.frame.vastrel_effect <- function(x, row.names = NULL, optional = FALSE, ...) {
  md <- matched_data(x)
  w <- md[[ncol(md)]]
  keep <- w != 0
  out <- x$data[keep, , drop = FALSE]
  out$.treated <- md[[ncol(md) - 1L]][keep]
  out$.weight <- w[keep]
  if (!is.null(x$units$set)) out$.set <- x$units$set[keep]
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}
