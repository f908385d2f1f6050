# The matches of the full search, found on small candidate sets.
#
# The native routine compares every query point with every reference point
# and fills an n0 x n index matrix.  Instead, a k-d tree (RANN, the ANN
# library) gives each query point the `kk` reference points nearest to it, a
# block of nearby query points is matched natively against the union of
# their candidates, and each query point's result is kept only where it is
# provably that of the full search (see complete_on_candidates()).  The others
# are redone with more candidates, and in the end against all reference
# points.  The native routine decides every match, on its own exact
# distances; the tree only bounds where the matches can be.
#
# Peak memory: the candidates (n0 x kk indices and distances), the block
# calls' index matrices (bounded by max_idx_bytes), the matches and the
# reference points: O(n0 * m + n) plus the chain lengths, never O(n0 * n).

# Relative slack on the tree's distances (ANN, as RANN builds it, holds
# coordinates and distances in doubles: it sums the squares in plain doubles
# and prunes its search with rounded box distances, while the native routine
# sums them exactly and rounds once; both round a square root): far above
# those errors, some hundreds of roundings of 2^-53 each.
candidate_margin <- function(k) max(2^-36, 64 * k * 2^-53)

# Absolute slack for squares that underflow (a build of ANN may fuse the
# squares into its sum, unrounded): the square root of k subnormal steps,
# 2^-1074 each, doubled.
candidate_floor <- function(k) 2 * sqrt(k) * 2^-537

# The number of query points in a block matched on the union of their
# candidates: 32 at most (each native call costs some tens of microseconds
# in R, and each query point of a block meets the whole union), fewer for
# larger candidate sets, so that a union stays within about 1024 points, and
# within `chunk` (the bound on one call's index matrix).
candidate_block_size <- function(kk, chunk) {
  as.integer(max(1, min(chunk, 32, floor(1024 / kk))))
}

# An order of the rows of Z that keeps nearby points together: by the
# Morton code (bits of the coordinates interleaved) of a grid of 2^bits
# cells per coordinate over the range of the points, on at most 30
# coordinates.
spatial_order <- function(Z) {
  n <- nrow(Z)
  k <- min(ncol(Z), 30L)
  bits <- max(1L, 30L %/% k)
  cells <- 2^bits
  grid <- lapply(seq_len(k), function(j) {
    z <- Z[, j]
    lo <- min(z)
    w <- max(z) - lo
    as.integer(if (w > 0) pmin(floor((z - lo) / w * cells), cells - 1) else double(n))
  })
  # At most 30 bits: the code stays an integer.
  code <- integer(n)
  for (b in rev(seq_len(bits)) - 1L)
    for (g in grid) code <- 2L * code + bitwAnd(bitwShiftR(g, b), 1L)
  order(code, method = "radix")
}

# The union of the candidates of each block: `cand` holds one query point's
# candidates per row, block[i] is the block of row i.  Returns, for every
# block, its candidates in increasing order (so that ties by index fall as
# in the full search).  A 0 (the tree found no point at a finite squared
# distance) is no candidate.
block_unions <- function(cand, block) {
  b <- rep.int(block, ncol(cand))
  p <- as.vector(cand)
  o <- order(b, p, method = "radix")
  b <- b[o]
  p <- p[o]
  keep <- c(TRUE, b[-1L] != b[-length(b)] | p[-1L] != p[-length(p)]) & p > 0L
  unname(split(p[keep], factor(b[keep], levels = seq_len(max(block)))))
}

# One job of blocks, run where run_blocks() sends it: the native routine on
# each block's query points against its union of candidates, the indices
# mapped back to rows of X.  Results in the order of the job's query points.
match_candidate_blocks <- function(job, X, Y, tol, m, threads) {
  size <- job$size
  nq <- nrow(job$X0)
  # The variable set once for the job's many small calls.
  with_threads(threads, combine_parts(lapply(seq_along(job$unions), function(b) {
    rows <- ((b - 1L) * size + 1L):min(nq, b * size)
    u <- job$unions[[b]]
    r <- native_findnn(job$X0[rows, , drop = FALSE], X[u, , drop = FALSE], Y[u], tol, m,
                       threads)
    list(cnt = r$cnt, index = u[r$index], yhat = r$yhat)
  })))
}

