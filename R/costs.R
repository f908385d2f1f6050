# Every cost model of the R layer, and the rule that decides from them
# whether a progress bar is shown.

# Seconds the criterion at the bandwidths h is expected to take.  The native
# criterion visits, for every observation, the others in its window (|u| <= h;
# for the Gaussian kernel within gauss_inner h, the far tail being bounded
# rather than formed wherever that settles the sums), at about 1.5 to 2 ns a visit on the
# development machine (AVX2) for the Epanechnikov kernel and 4 ns for the
# Gaussian, its exp included (measured at n = 4000 to 16000), plus a small
# cost per observation.  The windows are counted at about 100 of
# the observations.  The work is shared by the workers of cl, and within each
# by its threads (see thread_speedup()).
criterion_seconds <- function(x, h, kern, cl = NULL, threads = 1L) {
  xs <- sort(x)
  n <- length(xs)
  probe <- xs[unique(round(seq(1, n, length.out = min(n, 101L))))]
  reach <- ifelse(h == Inf, Inf, if (kern == 1L) gauss_inner * h else h)
  window <- vapply(reach, function(r)
    mean(findInterval(probe + r, xs) - findInterval(probe - r, xs, left.open = TRUE)), 0)
  workers <- if (is.null(cl)) 1L else length(cl)
  sum((if (kern == 1L) 4e-9 else 2e-9) * n * (window + 5)) /
    (workers * thread_speedup(threads))
}

# Seconds a bound on the criterion at the bandwidth h takes (cv_bound(), in
# R, on the development machine; measured at n = 4000 to 40000): for the
# Epanechnikov kernel 8 ms and 1.6 microseconds an observation, for the
# Gaussian 30 ms and 0.4 microseconds for each observation and each of its
# 4 span / h bins.
bound_seconds <- function(n, h, span, kern) {
  if (kern == 1L) 0.03 + 0.4e-6 * n * ceiling(4 * span / h) else 0.008 + 1.6e-6 * n
}

# Seconds the estimate at n0 points is expected to take: as many windows as
# one criterion evaluation visits for n points, scaled to n0.
fit_seconds <- function(n0, x, h, kern, threads = 1L) {
  criterion_seconds(x, h, kern, NULL, threads) * n0 / length(x)
}

# Seconds the whole search of select_bandwidth() is expected to take, before
# the grid is evaluated: the coarse grid hgrid (the points to be evaluated);
# the fine steps (3 points in each of about 4 coarse steps) and the
# refinement (about 15 evaluations) at the cost of the widest of those
# points, the costliest, near which the minimum usually lies (the wider
# ones are those a bound shows to lie above it); the final fit.  Too high
# rather than too low: the bar plans the rest again once the grid is known
# (bar_plan()), and spreads what it has not shown over it.
search_seconds <- function(x, hgrid, kern, cl, threads, bounded = double()) {
  sum(criterion_seconds(x, hgrid, kern, cl, threads)) +
    sum(vapply(bounded, bound_seconds, 0, n = length(x), span = max(x) - min(x), kern = kern)) +
    remaining_seconds(x, max(hgrid), kern, cl, threads, fine = 12L)
}

# What is left of a search once its coarse grid hgrid has the values cv:
# with `geometric`, the fine points, fine_steps - 1 in every step from the
# start of the grid up to the lowest point and in the three steps above it
# (those split when their bound lies below the lowest value), each at about
# the cost of the step's upper end, the costliest; then the refinement and
# the fit at the lowest point.
rest_seconds <- function(x, hgrid, cv, kern, cl, threads, geometric) {
  k <- length(hgrid)
  j <- which.min(cv)
  if (!length(j)) j <- k
  steps <- if (geometric && k > 1L) hgrid[2:min(j + 3L, k)] else double()
  each <- vapply(steps, function(h) criterion_seconds(x, h, kern, cl, threads), 0)
  (fine_steps - 1L) * sum(each) + remaining_seconds(x, hgrid[j], kern, cl, threads)
}

# What is left of the search once the grid is done and the lowest point h is
# known: `fine` more grid points, about 15 refinement steps, the fit.
remaining_seconds <- function(x, h, kern, cl, threads, fine = 0L) {
  (fine + 15) * criterion_seconds(x, h, kern, cl, threads) +
    fit_seconds(length(x), x, h, kern, threads)
}

# The expected duration of the matching, for the progress bar: about 4 us
# per query point and 3 us per reference point (the tree and the candidate
# blocks, k = 3, m = 4, tol = 0, as measured at 10^5 points), more with more
# coordinates and matches.  Long tie chains (tol > 0) can take far longer.
# The work is shared by the workers of a cluster, or else by the processes
# of the threads (see match_threaded()).
match_seconds <- function(n0, n, k, m, tol, workers) {
  (4 * as.double(n0) + 3 * n) * 1e-6 * (k / 3) * max(1, (as.double(m) + 1) / 5) / workers
}

# How many times faster than one thread the native routines are expected to
# run on `threads`, for the progress bar only: no gain beyond the cores,
# and about 90% of a core's work from each thread.  Deliberately simple;
# small calls, which the routines keep on fewer threads, are quick anyway.
thread_speedup <- function(threads) {
  cores <- parallel::detectCores()
  if (threads <= 1L || is.na(cores) || cores <= 1L) return(1)
  max(1, 0.9 * min(threads, cores))
}

# The progress bar's setting: TRUE or FALSE as given; NA shows it only in an
# interactive session and only for work expected to last more than about
# two seconds (`seconds` estimates it, and is called only then).
resolve_progress <- function(progress, seconds) {
  if (!is.na(progress)) return(progress)
  interactive() && seconds() > 2
}
