# Leave-one-out cross-validation criterion and the bandwidth selector.

cv_criterion <- function(x, ...) UseMethod("cv_criterion")

cv_criterion.default <- function(x, y, h, kernel = c("epanechnikov", "gaussian"),
                                 cl = NULL, progress = NA, allow_nonfinite = FALSE,
                                 threads = getOption("Vastrel.threads"), ...) {
  call <- as_generic(sys.call(), "cv_criterion")
  check_no_dots(..., call = call)
  if (missing(h)) arg_error("`h` is missing; give one or more bandwidths.", call)
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  x <- check_numeric_vector(x, "x", call, min_length = 2L,
                            allow_nonfinite = allow_nonfinite)
  y <- check_numeric_vector(y, "y", call, allow_nonfinite = allow_nonfinite)
  check_same_length(x, y, "x", "y", call)
  h <- check_bandwidths(h, "h", call)
  kern <- unname(check_kernel(kernel, call))
  cl <- check_cluster(cl, call)
  progress <- check_progress(progress, call)
  threads <- check_threads(threads, call)
  if (!is.null(cl)) prepare_cluster(cl, call)
  cv <- criterion_values(x, y, h, kern, cl, progress, threads)
  if (anyNA(cv) && all(is.finite(x)) && all(is.finite(y)))
    warning(criterion_nan_message(x, h, cv, kern), call. = FALSE)
  cv
}

cv_criterion.formula <- function(formula, data = NULL, subset, na.action, ...) {
  call <- as_generic(sys.call(), "cv_criterion")
  fr <- formula_frame(formula, match.call(), parent.frame(), call)
  cv <- as_user_call(cv_criterion.default(fr$x, fr$y, ...), call, fr$labels)
  attr(cv, "na.action") <- fr$na.action
  cv
}

cv_block <- function(h, x, y, kern, threads) native_cvfct(x, y, h, kern, threads)

# The criterion at every bandwidth of h.  Each value is computed on its own
# by the native routine, so splitting h into blocks, in any way and on any
# worker, gives the same bits as one call with all of h.  The thread count
# travels with each block, so that a worker of cl runs its call on as many.
criterion_values <- function(x, y, h, kern, cl, progress, threads) {
  nh <- length(h)
  progress <- resolve_progress(progress, function()
    criterion_seconds(x, h, kern, cl, threads))
  workers <- if (is.null(cl)) 1L else length(cl)
  # Enough blocks to keep every worker busy and, with a progress bar, to let
  # it move in small steps (about 20 rounds).
  nblocks <- min(nh, if (progress) 20L * workers else workers)
  blocks <- lapply(split_blocks(nh, ceiling(nh / nblocks)), function(ids) h[ids])
  if (length(blocks) == 1L)
    return(native_cvfct(x, y, h, kern, threads))
  unlist(run_blocks(blocks, cv_block, list(x = x, y = y, kern = kern, threads = threads),
                    cl = cl, progress = progress))
}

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
default_grid_ends <- function(x, kern, ngrid) {
  xs <- sort(x)
  hmax <- 0.5 * (xs[length(xs)] - xs[1L])
  hmin <- min(1.5 * max(nearest_gaps(xs)), hmax / ngrid)
  if (!(hmin > 0)) hmin <- min(1.5 * max(nearest_gaps(unique(xs))), hmax / ngrid)
  ends <- c(hmin = hmin, hmax = hmax)
  if (kern == 1L) 0.5 * ends else ends
}

# The distance from each of the sorted values xs to its nearest neighbour.
nearest_gaps <- function(xs) {
  gaps <- diff(xs)
  pmin(c(Inf, gaps), c(gaps, Inf))
}

