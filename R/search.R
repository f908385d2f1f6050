# The search for the bandwidth: pure functions of the criterion's values
# (the grids, the brackets, the bounds of the geometric search) and the
# default ends of the grid.

# The grid of the native grid search, with the same operations in the same
# order: (j - 1) * spacing + hmin, spacing = (hmax - hmin) / (ngrid - 1).
grid_points <- function(hmin, hmax, ngrid) {
  spacing <- (hmax - hmin) / as.double(ngrid - 1L)
  (seq_len(ngrid) - 1) * spacing + hmin
}

# The bracket that the native grid search derives from the criterion over
# its grid: the first smallest non-NaN value (the first point when all are
# NaN) with its two neighbours, or that point three times, flagged, when it
# is an end of the grid.
grid_bracket <- function(hgrid, cvgrid) {
  ngrid <- length(hgrid)
  jmin <- which.min(cvgrid)
  if (length(jmin) == 0L) jmin <- 1L
  if (jmin == 1L || jmin == ngrid)
    return(list(flag = 1L, h3 = rep(hgrid[jmin], 3L), cv3 = rep(cvgrid[jmin], 3L)))
  around <- jmin + c(-1L, 0L, 1L)
  list(flag = 0L, h3 = hgrid[around], cv3 = cvgrid[around])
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
  a <- u[i]; b <- u[i + 1L]; fa <- cv[i]; fb <- cv[i + 1L]
  before <- c(NA, slope)[i]       # the chord that ends at a
  after <- c(slope, NA)[i + 1L]   # the chord that starts at b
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
grid_basins <- function(h, cv) {
  k <- length(h)
  low <- c(NA, cv[-k]); high <- c(cv[-1L], NA)
  local <- !is.na(cv) & (is.na(low) | cv < low) & (is.na(high) | cv <= high)
  steps <- step_bounds(h, cv)
  bound <- pmin(c(Inf, steps), c(steps, Inf))
  at <- which(local)
  lapply(at[order(cv[at])], function(j) {
    if (j == 1L || j == k)
      return(list(flag = 1L, h3 = rep(h[j], 3L), cv3 = rep(cv[j], 3L), bound = bound[j]))
    around <- j + c(-1L, 0L, 1L)
    list(flag = 0L, h3 = h[around], cv3 = cv[around], bound = bound[j])
  })
}

# Refines the brackets in turn by `refine` (Brent's method): the first
# always, each later one only while its bound lies below the lowest
# criterion found so far.  Returns the bracket and refinement of the lowest
# criterion found (the first on ties), and one row per refinement.
refine_basins <- function(brackets, refine) {
  rows <- list()
  best <- NULL
  for (b in brackets) {
    if (!is.null(best) && !isTRUE(b$bound < best$refined$cvopt)) next
    r <- refine(b)
    rows[[length(rows) + 1L]] <- data.frame(lower = b$h3[1L], start = b$h3[2L],
                                           upper = b$h3[3L], h = r$hopt, cv = r$cvopt)
    if (is.null(best) || isTRUE(r$cvopt < best$refined$cvopt))
      best <- list(bracket = b[c("flag", "h3", "cv3")], refined = r)
  }
  c(best, list(table = do.call(rbind, rows)))
}

# The search from the coarse grid (h, cv).  The steps next to the lowest
# coarse point and all below it, whose bandwidths are smaller and so cost
# less than those around the minimum, are split first in one call of
# `evaluate`; then every other step whose bound lies below the lowest value
# found so far, lowest bound first, each through one call.  Then the local
# minima of all the points are refined, lowest first.  Returns every point
# evaluated (sorted by h) and what refine_basins() returns.
geometric_search <- function(h, cv, evaluate, refine) {
  k <- length(h)
  points <- data.frame(h = h, cv = cv)
  lowest <- function() min(points$cv, na.rm = TRUE)
  split <- function(steps) {
    hnew <- unlist(lapply(steps, function(i) points_between(h[i], h[i + 1L], fine_steps)))
    points <<- rbind(points, data.frame(h = hnew, cv = evaluate(hnew)))
  }
  first <- seq_len(min(which.min(cv), k - 1L))
  split(first)
  bounds <- step_bounds(h, cv)
  for (i in setdiff(order(bounds), first))
    if (bounds[i] < lowest()) split(i)
  points <- points[order(points$h), ]
  rownames(points) <- NULL
  c(refine_basins(grid_basins(points$h, points$cv), refine), list(points = points))
}

# Default grid ends.  For the Epanechnikov kernel hmax is half the range of
# x, so that the window centred in the middle of the data reaches every
# observation.  hmin is the smaller of hmax / ngrid, the grid's spacing when
# it starts at its first step, and 1.5 times the largest distance from an
# observation to its nearest neighbour, a bandwidth at which every
# leave-one-out estimate has an observation inside its window, so that a
# dense sample gets a finer start.  When every observation is tied with
# another, that distance is 0, and the nearest distinct neighbour takes its
# place, so that hmin stays positive.  The Gaussian bandwidth is a standard
# deviation, and a Gaussian window of bandwidth h is about as wide as an
# Epanechnikov window of 2h, so both ends are halved for it.
#
# Two floors make every default bandwidth usable on tied or sparse x.  The
# fit at an observation is 0/0 (NaN) when its window holds no other value
# of x than its own, so hmin lies above the largest gap G from a value of x
# to its nearest distinct one: 1.02 G, where the Epanechnikov weight of that
# value is 4% of the peak (0.51 G for the Gaussian kernel, halved as both
# ends are, where it is 15%).  hmax lies beyond the distance at which every
# leave-one-out window holds two distinct values of x (see
# two_values_reach()), and at least at twice hmin.
default_grid_ends <- function(x, kern, ngrid) {
  xs <- sort(x)
  u <- unique(xs)
  gaps <- nearest_gaps(u)
  hmax <- 0.5 * (xs[length(xs)] - xs[1L])
  hmin <- min(1.5 * max(nearest_gaps(xs)), hmax / ngrid)
  if (!(hmin > 0)) hmin <- min(1.5 * max(gaps), hmax / ngrid)
  hmin <- max(hmin, 1.02 * max(gaps))
  reach <- two_values_reach(u, tabulate(match(xs, u), length(u)) >= 2L)
  hmax <- max(hmax, 1.1 * max(reach[is.finite(reach)], 0), 2 * hmin)
  ends <- c(hmin = hmin, hmax = hmax)
  if (kern == 1L) 0.5 * ends else ends
}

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


# Brent's method over the criterion `evaluate` from the bracket (h3, cv3),
# with the operations, comparisons and order of the native refinement, so
# that it gives the native result bit for bit; it lets the caller see every
# evaluation (for the progress bar).  Every comparison with a NaN is false,
# as in the native code (isTRUE()); a step of |tol1| takes the sign bit of
# the step it replaces.
golden_fraction <- 3204163 * 2^-23  # 0.381966 rounded to float, then widened
brent_tol_floor <- 8589935 * 2^-85  # 2^-52 times 1e-3 rounded to float

brent_refine <- function(h3, cv3, tol, maxit, evaluate) {
  result <- list(flag = 0L, hopt = h3[2L], cvopt = cv3[2L])
  if (maxit <= 0L) return(result)
  lo <- h3[1L]; hi <- h3[3L]
  hx <- hw <- hv <- h3[2L]
  fx <- fw <- fv <- cv3[2L]
  span <- 0
  step <- 0
  for (iter in seq_len(maxit)) {
    hm <- (lo + hi) * 0.5
    tol1 <- abs(hx) * tol + brent_tol_floor
    tol2 <- tol1 + tol1
    if (isTRUE(tol2 - (hi - lo) * 0.5 >= abs(hx - hm)))
      return(list(flag = 0L, hopt = hx, cvopt = fx))
    golden <- TRUE
    if (isTRUE(abs(span) > tol1)) {
      r <- (fx - fv) * (hx - hw)
      q <- (fx - fw) * (hx - hv)
      p <- (hx - hv) * q - (hx - hw) * r
      q <- (q - r) + (q - r)
      if (isTRUE(q > 0)) p <- -p
      if (!(isTRUE(abs(p) >= abs(0.5 * q * span)) || isTRUE(p <= abs(q) * (lo - hx)) ||
            isTRUE(p >= abs(q) * (hi - hx)))) {
        step <- p / abs(q)
        span <- 0
        hu <- hx + step
        if (isTRUE(hu - lo < tol2) || isTRUE(hi - hu < tol2))
          step <- with_sign_of(abs(tol1), hm - hx)
        golden <- FALSE
      }
    }
    if (golden) {
      span <- if (isTRUE(hx >= hm)) lo - hx else hi - hx
      step <- golden_fraction * span
    }
    hu <- if (isTRUE(abs(step) >= tol1)) hx + step else hx + with_sign_of(abs(tol1), step)
    fu <- evaluate(hu)
    if (isTRUE(fu <= fx)) {
      if (isTRUE(hu >= hx)) lo <- hx else hi <- hx
      hv <- hw; hw <- hx; hx <- hu
      fv <- fw; fw <- fx; fx <- fu
    } else {
      if (isTRUE(hu < hx)) lo <- hu else hi <- hu
      if (isTRUE(fu <= fw) || isTRUE(hw == hx)) {
        hv <- hw; fv <- fw; hw <- hu; fw <- fu
      } else if (isTRUE(fu <= fv) || isTRUE(hv == hx) || isTRUE(hv == hw)) {
        hv <- hu; fv <- fu
      }
    }
  }
  result$flag <- 1L
  result
}

# |a| with the sign bit of s (as copysign does: -0 and a NaN with its sign
# bit set count as negative).
with_sign_of <- function(a, s) {
  negative <- writeBin(s, raw(), endian = "big")[1L] >= as.raw(0x80)
  if (negative) -abs(a) else abs(a)
}
