# match_effect's sampling weights and Matching's conditional variance
# against Matching::Match, on the four data sets of
# bench/effect_vs_matching.R (ties kept, Weight = 1, the same covariates):
#   1. conditional_variance = "matching" with var_matches = J against
#      Match(Var.calc = J)$se: ATT, ATC and ATE, m = 1 and 4, J = 1 and 4;
#   2. weights = w against Match(weights = w): the estimates where the two
#      definitions give the same matches (one covariate, M = 1, weights of
#      at least 1), the standard errors beside them, and what differs
#      elsewhere (several covariates; M = 4; all weights doubled);
#   3. the time of the weighted estimate and of the "matching" variance
#      against the defaults, in one run, on continuous and on tied data.
# Prints the tables and the numbers that tests/testthat/test-effect-weights.R
# stores.
#
#   Rscript bench/effect_weights.R VASTREL_LIB [PEERS_LIB]
source(file.path("bench", "common.R"))
peers <- use_peer_libraries(commandArgs(trailingOnly = TRUE), "Matching",
                            "usage: Rscript bench/effect_weights.R VASTREL_LIB [PEERS_LIB]")
suppressPackageStartupMessages({
  library(Vastrel)
  library(Matching)
})
test_path <- function(...) file.path("tests", "testthat", ...)
source(file.path("tests", "testthat", "helper-matching-data.R"))
cat(sprintf("Matching %s, %s\n", utils::packageVersion("Matching"), R.version.string))