# TRUE for each query point whose count cnt, found on a superset U of its
# candidates, is that of the full search.  dist holds its candidates' tree
# distances, ascending, in a row of kk; every other reference point lies at
# native distance lim or more.  The first `inside` candidates lie provably
# closer than lim, so the first min(cnt, inside) points of U in the order of
# the matches (distance, then index) come before every point outside U, and
# are the first ones of the full order too.  The full search then decides
# as the search on U did when
# - cnt < inside: the point after the last match in U's order lies inside
#   as well, so it is also the next point of the full order, and it was
#   rejected; or
# - cnt <= inside, cnt >= m and fl(lim - r_last) >= tol, with r_last an
#   upper bound of the last match's distance: every point outside U fails
#   the tie test (fl(a - b) only grows with a and falls with b), and so did
#   the point after the last match in U, if it comes first.
complete_on_candidates <- function(cnt, dist, tol, m, k) {
  kk <- ncol(dist)
  mg <- candidate_margin(k)
  fl <- candidate_floor(k)
  lim <- dist[, kk] * (1 - mg) - fl
  lim[!is.finite(lim)] <- -Inf  # an overflowing tree distance bounds nothing
  upper <- dist * (1 + mg) + fl
  inside <- rowSums(upper < lim)
  last <- upper[cbind(seq_along(cnt), pmin(pmax(cnt, 1L), kk))]
  cnt < inside | (cnt <= inside & cnt >= m & (lim - last) >= tol)
}

# One round: the query points q (rows of Z0) matched on their kk nearest
# candidates each.  Returns their counts, matches and means, and which of
# them are proved.  The tree's results are held for at most `piece` query
# points at a time, so that they take no more memory than one native call.
match_round <- function(q, Z0, Z, Y, tol, m, kk, chunk, piece, cl, bar, jobs_wanted,
                        threads) {
  size <- candidate_block_size(kk, chunk)
  out <- lapply(split_blocks(length(q), max(size, piece %/% kk %/% size * size)), function(rows) {
    qp <- q[rows]
    nn <- RANN::nn2(Z, Z0[qp, , drop = FALSE], k = kk, treetype = "kd", searchtype = "standard",
                    eps = 0)
    block <- (seq_along(qp) - 1L) %/% size + 1L
    unions <- block_unions(nn$nn.idx, block)
    nb <- length(unions)
    jobs <- lapply(split_blocks(nb, max(1L, ceiling(nb / jobs_wanted))), function(bs) {
      list(X0 = Z0[qp[block >= bs[1L] & block <= bs[length(bs)]], , drop = FALSE], size = size,
           unions = unions[bs])
    })
    parts <- run_blocks(jobs, match_candidate_blocks,
                        list(X = Z, Y = Y, tol = tol, m = m, threads = threads),
                        cl = cl, bar = bar,
                        costs = vapply(jobs, function(j) nrow(j$X0), 0))
    r <- combine_parts(parts)
    r$ok <- complete_on_candidates(r$cnt, nn$nn.dists, tol, m, ncol(Z)) &
      rowSums(nn$nn.idx == 0L) == 0
    r
  })
  r <- combine_parts(out)
  r$ok <- unlist(lapply(out, `[[`, "ok"), use.names = FALSE)
  r
}

# The results of consecutive parts as one.
combine_parts <- function(parts) {
  list(cnt = unlist(lapply(parts, `[[`, "cnt"), use.names = FALSE),
       index = unlist(lapply(parts, `[[`, "index"), use.names = FALSE),
       yhat = unlist(lapply(parts, `[[`, "yhat"), use.names = FALSE))
}

