# The fixture of the effect tests: one covariate, ties everywhere.  Treated
# (x, y): T1 (0, 10), T4 (1, 15), T2 (2, 14), T3 (5, 13); controls: C1 (-1, 4),
# C2 (1, 6), C3 (2, 9), C6 (2, 11), C5 (4, 3), C4 (6, 8).  C3 and C6 share
# their covariate.
tied <- data.frame(
  x = c(0, 1, 2, 5, -1, 1, 2, 2, 4, 6),
  y = c(10, 15, 14, 13, 4, 6, 9, 11, 3, 8),
  t = rep(c(TRUE, FALSE), c(4, 6)),
  row.names = c("T1", "T4", "T2", "T3", "C1", "C2", "C3", "C6", "C5", "C4"))

tied_effect <- function(...) match_effect(y ~ x, data = tied, treatment = "t", scale = FALSE,
                                          var_matches = 1L, progress = FALSE, ...)

# fun() with every unit matched as a point of its own (no units collapsed).
withr_one_by_one <- function(fun) {
  old <- options(Vastrel.one_by_one = TRUE)
  on.exit(options(old))
  fun()
}
