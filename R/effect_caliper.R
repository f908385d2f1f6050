# Calipers per covariate and exact cells too small for m matches.
#
# A caliper per covariate (as Matching and Stata take it) restricts each
# unit's candidates to the units of the other group within that many
# standard deviations of it on every covariate named, and the unit is
# matched to its nearest candidates, the same tie rule applied among them;
# a unit without any is dropped.  It is not the caliper on the distance,
# which keeps the nearest units and drops a unit any of whose matches lies
# beyond it.

# The caliper as given: NULL, one positive number (on the distance, or for
# every covariate with caliper_unit = "sd"), or a named vector of positive
# numbers, one per covariate (in standard deviations).  Returns the caliper
# and its unit; the names are checked against the covariates later
# (caliper_widths()).
check_caliper <- function(caliper, caliper_unit, unit_given, call) {
  if (is.null(caliper)) return(list(caliper = NULL, unit = caliper_unit))
  per_covariate <- !is.null(names(caliper)) || length(caliper) > 1L
  if (!per_covariate) {
    caliper <- check_number(caliper, "caliper", call, lower = 0, lower_strict = TRUE,
                            finite = FALSE)
    return(list(caliper = caliper, unit = caliper_unit))
  }
  if (!(is.double(caliper) || is.integer(caliper)) || is.factor(caliper) ||
      !is.null(dim(caliper)) || is.null(names(caliper)) || anyNA(names(caliper)) ||
      !all(nzchar(names(caliper))) || anyDuplicated(names(caliper)))
    arg_error(sprintf(paste("`caliper` must be one positive number or a vector of them named by",
                            "the covariates (each in standard deviations), not %s."),
                      describe(caliper)), call)
  bad <- which(is.na(caliper) | !(caliper > 0))
  if (length(bad))
    arg_error(sprintf("`caliper` must be positive, not %s for \"%s\".", format(caliper[bad[1L]]),
                      names(caliper)[bad[1L]]), call)
  if (unit_given && caliper_unit != "sd")
    arg_error(paste("A caliper per covariate is in standard deviations: leave out `caliper_unit`",
                    "or give `caliper_unit = \"sd\"`."), call)
  list(caliper = stats::setNames(as.double(caliper), names(caliper)), unit = "sd")
}

# The width of the caliper on each column of X (Inf where none), in the
# units of X: the caliper times the column's standard deviation over both
# groups (`sd`).  NULL for no caliper per covariate.
caliper_widths <- function(caliper, caliper_unit, columns, sd, call) {
  if (is.null(caliper) || caliper_unit != "sd") return(NULL)
  if (is.null(names(caliper))) return(stats::setNames(caliper * unname(sd), columns))
  absent <- setdiff(names(caliper), columns)
  if (length(absent))
    arg_error(sprintf("`caliper` names \"%s\", which is not a covariate (they are %s).",
                      absent[1L], paste0("\"", columns, "\"", collapse = ", ")), call)
  width <- stats::setNames(rep(Inf, length(columns)), columns)
  width[names(caliper)] <- caliper * unname(sd[match(names(caliper), columns)])
  width
}

# The matches of the query units q among the units r (unit numbers of the
# canonical order) within the caliper widths `width`: for each query unit,
# the native search on its candidates alone (the units of r within the
# width of it on every covariate that has one).  The candidates are found
# on r sorted by the first covariate with a width, a range that the exact
# test |x_r - x_q| <= width then narrows.  Returns what match_direction()
# takes of a search: counts, matches (positions in r), mean outcomes and
# distances, as an nn_match() result.
caliper_nn <- function(q, r, unit, width, m, opts) {
  Xq <- unit$X[q, , drop = FALSE]
  Xr <- unit$X[r, , drop = FALSE]
  Zq <- unit$Z[q, , drop = FALSE]
  Zr <- unit$Z[r, , drop = FALSE]
  Yr <- unit$Y[r]
  cols <- which(is.finite(width))
  lead <- cols[1L]
  by_lead <- order(Xr[, lead], method = "radix")
  sorted <- Xr[by_lead, lead]
  # A range a little wider than the caliper: the exact test decides.
  slack <- 2^-40 * (abs(Xq[, lead]) + width[[lead]])
  lo <- findInterval(Xq[, lead] - width[[lead]] - slack, sorted, left.open = TRUE) + 1L
  hi <- findInterval(Xq[, lead] + width[[lead]] + slack, sorted)
  found <- with_threads(opts$threads, lapply(seq_along(q), function(i) {
    cand <- if (lo[i] <= hi[i]) by_lead[lo[i]:hi[i]] else integer(0)
    for (j in cols) cand <- cand[abs(Xr[cand, j] - Xq[i, j]) <= width[[j]]]
    if (!length(cand)) return(list(cnt = 0L, index = integer(0), yhat = NA_real_))
    cand <- sort(cand)  # the order of r, so that ties by index fall as without a caliper
    f <- native_findnn(Zq[i, , drop = FALSE], Zr[cand, , drop = FALSE], Yr[cand], opts$tol,
                       min(m, length(cand)), opts$threads)
    list(cnt = f$cnt, index = cand[f$index], yhat = f$yhat)
  }))
  counts <- vapply(found, `[[`, 0L, "cnt")
  index <- unlist(lapply(found, `[[`, "index"), use.names = FALSE)
  if (is.null(index)) index <- integer(0)
  offset <- c(0, cumsum(as.double(counts)))
  structure(list(counts = counts, index = index, offset = offset,
                 yhat = vapply(found, `[[`, 0, "yhat"),
                 kw = match_uses(counts, index, length(r))$K,
                 distance = match_distances(Zq, Zr, counts, index),
                 n0 = length(q), n = length(r), m = m, tol = opts$tol, Y0 = NULL,
                 query_names = NULL, reference_names = NULL,
                 metric = list(name = "euclidean"), design = NULL,
                 caliper = width[cols], call = sys.call()),
            class = "vastrel_match")
}

# The exact cells of one direction that hold fewer than m units of the
# other group (and at least one): their number and the number of query
# units in them.
short_cells <- function(parts, m) {
  short <- vapply(parts, function(p) length(p$r) > 0L && length(p$r) < m, TRUE)
  c(cells = sum(short), units = sum(vapply(parts[short], function(p) length(p$q), 0)))
}
