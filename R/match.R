# Nearest-neighbour matching of query points to reference points.

nn_match <- function(X0, X, Y, m = 1L, tol = 0, chunk_size = NULL,
                     max_idx_bytes = 64 * 2^20, cl = NULL, progress = NA,
                     allow_nonfinite = FALSE, Y0 = NULL, scale = FALSE,
                     distance = c("euclidean", "mahalanobis"), covariance = NULL,
                     data = NULL, match_on = NULL, outcome = NULL, group = NULL,
                     treated = NULL, threads = getOption("Vastrel.threads")) {
  call <- sys.call()
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  formula <- if (!missing(X0) && inherits(X0, "formula")) X0
  design <- NULL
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
    if (missing(X0) || missing(X) || missing(Y))
      arg_error(paste("`X0`, `X` and `Y` are needed, or `data` with `match_on`,",
                      "`outcome` and `group`."), call)
    given <- !vapply(list(match_on, outcome, group, treated), is.null, TRUE)
    if (any(given))
      arg_error(sprintf("`%s` is used only with `data`.",
                        c("match_on", "outcome", "group", "treated")[given][1L]), call)
    query_names <- row_names(X0); reference_names <- row_names(X)
  }
  columns <- colnames(X)
  # One query point given as a plain vector of its coordinates.
  if (is.null(dim(X0)) && (is.double(X0) || is.integer(X0)) && is.matrix(X) &&
      ncol(X) > 1L && length(X0) == ncol(X))
    X0 <- matrix(X0, nrow = 1L)
  X0 <- check_numeric_matrix(X0, "X0", call, allow_nonfinite = allow_nonfinite)
  X <- check_numeric_matrix(X, "X", call, allow_nonfinite = allow_nonfinite)
  if (ncol(X0) != ncol(X))
    arg_error(sprintf("`X0` must have as many columns as `X` (%d), not %d.",
                      ncol(X), ncol(X0)), call)
  if (ncol(X) < 1L) arg_error("`X` must have at least one column.", call)
  if (nrow(X) < 1L) arg_error("`X` must have at least one row.", call)
  Y <- check_numeric_vector(Y, "Y", call, allow_nonfinite = allow_nonfinite)
  if (length(Y) != nrow(X))
    arg_error(sprintf("`Y` must have one element per row of `X` (%d), not %d.",
                      nrow(X), length(Y)), call)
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
  # Each native call fills an index matrix of (query points) x (reference
  # points) integers.
  bound <- max(1, min(floor(max_idx_bytes / (4 * n)), floor(.Machine$integer.max / n)))
  chunk <- if (is.null(chunk_size)) bound else
    min(check_count(chunk_size, "chunk_size", call, lower = 1L), bound)
  cl <- check_cluster(cl, call)
  progress <- check_progress(progress, call)
  threads <- check_threads(threads, call)
  metric <- match_metric(X, scale, distance, covariance, columns, call)
  if (!is.null(cl)) prepare_cluster(cl, call)

  # The coordinates the distances are measured on.
  Z0 <- metric$transform(X0)
  Z <- metric$transform(X)
  workers <- if (is.null(cl)) 1L else length(cl)
  progress <- resolve_progress(progress, function() match_seconds(n0, n, ncol(X), m, tol, workers))
  found <- match_all(Z0, Z, Y, tol, m, chunk, cl, progress, threads)
  counts <- found$cnt; index <- found$index; yhat <- found$yhat
  structure(list(counts = counts, index = index, offset = c(0, cumsum(as.double(counts))),
                 yhat = yhat, kw = match_weights(counts, index, n),
                 distance = match_distances(Z0, Z, counts, index),
                 n0 = n0, n = n, m = m, tol = tol, Y0 = Y0,
                 query_names = query_names, reference_names = reference_names,
                 metric = metric[names(metric) != "transform"], design = design,
                 call = call),
            class = "vastrel_match")
}

# Row names of a matrix or data frame given as X0 or X; NULL when there are
# none (a data frame's automatic row numbers are not names).
row_names <- function(v) {
  if (is.data.frame(v)) {
    if (.row_names_info(v) > 0L) rownames(v) else NULL
  } else if (is.matrix(v)) rownames(v)
}

