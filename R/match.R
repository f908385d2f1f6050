# Nearest-neighbour matching of query points to reference points: the entry
# point and the methods of its result.

# The default tie tolerance (the default of nn_match(), written there as
# 2^-1074 for the help page): the smallest positive double.  The native tie
# test is strict, |r - r_last| < tol, and every nonzero difference of two
# doubles is at least 2^-1074, so this keeps exactly equal distances and
# nothing else: the matches then do not depend on the order of the rows.
# tol = 0 breaks ties by row order (the first index wins).
exact_ties <- 2^-1074

nn_match <- function(X0, X, Y = NULL, m = 1L, tol = 2^-1074, chunk_size = NULL,
                     max_idx_bytes = 64 * 2^20, cl = NULL, progress = NA,
                     allow_nonfinite = FALSE, Y0 = NULL, scale = FALSE,
                     distance = c("euclidean", "mahalanobis"), covariance = NULL,
                     data = NULL, match_on = NULL, outcome = NULL, group = NULL,
                     treated = NULL, subset = NULL, threads = getOption("Vastrel.threads")) {
  call <- sys.call()
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  formula <- if (!missing(X0) && inherits(X0, "formula")) X0
  design <- NULL
  rows <- subset_rows(substitute(subset), data, parent.frame(), call)
  if (!is.null(rows)) data <- data[rows, , drop = FALSE]
  if (!is.null(data) || !is.null(formula)) {
    if (!missing(X) || !missing(Y) || !is.null(Y0))
      arg_error(paste("Give either `X0`, `X` and `Y` (and `Y0`), or `data` with the",
                      "matching columns, the outcome and the group, not both."), call)
    design <- match_design(formula, data, match_on, outcome, group, treated,
                           allow_nonfinite, call)
    X0 <- design$X0; X <- design$X; Y <- design$Y; Y0 <- design$Y0
    query_names <- design$query_names; reference_names <- design$reference_names
    design <- design$design
  } else {
    if (missing(X0) || missing(X))
      arg_error(paste("`X0` and `X` are needed (and `Y` for outcomes), or `data` with",
                      "`match_on` and `group` (and `outcome`)."), call)
    given <- !vapply(list(match_on, outcome, group, treated), is.null, TRUE)
    if (any(given))
      arg_error(sprintf("`%s` is used only with `data`.",
                        c("match_on", "outcome", "group", "treated")[given][1L]), call)
    query_names <- row_names(X0); reference_names <- row_names(X)
  }
  columns <- column_names(X)
  query_columns <- column_names(X0)
  # One query point given as a plain vector of its coordinates.
  if (is.null(dim(X0)) && (is.double(X0) || is.integer(X0)) && is.matrix(X) &&
      ncol(X) > 1L && length(X0) == ncol(X))
    X0 <- matrix(X0, nrow = 1L)
  X0 <- check_numeric_matrix(X0, "X0", call, allow_nonfinite = allow_nonfinite)
  X <- check_numeric_matrix(X, "X", call, allow_nonfinite = allow_nonfinite)
  X0 <- align_columns(X0, query_columns, columns, ncol(X), call)
  if (ncol(X) < 1L) arg_error("`X` must have at least one column.", call)
  if (nrow(X) < 1L) arg_error("`X` must have at least one row.", call)
  outcomes <- !is.null(Y)
  if (outcomes) {
    Y <- check_numeric_vector(Y, "Y", call, allow_nonfinite = allow_nonfinite)
    if (length(Y) != nrow(X))
      arg_error(sprintf("`Y` must have one element per row of `X` (%d), not %d.",
                        nrow(X), length(Y)), call)
  } else {
    if (!is.null(Y0))
      arg_error("`Y0` is given without `Y`: give the outcomes of both or of neither.", call)
    Y <- double(nrow(X))  # the native routine needs outcomes; their means are dropped
  }
  if (!is.null(Y0)) {
    Y0 <- check_numeric_vector(Y0, "Y0", call, min_length = 0L,
                               allow_nonfinite = allow_nonfinite)
    if (length(Y0) != nrow(X0))
      arg_error(sprintf("`Y0` must have one element per row of `X0` (%d), not %d.",
                        nrow(X0), length(Y0)), call)
  }
  m <- check_count(m, "m", call, lower = 1L)
  tol <- check_number(tol, "tol", call, lower = 0, finite = FALSE)
  max_idx_bytes <- check_number(max_idx_bytes, "max_idx_bytes", call, lower = 0,
                                lower_strict = TRUE, finite = FALSE)
  n0 <- nrow(X0); n <- nrow(X)
  # m >= n asks for every reference point, as m = n does; the smaller count
  # keeps every count below (and m + 1 within) the integer range.
  m_native <- min(m, n)
  # Each native call fills an index matrix of (query points) x (reference
  # points) integers.
  bound <- max(1, min(floor(max_idx_bytes / (4 * n)), floor(.Machine$integer.max / n)))
  chunk <- if (is.null(chunk_size)) bound else
    min(check_count(chunk_size, "chunk_size", call, lower = 1L), bound)
  cl <- check_cluster(cl, call)
  progress <- check_progress(progress, call)
  threads <- check_threads(threads, call)
  metric <- covariate_metric(scale, distance, covariance, ncol(X), columns,
                             reference_spread(X, columns), call)
  if (!is.null(cl)) prepare_cluster(cl, call)

  # The coordinates the distances are measured on.
  Z0 <- metric$transform(X0)
  Z <- metric$transform(X)
  workers <- if (is.null(cl)) fork_count(threads, n0) else length(cl)
  bar <- progress_bar(resolve_progress(progress, function()
    match_seconds(n0, n, ncol(X), m_native, tol, workers)), n0, "matching")
  found <- match_threaded(Z0, Z, Y, tol, m_native, chunk, cl, bar, threads)
  bar_close(bar)
  counts <- found$cnt; index <- found$index
  yhat <- if (outcomes) found$yhat
  kw <- match_uses(counts, index, n)$K
  if (!is.null(reference_names)) names(kw) <- reference_names
  structure(list(counts = counts, index = index, offset = c(0, cumsum(as.double(counts))),
                 yhat = yhat, kw = kw,
                 distance = if (!is.null(found$distance)) found$distance else
                   match_distances(Z0, Z, counts, index),
                 n0 = n0, n = n, m = m, tol = tol, Y0 = Y0,
                 query_names = query_names, reference_names = reference_names,
                 metric = metric[names(metric) != "transform"], design = design,
                 call = call),
            class = "vastrel_match")
}