# Seconds the criterion at the bandwidths h is expected to take.  The native
# criterion visits, for every observation, the others in its window (|u| <= h;
# for the Gaussian kernel 10h, the far tail being bounded rather than formed
# wherever that settles the sums), at about 3 to 6 ns a visit on the
# development machine for the Epanechnikov kernel (AVX-512 to SSE2) and 8 to
# 10 ns for the Gaussian, its exp included (measured at n = 2000 to 16000),
# plus a small cost per observation.  The windows are counted at about 100 of
# the observations.  The work is shared by the workers of cl, and within each
# by its threads (see thread_speedup()).
criterion_seconds <- function(x, h, kern, cl = NULL, threads = 1L) {
  xs <- sort(x)
  n <- length(xs)
  probe <- xs[unique(round(seq(1, n, length.out = min(n, 101L))))]
  reach <- ifelse(h >= global_window, Inf, if (kern == 1L) 10 * h else h)
  window <- vapply(reach, function(r)
    mean(findInterval(probe + r, xs) - findInterval(probe - r, xs, left.open = TRUE)), 0)
  workers <- if (is.null(cl)) 1L else length(cl)
  sum((if (kern == 1L) 10e-9 else 5e-9) * n * (window + 5)) /
    (workers * thread_speedup(threads))
}

# Why some criterion values are NaN, in one message: x on a scale where the
# centred squares overflow or underflow, or bandwidths at which the
# leave-one-out window of a tied observation holds only its ties.
criterion_nan_message <- function(x, h, cv, kern) {
  bad <- is.na(cv)
  shown <- format(h[bad][seq_len(min(sum(bad), 4L))], digits = 3L)
  sprintf("The criterion is NaN at %s (h = %s%s): %s",
          if (length(h) == 1L) "the bandwidth"
          else if (all(bad)) sprintf("all %d bandwidths", length(h))
          else sprintf("%d of %d bandwidths", sum(bad), length(h)),
          paste(shown, collapse = ", "), if (sum(bad) > 4L) ", ..." else "",
          scale_cause(x) %||% tie_cause(x, h[bad], kern) %||%
            "an intermediate result of the estimate is not finite.")
}

# The tie explanation when it holds at every bandwidth of h: some value of x
# held by two or more observations whose nearest distinct value gets a zero
# weight.  NULL otherwise.
tie_cause <- function(x, h, kern) {
  u <- sort(unique(x))
  tied <- tabulate(match(x, u), length(u)) >= 2L
  if (!any(tied)) return(NULL)
  far <- max(nearest_gaps(u)[tied])
  if (!all(vapply(h, function(hk) kernel_weight(far, hk, kern), 0) == 0)) return(NULL)
  sprintf(paste0("at these bandwidths the leave-one-out window of some observation holds ",
                 "only observations tied with it (the same value of x), so its local slope ",
                 "is 0/0. Bandwidths above %s%s avoid it."),
          if (kern == 1L) "about " else "",
          format(if (kern == 1L) far / 38.6 else far, digits = 3L))
}

select_bandwidth <- function(x, ...) UseMethod("select_bandwidth")