# The matching data of the data form: query points are the rows of `data`
# whose group is `treated`, the reference points all the others.  `formula`
# (group ~ columns) stands for `group` and `match_on`.
match_design <- function(formula, data, match_on, outcome, group, treated,
                         allow_nonfinite, call) {
  if (!is.data.frame(data))
    arg_error(sprintf("`data` must be a data frame, not %s.", describe(data)), call)
  if (!is.null(formula)) {
    if (!is.null(match_on) || !is.null(group))
      arg_error(paste("With a formula the group is its left-hand side and the matching",
                      "columns its right-hand side: leave out `match_on` and `group`."), call)
    if (length(formula) != 3L || length(all.vars(formula[[2L]])) != 1L)
      arg_error("The formula must have the group on its left, as in `am ~ wt + hp`.", call)
    group <- deparse(formula[[2L]])
    match_on <- attr(stats::terms(formula, data = data), "term.labels")
  }
  cols <- names(data)
  column_name <- function(v, name, single) {
    if (!is.character(v) || (single && length(v) != 1L) || length(v) < 1L || anyNA(v))
      arg_error(sprintf("`%s` must be %s of `data`, not %s.", name,
                        if (single) "the name of a column" else "names of columns",
                        describe(v)), call)
    missing_cols <- setdiff(v, cols)
    if (length(missing_cols))
      arg_error(sprintf("`%s`: `data` has no column \"%s\"%s.", name, missing_cols[1L],
                        if (is.null(formula)) "" else
                          " (the formula takes plain column names only)"), call)
    v
  }
  match_on <- column_name(match_on, "match_on", FALSE)
  if (anyDuplicated(match_on))
    arg_error(sprintf("`match_on` names column \"%s\" twice.",
                      match_on[anyDuplicated(match_on)]), call)
  group <- column_name(group, "group", TRUE)
  if (is.null(outcome))
    arg_error("`outcome` is needed with `data`: the name of the outcome column.", call)
  outcome <- column_name(outcome, "outcome", TRUE)
  if (outcome == group)
    arg_error(sprintf("`outcome` and `group` must be different columns, not both \"%s\".",
                      group), call)
  roles <- c(group = group, outcome = outcome)
  for (role in names(roles))
    if (roles[[role]] %in% match_on)
      arg_error(sprintf("The %s \"%s\" cannot be a matching column too%s.", role,
                        roles[[role]], if (is.null(formula)) "" else
                          sprintf(" (write `. - %s` to leave it out)", roles[[role]])), call)
  g <- data[[group]]
  if (!is.atomic(g) || !is.null(dim(g)) || anyNA(g))
    arg_error(sprintf("`data$%s` (the group) must be a vector without missing values.",
                      group), call)
  values <- if (is.factor(g)) levels(g) else sort(unique(g))
  shown <- paste(utils::head(values, 5L), collapse = ", ")
  if (length(values) > 5L) shown <- paste0(shown, ", ...")
  if (is.null(treated)) {
    if (is.logical(g)) {
      treated <- TRUE
    } else if (length(values) == 2L) {
      treated <- values[2L]
    } else if (length(values) < 2L) {
      arg_error(sprintf(paste("The group `data$%s` has a single value (%s): matching needs",
                              "query and reference rows."), group, shown), call)
    } else {
      arg_error(sprintf("`treated` must be given: the group `data$%s` has %d values (%s), not 2.",
                        group, length(values), shown), call)
    }
  }
  if (!is.atomic(treated) || length(treated) != 1L || is.na(treated))
    arg_error(sprintf("`treated` must be a single value of `data$%s`, not %s.", group,
                      describe(treated)), call)
  query <- g == treated
  if (!any(query))
    arg_error(sprintf("`treated` (%s) matches no row of `data$%s` (values %s).",
                      format(treated), group, shown), call)
  if (all(query))
    arg_error(sprintf("Every row of `data` has %s == %s: there are no reference rows.",
                      group, format(treated)), call)
  frame <- data[match_on]
  for (col in c(match_on, outcome))
    check_numeric_vector(data[[col]], paste0("data$", col), call,
                         allow_nonfinite = allow_nonfinite)
  y <- data[[outcome]]
  rn <- rownames(data)
  list(X0 = as.matrix(frame[query, , drop = FALSE]),
       X = as.matrix(frame[!query, , drop = FALSE]),
       Y = y[!query], Y0 = y[query], query_names = rn[query], reference_names = rn[!query],
       design = list(group = group, treated = treated, match_on = match_on,
                     outcome = outcome))
}

