# Matching without replacement: every unit of the group matched from (the
# controls for the ATT, the treated units for the ATC) serves one matched
# set at most.  The units that take matches are taken one at a time in a
# stated order, and each takes its `ratio` nearest units among those still
# unused, by the tie rule of matching with replacement applied to the
# unused ones (R/match_core.R): under tol > 0 the `ratio` nearest and every
# next one within tol of the one before, under tol = 0 exactly `ratio`,
# equal distances broken by the units' keys.  The distances are the same
# exact distances in the data's units.
#
# The search is not a scan of every unused unit for every query unit: each
# query point gets its nearest units among the unused ones in one native
# search for all of them, and keeps them.  A list found among a superset of
# the units unused now stays right: the unused units of it come first, in
# order, among the units unused now (the units outside it lie farther, or
# as far with a larger key under tol = 0, or beyond a gap of tol under
# tol > 0), so the rule decides on it alone as long as it holds `ratio`
# unused units.  A query unit whose list has fewer is searched again, with
# the later ones short too, among the units unused at that moment.
#
# The standard error is the one MatchIt's users compute: the coefficient of
# the treatment in the weighted regression of the outcome on the treatment
# in the matched data (weight 1 for the unit that took the matches, 1 / c
# for each of its c matches), with errors clustered by matched set and
# sandwich::vcovCL()'s small-sample factors, G / (G - 1) (N - 1) / (N - 2).

# The estimate on the units in canonical order (see effect_fit()): the
# matched sets, the estimate over the sets and its cluster-robust variance.
norep_fit <- function(unit, estimand, norep, seed, caliper, caliper_unit, opts, call) {
  space <- unit$space
  n <- length(unit$Y)
  g <- estimand == "ATT"  # the group whose units take matches
  ratio <- norep$ratio
  other <- sum(unit$treated != g)
  check_norep_group(other, ratio, if (g) "control" else "treated", call)
  queue <- norep_queue(unit, which(unit$treated == g), norep$order, seed)
  qp <- unique(space$id[queue])
  rp <- which(space$treated != g)
  parts <- if (is.null(space$cells)) list(list(q = qp, r = rp)) else cell_parts(qp, rp, space$cells)
  qcell <- if (is.null(space$cells)) rep(1L, length(queue)) else
    match(space$cells[space$id[queue]], sort(unique(space$cells[qp])))
  by_part <- split(queue, factor(qcell, levels = seq_along(parts)))
  found <- lapply(seq_along(parts), function(i) {
    p <- parts[[i]]
    r <- if (opts$short_cells == "drop" && sum(space$size[p$r]) < ratio) integer(0) else p$r
    norep_greedy(by_part[[i]], r, ratio, unit, caliper, caliper_unit, opts)
  })
  query <- unlist(lapply(found, `[[`, "query"), use.names = FALSE)
  refs <- lapply(found, `[[`, "refs")
  ref <- unlist(lapply(refs, function(r) unlist(r, use.names = FALSE)), use.names = FALSE)
  d2 <- unlist(lapply(found, function(f) unlist(f$d2, use.names = FALSE)), use.names = FALSE)
  count <- unlist(lapply(refs, lengths), use.names = FALSE)
  kept <- count > 0
  # The sets numbered in the order they were formed.
  rank <- order(match(query[kept], queue))
  set_of_query <- integer(length(query))
  set_of_query[which(kept)[rank]] <- seq_along(rank)
  own_units <- query[kept][rank]
  cnt <- count[kept][rank]
  ref_set <- rep.int(set_of_query[kept], count[kept])
  G <- length(own_units)
  if (!G) no_match_error(caliper, call)
  # The mean outcome of each set's matches, from exact level sums.
  S <- rowsum(space$Ylev[ref, , drop = FALSE], ref_set, reorder = TRUE)
  mean_matched <- combine_levels(S, attr(space$Ylev, "scale")) / cnt
  y_own <- unit$Y[own_units]
  diff <- if (g) y_own - mean_matched else mean_matched - y_own
  tau <- mean_exact(diff)
  set <- integer(n)
  set[own_units] <- seq_len(G)
  set[ref] <- ref_set
  own <- logical(n)
  own[own_units] <- TRUE
  K <- double(n)
  K[ref] <- 1 / cnt[ref_set]
  y1hat <- y0hat <- rep(NA_real_, n)
  if (g) { y1hat[own_units] <- y_own; y0hat[own_units] <- mean_matched } else {
    y0hat[own_units] <- y_own; y1hat[own_units] <- mean_matched }
  dropped <- logical(n)
  dropped[query[!kept]] <- TRUE
  short <- if (!is.null(space$cells))
    stats::setNames(list(short_cells(parts, ratio, space$size)), if (g) "treated" else "control")
  list(tau = tau, variance = list(cluster = set_variance(diff, tau, length(ref))),
       own = own, K = K, Kp = K * K, sigma2 = rep(NA_real_, n), y1hat = y1hat, y0hat = y0hat,
       dropped = dropped, slopes = list(), set = ifelse(set > 0L, set, NA_integer_),
       matches = stats::setNames(list(set_pairs(own_units, ref, ref_set, d2, unit)),
                                 if (g) "treated" else "control"),
       short = short)
}