select_bandwidth.default <- function(x, y, kernel = c("epanechnikov", "gaussian"),
                                     method = c("geometric", "grid"),
                                     hmin = NULL, hmax = NULL, ngrid = 25L, tol = 1e-4,
                                     maxit = 100L, cl = NULL, progress = NA,
                                     native_grid = FALSE,
                                     threads = getOption("Vastrel.threads"), ...) {
  call <- as_generic(sys.call(), "select_bandwidth")
  labels <- c(x = label_of(substitute(x), "x"), y = label_of(substitute(y), "y"))
  check_no_dots(..., call = call)
  x <- check_numeric_vector(x, "x", call, min_length = 3L)
  y <- check_numeric_vector(y, "y", call)
  check_same_length(x, y, "x", "y", call)
  if (max(x) == min(x))
    arg_error("`x` must have at least two distinct values.", call)
  if (!is.finite(max(x) - min(x)))
    arg_error(sprintf(paste0("`x` ranges from %s to %s, a span that overflows to Inf, so ",
                             "no bandwidth grid can be formed and the estimate's squares ",
                             "overflow; rescale x (for example divide it by 1e%d)."),
                      format(min(x), digits = 3L), format(max(x), digits = 3L),
                      floor(log10(max(abs(x))))), call)
  kern <- check_kernel(kernel, call)
  method <- check_choice(method, "method", c("geometric", "grid"), call)
  ngrid <- check_count(ngrid, "ngrid", call, lower = 3L, upper = 1e6)
  tol <- check_number(tol, "tol", call, lower = 0, lower_strict = TRUE)
  maxit <- check_count(maxit, "maxit", call, lower = 1L)
  ends <- default_grid_ends(x, unname(kern), ngrid)
  if (!is.null(hmin)) ends[["hmin"]] <- check_number(hmin, "hmin", call, lower = 0,
                                                     lower_strict = TRUE)
  if (!is.null(hmax)) ends[["hmax"]] <- check_number(hmax, "hmax", call, lower = 0,
                                                     lower_strict = TRUE)
  if (ends[["hmin"]] >= ends[["hmax"]])
    arg_error(sprintf("`hmin` (%s) must be smaller than `hmax` (%s).",
                      format(ends[["hmin"]]), format(ends[["hmax"]])), call)
  cl <- check_cluster(cl, call)
  progress <- check_progress(progress, call)
  native_grid <- check_flag(native_grid, "native_grid", call)
  threads <- check_threads(threads, call)
  if (native_grid && method != "grid")
    arg_error(paste0("`native_grid = TRUE` checks the evenly spaced grid of the native ",
                     "grid search; use it with `method = \"grid\"`."), call)
  if (!is.null(cl)) prepare_cluster(cl, call)

  hmin <- ends[["hmin"]]; hmax <- ends[["hmax"]]
  code <- unname(kern)
  hgrid <- grid_points(hmin, hmax, ngrid)
  # The geometric grid ends where the evenly spaced one does, so that both
  # report an end of the range with the same bandwidth.
  if (method == "geometric") hgrid <- geometric_points(hmin, hgrid[ngrid], scan_ratio)
  cvgrid <- criterion_values(x, y, hgrid, code, cl, progress, threads)
  if (all(is.na(cvgrid)))
    stop(criterion_nan_message(x, hgrid, cvgrid, code), call. = FALSE)
  if (anyNA(cvgrid))
    warning(criterion_nan_message(x, hgrid, cvgrid, code), call. = FALSE)
  refine <- function(b) native_brentcv(x, y, code, tol, maxit, b$h3, b$cv3, threads)
  if (method == "grid") {
    bracket <- grid_bracket(hgrid, cvgrid)
    if (native_grid) {
      native <- native_gridcv(x, y, code, hmin, hmax, ngrid, threads)
      if (!identical(native, bracket))
        stop("the grid search and the criterion over the grid disagree; ",
             "please report this with the data.", call. = FALSE)
    }
    found <- c(refine_basins(list(bracket), refine),
               list(points = data.frame(h = hgrid, cv = cvgrid)))
  } else {
    found <- geometric_search(hgrid, cvgrid, function(h)
      criterion_values(x, y, h, code, cl, progress, threads), refine)
  }
  bracket <- found$bracket
  refined <- found$refined
  if (bracket$flag == 1L)
    warning(sprintf(paste0("The criterion is smallest at the %s end of the grid ",
                           "(h = %s); the bandwidth is that grid point. Widen the ",
                           "grid with `hmin` or `hmax`."),
                    if (bracket$h3[1L] == hgrid[1L]) "lower" else "upper",
                    format(bracket$h3[1L])), call. = FALSE)
  if (refined$flag == 1L)
    warning(sprintf(paste0("The refinement stopped at its iteration limit (`maxit` = %d); ",
                           "the bandwidth is the best grid point (h = %s)."),
                    maxit, format(refined$hopt)), call. = FALSE)
  final <- local_fit(x, x, y, refined$hopt, code, threads)

  structure(list(
    h = refined$hopt, cv = refined$cvopt, kernel = names(kern), n = length(x),
    grid = found$points,
    bracket = list(h = bracket$h3, cv = bracket$cv3),
    edge = bracket$flag == 1L, maxit_reached = refined$flag == 1L,
    refinements = found$table,
    fitted = final$fit, flagged = final$flagged, x = x, y = y,
    settings = list(method = method, hmin = hmin, hmax = hmax, ngrid = ngrid,
                    ratio = if (method == "geometric") hgrid[2L] / hgrid[1L],
                    coarse = length(hgrid),
                    tol = tol, maxit = maxit),
    call = as_generic(match.call(), "select_bandwidth"), labels = labels,
    na.action = NULL, terms = NULL), class = "vastrel_bandwidth")
}