design <- function(s) {
  X <- model.matrix(s$formula, s$data,
                    contrasts.arg = lapply(Filter(is.factor, s$data[all.vars(s$formula)[-1L]]),
                                           contrasts, contrasts = FALSE))
  list(X = X[, colnames(X) != "(Intercept)", drop = FALSE],
       y = s$data[[all.vars(s$formula)[1L]]], tr = s$data[[s$treatment]])
}
relative <- function(a, b) abs(a - b) / abs(b)
# The weights the tests store numbers for: no draw, all at least 1.
fixed_weights <- function(n) 1 + (seq_len(n) %% 7) / 3
# Weights 1 + 2 U(0, 1), the same draw for every data set of n rows.
random_weights <- function(n) {
  set.seed(7L, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  1 + 2 * stats::runif(n)
}

cat("\n1. conditional_variance = \"matching\" against Match(Var.calc = J)$se\n")
rows <- list()
for (name in names(matching_data)) {
  s <- matching_data[[name]]
  d <- design(s)
  for (estimand in c("ATT", "ATC", "ATE")) for (m in c(1L, 4L)) for (J in c(1L, 4L)) {
    ours <- match_effect(s$formula, data = s$data, treatment = s$treatment, estimand = estimand,
                         m = m, var_matches = J, conditional_variance = "matching",
                         progress = FALSE)
    ai <- match_effect(s$formula, data = s$data, treatment = s$treatment, estimand = estimand,
                       m = m, var_matches = J, progress = FALSE)
    theirs <- Matching::Match(Y = d$y, Tr = d$tr, X = d$X, estimand = estimand, M = m,
                              ties = TRUE, Weight = 1, Var.calc = J)
    rows[[length(rows) + 1L]] <- data.frame(data = name, estimand = estimand, m = m, J = J,
                                            se_vastrel = ours$se, se_matching = theirs$se,
                                            se_ai = ai$se,
                                            est_relative = relative(ours$estimate, theirs$est))
  }
}
v <- do.call(rbind, rows)
v$se_relative <- relative(v$se_vastrel, v$se_matching)
print(v, digits = 15L, row.names = FALSE)
cat(sprintf("largest relative difference: estimate %.3g, standard error %.3g (target 1e-12)\n",
            max(v$est_relative), max(v$se_relative)))
cat(sprintf("the AI (2006) standard error over Matching's, J = 4: %.3f to %.3f\n",
            min((v$se_ai / v$se_matching)[v$J == 4L]), max((v$se_ai / v$se_matching)[v$J == 4L])))
cat("stored (per data set: ATT m = 1, ATE m = 4, both J = 4):\n")
for (name in unique(v$data)) {
  sel <- v$data == name & v$J == 4L & ((v$estimand == "ATT" & v$m == 1L) |
                                         (v$estimand == "ATE" & v$m == 4L))
  cat(sprintf("    %s = c(%s),\n", name, paste(sprintf("%.17g", v$se_matching[sel]),
                                                collapse = ", ")))
}

cat("\n2. weights = w against Match(weights = w), M = 1\n")
cat("2a. one covariate (its first), weights 1 + 2 U(0, 1): the same matches\n")
rows <- list()
for (name in names(matching_data)) {
  s <- matching_data[[name]]
  d <- design(s)
  w <- random_weights(nrow(d$X))
  for (j in 1:2) for (estimand in c("ATT", "ATC", "ATE")) {
    x <- d$X[, j, drop = FALSE]
    ours <- match_effect(X = x, Y = d$y, treatment = d$tr, estimand = estimand, weights = w,
                         var_matches = 1L, progress = FALSE)
    theirs <- Matching::Match(Y = d$y, Tr = d$tr, X = x, estimand = estimand, M = 1,
                              ties = TRUE, Weight = 1, weights = w, Var.calc = 1)
    rows[[length(rows) + 1L]] <- data.frame(data = name, covariate = colnames(d$X)[j],
                                            estimand = estimand, est_vastrel = ours$estimate,
                                            est_matching = theirs$est,
                                            se_vastrel = ours$se, se_matching = theirs$se)
  }
}
a <- do.call(rbind, rows)
a$est_relative <- relative(a$est_vastrel, a$est_matching)
print(a, digits = 12L, row.names = FALSE)
cat(sprintf("largest relative difference of the estimates: %.3g (target 1e-12)\n",
            max(a$est_relative)))
cat(sprintf("standard errors, ours over Matching's: %.3f to %.3f (defined otherwise: see 2c)\n",
            min(a$se_vastrel / a$se_matching), max(a$se_vastrel / a$se_matching)))

s <- matching_data$lalonde_matchit
w <- fixed_weights(nrow(s$data))
stored <- vapply(c("ATT", "ATC", "ATE"), function(estimand)
  Matching::Match(Y = s$data$re78, Tr = s$data$treat, X = s$data$age, estimand = estimand,
                  M = 1, ties = TRUE, Weight = 1, weights = w)$est[1L, 1L], 0)
cat(sprintf("stored (lalonde_matchit, re78 on age, weights 1 + (i %%%% 7) / 3): c(%s)\n",
            paste(sprintf("%.17g", stored), collapse = ", ")))

cat("\n2b. every covariate, the same weights: Matching scales them by weighted sds\n")
rows <- list()
for (name in names(matching_data)) {
  s <- matching_data[[name]]
  d <- design(s)
  w <- random_weights(nrow(d$X))
  for (estimand in c("ATT", "ATC", "ATE")) {
    ours <- match_effect(s$formula, data = s$data, treatment = s$treatment, estimand = estimand,
                         weights = w, progress = FALSE)
    theirs <- Matching::Match(Y = d$y, Tr = d$tr, X = d$X, estimand = estimand, M = 1,
                              ties = TRUE, Weight = 1, weights = w)
    plain <- Matching::Match(Y = d$y, Tr = d$tr, X = d$X, estimand = estimand, M = 1,
                             ties = TRUE, Weight = 1)
    same <- identical(split(theirs$index.control, theirs$index.treated),
                      split(plain$index.control, plain$index.treated))
    rows[[length(rows) + 1L]] <- data.frame(data = name, estimand = estimand,
                                            est_vastrel = ours$estimate,
                                            est_matching = theirs$est,
                                            relative = relative(ours$estimate, theirs$est),
                                            matching_matches_as_unweighted = same)
  }
}
print(do.call(rbind, rows), digits = 12L, row.names = FALSE)

cat("\n2c. what Matching's weights are: scale and M\n")
s <- matching_data$lalonde_matchit
w <- fixed_weights(nrow(s$data))
one <- function(ww, M = 1, f = match_effect) {
  m <- Matching::Match(Y = s$data$re78, Tr = s$data$treat, X = s$data$age, M = M, ties = TRUE,
                       Weight = 1, weights = ww, Var.calc = 1)
  v <- match_effect(X = s$data["age"], Y = s$data$re78, treatment = s$data$treat, m = M,
                    weights = ww, var_matches = 1L, progress = FALSE)
  c(matching_est = m$est, matching_se = m$se, vastrel_est = v$estimate, vastrel_se = v$se)
}
print(rbind("w, M = 1" = one(w), "2 w, M = 1" = one(2 * w), "w, M = 4" = one(w, 4),
            "2 w, M = 4" = one(2 * w, 4)), digits = 12L)
cat(paste("Matching counts a unit of weight w as w units towards M (at 2 w and M = 4 it",
          "takes fewer matches) and its standard error moves with the scale of the weights;",
          "ours are sampling weights, the same at any scale.\n"))

cat("\n3. time, one run each, default threads, ATE, m = 1\n")
set.seed(11L, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
n1 <- 10000L; n0 <- 100000L
cont <- as.data.frame(matrix(stats::rnorm((n1 + n0) * 5L), ncol = 5L))
cont$t <- rep(c(1, 0), c(n1, n0))
cont$y <- rowSums(cont[1:5]) + cont$t + stats::rnorm(n1 + n0)
n <- 100000L
disc <- data.frame(V1 = stats::rbinom(n, 1, 0.5), V2 = stats::rbinom(n, 1, 0.4),
                   V3 = sample(0:9, n, TRUE))
disc$t <- stats::rbinom(n, 1, stats::plogis(-0.3 + disc$V1))
disc$y <- disc$V1 + disc$V3 + disc$t + stats::rnorm(n)
sets <- list("N1 = 10^4, N0 = 10^5, 5 normal covariates" = list(cont, y ~ V1 + V2 + V3 + V4 + V5),
             "n = 10^5, two binary covariates and one of 10 values (ties)" =
               list(disc, y ~ V1 + V2 + V3))
for (label in names(sets)) {
  data <- sets[[label]][[1L]]
  wb <- 1 + 2 * stats::runif(nrow(data))
  timed <- function(...) {
    t0 <- proc.time()[["elapsed"]]
    match_effect(sets[[label]][[2L]], data = data, treatment = "t", estimand = "ATE",
                 progress = FALSE, ...)
    proc.time()[["elapsed"]] - t0
  }
  invisible(timed())  # warm
  times <- c(default = timed(), weights = timed(weights = wb),
             matching_variance = timed(conditional_variance = "matching"))
  cat(label, "\n")
  print(round(times, 3L))
  cat(sprintf("ratios to the default: weights %.2f, matching variance %.2f\n",
              times[["weights"]] / times[["default"]],
              times[["matching_variance"]] / times[["default"]]))
}
cat(sprintf("load average at the end: %s\n",
            paste(utils::head(scan("/proc/loadavg", what = "", quiet = TRUE), 3L),
                  collapse = " ")))
