# match_effect(replace = FALSE) against MatchIt's nearest-neighbour matching
# without replacement, and its time at N1 = 10^4, N0 = 10^5.
#
#   Rscript bench/effect_norep.R VASTREL_LIB [PEERS_LIB]
#
# (a) MatchIt's lalonde, the ATT on MatchIt's own propensity score (its
#     `distance`, given to both as the same numbers), ratio 1 and 2, orders
#     "largest", "smallest" and "data": how many matched pairs agree, the
#     estimate, and the standard error of lm() + sandwich::vcovCL(cluster =
#     ~subclass) on MatchIt's matched data against ours.  Ties are broken
#     by the seeded draw here (tol = 0): MatchIt takes, among controls at
#     the same distance, the first in its own order.
# (b) the time of replace = FALSE, ratio 1, ATT, on 10^4 treated units and
#     10^5 controls with 5 covariates, default threads (the median of 3).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L)
  stop("usage: Rscript bench/effect_norep.R VASTREL_LIB [PEERS_LIB]", call. = FALSE)
peers <- if (length(args) >= 2L) args[[2L]] else file.path("bench", "peers-lib")
.libPaths(c(normalizePath(args[[1L]], mustWork = TRUE), normalizePath(peers), .libPaths()))
suppressPackageStartupMessages({
  library(Vastrel)
  library(MatchIt)
})
have_sandwich <- requireNamespace("sandwich", quietly = TRUE)
cat(sprintf("load average before: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))

data("lalonde", package = "MatchIt")
d <- lalonde
f <- treat ~ age + educ + race + married + nodegree + re74 + re75
ps <- matchit(f, data = d, method = NULL, distance = "glm")$distance
d$ps <- ps
rownames(d) <- paste0("u", seq_len(nrow(d)))
cat(sprintf("controls sharing a score with another control: %d of %d\n",
            sum(duplicated(ps[d$treat == 0]) | duplicated(ps[d$treat == 0], fromLast = TRUE)),
            sum(d$treat == 0)))

round_greedy <- function(ps, treated, ratio, ord) {
  tq <- which(treated)
  tq <- switch(ord, data = tq, largest = tq[order(-ps[tq])], smallest = tq[order(ps[tq])])
  free <- !treated
  out <- list(q = integer(0), r = integer(0))
  for (round in seq_len(ratio)) for (q in tq) {
    cand <- which(free)
    if (!length(cand)) next
    r <- cand[which.min(abs(ps[q] - ps[cand]))]
    free[r] <- FALSE
    out$q <- c(out$q, q)
    out$r <- c(out$r, r)
  }
  out
}

rows <- list()
for (ratio in 1:2) for (ord in c("largest", "smallest", "data")) {
  mi <- matchit(f, data = d, method = "nearest", distance = ps, replace = FALSE, ratio = ratio,
                m.order = ord)
  mm <- mi$match.matrix  # treated rows, their controls by rank
  theirs <- data.frame(q = rep(rownames(mm), ncol(mm)), r = as.vector(mm))
  theirs <- theirs[!is.na(theirs$r), ]
  ours <- match_effect(re78 ~ age + educ + race + married + nodegree + re74 + re75, data = d,
                       treatment = "treat", score = "ps", replace = FALSE, ratio = ratio,
                       order = ord, tol = 0, seed = 1L, progress = FALSE)
  pairs <- ours$matches$treated
  # MatchIt's match.matrix holds the data's row names.
  key_ours <- paste(pairs$query_name, pairs$reference_name)
  key_theirs <- paste(theirs$q, theirs$r)
  agree <- sum(key_ours %in% key_theirs)
  # Up to ties: each treated unit's distances to its matches, sorted.
  dist_of <- function(q, r) sort(abs(ps[match(q, rownames(d))] - ps[match(r, rownames(d))]))
  same_dist <- sum(vapply(rownames(mm), function(q) identical(
    dist_of(rep(q, ratio), pairs$reference_name[pairs$query_name == q]),
    dist_of(rep(q, ratio), theirs$r[theirs$q == q])), TRUE))
  # MatchIt with ratio > 1 takes the matches in rounds (every treated unit
  # its first, then every one its second); that rule, by a plain loop with
  # ties to the first control in the data's order, against MatchIt.
  rounds <- round_greedy(ps, d$treat == 1, ratio, ord)
  agree_rounds <- sum(paste(rownames(d)[rounds$q], rownames(d)[rounds$r]) %in% key_theirs)
  md <- match.data(mi)
  fit <- lm(re78 ~ treat, data = md, weights = weights)
  se_mi <- if (have_sandwich)
    sqrt(sandwich::vcovCL(fit, cluster = ~subclass)["treat", "treat"]) else NA
  # Our matched sets through the same regression, to show the formula is
  # vcovCL's whatever the sets.
  od <- as.data.frame(ours)
  fit_o <- lm(re78 ~ .treated, data = od, weights = .weight)
  se_o <- if (have_sandwich)
    sqrt(sandwich::vcovCL(fit_o, cluster = ~.set)[".treatedTRUE", ".treatedTRUE"]) else NA
  rows[[length(rows) + 1L]] <- data.frame(
    ratio = ratio, order = ord, pairs_matchit = nrow(theirs), pairs_ours = nrow(pairs),
    agree = agree, same_distances = same_dist, rounds_agree = agree_rounds,
    est_matchit = unname(coef(fit)["treat"]), est_ours = ours$estimate,
    se_matchit = se_mi, se_ours = ours$se, se_vcovCL_on_ours = se_o,
    rel_se_vs_vcovCL = abs(ours$se - se_o) / se_o)
}
tab <- do.call(rbind, rows)
print(tab, digits = 10, row.names = FALSE)

# (b) the time target.
set.seed(1)
n1 <- 1e4
n0 <- 1e5
k <- 5
X <- matrix(rnorm((n1 + n0) * k), ncol = k, dimnames = list(NULL, paste0("x", 1:k)))
tr <- rep(c(TRUE, FALSE), c(n1, n0))
X[tr, ] <- X[tr, ] + 0.3
y <- rowSums(X) + tr + rnorm(n1 + n0)
times <- double(3)
for (i in 1:3) times[i] <- system.time(
  e <- match_effect(X = X, Y = y, treatment = tr, replace = FALSE, progress = FALSE))[["elapsed"]]
cat(sprintf(paste("replace = FALSE, ratio 1, ATT, N1 = %g, N0 = %g, %d covariates, default",
                  "threads (%d): %.3f s (median of 3: %s); estimate %.6f, se %.6f, dropped %d\n"),
            n1, n0, k, Vastrel:::default_threads(), median(times),
            paste(sprintf("%.3f", times), collapse = ", "), e$estimate, e$se, length(e$dropped)))
with_repl <- system.time(match_effect(X = X, Y = y, treatment = tr, progress = FALSE))[["elapsed"]]
cat(sprintf("the same with replacement (m = 1, its AI standard error): %.3f s\n", with_repl))
cat(sprintf("load average after: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
