# The matches of the effect layer, on points: the units of one group and
# cell that share their covariates are one point with its multiplicity, so
# that a cell of thousands of identical controls is one candidate, not
# thousands, and what is stored grows with the number of units.
#
# Distances are measured in the data's units: the distance of two units is
# the norm of their covariate differences, each difference taken exactly as
# the data give it and only then scaled (divided by the standard deviation,
# or mapped by the Mahalanobis factor), so that two controls at 24 and 26
# around a treated unit at 25 lie at exactly the same distance, however the
# standard deviation rounds.  The native routine finds, on coordinates
# scaled once, a set of candidates that provably holds the matches
# (native_tolerance()); the matches are then chosen here on those
# distances, by the tie rule of `tol`:
#  - tol > 0: the m nearest units, then every next one within tol of the one
#    before (tol = 2^-1074, the default, keeps exactly equal distances);
#  - tol = 0: exactly m units, equal distances broken by the units' order
#    within their point, which match_effect() draws at random from the seed,
#    never from the outcomes.
# Units of a point are consecutive in the canonical order, so a match of a
# query point is an entry (point, number of its first units taken), and
# every sum over matches a difference of prefix sums.

# The relative slack of the native coordinates against the distances of
# the pairs: each coordinate, difference, square, sum and root rounds with
# relative error 2^-53 of terms bounded by E (the largest norm of a unit's
# |x - c| |W|), about (6k + 16) 2^-53 E for one distance, twice that for a
# gap between two; 2^-48 (k + 3) E is about three times this.
native_slack <- 2^-48

# The absolute slack for squares that underflow: k subnormal steps of
# 2^-1074 each, under the square root, doubled twice.
native_floor <- function(k) 4 * sqrt(k) * 2^-537

# The tolerance of the native search: candidates whose computed distances
# are within it of one another include every unit the rule above accepts
# (a gap of `tol` between exact distances is a gap of at most tol plus
# twice the error between computed ones).
native_tolerance <- function(tol, E, k) tol + (native_slack * (k + 3) * E + native_floor(k))

# The units grouped into points: consecutive units (of the canonical order)
# of one group and cell with equal covariates; `collapse = FALSE` makes
# every unit a point of its own (the matches are the same).
unit_points <- function(unit, collapse = TRUE) {
  n <- length(unit$Y)
  new <- rep(TRUE, n)
  if (collapse && n > 1L) {
    same <- unit$treated[-1L] == unit$treated[-n]
    if (!is.null(unit$cells)) same <- same & unit$cells[-1L] == unit$cells[-n]
    for (j in seq_len(ncol(unit$X))) {
      i <- which(same)  # only the pairs equal so far
      if (!length(i)) break
      same[i] <- unit$X[i + 1L, j] == unit$X[i, j]
    }
    new[-1L] <- !same
  }
  start <- which(new)
  list(id = cumsum(new), start = start, size = diff(c(start, n + 1L)), count = length(start))
}

# The coordinates of the native search, (X - c) W with c the midrange of
# each column (which keeps E small), and E for native_tolerance().  For a
# diagonal W, |x - c| |W| is |Z| within a rounding, which the factor
# 1 + 2^-40 covers with the rounding of the norm.
search_coordinates <- function(X, metric) {
  n <- nrow(X)
  c0 <- vapply(seq_len(ncol(X)), function(j) {
    r <- range(X[, j])
    (r[1L] + r[2L]) / 2
  }, 0)
  A <- X - rep(c0, each = n)
  Z <- switch(metric$name, euclidean = A, scaled = A / rep(unname(metric$sd), each = n),
              mahalanobis = A %*% metric$W)
  bound <- if (metric$name == "mahalanobis") abs(A) %*% abs(metric$W) else Z
  list(Z = unname(Z), E = if (n) sqrt(max(rowSums(bound * bound))) * (1 + 2^-40) else 0)
}

# The squared distances of pairs from their covariate differences dX (one
# pair a row), each a fixed sequence of operations on the differences: the
# scaled differences (or their Mahalanobis map, in the order of the
# columns), then their squares summed in the order of the columns' names,
# so that neither the order of the covariates nor the signs of the
# differences change a bit.
pair_distance2 <- function(dX, metric) {
  k <- ncol(dX)
  terms <- switch(metric$name,
    euclidean = dX,
    scaled = dX / rep(unname(metric$sd), each = nrow(dX)),
    mahalanobis = {
      W <- metric$W
      out <- dX
      for (j in seq_len(k)) {
        t <- dX[, 1L] * W[1L, j]
        for (l in seq_len(j)[-1L]) t <- t + dX[, l] * W[l, j]
        out[, j] <- t
      }
      out
    })
  cols <- if (metric$name == "mahalanobis" || is.null(metric$order)) seq_len(k) else metric$order
  d2 <- double(nrow(dX))
  for (j in cols) d2 <- d2 + terms[, j] * terms[, j]
  d2
}