# The column names of X0 or X: a matrix's column names, a data frame's
# names, or the names of one query point given as a vector; NULL if none.
column_names <- function(v) {
  if (is.data.frame(v)) names(v) else if (is.matrix(v)) colnames(v) else names(v)
}

# X0 with its columns in the order of X's.  When both have column names the
# columns are matched by name (a set of names that differs is refused, with
# the names missing on either side); otherwise, with nothing to match on
# one side at least, by position.
align_columns <- function(X0, query_columns, columns, k, call) {
  if (is.null(query_columns) || is.null(columns)) {
    if (ncol(X0) != k)
      arg_error(sprintf("`X0` must have as many columns as `X` (%d), not %d.", k,
                        ncol(X0)), call)
    return(X0)
  }
  for (side in list(list("X0", query_columns), list("X", columns))) {
    dup <- side[[2L]][duplicated(side[[2L]])]
    if (length(dup) || anyNA(side[[2L]]) || !all(nzchar(side[[2L]])))
      arg_error(sprintf("`%s` must have distinct, non-empty column names%s.", side[[1L]],
                        if (length(dup)) sprintf(" (\"%s\" appears twice)", dup[1L]) else ""),
                call)
  }
  quoted <- function(v) paste0("\"", v, "\"", collapse = ", ")
  absent <- setdiff(columns, query_columns)
  extra <- setdiff(query_columns, columns)
  if (length(absent) || length(extra))
    arg_error(paste0("`X0` and `X` must have the same column names (they are matched by ",
                     "name):", if (length(absent)) sprintf(" `X0` lacks %s;", quoted(absent)),
                     if (length(extra)) sprintf(" `X` lacks %s;", quoted(extra)),
                     " give both the same columns, or neither names."), call)
  X0[, match(columns, query_columns), drop = FALSE]
}

# Row names of a matrix or data frame given as X0 or X; NULL when there are
# none (a data frame's automatic row numbers are not names).
row_names <- function(v) {
  if (is.data.frame(v)) {
    if (.row_names_info(v) > 0L) rownames(v) else NULL
  } else if (is.matrix(v)) rownames(v)
}

# Match weights: K(j) is the sum of 1 / #J(i) over the query points i that
# matched j (kw of nn_match), K'(j) the same with 1 / #J(i)^2.  The native
# routine adds these shares in query order, which a permutation of the rows
# changes (and with it the last bit), so they are summed here by count:
# K(j) = sum_c n_c(j) / c over increasing c, with n_c(j) the number of query
# points with c matches that used j, one correctly rounded division per
# count, so that the bits depend on which query points used j, never on
# their order; without ties (every count M) K(j) is the number of uses
# divided by M, correctly rounded.  `uses` counts the query points using j.
match_uses <- function(counts, index, n) {
  K <- Kp <- double(n)
  total <- integer(n)
  per_match <- rep.int(counts, counts)
  for (c in sort(unique(per_match))) {  # the counts of query points with a match
    uses <- tabulate(index[per_match == c], nbins = n)
    c <- as.double(c)  # c * c of an integer count overflows beyond 46,340 matches
    K <- K + uses / c
    Kp <- Kp + uses / (c * c)
    total <- total + uses
  }
  list(K = K, Kp = Kp, uses = total)
}