select_bandwidth.formula <- function(formula, data = NULL, subset, na.action, ...) {
  call <- as_generic(sys.call(), "select_bandwidth")
  fr <- formula_frame(formula, match.call(), parent.frame(), call)
  bw <- as_user_call(select_bandwidth.default(fr$x, fr$y, ...), call, fr$labels)
  bw$call <- as_generic(match.call(), "select_bandwidth")
  bw[c("labels", "na.action", "terms", "formula")] <-
    fr[c("labels", "na.action", "terms", "formula")]
  bw
}

# What h is for each kernel, in words: two lines each.
bandwidth_meaning <- list(
  epanechnikov = c("the half-width of the kernel's window, in units of %s",
                   "(observations farther than h from a point get no weight there)"),
  gaussian = c("the standard deviation of the Gaussian kernel, in units of %s",
               "(weights are 61%% of the peak at distance h, 14%% at 2h)"))

# How sharply the criterion picks h: the grid bandwidths whose criterion lies
# within `within` (relative) of the smallest value found, grid or refined,
# and how much higher the criterion is at the bracket's ends.
sharpness <- function(object, within = 0.01) {
  g <- object$grid
  best <- min(c(g$cv, object$cv), na.rm = TRUE)
  near <- which(g$cv <= best + within * abs(best))
  list(within = within, h = if (length(near)) range(g$h[near]) else c(NA, NA),
       count = length(near),
       rise = (object$bracket$cv[c(1L, 3L)] - best) / abs(best), nan = sum(is.na(g$cv)))
}

# The lines that say what the object's numbers are, shared by print and
# summary.
describe_bandwidth <- function(object, digits) {
  f <- function(v) format(v, digits = digits)
  pc <- function(v) sprintf("%.1f%%", 100 * v)
  lab <- object$labels
  s <- object$settings
  sh <- sharpness(object)
  meaning <- bandwidth_meaning[[object$kernel]]
  pad <- strrep(" ", nchar(sprintf("  h = %s: ", f(object$h))))
  c(sprintf("  %s, %d observations, %s kernel",
            if (is.null(object$formula)) sprintf("%s on %s", lab[["y"]], lab[["x"]])
            else deparse(object$formula, width.cutoff = 500L)[1L],
            object$n, kernel_title(object$kernel)),
    sprintf("  h = %s: %s", f(object$h), sprintf(meaning[1L], lab[["x"]])),
    paste0(pad, sprintf(meaning[2L])),
    sprintf("  criterion %s: the mean squared leave-one-out prediction error at h,",
            f(object$cv)),
    sprintf("    in squared units of %s (its root: %s)", lab[["y"]], f(sqrt(object$cv))),
    search_line(object, f),
    if (sh$count > 1L)
      sprintf("  the criterion is within 1%% of its minimum for grid bandwidths %s to %s",
              f(sh$h[1L]), f(sh$h[2L]))
    else if (!object$edge)
      sprintf(paste0("  the criterion is within 1%% of its minimum %s;\n",
                     "    it is %s and %s higher at the bracket's ends %s and %s"),
              if (sh$count == 1L) sprintf("only at the grid bandwidth %s", f(sh$h[1L]))
              else "at no grid bandwidth",
              pc(sh$rise[1L]), pc(sh$rise[2L]), f(object$bracket$h[1L]),
              f(object$bracket$h[3L])),
    if (sh$nan > 0L)
      sprintf("  note: the criterion is NaN at %d grid bandwidth%s (see the warning)", sh$nan,
              if (sh$nan == 1L) "" else "s"),
    if (object$edge) "  note: the criterion is smallest at an end of the grid",
    if (object$maxit_reached) "  note: the refinement stopped at its iteration limit")
}

