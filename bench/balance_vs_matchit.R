# The balance table against MatchIt's summary() and cobalt's bal.tab() on
# MatchIt's lalonde, on the same weights: match_effect()'s (each unit's own
# weight plus its match weight K) are put into a matchit object (nearest
# neighbour with replacement for the ATT and ATC, subclasses for the ATE,
# whose own weights are replaced) and given to bal.tab(weights =).  For
# each estimand and standardiser, prints the largest difference of the
# means, standardised differences and variance ratios before and after
# matching, relative to the largest magnitude of that column.
#
#   Rscript bench/balance_vs_matchit.R VASTREL_LIB [PEERS_LIB]
#
# PEERS_LIB holds MatchIt and cobalt (default /work/rlib-peers).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L)
  stop("usage: Rscript bench/balance_vs_matchit.R VASTREL_LIB [PEERS_LIB]", call. = FALSE)
peers <- if (length(args) >= 2L) args[[2L]] else "/work/rlib-peers"
.libPaths(c(normalizePath(args[[1L]], mustWork = TRUE), normalizePath(peers), .libPaths()))
options(width = 200L)
suppressPackageStartupMessages({
  library(Vastrel)
  library(MatchIt)
  library(cobalt)
})
cat(sprintf("MatchIt %s, cobalt %s\n", packageVersion("MatchIt"), packageVersion("cobalt")))
data("lalonde", package = "MatchIt")
covariates <- ~ age + educ + race + married + nodegree + re74 + re75
f <- stats::update(covariates, re78 ~ .)

# The columns of the two tables, side by side.
ours <- c("mean_treated_before", "mean_control_before", "smd_before", "var_ratio_before",
          "mean_treated_after", "mean_control_after", "smd_after", "var_ratio_after")
matchit_cols <- c("Means Treated", "Means Control", "Std. Mean Diff.", "Var. Ratio")
cobalt_cols <- c("M.1.Un", "M.0.Un", "Diff.Un", "V.Ratio.Un", "M.1.Adj", "M.0.Adj", "Diff.Adj",
                 "V.Ratio.Adj")

# The largest difference of each column, relative to its largest magnitude;
# NA must meet NA (a binary covariate's variance ratio).
compare <- function(a, b) {
  stopifnot(identical(dim(a), dim(b)), identical(unname(is.na(a)), unname(is.na(b))))
  vapply(seq_len(ncol(a)), function(j) {
    ok <- !is.na(a[, j])
    if (!any(ok)) return(0)
    max(abs(a[ok, j] - b[ok, j])) / max(abs(b[ok, j]))
  }, 0)
}

out <- list()
for (estimand in c("ATT", "ATC", "ATE")) {
  fit <- match_effect(f, data = lalonde, treatment = "treat", estimand = estimand,
                      progress = FALSE)
  w <- as.double(fit$units$own) + fit$units$K
  X <- fit$balance_X
  m <- if (estimand == "ATE") matchit(stats::update(covariates, treat ~ .), data = lalonde,
                                      method = "subclass", estimand = "ATE")
       else matchit(stats::update(covariates, treat ~ .), data = lalonde, method = "nearest",
                    replace = TRUE, estimand = estimand)
  m$weights[] <- w
  s <- summary(m)
  after <- if (estimand == "ATE") s$sum.across else s$sum.matched
  rows <- colnames(X)
  mi <- cbind(s$sum.all[rows, matchit_cols], after[rows, matchit_cols])
  b <- summary(fit)$balance
  out[[length(out) + 1L]] <- data.frame(
    estimand = estimand, peer = "MatchIt summary()", standardiser = attr(b, "standardiser_name"),
    t(setNames(compare(as.matrix(b[ours]), as.matrix(mi)), ours)), check.names = FALSE)
  for (sdd in c("treated", "control", "pooled", "all")) {
    bt <- bal.tab(as.data.frame(X), treat = lalonde$treat, weights = w, s.d.denom = sdd,
                  estimand = estimand, binary = "std", continuous = "std", un = TRUE,
                  disp.means = TRUE, disp.v.ratio = TRUE, quick = FALSE)
    cb <- as.matrix(bt$Balance[rows, cobalt_cols])
    b <- summary(fit, standardiser = sdd)$balance
    out[[length(out) + 1L]] <- data.frame(
      estimand = estimand, peer = "cobalt bal.tab()", standardiser = sdd,
      t(setNames(compare(as.matrix(b[ours]), cb), ours)), check.names = FALSE)
  }
}
res <- do.call(rbind, out)
cat("Largest difference of each column, relative to the column's largest magnitude:\n")
print(format(res, digits = 2L), row.names = FALSE)
cat(sprintf("Largest of all: %.2g\n", max(as.matrix(res[ours]))))
cat("\nThe ATT table at its default standardiser (the treated group's SD):\n")
print(summary(match_effect(f, data = lalonde, treatment = "treat", progress = FALSE))$balance)
