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
  a <- check_match_arguments(X0, X, Y, Y0, m, tol, chunk_size, max_idx_bytes, cl, progress,
                             allow_nonfinite, data, match_on, outcome, group, treated,
                             substitute(subset), parent.frame(), threads,
                             c(X0 = !missing(X0), X = !missing(X), Y = !missing(Y)), call)
  input <- match_input(a, scale, distance, covariance, call)
  new_match(match_search(a, input), a, input$metric, call)
}

# The search's input: the metric, measured on the reference points; the
# coordinates the distances are measured on; the number of matches asked of
# the native routine; the query points of one native call.
match_input <- function(a, scale, distance, covariance, call) {
  n <- nrow(a$X)
  metric <- covariate_metric(scale, distance, covariance, ncol(a$X), a$columns,
                             reference_spread(a$X, a$columns), call)
  if (!is.null(a$cl)) prepare_cluster(a$cl, call)
  # Each native call fills an index matrix of (query points) x (reference
  # points) integers.
  bound <- max(1, min(floor(a$max_idx_bytes / (4 * n)), floor(.Machine$integer.max / n)))
  # m >= n asks for every reference point, as m = n does; the smaller count
  # keeps every count below (and m + 1 within) the integer range.
  list(metric = metric, Z0 = metric$transform(a$X0), Z = metric$transform(a$X),
       m_native = min(a$m, n),
       chunk = if (is.null(a$chunk_size)) bound else min(a$chunk_size, bound))
}

# The matches of every query point, with the match weights of the reference
# points (named by them) and the distance of every match.
match_search <- function(a, input) {
  n0 <- nrow(a$X0)
  n <- nrow(a$X)
  workers <- if (is.null(a$cl)) fork_count(a$threads, n0) else length(a$cl)
  bar <- progress_bar(resolve_progress(a$progress, function()
    match_seconds(n0, n, ncol(a$X), input$m_native, a$tol, workers)), n0, "matching")
  found <- match_threaded(input$Z0, input$Z, a$Y, a$tol, input$m_native, input$chunk, a$cl,
                          bar, a$threads)
  bar_close(bar)
  kw <- match_uses(found$cnt, found$index, n)$K
  if (!is.null(a$reference_names)) names(kw) <- a$reference_names
  list(counts = found$cnt, index = found$index, yhat = found$yhat, kw = kw,
       distance = if (!is.null(found$distance)) found$distance else
         match_distances(input$Z0, input$Z, found$cnt, found$index))
}

# The one constructor of class "vastrel_match": `found` from match_search(),
# `a` the checked arguments, `metric` without its mapping of the points.
new_match <- function(found, a, metric, call) {
  structure(list(counts = found$counts, index = found$index,
                 offset = c(0, cumsum(as.double(found$counts))),
                 yhat = if (a$outcomes) found$yhat, kw = found$kw, distance = found$distance,
                 n0 = nrow(a$X0), n = nrow(a$X), m = a$m, tol = a$tol, Y0 = a$Y0,
                 query_names = a$query_names, reference_names = a$reference_names,
                 metric = metric[names(metric) != "transform"], design = a$design,
                 call = call),
            class = "vastrel_match")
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

summary.vastrel_match <- function(object, ...) new_match_summary(object)

# The one constructor of class "summary.vastrel_match", from the matches.
new_match_summary <- function(object) {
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