# The matches of every query point (rows of Z0) among the rows of Z, identical
# to those of the native routine on all of Z: counts, the matches
# concatenated in query order (nearest first) and the mean outcomes.
# `first` is the number of candidates per query point to start with; the
# sets grow four-fold, at least to twice the chain found, for the query
# points not proved.  A query point that would need more than `most`
# candidates takes the full search: more candidates than about 2 sqrt(n)
# cost the tree more than the full search costs (its list of the nearest
# grows by insertion), and more than n / 8 leave too little outside.
# Non-finite coordinates take the full search too.
match_all <- function(Z0, Z, Y, tol, m, chunk, cl, bar, threads, first = NULL,
                      most = min(nrow(Z) / 8, 2 * sqrt(nrow(Z)))) {
  n0 <- nrow(Z0)
  n <- nrow(Z)
  workers <- if (is.null(cl)) 1L else length(cl)
  jobs_wanted <- if (is.null(bar)) workers else 20L * workers
  # The tree's results take 12 bytes per candidate, the index matrix of a
  # full native call 4 per pair of points: one bound for both.
  piece <- max(1, floor(chunk * n / 3))
  # Exact ties only (the default tolerance) rarely make chains on continuous
  # data: start as without ties.
  # (In doubles: m may be as large as n.)
  if (is.null(first)) first <- if (tol > exact_ties) max(2 * as.double(m) + 2, 8) else m + 1
  kk <- first
  pending <- if (all(is.finite(Z0)) && all(is.finite(Z))) seq_len(n0) else integer(0)
  full <- setdiff(seq_len(n0), pending)
  done <- list()
  while (length(pending)) {
    if (kk > most) {
      full <- c(full, pending)
      break
    }
    q <- pending[spatial_order(Z0[pending, , drop = FALSE])]
    r <- match_round(q, Z0, Z, Y, tol, m, kk, chunk, piece, cl, bar, jobs_wanted,
                     threads)
    ok <- r$ok
    done[[length(done) + 1L]] <- list(query = q[ok], cnt = r$cnt[ok],
                                      index = r$index[rep.int(ok, r$cnt)], yhat = r$yhat[ok])
    need <- pmax(4 * kk, 2 * as.double(r$cnt[!ok]) + 2)
    full <- c(full, q[!ok][need > most])
    pending <- q[!ok][need <= most]
    if (length(pending)) kk <- max(need[need <= most])
  }
  if (length(full)) {
    # The full search, in chunks of query points within max_idx_bytes.
    per_job <- as.integer(min(chunk, max(1, ceiling(length(full) / jobs_wanted))))
    blocks <- lapply(split_blocks(length(full), per_job),
                     function(rows) Z0[full[rows], , drop = FALSE])
    parts <- run_blocks(blocks, match_block,
                        list(X = Z, Y = Y, tol = tol, m = m, threads = threads),
                        cl = cl, bar = bar, costs = vapply(blocks, nrow, 0))
    done[[length(done) + 1L]] <- c(list(query = full), combine_parts(parts))
  }
  in_query_order(unlist(lapply(done, `[[`, "query"), use.names = FALSE), combine_parts(done),
                 n0)
}

# The results r of parts over the query points `query` (in the parts' order),
# put in the order of the n0 query points: counts and means by point, the
# matches (and their distances, where r has them) concatenated in query
# order; a stable order keeps each point's own order of its matches.
in_query_order <- function(query, r, n0) {
  counts <- integer(n0)
  counts[query] <- r$cnt
  yhat <- double(n0)
  yhat[query] <- r$yhat
  by_query <- if (length(r$index)) order(rep.int(query, r$cnt), method = "radix") else
    integer(0)
  out <- list(cnt = counts, index = if (length(r$index)) r$index[by_query] else integer(0),
              yhat = yhat)
  if (!is.null(r$distance)) out$distance <- r$distance[by_query]
  out
}

