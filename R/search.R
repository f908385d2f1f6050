# The search for the bandwidth: pure functions of the criterion's values
# (the grids, the brackets, the bounds of the geometric search) and the
# default ends of the grid.

# The grid of the native grid search, with the same operations in the same
# order: (j - 1) * spacing + hmin, spacing = (hmax - hmin) / (ngrid - 1).
grid_points <- function(hmin, hmax, ngrid) {
  spacing <- (hmax - hmin) / as.double(ngrid - 1L)
  (seq_len(ngrid) - 1) * spacing + hmin
}

# The geometric search.  The criterion at h costs about n times the number
# of observations in a window of width proportional to h, and it varies on
# the scale of h itself (a window that grows by a tenth takes in a tenth more
# observations, whatever h is).  So the search scans the whole range on a
# grid even on the log scale, coarse (neighbours a factor of at most
# scan_ratio apart) so that its few wide, costly bandwidths take little time;
# then it splits into fine_steps each coarse step next to the lowest coarse
# point or below it and each one that could hide a lower value, and refines
# by Brent's method the lowest point of all and every other local minimum
# that could lead lower.  Near the minimum the fine grid is closer than an evenly spaced
# grid of 25 over the same range whenever the minimum lies below about a
# fifth of its upper end.
scan_ratio <- 2
fine_steps <- 4L

# A grid from hmin to htop, both ends exact, whose points are spaced evenly
# on the log scale with ratio at most `ratio`, and at least three of them.
geometric_points <- function(hmin, htop, ratio) {
  steps <- max(2L, as.integer(ceiling(log(htop / hmin) / log(ratio) - 1e-9)))
  h <- hmin * (htop / hmin)^((seq_len(steps + 1L) - 1L) / steps)
  h[c(1L, steps + 1L)] <- c(hmin, htop)
  h
}

# The steps - 1 points strictly between a and b, evenly on the log scale.
points_between <- function(a, b, steps) a * (b / a)^(seq_len(steps - 1L) / steps)

# For each step between neighbours of the sorted grid h, the lowest value the
# criterion cv could take in it were it convex in log h from the point
# before the step to the point after it: a convex function stays above the
# continuation of each chord, so inside the step it is above both the
# continuation of the chord before and that of the chord after, whose
# maximum is lowest at their crossing or at an end.  A step between two NaN
# values bounds at Inf (the criterion is NaN where windows hold only tied
# observations, at every h below some bandwidth); next to one NaN value, at
# -Inf; a NaN beyond the step drops its chord.
step_bounds <- function(h, cv) {
  u <- log(h)
  k <- length(u)
  slope <- diff(cv) / diff(u)
  i <- seq_len(k - 1L)
  chords_bound(u[i], u[i + 1L], cv[i], cv[i + 1L], c(NA, slope)[i], c(slope, NA)[i + 1L])
}

# The bound of step_bounds() for steps [a, b] (on the log scale) with values
# fa, fb at their ends, the slope `before` of the chord that ends at a and
# `after` of the one that starts at b (NA where there is none).
chords_bound <- function(a, b, fa, fb, before, after) {
  d <- b - a
  # With both chords their maximum is convex in u, lowest at an end of the
  # step or where they cross; with one, that chord is lowest at an end.
  cross <- (fb - fa + before * a - after * b) / (before - after)
  inside <- !is.na(cross) & cross > a & cross < b
  bound <- ifelse(is.na(before), fb - after * d, ifelse(is.na(after), fa + before * d, Inf))
  bound[inside] <- (fa + before * (cross - a))[inside]
  bound <- pmin(fa, fb, bound, na.rm = TRUE)
  bound[is.na(before) & is.na(after) & !is.na(fa) & !is.na(fb)] <- -Inf
  bound[is.na(fa) != is.na(fb)] <- -Inf
  bound[is.na(fa) & is.na(fb)] <- Inf
  bound
}