# The distance to match on: Euclidean on the coordinates given (the rows pass
# unchanged), on the columns divided by the reference points' standard
# deviations, or Mahalanobis.  The Mahalanobis distance with covariance S =
# R'R (R the upper Cholesky factor) is the Euclidean distance between the
# rows x of the points mapped to x R^-1, which a triangular solve computes.
match_metric <- function(X, scale, distance, covariance, columns, call) {
  scale <- check_flag(scale, "scale", call)
  name <- check_choice(distance, "distance", c("euclidean", "mahalanobis"), call)
  column <- function(j) sprintf("column %d%s of `X`", j,
                                if (is.null(columns)) "" else sprintf(" (\"%s\")", columns[j]))
  if (name == "euclidean" && !is.null(covariance))
    arg_error("`covariance` is used only with `distance = \"mahalanobis\"`.", call)
  if (scale) {
    if (name == "mahalanobis")
      arg_error(paste("`scale = TRUE` has no effect on the Mahalanobis distance, which",
                      "does not depend on the scale of the columns: give one of them."), call)
    if (nrow(X) < 2L)
      arg_error("`scale = TRUE` needs at least two reference points (rows of `X`).", call)
    sd <- apply(X, 2L, stats::sd)
    bad <- which(!(sd > 0))
    if (length(bad))
      arg_error(sprintf("`scale = TRUE`: %s has standard deviation %s, so it cannot be standardised.",
                        column(bad[1L]), format(sd[bad[1L]])), call)
    names(sd) <- if (is.null(columns)) sprintf("column %d", seq_along(sd)) else columns
    return(list(name = "scaled", sd = sd,
                transform = function(A) A / rep(unname(sd), each = nrow(A))))
  }
  if (name == "euclidean") return(list(name = name, transform = identity))
  k <- ncol(X)
  if (is.null(covariance)) {
    S <- stats::cov(X)
    what <- "the covariance of the reference points (stats::cov)"
  } else {
    S <- check_numeric_matrix(covariance, "covariance", call)
    if (nrow(S) != k || ncol(S) != k)
      arg_error(sprintf("`covariance` must be a %d x %d matrix, not %d x %d.", k, k,
                        nrow(S), ncol(S)), call)
    if (!isSymmetric(S))
      arg_error("`covariance` must be symmetric.", call)
    what <- "the covariance given"
  }
  if (anyNA(S))
    arg_error(paste("`distance = \"mahalanobis\"`: the covariance of the reference points is",
                    "NaN (they have missing or infinite coordinates); give `covariance`."), call)
  R <- tryCatch(chol(S), error = function(e) NULL)
  if (is.null(R) || rcond(R, triangular = TRUE) < .Machine$double.eps)
    arg_error(sprintf(paste0("`distance = \"mahalanobis\"`: %s is singular or not positive ",
                             "definite%s."), if (is.null(covariance)) what else "`covariance`",
                      if (is.null(covariance)) sprintf(
                        " (%d reference points in %d dimensions); give `covariance`",
                        nrow(X), k) else ""), call)
  dimnames(S) <- list(columns, columns)
  list(name = name, covariance = S, source = what,
       transform = function(A) {
         if (nrow(A) == 0L) return(A)
         t(backsolve(R, t(A), transpose = TRUE))
       })
}