# The matches of the query points qp among the reference points rp (point
# numbers): m units each, by the rule of `tol`.  `space` holds the points'
# coordinates (Zp, Xp), their sizes and first units, each unit's order
# within its point, the metric and the native tolerance.  Returns each query
# point's number of units matched and its entries (query position, point,
# units taken, squared distance), nearest first.
match_points <- function(qp, rp, m, tol, space, opts) {
  nq <- length(qp)
  empty <- list(qp = qp, counts = double(nq),
                entries = list(q = integer(0), p = integer(0), take = double(0), d2 = double(0)))
  if (!nq || !length(rp)) return(empty)
  mn <- as.integer(min(m, length(rp)))
  tol_n <- native_tolerance(tol, space$E, ncol(space$Zp))
  Z0 <- space$Zp[qp, , drop = FALSE]
  Z <- space$Zp[rp, , drop = FALSE]
  chunk <- max(1, min(floor(64 * 2^20 / (4 * length(rp))),
                      floor(.Machine$integer.max / length(rp))))
  workers <- if (is.null(opts$cl)) fork_count(opts$threads, nq) else length(opts$cl)
  bar <- progress_bar(resolve_progress(opts$progress, function()
    match_seconds(nq, length(rp), ncol(Z), mn, tol_n, workers)), nq, "matching")
  found <- match_threaded(Z0, Z, double(length(rp)), tol_n, mn, chunk, opts$cl, bar,
                          opts$threads, first = if (tol <= exact_ties) mn + 1 else NULL,
                          distances = FALSE)
  bar_close(bar)
  total <- sum(as.double(found$cnt))
  check_match_size(total, opts$call)
  q <- rep.int(seq_len(nq), found$cnt)
  p <- rp[found$index]
  d2 <- pair_distance2(space$Xp[qp[q], , drop = FALSE] - space$Xp[p, , drop = FALSE],
                       space$metric)
  o <- order(q, d2, p, method = "radix")
  q <- q[o]; p <- p[o]; d2 <- d2[o]
  w <- as.double(space$size[p])
  first <- c(TRUE, q[-1L] != q[-length(q)])
  group_start <- which(first)
  run <- rep.int(seq_along(group_start), diff(c(group_start, length(q) + 1L)))
  cum <- cumsum(w)
  before <- cum - w - (cum - w)[group_start][run]  # units of the query's earlier entries
  take <- w
  ng <- length(group_start)
  if (tol > 0) {
    d <- sqrt(d2)
    gap <- d - c(NA, d[-length(d)])
    stop_here <- !first & before >= m & !(gap < tol)
    cs <- cumsum(stop_here)
    keep <- cs == cs[group_start][run]
  } else {
    # The entry holding the m-th unit and every entry at its distance form the
    # boundary; its units are taken by their order key across the points tied
    # there (within a point, its first units), up to m in all.
    needed <- before < m  # a prefix of each query's entries
    db <- d2[group_start + tabulate(run[needed], ng) - 1L][run]
    keep <- d2 <= db
    boundary <- keep & d2 == db
    r <- m - sum_by(w * (keep & !boundary), run, ng)  # units wanted from the boundary
    bw <- sum_by(w * boundary, run, ng)
    partial <- which(boundary & (bw > r)[run])
    if (length(partial)) {
      single <- tabulate(run[partial], ng)[run[partial]] == 1L
      take[partial[single]] <- r[run[partial[single]]]
      multi <- partial[!single]
      if (length(multi)) take[multi] <- boundary_takes(multi, run, p, w, r, space)
    }
    keep <- keep & take > 0
  }
  counts <- sum_by(take * keep, run, ng)
  out_counts <- double(nq)
  out_counts[q[group_start]] <- counts
  list(qp = qp, counts = out_counts,
       entries = list(q = q[keep], p = p[keep], take = take[keep], d2 = d2[keep]))
}

# Sums of v by group g (1..n).
sum_by <- function(v, g, n) {
  out <- double(n)
  s <- rowsum(as.double(v), g, reorder = TRUE)
  out[as.integer(rownames(s))] <- s[, 1L]
  out
}

# For boundary entries `e` of queries tied across several points: how many
# units of each point are taken, the r units of least key across the tied
# points (a point's keys ascend, so at most its first r can be among them).
boundary_takes <- function(e, run, p, w, r, space) {
  cand <- pmin(w[e], r[run[e]])
  owner <- rep.int(seq_along(e), cand)
  pos <- sequence(cand)
  key <- space$key[space$start[p[e]][owner] + pos - 1L]
  qrun <- run[e][owner]
  o <- order(qrun, key, method = "radix")
  rank <- integer(length(o))
  rank[o] <- sequence(tabulate(qrun[o], max(qrun)))[seq_along(o)]
  chosen <- rank <= r[qrun]
  tabulate(owner[chosen], length(e))
}

