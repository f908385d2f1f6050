# The literal greedy matching without replacement, for the tests: the query
# rows taken in the order given, each scanning every reference row still
# unused for its `ratio` nearest (and every next one within `tol` of the one
# before), the distance the Euclidean one on the columns as given (the
# squares added in the order of the columns), a caliper on the distance
# dropping a row any of whose matches lies beyond it (its matches left
# unused), only rows within `width` of it on every column (a caliper per
# covariate), and only rows of the same cell.  Returns the sets in the order
# they were formed: each query row and its matches' rows, ascending.
greedy_reference <- function(X, query_order, reference, ratio, tol = 2^-1074, caliper = NULL,
                             cells = NULL, width = NULL) {
  used <- rep(FALSE, nrow(X))
  sets <- list()
  for (t in query_order) {
    avail <- reference[!used[reference]]
    if (!is.null(cells)) avail <- avail[cells[avail] == cells[t]]
    for (j in seq_along(width)) avail <- avail[abs(X[avail, j] - X[t, j]) <= width[j]]
    if (!length(avail)) next
    d2 <- 0
    for (j in seq_len(ncol(X))) d2 <- d2 + (X[t, j] - X[avail, j])^2
    o <- order(d2)
    d <- sqrt(d2[o])
    k <- min(ratio, length(o))
    while (k < length(o) && d[k + 1L] - d[k] < tol) k <- k + 1L
    if (!is.null(caliper) && any(d[seq_len(k)] > caliper)) next
    take <- avail[o[seq_len(k)]]
    used[take] <- TRUE
    sets[[length(sets) + 1L]] <- list(query = t, refs = sort(take))
  }
  sets
}

# The sets of a match_effect(replace = FALSE) result in the same form.
norep_sets <- function(e) {
  p <- e$matches[[1L]]
  lapply(split(seq_len(nrow(p)), p$set), function(i)
    list(query = p$query_row[i[1L]], refs = sort(p$reference_row[i])))
}