# The expected duration of the matching, for the progress bar: about 4 us
# per query point and 3 us per reference point (the tree and the candidate
# blocks, k = 3, m = 4, tol = 0, as measured at 10^5 points), more with more
# coordinates and matches.  Long tie chains (tol > 0) can take far longer.
# Threads do not shorten it: that time goes to the tree and to native calls
# on blocks of a few dozen query points, too small to be split.
match_seconds <- function(n0, n, k, m, tol, workers) {
  (4 * as.double(n0) + 3 * n) * 1e-6 * (k / 3) * max(1, (m + 1) / 5) / workers
}

match_block <- function(X0, X, Y, tol, m, threads) {
  native_findnn(X0, X, Y, tol, m, threads)[c("cnt", "index", "yhat")]
}

# Match weights as the native routine accumulates them: kw(p) starts at +0
# and receives 1 / cnt(i) from every query point i that matched p, added as
# plain doubles in query order.  Adding the weights of whole chunks would
# regroup these additions and could change the last bit, so they are
# recomputed from the matches.  The additions are grouped by rank: the r-th
# query point matching p adds its share in round r, and within one round
# every reference point appears at most once.
match_weights <- function(counts, index, n) {
  kw <- double(n)
  if (length(index) == 0L) return(kw)
  share <- match_shares(counts)
  # index is in query order, so a stable order by reference point keeps the
  # query order within each reference point.
  o <- order(index, method = "radix")
  sorted <- index[o]
  first <- c(TRUE, sorted[-1L] != sorted[-length(sorted)])
  start <- cummax(ifelse(first, seq_along(sorted), 0L))
  rank <- seq_along(sorted) - start + 1L
  for (sel in split(o, rank)) kw[index[sel]] <- kw[index[sel]] + share[sel]
  kw
}

# Each match's share of its query point's weight of 1, as the native
# routine hands it out.
match_shares <- function(counts) rep.int(1 / counts, counts)

# The distance of every match, on the coordinates matched.  The squared
# distance is summed the way the native routine sums it on its fast path: a
# running double sum s and, by TwoSum, the sum r of its rounding errors; then
# fl(s + r).  While r takes no rounding itself, s + r is the exact sum of the
# squares and fl(s + r) its correct rounding, which is also the native value
# whenever the binary128 accumulation is exact (squares spanning fewer than
# about 2^55 in ratio).  The squares are non-negative, so an overflow of s
# means the exact sum overflows too: that distance is Inf, as the native one.
match_distances <- function(Z0, Z, counts, index) {
  query <- rep.int(seq_len(nrow(Z0)), counts)
  s <- r <- double(length(index))
  for (j in seq_len(ncol(Z))) {
    d <- Z0[query, j] - Z[index, j]
    q <- d * d
    if (j == 1L) { s <- q; next }
    t <- s + q
    bq <- t - s
    r <- r + ((s - (t - bq)) + (q - bq))  # s + q == t + the added error, exactly
    s <- t
  }
  d2 <- s + r
  d2[!is.na(s) & s == Inf] <- Inf
  sqrt(d2)
}

# What was matched to what, on which distance: the lines both print methods
# start with.
describe_match <- function(x) {
  lines <- sprintf("Nearest-neighbour matches of %d query points among %d reference points",
                   x$n0, x$n)
  d <- x$design
  if (!is.null(d))
    lines <- c(lines, sprintf("  query points: the rows with %s == %s; reference points: the other rows",
                              d$group, format(d$treated)),
               sprintf("  matched on %s; outcome %s", paste(d$match_on, collapse = ", "),
                       d$outcome))
  metric <- x$metric
  lines <- c(lines, switch(metric$name,
    euclidean = "  distance: Euclidean, on the coordinates given",
    scaled = sprintf("  distance: Euclidean, each column divided by the reference points' standard deviation (%s)",
                     paste(names(metric$sd), signif(metric$sd, 4L), collapse = ", ")),
    mahalanobis = sprintf("  distance: Mahalanobis, with %s", metric$source)))
  c(lines, sprintf("  requested %d match%s per point, tie tolerance %s", x$m,
                   if (x$m == 1L) "" else "es", format(x$tol)))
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
                   c(query = mean(object$Y0), matched = mean(object$yhat),
                     difference = mean(object$Y0 - object$yhat))),
            class = "summary.vastrel_match")
}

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