# The pairs a direction would hold, refused early when they cannot be held:
# each takes some 24 bytes in R.
check_match_size <- function(total, call) {
  if (total > .Machine$integer.max || total * 24 > 2^34)
    vastrel_error(sprintf(paste("The matches would hold %.4g pairs of distinct covariate",
                                "values (about %.3g GB): ties or near-ties (`tol`) join too",
                                "many units to each match. Give a smaller `tol`, a caliper,",
                                "exact-matching cells (`exact`) or coarser covariates."),
                          total, total * 24 / 2^30), call)
}

# Prefix sums of the level parts over the canonical order, a zero row first:
# every one exact, so that the sum over units a..b is row b+1 - row a.
level_prefix <- function(L) {
  P <- matrix(0, nrow(L) + 1L, ncol(L))
  rows <- seq_len(nrow(L)) + 1L
  for (l in seq_len(ncol(L))) P[rows, l] <- cumsum(L[, l])
  structure(P, scale = attr(L, "scale"))
}

# Per query point of a match set, the exact level sums of a value over its
# matched units (prefix: the level_prefix() of the value), from the
# entries' units; entry_sums() the sums themselves.
entry_levels <- function(set, prefix, space) {
  e <- set$entries
  a <- space$start[e$p]
  S <- prefix[a + e$take, , drop = FALSE] - prefix[a, , drop = FALSE]
  T <- matrix(0, length(set$qp), ncol(S))
  if (length(e$q)) {
    s <- rowsum(S, e$q, reorder = TRUE)
    T[as.integer(rownames(s)), ] <- s
  }
  T
}

entry_sums <- function(set, prefix, space) {
  combine_levels(entry_levels(set, prefix, space), attr(prefix, "scale"))
}

# Each query point's mean of a value over its matches: `prefix` the
# level_prefix() of the value's exact levels (of w times the value with
# sampling weights w), S the count of the matches (their weight).
matched_means <- function(d, prefix, space, S = d$counts) entry_sums(d, prefix, space) / S

# The match weights of every unit from the entries of the directions: K the
# sum of 1 / c over the query units (c matches each) that used it, K' of
# 1 / c^2, and the number of such query units.  Each unit's shares are added
# by increasing count, n_c / c for the n_c query units of count c, as
# match_uses() adds them, so that the bits do not depend on how the units
# fall into points.  Units of a point taken by the same entries weigh
# alike: the sums run over segments of points (cut where an entry takes a
# point's first units only), then spread over their units.
entry_weights <- function(sets, space, n) {
  p <- unlist(lapply(sets, function(s) s$entries$p), use.names = FALSE)
  take <- unlist(lapply(sets, function(s) s$entries$take), use.names = FALSE)
  cnt <- unlist(lapply(sets, function(s) s$counts[s$entries$q]), use.names = FALSE)
  mult <- unlist(lapply(sets, function(s) space$size[s$qp][s$entries$q]), use.names = FALSE)
  K <- Kp <- uses <- double(n)
  if (!length(p)) return(list(K = K, Kp = Kp, uses = uses))
  a <- space$start[p]
  cuts <- sort(unique(c(space$start, (a + take)[take < space$size[p]])))
  first <- findInterval(a, cuts)
  span <- findInterval(a + take - 1, cuts) - first + 1L
  owner <- rep.int(seq_along(p), span)
  seg <- first[owner] + sequence(span) - 1L
  cnt <- as.double(cnt[owner])
  # n_c per segment and count c, in order of segment then count.
  o <- order(seg, cnt, method = "radix")
  seg <- seg[o]; cnt <- cnt[o]
  head <- c(TRUE, seg[-1L] != seg[-length(seg)] | cnt[-1L] != cnt[-length(cnt)])
  group <- cumsum(head)
  nc <- rowsum(as.double(mult[owner][o]), group, reorder = FALSE)[, 1L]
  seg <- seg[head]; cnt <- cnt[head]
  nseg <- length(cuts)
  Ks <- Kps <- us <- double(nseg)
  segstart <- c(TRUE, seg[-1L] != seg[-length(seg)])
  rank <- seq_along(seg) - which(segstart)[cumsum(segstart)] + 1L
  for (r in seq_len(max(rank))) {
    sel <- rank == r
    sg <- seg[sel]; cc <- cnt[sel]; k <- nc[sel]
    Ks[sg] <- Ks[sg] + k / cc
    Kps[sg] <- Kps[sg] + k / (cc * cc)
    us[sg] <- us[sg] + k
  }
  unit_seg <- findInterval(seq_len(n), cuts)
  list(K = Ks[unit_seg], Kp = Kps[unit_seg], uses = us[unit_seg])
}