# How the bandwidth was searched for, in words.
search_line <- function(object, f) {
  s <- object$settings
  if (!identical(s$method, "geometric"))
    return(sprintf("  grid of %d bandwidths from %s to %s, refined by Brent's method",
                   s$ngrid, f(s$hmin), f(s$hmax)))
  basins <- nrow(object$refinements)
  sprintf(paste0("  grid of %d bandwidths from %s to %s, a factor %s apart, and %d more\n",
                 "    around the smallest values, refined by Brent's method%s"),
          s$coarse, f(s$hmin), f(max(object$grid$h)), format(s$ratio, digits = 3L),
          nrow(object$grid) - s$coarse,
          if (basins > 1L) sprintf(" (%d basins; the lowest kept)", basins) else "")
}

print.vastrel_bandwidth <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Bandwidth by leave-one-out cross-validation\n")
  writeLines(describe_bandwidth(x, digits))
  invisible(x)
}

summary.vastrel_bandwidth <- function(object, ...) {
  res <- object$y - object$fitted
  noise <- residual_noise(object)
  structure(list(
    description = describe_bandwidth(object, max(3L, getOption("digits") - 3L)),
    h = object$h, cv = object$cv, kernel = object$kernel, n = object$n,
    bracket = object$bracket, edge = object$edge, maxit_reached = object$maxit_reached,
    settings = object$settings,
    grid_best = object$grid[which.min(object$grid$cv), , drop = FALSE],
    residuals = summary(res), rmse = sqrt(mean(res^2, na.rm = TRUE)),
    sigma = noise$sigma, df = noise$df,
    flagged = sum(object$flagged)), class = "summary.vastrel_bandwidth")
}

print.summary.vastrel_bandwidth <- function(x, digits = max(3L, getOption("digits") - 3L),
                                            ...) {
  f <- function(v) format(v, digits = digits)
  s <- x$settings
  cat("Bandwidth by leave-one-out cross-validation\n")
  writeLines(x$description)
  cat(sprintf("\nBest grid point: h = %s, criterion %s%s\n", f(x$grid_best$h),
              f(x$grid_best$cv), if (x$edge) " (an end of the grid)" else ""))
  cat(sprintf("Bracket: [%s, %s]\n", f(x$bracket$h[1L]), f(x$bracket$h[3L])))
  cat(sprintf("Refined (tol %s, at most %d iterations): h = %s, criterion %s%s\n",
              f(s$tol), s$maxit, f(x$h), f(x$cv),
              if (x$maxit_reached) " (iteration limit reached)" else ""))
  cat(sprintf("\nFit at the observations: root mean squared residual %s", f(x$rmse)))
  if (x$flagged > 0L)
    cat(sprintf(", %d observation%s without neighbours in the window", x$flagged,
                if (x$flagged == 1L) "" else "s"))
  cat(sprintf(paste0("\nResidual standard error %s on %s equivalent degrees of freedom\n",
                     "  (RSS / (n - 2 tr L + tr L'L), Hastie and Tibshirani 1990)\n"),
              f(x$sigma), format(x$df, digits = 4L)))
  cat("Residuals:\n")
  print(x$residuals, digits = digits)
  invisible(x)
}