# The local minima of the criterion over the sorted grid h, lowest first
# (earlier first on ties), each with its bracket and the bound of the steps
# next to it.  A local minimum is a point below its lower neighbour and not
# above its upper one (the first point of a flat stretch), as the first
# smallest value is taken; NaN neighbours do not count.  At an end of the
# range the bracket is that end three times, flagged, as the grid searches
# report it.
#
# A point may be known only by an interval [lower, upper] that holds its
# value (cv NA; see cv_bounds.R).  Each comparison is then decided only where
# it comes out the same for every value in the intervals, and the result
# carries, as attribute "unsure", the bounded points that must be evaluated
# before it can be: a possible local minimum, or a neighbour that leaves a
# point's status open.  A basin's bound is then a floor (step_floors()) when
# it depends on a bounded value, flagged by `exact_bound`, with the bounded
# points it depends on.  With every value known this is the plain search.
grid_basins <- function(h, cv, lower = cv, upper = cv) {
  k <- length(h)
  ends <- interval_ends(cv, lower, upper)
  bounded <- ends$bounded; lo <- ends$lo; hi <- ends$hi
  nan <- is.na(cv) & !bounded
  below <- function(p, q, strict) {  # is the value at p below (or at) that at q?
    if (strict) ifelse(hi[p] < lo[q], TRUE, ifelse(lo[p] >= hi[q], FALSE, NA))
    else ifelse(hi[p] <= lo[q], TRUE, ifelse(lo[p] > hi[q], FALSE, NA))
  }
  j <- seq_len(k)
  lowok <- rep(TRUE, k); highok <- rep(TRUE, k)
  has_low <- j > 1L & !nan[pmax(j - 1L, 1L)]
  has_high <- j < k & !nan[pmin(j + 1L, k)]
  lowok[has_low] <- below(j[has_low], j[has_low] - 1L, TRUE)
  highok[has_high] <- below(j[has_high], j[has_high] + 1L, FALSE)
  local <- !nan & lowok & highok
  open <- which(is.na(local) | (local %in% TRUE & bounded))
  unsure <- intersect(unlist(lapply(open, function(p) p + (-1L):1L)), which(bounded))
  steps <- step_bounds(h, lo)
  floors <- step_floors(h, cv, lower, upper)
  uses <- step_uses(bounded)
  at <- which(local %in% TRUE & !bounded)
  basins <- lapply(at[order(cv[at])], function(p) {
    around <- intersect(p + c(-1L, 0L), seq_len(k - 1L))  # the steps next to p
    sure <- !vapply(uses[around], length, 0L)
    bound <- min(Inf, ifelse(sure, steps[around], floors[around]))
    b <- if (p == 1L || p == k)
      list(flag = 1L, h3 = rep(h[p], 3L), cv3 = rep(cv[p], 3L))
    else list(flag = 0L, h3 = h[p + (-1L):1L], cv3 = cv[p + (-1L):1L])
    c(b, list(bound = bound, exact_bound = all(sure), uses = unique(unlist(uses[around])),
              bracket_uses = if (b$flag == 0L) intersect(p + (-1L):1L, which(bounded))))
  })
  structure(basins, unsure = sort(unique(unsure)))
}

# Refines the brackets in turn by `refine` (Brent's method): the first
# always, each later one only while its bound lies below the lowest
# criterion found so far.  Returns the bracket and refinement of the lowest
# criterion found (the first on ties), and one row per refinement; or, where
# a bracket's bound is only a floor that does not settle the test, or a
# bracket to refine holds a bounded value, the bounded points to evaluate
# first (`unsure`).
refine_basins <- function(brackets, refine) {
  rows <- list()
  best <- NULL
  for (b in brackets) {
    if (!is.null(best)) {
      below <- b$bound < best$refined$cvopt
      if (!isTRUE(b$exact_bound %||% TRUE) && !isFALSE(below)) return(list(unsure = b$uses))
      if (!isTRUE(below)) next
    }
    if (length(b$bracket_uses)) return(list(unsure = b$bracket_uses))
    r <- refine(b)
    rows[[length(rows) + 1L]] <- data.frame(lower = b$h3[1L], start = b$h3[2L],
                                           upper = b$h3[3L], h = r$hopt, cv = r$cvopt)
    if (is.null(best) || isTRUE(r$cvopt < best$refined$cvopt))
      best <- list(bracket = b[c("flag", "h3", "cv3")], refined = r)
  }
  c(best, list(table = do.call(rbind, rows)))
}