# The cluster-robust variance of the estimate over G matched sets with N
# units in all (G who took matches, `matched` matches): the treatment's
# coefficient in the weighted regression of the outcome on the treatment
# has, per set, the score (d_s - tau) / G, d_s the set's difference of the
# outcome and its matches' mean; vcovCL()'s HC1 factors make it
#   G / (G - 1) (N - 1) / (N - 2) sum_s (d_s - tau)^2 / G^2.
# NA for a single set, which gives no spread.
set_variance <- function(diff, tau, matched) {
  G <- as.double(length(diff))
  if (G < 2) return(NA_real_)
  N <- G + matched
  spread <- diff - tau
  G / (G - 1) * ((N - 1) / (N - 2)) * (sum_exact(spread * spread) / (G * G))
}

# The units that take matches (`own`, in canonical order) in the order they
# take them: the data's rows; a seeded draw over the canonical order (so
# that a permutation of the rows changes nothing); or the score, largest or
# smallest first, equal scores by the units' keys (their canonical order, or
# under tol = 0 the order drawn from the seed).
norep_queue <- function(unit, own, order, seed) {
  switch(order,
    data = own[base::order(unit$row[own], method = "radix")],
    random = own[base::order(seeded_permutation(seed, length(unit$Y))[own], method = "radix")],
    largest = own[base::order(-unit$X[own, 1L], unit$space$key[own], method = "radix")],
    smallest = own[base::order(unit$X[own, 1L], unit$space$key[own], method = "radix")])
}

