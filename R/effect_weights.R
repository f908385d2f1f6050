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

# The weights of the units kept, NULL when they are all equal (no weights).
unit_weights <- function(w) if (is.null(w) || all(w == w[1L])) NULL else w

# The prefixes of the exact level parts of w and of w * Y over the
# canonical order, for the weighted sums over each query point's matches.
weighted_prefixes <- function(w, Y) {
  list(w = level_prefix(exact_levels(w)), wY = level_prefix(exact_levels(w * Y)))
}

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
