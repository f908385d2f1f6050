# match_effect at its defaults against Matching::Match with ties kept
# (`ties = TRUE`), Weight = 1 (each covariate divided by its standard
# deviation) and the same covariates, every level of a factor an indicator
# of its own: the point estimates on four data sets, ATT, ATC and ATE, m = 1
# and 4.  Prints the largest relative difference, and the estimates as the
# table the tests store (tests/testthat/test-effect-matching.R).
#
#   Rscript bench/effect_vs_matching.R VASTREL_LIB [PEERS_LIB]
#
# PEERS_LIB holds Matching and MatchIt (installed there from CRAN when
# missing; default bench/peers-lib).
source(file.path("bench", "common.R"))
peers <- use_peer_libraries(commandArgs(trailingOnly = TRUE), c("Matching", "MatchIt"),
                            "usage: Rscript bench/effect_vs_matching.R VASTREL_LIB [PEERS_LIB]")
suppressPackageStartupMessages({
  library(Vastrel)
  library(Matching)
})
test_path <- function(...) file.path("tests", "testthat", ...)
source(file.path("tests", "testthat", "helper-matching-data.R"))

rows <- list()
for (name in names(matching_data)) {
  s <- matching_data[[name]]
  X <- model.matrix(s$formula, s$data,
                    contrasts.arg = lapply(Filter(is.factor, s$data[all.vars(s$formula)[-1L]]),
                                           contrasts, contrasts = FALSE))
  X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  y <- s$data[[all.vars(s$formula)[1L]]]
  tr <- s$data[[s$treatment]]
  for (estimand in c("ATT", "ATC", "ATE")) for (m in c(1L, 4L)) {
    ours <- match_effect(s$formula, data = s$data, treatment = s$treatment,
                         estimand = estimand, m = m, progress = FALSE)$estimate
    theirs <- Matching::Match(Y = y, Tr = tr, X = X, estimand = estimand, M = m, ties = TRUE,
                              Weight = 1)$est[1L, 1L]
    rows[[length(rows) + 1L]] <- data.frame(data = name, estimand = estimand, m = m,
                                            vastrel = ours, matching = theirs)
  }
}
out <- do.call(rbind, rows)
out$relative <- abs(out$vastrel - out$matching) / abs(out$matching)
print(out, digits = 15L)
cat(sprintf("largest relative difference: %.3g (target 1e-10)\n", max(out$relative)))
cat("stored table (per data set: ATT, ATC, ATE, each with m = 1 and 4):\n")
for (name in unique(out$data))
  cat(sprintf("    %s = c(%s),\n", name,
              paste(sprintf("%.17g", out$matching[out$data == name]), collapse = ", ")))