# The greedy matching of the query units `qu` (in the order they take
# matches) among the reference points `rp` of one cell.  Returns, per query
# unit, its matches (units) and their squared distances, nearest first
# (none for a unit dropped).
norep_greedy <- function(qu, rp, ratio, unit, caliper, caliper_unit, opts) {
  space <- unit$space
  tol <- opts$tol
  nq <- length(qu)
  refs <- vector("list", nq)
  d2s <- vector("list", nq)
  out <- list(query = qu, refs = refs, d2 = d2s)
  if (!nq || !length(rp)) return(out)
  width <- opts$width
  cols <- which(is.finite(width))
  X <- unit$X[space$start, , drop = FALSE]
  within <- function(q, p) {
    ok <- rep(TRUE, length(p))
    for (j in cols) ok <- ok & abs(X[p, j] - X[q, j]) <= width[[j]]
    ok
  }
  pts <- unique(space$id[qu])
  slot <- match(space$id[qu], pts)
  left <- tabulate(slot, length(pts))  # query units of each point still to come
  used <- double(length(space$size))   # units used of each point: its first ones
  # The lists, flat: entry point, units it holds, squared distance, and each
  # slot's first entry and length; a list searched again is appended.
  P <- integer(0); Take <- double(0); D2 <- double(0)
  first <- integer(length(pts)); len <- integer(length(pts))
  K <- double(length(pts)); complete <- logical(length(pts))
  unused_points <- function() rp[used[rp] < space$size[rp]]
  entries_of <- function(sl) rep.int(first[sl], len[sl]) + sequence(len[sl]) - 1L
  search <- function(slots, want, restrict = FALSE) {
    pool <- unused_points()
    total <- sum(space$size[pool])
    # The lists searched again replace their old ones: the dead entries are
    # dropped once they outnumber the live ones.
    live <- setdiff(which(len > 0L), slots)
    if (length(P) > 2 * sum(len[live]) + 2^16) {
      i <- entries_of(live)
      P <<- P[i]; Take <<- Take[i]; D2 <<- D2[i]
      first[live] <<- 1L + c(0L, cumsum(len[live]))[seq_along(live)]
    }
    len[slots] <<- 0L
    # One native search (each builds a tree of the pool) at the largest
    # size wanted, unless that would hold too many entries: then one per
    # power of two.
    want <- 2^ceiling(log2(want))
    if (length(want) * max(want) <= 2^21) want[] <- max(want)
    for (k in sort(unique(want))) {
      sl <- slots[want == k]
      if (restrict) {
        # A caliper per covariate: each point among the unused within it.
        sets <- lapply(seq_along(sl), function(i) {
          cand <- pool[within(pts[sl[i]], pool)]
          e <- match_points(pts[sl[i]], cand, sum(space$size[cand]), tol, space, opts)$entries
          e$q <- rep.int(i, length(e$q))
          e
        })
        e <- lapply(c(q = "q", p = "p", take = "take", d2 = "d2"), function(f)
          unlist(lapply(sets, `[[`, f), use.names = FALSE))
        complete[sl] <<- TRUE
      } else {
        e <- match_points(pts[sl], pool, k, tol, space, opts)$entries
        complete[sl] <<- k >= total
      }
      # The entries come by query, nearest first.
      n_e <- tabulate(e$q, length(sl))
      K[sl] <<- k
      first[sl] <<- length(P) + 1L + c(0L, cumsum(n_e))[seq_along(sl)]
      len[sl] <<- n_e
      P <<- c(P, e$p)
      Take <<- c(Take, e$take)
      D2 <<- c(D2, e$d2)
    }
  }
  # Enough candidates for every unit of a point with some to spare.  Where
  # searches again follow one another within a few units, the units crowd
  # and eat into every list around them: the lists searched again then
  # grow (`pressure`, doubled up to 256 matches a unit), those of the next
  # units are searched again with them, and they shrink where the searches
  # thin out.
  wanted <- function(s) 4 * as.double(ratio) * left[s]
  search(seq_along(pts), wanted(seq_along(pts)))
  pressure <- 4 * as.double(ratio)
  last <- 0L
  # The units of each slot's list still unused (a list's entry holds the
  # first `take` units of its point, of which the first `used` are gone).
  available <- function(s) {
    i <- first[s] + seq_len(len[s]) - 1L
    a <- pmax(Take[i] - used[P[i]], 0)
    if (length(cols) && length(i)) a[!within(pts[s], P[i])] <- 0
    list(i = i, a = a)
  }
  for (t in seq_len(nq)) {
    s <- slot[t]
    av <- available(s)
    if (sum(av$a) < ratio && !complete[s]) {
      # Search again this list and every later one close to running short
      # (fewer than twice the units it needs), among the units unused now.
      later <- unique(slot[t:nq])
      later <- later[!complete[later]]
      e <- entries_of(later)
      owner <- rep.int(seq_along(later), len[later])
      have <- sum_by(pmax(Take[e] - used[P[e]], 0), owner, length(later))
      pressure <- if (t - last < 64L) min(2 * pressure, 256 * as.double(ratio)) else
        max(4 * as.double(ratio), pressure / 2)
      last <- t
      upcoming <- unique(slot[t:min(nq, t + 63L)])
      short <- union(later[have < 2 * as.double(ratio) * left[later] | later == s],
                     upcoming[K[upcoming] < pressure & !complete[upcoming]])
      search(short, pmax(wanted(short), pressure), restrict = length(cols) > 0L)
      av <- available(s)
    }
    left[s] <- left[s] - 1L
    sel <- av$i[av$a > 0]
    w <- av$a[av$a > 0]
    if (!length(sel)) next
    chosen <- norep_choose(sel, w, ratio, tol, P, D2, space, used)
    d <- sqrt(D2[chosen$entry])
    if (!is.null(caliper) && caliper_unit == "distance" && any(d > caliper)) next
    pe <- P[chosen$entry]
    units <- rep.int(space$start[pe] + used[pe], chosen$take) + sequence(chosen$take) - 1
    refs[[t]] <- as.integer(units)
    d2s[[t]] <- rep.int(D2[chosen$entry], chosen$take)
    used[pe] <- used[pe] + chosen$take
  }
  out$refs <- refs
  out$d2 <- d2s
  out
}

