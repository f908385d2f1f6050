# Sampling weights in the matching estimates.  A unit's weight says how
# many units of the population it stands for; it never decides who is whose
# neighbour, so the matches are those of the unweighted estimate.  It enters
#   - each matched mean, as the weighted mean of the matched units'
#     outcomes, Yhat_i = sum_{j in J(i)} w_j Y_j / sum_{j in J(i)} w_j;
#   - the estimate, the weighted mean of the differences over the units
#     averaged over, tau = sum_own w_i d_i / sum_own w_i;
#   - the variances, through the estimate's coefficient on each outcome:
#     w_l on its own outcome (over the sum of weights W) and
#     K_l = sum_i w_i w_l / S_i on its outcome as a match of the units i
#     (S_i the weight of i's matches), K'_l = sum_i (w_i w_l / S_i)^2.
# At equal weights every one of these is the unweighted quantity, so equal
# weights, whatever their value, are taken as no weights at all: the very
# bits of the unweighted estimate.

# The weights of the rows of the data form or the matrix form: a numeric
# vector with a value per row, or (data form) the name of a column of
# `data`.  NULL when none are given.
weights_column <- function(weights, data, n, call) {
  if (is.null(weights)) return(NULL)
  if (is.character(weights) && length(weights) == 1L && !is.null(data)) {
    if (!weights %in% names(data))
      arg_error(sprintf("`weights`: `data` has no column \"%s\".", weights), call)
    weights <- data[[weights]]
  }
  if (!is.numeric(weights) || !is.null(dim(weights)) || length(weights) != n)
    arg_error(sprintf(paste("`weights` must be a numeric vector with one value per row (%d)%s,",
                            "not %s."), n, if (!is.null(data)) " or the name of a column of `data`"
                      else "", describe(weights)), call)
  as.double(weights)
}

# The rows to drop, given the rows `drop` dropped already for missing
# values: the rows of weight 0 too (they stand for no unit of the
# population, and leaving them out is leaving out their outcome from every
# mean).  The weights kept must be finite and not negative, and each group
# of the treatment `t` needs a unit of positive weight (the estimand
# averages over one group and matches among the other).
weight_rows <- function(w, drop, t, call) {
  if (is.null(w)) return(list(drop = drop, zero = 0L))
  kept <- w[!drop]
  bad <- which(!is.finite(kept) | kept < 0)
  if (length(bad))
    arg_error(sprintf(paste("`weights` must be finite and not negative: %d %s (the first",
                            "%s)."), length(bad), if (length(bad) == 1L) "is not" else "are not",
                      format(kept[bad[1L]])), call)
  rule <- treated_group(t[!drop])
  if (!is.null(rule$value)) for (g in c(TRUE, FALSE)) {
    if (all(kept[rule$treated == g] == 0))
      arg_error(sprintf(paste("`weights` are 0 for every %s: each group needs a unit of",
                              "positive weight."), if (g) "treated unit" else "control"), call)
  }
  zero <- !drop & w == 0
  list(drop = drop | zero, zero = sum(zero))
}

# The weights of the units kept, NULL when they are all equal (no weights).
unit_weights <- function(w) if (is.null(w) || all(w == w[1L])) NULL else w

# The prefixes of the exact level parts of w and of w * Y over the
# canonical order, for the weighted sums over each query point's matches.
weighted_prefixes <- function(w, Y) {
  list(w = level_prefix(exact_levels(w)), wY = level_prefix(exact_levels(w * Y)))
}

# The weighted matched mean of a value over each query point's matches
# (prefix: the level_prefix() of w * value), with S the weights of the
# matches.
weighted_match_means <- function(d, prefix, S, space) entry_sums(d, prefix, space) / S

# K and K' of every unit from the entries of the directions, weighted as
# above.  Each query unit i has its share r_i = w_i / S_i, and K_j is w_j
# times the sum of the shares of the query units using j (K'_j: w_j^2 times
# that of r_i^2).  The shares are summed exactly, through the level parts of
# the vector of every unit's share (one decomposition, whatever the points),
# per query point and then per matched unit, so that the bits are those of
# matching the units one by one.
weighted_entry_weights <- function(sets, space, w, pre) {
  n <- length(w)
  r <- double(n)
  for (d in sets) {
    q <- point_units(d$qp, space)
    r[q] <- w[q] / rep.int(entry_sums(d, pre$w, space), space$size[d$qp])
  }
  list(K = w * share_sums(sets, space, r), Kp = w * w * share_sums(sets, space, r * r))
}

# Per unit, the exact sum of the values v of the query units that use it.
share_sums <- function(sets, space, v) {
  n <- length(v)
  L <- exact_levels(v)
  unit <- rows <- list()
  for (d in sets) {
    e <- d$entries
    if (!length(e$q)) next
    point <- rowsum(L[point_units(d$qp, space), , drop = FALSE],
                    rep.int(seq_along(d$qp), space$size[d$qp]), reorder = TRUE)
    unit[[length(unit) + 1L]] <- rep.int(space$start[e$p], e$take) + sequence(e$take) - 1L
    rows[[length(rows) + 1L]] <- point[rep.int(e$q, e$take), , drop = FALSE]
  }
  out <- double(n)
  if (!length(unit)) return(out)
  s <- rowsum(do.call(rbind, rows), unlist(unit, use.names = FALSE), reorder = TRUE)
  out[as.integer(rownames(s))] <- combine_levels(s, attr(L, "scale"))
  out
}

# The lines of print() on the weights.
describe_weights <- function(x) {
  wt <- x$weights
  if (is.null(wt)) return(character(0))
  c(sprintf("  sampling weights %s%s", if (wt$equal) "all equal: the unweighted estimate" else
              "in the matched means, the estimate and its variance",
            if (wt$zero > 0L) sprintf("; %d unit%s of weight 0 left out", wt$zero,
                                      if (wt$zero == 1L) "" else "s") else ""))
}