# For each step of the sorted grid h, a floor under the value step_bounds()
# gives it, for every value of the bounded points (cv NA) in their intervals
# [lower, upper].  In exact arithmetic that value is min(fa, fb, the lowest
# maximum of the two chords over the step), which rises with the values at
# the step's ends and falls with those at the outer points, so that its
# least over the intervals is its value at the lower ends of the step's own
# points and the upper ends of the outer ones.  step_bounds() computes it in
# binary64: the chords' values carry a few roundings of the magnitudes
# involved, which 2^-40 of them covers, and the crossing point an error
# that grows as the chords' slopes come together (bounded by `shift`).  The
# floor is never below the weaker one that needs no crossing: a chord's
# value inside the step lies between its values at the step's ends, so the
# bound is at least the least of fa, fb, the chord before at the far end
# and the chord after at the near end.  The cases without two chords or
# with NaN ends are those of step_bounds().
step_floors <- function(h, cv, lower = cv, upper = cv) {
  ends <- interval_ends(cv, lower, upper)
  lo <- ends$lo; hi <- ends$hi
  u <- log(h)
  k <- length(u)
  i <- seq_len(k - 1L)
  a <- u[i]; b <- u[i + 1L]; d <- b - a
  fa <- lo[i]; fb <- lo[i + 1L]
  ua <- c(NA, u)[i]; fp <- c(NA, hi)[i]                   # the point before the step
  ub <- c(u, NA, NA)[i + 2L]; fn <- c(hi, NA, NA)[i + 2L] # the point after it
  before <- (fa - fp) / (a - ua)
  after <- (fn - fb) / (ub - b)
  zero <- function(v) ifelse(is.na(v), 0, abs(v))
  size <- abs(fa) + abs(fb) + (zero(fp) + zero(fa)) * (1 + zero(d / (a - ua))) +
    (zero(fn) + zero(fb)) * (1 + zero(d / (ub - b)))
  shift <- 2^-44 * (size + (zero(before) + zero(after)) * (abs(a) + abs(b))) /
    abs(before - after)
  weak <- pmin(fa, fb, fa + before * d, fb - after * d, na.rm = TRUE) - 2^-40 * size
  sharp <- chords_bound(a, b, fa, fb, before, after) - 2^-40 * size -
    (zero(before) + zero(after)) * ifelse(is.na(shift), 0, shift)
  floor <- pmax(weak, sharp, na.rm = TRUE)
  floor[is.na(before) & is.na(after) & !is.na(fa) & !is.na(fb)] <- -Inf
  floor[is.na(fa) != is.na(fb)] <- -Inf
  floor[is.na(fa) & is.na(fb)] <- Inf
  floor
}

# Which points are known only by an interval (cv NA, the interval
# [lower, upper]), and each point's lower and upper end: its value where it
# is known.
interval_ends <- function(cv, lower, upper) {
  bounded <- is.na(cv) & !is.na(lower)
  list(bounded = bounded, lo = ifelse(bounded, lower, cv), hi = ifelse(bounded, upper, cv))
}

# For each step of a grid whose points `bounded` are known only by an
# interval, the bounded points among the four that step_bounds() reads.
step_uses <- function(bounded) {
  k <- length(bounded)
  lapply(seq_len(k - 1L), function(i) {
    four <- intersect((i - 1L):(i + 2L), seq_len(k))
    four[bounded[four]]
  })
}

