# Nearest-neighbour matching of query points to reference points.

nn_match <- function(X0, X, Y, m = 1L, tol = 0, chunk_size = NULL,
                     max_idx_bytes = 64 * 2^20, cl = NULL, progress = interactive(),
                     allow_nonfinite = FALSE) {
  call <- sys.call()
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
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
  m <- check_count(m, "m", call, lower = 1L)
  tol <- check_number(tol, "tol", call, lower = 0, finite = FALSE)
  max_idx_bytes <- check_number(max_idx_bytes, "max_idx_bytes", call, lower = 0,
                                lower_strict = TRUE, finite = FALSE)
  n0 <- nrow(X0); n <- nrow(X)
  # The native routine fills an index matrix of chunk x n integers.
  bound <- max(1, min(floor(max_idx_bytes / (4 * n)), floor(.Machine$integer.max / n)))
  chunk <- if (is.null(chunk_size)) bound else
    min(check_count(chunk_size, "chunk_size", call, lower = 1L), bound)
  cl <- check_cluster(cl, call)
  progress <- check_flag(progress, "progress", call)
  if (!is.null(cl)) prepare_cluster(cl, call)

  workers <- if (is.null(cl)) 1L else length(cl)
  if (n0 > 0L) {
    # At least one chunk per worker, and about 20 rounds with a progress bar.
    wanted <- if (progress) 20L * workers else workers
    chunk <- as.integer(min(chunk, max(1, ceiling(n0 / wanted))))
  }
  blocks <- lapply(split_blocks(n0, chunk), function(rows) X0[rows, , drop = FALSE])
  parts <- run_blocks(blocks, match_block, list(X = X, Y = Y, tol = tol, m = m),
                      cl = cl, progress = progress)

  counts <- unlist(lapply(parts, `[[`, "cnt"), use.names = FALSE)
  index <- unlist(lapply(parts, `[[`, "index"), use.names = FALSE)
  yhat <- unlist(lapply(parts, `[[`, "yhat"), use.names = FALSE)
  if (is.null(counts)) { counts <- integer(0); index <- integer(0); yhat <- double(0) }
  structure(list(counts = counts, index = index, offset = c(0, cumsum(as.double(counts))),
                 yhat = yhat, kw = match_weights(counts, index, n),
                 n0 = n0, n = n, m = m, tol = tol, call = call),
            class = "vastrel_match")
}

match_block <- function(X0, X, Y, tol, m) native_findnn(X0, X, Y, tol, m)[c("cnt", "index", "yhat")]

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
  share <- rep.int(1 / counts, counts)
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

print.vastrel_match <- function(x, ...) {
  cat(sprintf("Nearest-neighbour matches of %d query points among %d reference points\n",
              x$n0, x$n))
  cat(sprintf("  requested %d match%s per point, tie tolerance %s\n", x$m,
              if (x$m == 1L) "" else "es", format(x$tol)))
  if (x$n0 > 0L) {
    cat(sprintf("  matches per point: %s to %s (mean %s)\n", min(x$counts), max(x$counts),
                format(mean(x$counts), digits = 4L)))
    cat(sprintf("  reference points matched: %d\n", sum(x$kw > 0)))
  }
  invisible(x)
}