# Each match's share of its query point's weight of 1, as the native
# routine hands it out.
match_shares <- function(counts) rep.int(1 / counts, counts)

# match_distances(), the distance of every match: R/mirrors.R.

# What was matched to what, on which distance: the lines both print methods
# start with.
describe_match <- function(x) {
  lines <- sprintf("Nearest-neighbour matches of %d query points among %d reference points",
                   x$n0, x$n)
  d <- x$design
  if (!is.null(d))
    lines <- c(lines, sprintf("  query points: the rows with %s == %s; reference points: the other rows",
                              d$group, format(d$treated)),
               sprintf("  matched on %s%s", paste(d$match_on, collapse = ", "),
                       if (is.null(d$outcome)) "" else paste0("; outcome ", d$outcome)))
  metric <- x$metric
  lines <- c(lines, switch(metric$name,
    euclidean = "  distance: Euclidean, on the coordinates given",
    scaled = sprintf("  distance: Euclidean, each column divided by the reference points' standard deviation (%s)",
                     paste(names(metric$sd), signif(metric$sd, 4L), collapse = ", ")),
    mahalanobis = sprintf("  distance: Mahalanobis, with %s", metric$source)))
  c(lines, sprintf("  requested %d match%s per point, %s", x$m,
                   if (x$m == 1L) "" else "es", describe_tol(x$tol)))
}

# The tie rule in words.
describe_tol <- function(tol) {
  if (tol == exact_ties) "ties at exactly equal distances kept"
  else if (tol == 0) "ties broken by row order (tol = 0)"
  else sprintf("near-ties kept (each within tol = %s of the match before)", format(tol))
}

print.vastrel_match <- function(x, ...) {
  cat(describe_match(x), sep = "\n")
  if (x$n0 > 0L) {
    cat(sprintf("  matches per point: %s to %s (mean %s)\n", min(x$counts), max(x$counts),
                format(mean(x$counts), digits = 4L)))
    cat(sprintf("  reference points matched: %d\n", sum(x$kw > 0)))
  }
  invisible(x)
}

as.data.frame.vastrel_match <- function(x, row.names = NULL, optional = FALSE, ...) {
  query <- rep.int(seq_len(x$n0), x$counts)
  out <- list(query = query)
  if (!is.null(x$query_names)) out$query_name <- x$query_names[query]
  out$rank <- sequence(x$counts)
  out$reference <- x$index
  if (!is.null(x$reference_names)) out$reference_name <- x$reference_names[x$index]
  out$distance <- x$distance
  out$share <- match_shares(x$counts)
  as.data.frame(out, row.names = row.names, optional = optional, stringsAsFactors = FALSE)
}

summary.vastrel_match <- function(object, ...) {
  d <- object$distance
  structure(list(description = describe_match(object), n0 = object$n0, n = object$n,
                 counts = table(matches = object$counts),
                 used = sum(object$kw > 0), max_weight = if (object$n0) max(object$kw) else NA,
                 distance = if (length(d)) stats::quantile(d, c(0, 0.5, 1), names = FALSE),
                 nearest = if (length(d)) stats::median(d[object$offset[-length(object$offset)] + 1]),
                 outcomes = if (!is.null(object$Y0) && object$n0 > 0L)
                   c(query = sorted_mean(object$Y0), matched = sorted_mean(object$yhat),
                     difference = sorted_mean(object$Y0 - object$yhat))),
            class = "summary.vastrel_match")
}

# The mean of v summed in sorted order, so that it does not depend on the
# order of the query points (the rows of the data), to the last bit.
sorted_mean <- function(v) mean(sort(unname(v), method = "radix"))

print.summary.vastrel_match <- function(x, ...) {
  cat(x$description, sep = "\n")
  if (x$n0 == 0L) {
    cat("  no query points\n")
    return(invisible(x))
  }
  counts <- x$counts
  cat(sprintf("  matches per query point: %s\n",
              paste(sprintf("%s (%d point%s)", names(counts), as.vector(counts),
                            ifelse(as.vector(counts) == 1L, "", "s")), collapse = ", ")))
  cat(sprintf("  reference points used: %d of %d (largest match weight %s)\n", x$used, x$n,
              format(x$max_weight, digits = 4L)))
  cat(sprintf("  distance of the matches: %s to %s (median %s; median to the nearest %s)\n",
              format(x$distance[1L], digits = 4L), format(x$distance[3L], digits = 4L),
              format(x$distance[2L], digits = 4L), format(x$nearest, digits = 4L)))
  if (!is.null(x$outcomes)) {
    o <- x$outcomes
    cat(sprintf("  mean outcome of the query points %s, of their matches %s\n",
                format(o[["query"]], digits = 6L), format(o[["matched"]], digits = 6L)))
    cat(sprintf("  matched mean difference (query - matches): %s\n",
                format(o[["difference"]], digits = 6L)))
  }
  invisible(x)
}