# The search from the coarse grid (h, cv).  The steps next to the lowest
# coarse point and all below it, whose bandwidths are smaller and so cost
# less than those around the minimum, are split first in one call of
# `evaluate`; then every other step whose bound lies below the lowest value
# found so far, lowest bound first, each through one call.  Then the local
# minima of all the points are refined, lowest first.  Returns every point
# evaluated (sorted by h) and what refine_basins() returns.
#
# Coarse points may be known only by an interval (cv NA, lower < upper;
# cv_bounds.R).  The search then takes every decision only where the
# intervals settle it, and where one does not, evaluates the points it
# needs and starts again (remembering every value and refinement), so that
# it takes the path of the search over the exact values, bit for bit: the
# same points, brackets and refinements.  A bounded point is never the
# lowest (its lower end must lie above the lowest exact coarse value) and
# no step it touches is split: its floor must lie at or above the lowest
# value found before the other steps are split, and the lowest value only
# falls.  The points left bounded are returned with their intervals.
#
# The first `below` coarse points extend the grid below its start (see
# coarse_grid()): the steps split first are those from the start up to the
# lowest coarse point above it, as without the extension, so that those
# points, and a minimum among them, keep their bits; and, when the lowest
# coarse point lies in the extension, every step below too.  Other steps of
# the extension are split only where their bound lies below the lowest
# value found, as any other step.
geometric_search <- function(h, cv, evaluate, refine, lower = cv, upper = cv, below = 0L) {
  evaluate <- remembered(evaluate)
  refine <- remembered(refine, function(b) c(b$h3, b$cv3))
  repeat {
    pass <- search_pass(h, cv, lower, upper, evaluate, refine, below)
    if (!length(pass$unsure)) return(pass)
    at <- pass$unsure
    cv[at] <- lower[at] <- upper[at] <- evaluate(h[at])
  }
}

# One pass of geometric_search(): its result, or the bounded coarse points
# to evaluate before it can be had (`unsure`).
search_pass <- function(h, cv, lower, upper, evaluate, refine, below = 0L) {
  k <- length(h)
  bounded <- interval_ends(cv, lower, upper)$bounded
  low <- suppressWarnings(min(cv, na.rm = TRUE))
  if (any(bounded & !(lower > low))) return(list(unsure = which(bounded & !(lower > low))))
  points <- data.frame(h = h, cv = cv, lower = lower, upper = upper)
  lowest <- function() min(points$cv, na.rm = TRUE)
  split <- function(steps) {
    hnew <- unlist(lapply(steps, function(i) points_between(h[i], h[i + 1L], fine_steps)))
    v <- evaluate(hnew)
    points <<- rbind(points, data.frame(h = hnew, cv = v, lower = v, upper = v))
  }
  jmin <- which.min(cv)
  above <- if (below > 0L) below + which.min(cv[-seq_len(below)]) else jmin
  first <- if (jmin > below) (below + 1L):min(above, k - 1L) else seq_len(min(above, k - 1L))
  split(first)
  bounds <- step_bounds(h, ifelse(bounded, lower, cv))
  touched <- which(vapply(step_uses(bounded), length, 0L) > 0L)
  floors <- step_floors(h, cv, lower, upper)
  open <- setdiff(touched, first)
  open <- open[!(floors[open] >= lowest())]
  if (length(open)) return(list(unsure = unique(unlist(step_uses(bounded)[open]))))
  for (i in setdiff(order(bounds), c(first, touched)))
    if (bounds[i] < lowest()) split(i)
  points <- points[order(points$h), ]
  rownames(points) <- NULL
  basins <- grid_basins(points$h, points$cv, points$lower, points$upper)
  back <- function(at) match(points$h[at], h)  # the coarse indices of points
  if (length(attr(basins, "unsure"))) return(list(unsure = back(attr(basins, "unsure"))))
  found <- refine_basins(basins, refine)
  if (length(found$unsure)) return(list(unsure = back(found$unsure)))
  c(found, list(points = points))
}

# f, remembering its values: a vector argument (each element's value kept
# by its exact bits) or, with `key`, one argument keyed by key(argument).
remembered <- function(f, key = NULL) {
  force(f)
  seen <- list(); args <- double(); values <- double()
  if (!is.null(key)) return(function(a) {
    id <- paste(sprintf("%a", key(a)), collapse = " ")
    if (is.null(seen[[id]])) seen[[id]] <<- f(a)
    seen[[id]]
  })
  function(v) {
    new <- unique(v[is.na(match(v, args))])
    if (length(new)) {
      args <<- c(args, new)
      values <<- c(values, f(new))
    }
    values[match(v, args)]
  }
}