# Of a query unit's unused candidates (entries `sel`, nearest first, with w
# unused units each), the entries taken and how many units of each, by the
# tie rule of `tol`: under tol > 0 the entries up to the first one after
# `ratio` units that lies tol or more beyond the one before; under tol = 0
# exactly `ratio` units, those at the last distance by least key (a
# point's unused units in their order).  Fewer when fewer are left.
norep_choose <- function(sel, w, ratio, tol, P, D2, space, used) {
  before <- cumsum(w) - w
  if (tol > 0) {
    d <- sqrt(D2[sel])
    gap <- d - c(NA, d[-length(d)])
    stop_here <- seq_along(sel) > 1L & before >= ratio & !(gap < tol)
    k <- if (any(stop_here)) which(stop_here)[1L] - 1L else length(sel)
    return(list(entry = sel[seq_len(k)], take = w[seq_len(k)]))
  }
  j <- which(before + w >= ratio)[1L]
  if (is.na(j)) return(list(entry = sel, take = w))
  db <- D2[sel[j]]
  inner <- D2[sel] < db
  tied <- which(D2[sel] == db)
  r <- ratio - sum(w[inner])
  take <- ifelse(inner, w, 0)
  if (length(tied) == 1L) take[tied] <- r else {
    cand <- pmin(w[tied], r)
    owner <- rep.int(seq_along(tied), cand)
    p <- P[sel[tied]][owner]
    key <- space$key[space$start[p] + used[p] + sequence(cand) - 1]
    pick <- owner[base::order(key, method = "radix")[seq_len(r)]]
    take[tied] <- tabulate(pick, length(tied))
  }
  keep <- take > 0
  list(entry = sel[keep], take = take[keep])
}

# The pairs of the matched sets for the user, one row each, by set and
# within a set nearest first: the set, the unit that took the match and its
# match (rows and names of the data), and their distance.
set_pairs <- function(own_units, ref, ref_set, d2, unit) {
  o <- order(ref_set, method = "radix")  # a set's matches stay nearest first
  q <- own_units[ref_set[o]]
  r <- ref[o]
  out <- list(set = ref_set[o], query_row = unit$row[q])
  if (!is.null(unit$names)) out$query_name <- unit$names[q]
  out$reference_row <- unit$row[r]
  if (!is.null(unit$names)) out$reference_name <- unit$names[r]
  out$distance <- sqrt(d2[o])
  as.data.frame(out, stringsAsFactors = FALSE)
}

# The lines of print() on matching without replacement.
describe_norep <- function(x) {
  how <- switch(x$order, largest = "largest score first", smallest = "smallest score first",
                data = "in the order of the data's rows",
                random = sprintf("in a random order drawn from seed %d", x$seed))
  sprintf("  without replacement (each unit used once at most), the units taking their matches %s",
          how)
}