# The full search on one chunk of query points, where no candidate set
# proves the matches.
match_block <- function(X0, X, Y, tol, m, threads) {
  native_findnn(X0, X, Y, tol, m, threads)[c("cnt", "index", "yhat")]
}

# The threads of the candidate search.  Its time goes to the k-d tree
# (RANN, serial) and to native calls on blocks of a few dozen query points,
# each too small to be shared by threads; so with more than one thread, no
# cluster and enough query points, the query points are cut into slabs
# along their first coordinate (nearby points stay together, which the tree
# and the blocks need), one slab for each of `threads` processes (this one
# and forked ones), each running the search of match_all() on its slab
# with one thread.  A query point's matches are those of the full search
# whichever slab holds it, so the split changes no bit.  A slab whose
# process cannot be forked or fails (no fork on Windows; memory) is matched
# here instead.
match_threaded <- function(Z0, Z, Y, tol, m, chunk, cl, bar, threads, first = NULL,
                           distances = TRUE) {
  n0 <- nrow(Z0)
  slabs <- if (is.null(cl)) fork_count(threads, n0) else 1L
  if (slabs < 2L) return(match_all(Z0, Z, Y, tol, m, chunk, cl, bar, threads, first))
  o <- order(Z0[, 1L], method = "radix")
  ends <- c(0, floor(seq_len(slabs) * (n0 / slabs)))
  pieces <- lapply(seq_len(slabs), function(s) o[(ends[s] + 1):ends[s + 1L]])
  # The distances of the matches too, when asked for: they take as long as
  # a slab's tree.
  run <- function(rows) {
    Q <- Z0[rows, , drop = FALSE]
    r <- match_all(Q, Z, Y, tol, m, chunk, NULL, NULL, 1L, first)
    if (distances) r$distance <- match_distances(Q, Z, r$cnt, r$index)
    r
  }
  # This process takes the first slab while the others run.
  jobs <- c(list(NULL), lapply(pieces[-1L], function(rows)
    tryCatch(parallel::mcparallel(run(rows), mc.set.seed = FALSE, silent = TRUE),
             error = function(e) NULL)))
  started <- Filter(Negate(is.null), jobs)
  # On an error or an interrupt here, the processes are stopped, not left
  # to run on.
  collected <- FALSE
  on.exit(if (!collected && length(started)) {
    tools::pskill(vapply(started, `[[`, 0L, "pid"))
    suppressWarnings(parallel::mccollect(started))  # reaps them; they deliver nothing
  })
  first <- run(pieces[[1L]])
  # A process that delivers nothing (killed, say) has its slab matched below.
  got <- if (length(started)) suppressWarnings(parallel::mccollect(started)) else list()
  collected <- TRUE
  parts <- c(list(first), lapply(seq_along(pieces)[-1L], function(s) {
    r <- if (!is.null(jobs[[s]])) got[[as.character(jobs[[s]]$pid)]]
    if (is.list(r) && !inherits(r, "try-error")) r else run(pieces[[s]])
  }))
  bar_tick(bar, n0)
  r <- combine_parts(parts)
  if (distances) {
    r$distance <- unlist(lapply(parts, `[[`, "distance"), use.names = FALSE)
    if (is.null(r$distance)) r$distance <- double(0)
  }
  in_query_order(unlist(pieces, use.names = FALSE), r, n0)
}

# The query points below which a forked process costs more than it saves
# (a fork and the return of its results take some milliseconds; a query
# point of the candidate search some microseconds).  In an environment so
# that the tests can lower it.
fork_tuning <- new.env(parent = emptyenv())
fork_tuning$min_queries <- 8192

# How many processes the candidate search forks for `threads`: none on
# Windows, at most one per fork_tuning$min_queries query points, and at most
# two under CRAN's core limit (which parallel::mcparallel() does not check).
fork_count <- function(threads, n0) {
  if (.Platform$OS.type != "unix" || threads < 2L) return(1L)
  as.integer(max(1, min(core_limit(threads), floor(n0 / fork_tuning$min_queries))))
}