# Default grid ends.  For the Epanechnikov kernel hmax is half the range of
# x, so that the window centred in the middle of the data reaches every
# observation.  hmin is the smaller of hmax / ngrid, the grid's spacing when
# it starts at its first step, and 1.5 times the largest distance from an
# observation to its nearest neighbour (the nearest distinct one when every
# observation is tied), so that a dense sample gets a finer start, and at
# least 1.02 times the largest gap G from a value of x to its nearest
# distinct one, where the Epanechnikov weight of that value is 4% of the
# peak.  hmax lies beyond the distance at which every leave-one-out window
# holds two distinct values of x (see two_values_reach()), and at least at
# twice hmin.  The Gaussian bandwidth is a standard deviation, and a
# Gaussian window of bandwidth h is about as wide as an Epanechnikov window
# of 2h, so both ends are halved for it.  These are the grid's ends as they
# always were, so that the search's points from hmin up, and its answer
# wherever its minimum lies there, keep their bits.
#
# Below hmin the geometric search reaches down to `floor`, the lower end of
# the domain where the search's criterion is defined (apart_criterion()):
# above the bandwidths at which the window of a tied observation holds only
# its ties (its slope is 0/0), and where at most a share `cap` of the
# observations is set apart (see coarse_grid()).  `ties` is the first of
# the two.
default_grid_ends <- function(x, kern, ngrid, cap, s) {
  xs <- sort(x)
  u <- unique(xs)
  gaps <- nearest_gaps(u)
  tied <- tabulate(match(xs, u), length(u)) >= 2L
  hmax <- 0.5 * (xs[length(xs)] - xs[1L])
  hmin <- min(1.5 * max(nearest_gaps(xs)), hmax / ngrid)
  if (!(hmin > 0)) hmin <- min(1.5 * max(gaps), hmax / ngrid)
  hmin <- max(hmin, 1.02 * max(gaps))
  reach <- two_values_reach(u, tied)
  hmax <- max(hmax, 1.1 * max(reach[is.finite(reach)], 0), 2 * hmin)
  ends <- c(hmin = hmin, hmax = hmax)
  if (kern == 1L) ends <- 0.5 * ends
  lows <- domain_floor(s, u, tied, gaps, kern, cap)
  c(ends, floor = min(ends[["hmin"]], max(lows)), ties = lows[["ties"]])
}

# The two lower ends of the domain (the lowest bandwidth is the larger):
# `ties`, 1.02 times the largest gap from a tied
# value to its nearest distinct one for the Epanechnikov kernel (whose
# weight there is 4% of the peak), a twentieth of it for the Gaussian (whose
# weight there is e^-200 of the peak, far from underflow); and `apart`, the
# lowest bandwidth, on a ladder of factors 1.02, at which at most a share `cap` of
# the observations is set apart, started where the observations would be
# if each saw only its nearest neighbour (an Epanechnikov weight vanishes at
# h, a Gaussian one falls below the threshold near 8.4 h).
domain_floor <- function(s, u, tied, gaps, kern, cap) {
  gauss <- kern == 1L
  ties <- if (any(tied)) max(gaps[tied]) * (if (gauss) 0.05 else 1.02) else 0
  k <- floor(cap * length(s$g))
  g <- sort(s$g, decreasing = TRUE)[k + 1L]
  h <- 1.02 * g / (if (gauss) 8.4 else 1)
  while (h > 0 && length(apart_at(s, h, kern)) > k) h <- 1.02 * h
  c(ties = ties, apart = h)
}

# The coarse grid of the geometric search from hmin to htop, extended down
# to `floor` below hmin by the same ratio, so that the points from hmin up
# are those of the grid without the extension.
coarse_grid <- function(hmin, htop, floor) {
  h <- geometric_points(hmin, htop, scan_ratio)
  if (!(floor < hmin)) return(h)
  ratio <- h[2L] / h[1L]
  below <- ceiling(log(hmin / floor) / log(ratio) - 1e-9)
  down <- hmin / ratio^(below:1)
  down[1L] <- floor
  c(down, h)
}

