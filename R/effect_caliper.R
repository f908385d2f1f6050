# Calipers per covariate and exact cells too small for m matches.
#
# A caliper per covariate (as Matching and Stata take it) restricts each
# unit's candidates to the units of the other group within that many
# standard deviations of it on every covariate named, and the unit is
# matched to its nearest candidates, the same tie rule applied among them;
# a unit without any is dropped.  It is not the caliper on the distance,
# which keeps the nearest units and drops a unit any of whose matches lies
# beyond it.

# The matches of the query points qp among the reference points rp (point
# numbers of the match space) within the caliper widths `width`, each query
# point's matches its nearest candidates: the points of rp within the width
# of it on every covariate that has one.  Where the matches among all of rp
# are candidates, they are the matches among the candidates too (the
# nearest units of a set are the nearest of any subset holding them, and the
# units after them are no nearer), so only the other query points are
# matched one by one, each among its candidates alone.  The candidates are
# found on rp sorted by the first covariate with a width, a range that the
# exact test |x_r - x_q| <= width then narrows.
caliper_points <- function(qp, rp, unit, width, opts) {
  space <- unit$space
  X <- unit$X[space$start, , drop = FALSE]  # a point's units share their covariates
  cols <- which(is.finite(width))
  within <- function(q, p) {
    ok <- rep(TRUE, length(p))
    for (j in cols) ok <- ok & abs(X[p, j] - X[q, j]) <= width[[j]]
    ok
  }
  all <- match_points(qp, rp, opts$m, opts$tol, space, opts)
  e <- all$entries
  outside <- tabulate(e$q[!within(qp[e$q], e$p)], length(qp)) > 0
  ok <- all$counts > 0 & !outside
  if (all(ok)) return(all)
  redo <- qp[!ok]
  lead <- cols[1L]
  by_lead <- rp[order(X[rp, lead], method = "radix")]
  sorted <- X[by_lead, lead]
  xq <- X[redo, lead]
  # A range a little wider than the caliper: the exact test decides.
  slack <- 2^-40 * (abs(xq) + width[[lead]])
  lo <- findInterval(xq - width[[lead]] - slack, sorted, left.open = TRUE) + 1L
  hi <- findInterval(xq + width[[lead]] + slack, sorted)
  one_by_one <- lapply(seq_along(redo), function(i) {
    cand <- if (lo[i] <= hi[i]) by_lead[lo[i]:hi[i]] else integer(0)
    match_points(redo[i], sort(cand[within(rep(redo[i], length(cand)), cand)]), opts$m,
                 opts$tol, space, opts)
  })
  sorted_set(bind_sets(c(list(keep_points(all, ok)), one_by_one)))
}

# A match set with its query points in increasing order, the entries of
# each in their own order.
sorted_set <- function(set) {
  o <- order(set$qp)
  rank <- integer(length(o))
  rank[o] <- seq_along(o)
  e <- set$entries
  q <- rank[e$q]
  eo <- order(q, method = "radix")
  list(qp = set$qp[o], counts = set$counts[o],
       entries = list(q = q[eo], p = e$p[eo], take = e$take[eo], d2 = e$d2[eo]))
}

# The exact cells of one direction that hold fewer than m units of the
# other group (and at least one): their number and the number of query
# units in them.  `parts` holds each cell's query and reference points,
# `size` the points' numbers of units.
short_cells <- function(parts, m, size) {
  units <- function(pp) sum(size[pp])
  short <- vapply(parts, function(p) units(p$r) > 0 && units(p$r) < m, TRUE)
  c(cells = sum(short), units = sum(vapply(parts[short], function(p) units(p$q), 0)))
}