# The widest finite bandwidth of the search's extension beyond the grid, in
# the native units (the range of x in [1, 2)): 2^12, below where another
# power of two would be needed (see units.R), and then h = Inf.
widest_finite <- 4096

# For each of the sorted distinct values u (tied: held by two observations
# or more), the distance within which the leave-one-out window of its
# observations holds two distinct values of x: the nearest other value when
# the value itself remains in the window (tied), else the second nearest
# other value.  Inf when there is no such value.
two_values_reach <- function(u, tied) {
  k <- length(u)
  l1 <- u - c(-Inf, u[-k])
  l2 <- u - c(-Inf, -Inf, u[seq_len(max(k - 2L, 0L))])
  r1 <- c(u[-1L], Inf) - u
  r2 <- c(u[-(1:2)], Inf, Inf) - u
  ifelse(tied, pmin(l1, r1), pmin(pmax(l1, r1), l2, r2))
}

# The distance from each of the sorted values xs to its nearest neighbour.
nearest_gaps <- function(xs) {
  gaps <- diff(xs)
  pmin(c(Inf, gaps), c(gaps, Inf))
}



# Narrow dips between grid points.  The criterion of a small sample, or of x
# on few values, has kinks wherever an observation enters a window, and may
# dip between two neighbouring points of the grid well below both, where no
# bound of step_bounds() (which supposes it convex) can see it (dist on
# speed in `cars`: points at 9 and 10.5 both 0.1% above the basin found, a
# dip to 0.1% below it at 10).  Once the search is done, each step of the
# evaluated points (`points`, sorted) whose two ends lie within `near` of
# the lowest criterion found, outside the bracket of the answer, is split
# in fine_steps (the `most` whose higher end is lowest: one, three
# evaluations near the minimum, a few percent of a search); a new point lower
# than the answer by more than 1e-4 of it starts a refinement from its
# neighbours, which replaces the answer when lower.  So the answer moves
# only where it was not the lowest value seen.  A sample of more than
# `distinct` distinct values of x is skipped: each value entering a window
# moves its criterion too little to hide a dip of 1e-4, and three
# evaluations near the minimum, a tenth of the search's time at n = 4000,
# would buy nothing there.
search_dips <- function(found, evaluate, refine, x, near = 0.003, most = 1L, distinct = 1000L) {
  if (length(unique(x)) > distinct) return(found)
  p <- found$points
  p <- p[is.finite(p$h) & !is.na(p$cv), ]
  best <- found$refined$cvopt
  if (nrow(p) < 2L || !is.finite(best) || !is.finite(found$bracket$h3[2L])) return(found)
  i <- seq_len(nrow(p) - 1L)
  ends <- pmax(p$cv[i], p$cv[i + 1L])
  inside <- p$h[i] >= found$bracket$h3[1L] & p$h[i + 1L] <= found$bracket$h3[3L]
  steps <- i[ends <= best + near * abs(best) & !inside]
  steps <- utils::head(steps[order(ends[steps])], most)
  if (!length(steps)) return(found)
  hnew <- unlist(lapply(steps, function(j) points_between(p$h[j], p$h[j + 1L], fine_steps)))
  v <- evaluate(hnew)
  all <- rbind(found$points, data.frame(h = hnew, cv = v, lower = v, upper = v))
  found$points <- all[order(all$h), ]
  rownames(found$points) <- NULL
  q <- found$points[is.finite(found$points$h) & !is.na(found$points$cv), ]
  for (j in order(v)) {
    if (!isTRUE(v[j] < best - 1e-4 * abs(best))) break
    at <- match(hnew[j], q$h)
    if (at == 1L || at == nrow(q)) next
    b <- list(flag = 0L, h3 = q$h[at + (-1L):1L], cv3 = q$cv[at + (-1L):1L])
    r <- refine(b)
    found$table <- rbind(found$table, data.frame(lower = b$h3[1L], start = b$h3[2L],
                                                 upper = b$h3[3L], h = r$hopt, cv = r$cvopt))
    if (isTRUE(r$cvopt < found$refined$cvopt)) {
      found$bracket <- b
      found$refined <- r
    }
    break
  }
  found
}
