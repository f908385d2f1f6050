# The bandwidth chosen by leave-one-out cross-validation: the selector, the
# object's constructor, and its print and summary methods.

select_bandwidth <- function(x, ...) UseMethod("select_bandwidth")

select_bandwidth.default <- function(x, y, kernel = c("epanechnikov", "gaussian"),
                                     method = c("geometric", "grid"),
                                     hmin = NULL, hmax = NULL, ngrid = 25L, tol = 1e-4,
                                     maxit = 100L, cl = NULL, progress = NA,
                                     native_grid = FALSE, bounds = TRUE, apart = 0.05,
                                     threads = getOption("Vastrel.threads"), ...) {
  call <- as_generic(sys.call(), "select_bandwidth")
  labels <- c(x = label_of(substitute(x), "x"), y = label_of(substitute(y), "y"))
  check_no_dots(..., call = call)
  a <- check_search_arguments(x, y, kernel, method, hmin, hmax, ngrid, tol, maxit, cl,
                              progress, native_grid, bounds, apart, threads, call)
  fields <- bandwidth_search(a, search_input(a, call), call, fit = TRUE)
  new_bandwidth(c(fields, list(call = as_generic(match.call(), "select_bandwidth"),
                               labels = labels, na.action = NULL, terms = NULL)))
}

# The bandwidth select_bandwidth() would choose, without its final fit at
# the observations: for the callers that read the bandwidth alone (the
# replicates of kernel_effect()'s bootstrap), the same checks and search.
select_h <- function(x, y, kernel = c("epanechnikov", "gaussian"),
                     method = c("geometric", "grid"), hmin = NULL, hmax = NULL, ngrid = 25L,
                     tol = 1e-4, maxit = 100L, cl = NULL, progress = NA, native_grid = FALSE,
                     bounds = TRUE, apart = 0.05, threads = getOption("Vastrel.threads")) {
  call <- as_generic(sys.call(), "select_bandwidth")
  a <- check_search_arguments(x, y, kernel, method, hmin, hmax, ngrid, tol, maxit, cl,
                              progress, native_grid, bounds, apart, threads, call)
  bandwidth_search(a, search_input(a, call), call, fit = FALSE)$h
}

# The search's input in the native units: the whole search runs on x and
# bandwidths scaled by one power of two for all its calls (see units.R);
# what it reports goes back to the user's units, exactly.  The ends of the
# range and the first grid.
search_input <- function(a, call) {
  given <- a$given
  u <- search_units(a$x, max(unlist(given), 0))
  xs <- u$x
  to_user <- u$to_user
  s <- apart_setup(xs)
  ends <- default_grid_ends(xs, a$kern, a$ngrid, a$apart, s)
  for (end in names(given)) if (!is.null(given[[end]])) ends[[end]] <- u$to_native(given[[end]])
  check_ordered_ends(to_user(ends[["hmin"]]), to_user(ends[["hmax"]]), call)
  if (!is.null(a$cl)) prepare_cluster(a$cl, call)
  hmin <- ends[["hmin"]]; hmax <- ends[["hmax"]]
  hgrid <- grid_points(hmin, hmax, a$ngrid)
  # The geometric grid ends where the evenly spaced one does, so that both
  # report an end of the range with the same bandwidth; below, it reaches
  # down to the lower end of the domain unless `hmin` is given.
  ratio <- NULL
  if (a$method == "geometric") {
    ratio <- geometric_points(hmin, hgrid[a$ngrid], scan_ratio)
    ratio <- ratio[2L] / ratio[1L]
    hgrid <- coarse_grid(hmin, hgrid[a$ngrid], if (is.null(given$hmin)) ends[["floor"]] else hmin)
  }
  list(xs = xs, to_user = to_user, s = s, ends = ends, hmin = hmin, hmax = hmax,
       hgrid = hgrid, ratio = ratio)
}

# The search itself, on the checked arguments `a` and the input `st`: the
# grid (its wide points bounded where they can be), its extension upwards,
# the refinement of its basins and, with `fit`, the fit at the chosen h.
# Returns the object's fields but the call, labels and formula's.
bandwidth_search <- function(a, st, call, fit) {
  x <- a$x; y <- a$y; kern <- a$kern; method <- a$method; apart <- a$apart
  threads <- a$threads; cl <- a$cl; given <- a$given
  xs <- st$xs; s <- st$s; to_user <- st$to_user; hgrid <- st$hgrid
  evaluate <- function(h) apart_criterion(s, y, h, kern, apart, cl, bar, threads)
  # The wide coarse points that a bound may settle (cv_bounds.R): known by
  # an interval unless the search needs their value, and only where the
  # search's criterion is the native one (no observation set apart).
  bounded <- if (method == "geometric" && a$bounds)
    bound_candidates(xs, hgrid, kern) else integer()
  bounded <- bounded[apart_counts(s, hgrid[bounded], kern) == 0L]
  valued <- setdiff(seq_along(hgrid), bounded)
  seconds <- function() search_seconds(xs, hgrid[valued], kern, cl, threads, hgrid[bounded])
  bar <- progress_bar(resolve_progress(a$progress, seconds), seconds(), "grid")
  on.exit(bar_close(bar, finished = FALSE))
  cvgrid <- rep(NA_real_, length(hgrid))
  cvgrid[valued] <- evaluate(hgrid[valued])
  intervals <- grid_intervals(xs, y, hgrid, bounded, kern, bar)
  lower <- ifelse(is.na(intervals$lower), cvgrid, intervals$lower)
  upper <- ifelse(is.na(intervals$upper), cvgrid, intervals$upper)
  unbounded <- bounded[is.na(lower[bounded])]
  cvgrid[unbounded] <- lower[unbounded] <- upper[unbounded] <- evaluate(hgrid[unbounded])
  nan_note(x, to_user(hgrid), lower, kern, capped_at(s, hgrid, lower, kern, apart))
  up <- grid_upward(list(h = hgrid, cv = cvgrid, lower = lower, upper = upper), evaluate,
                    method == "geometric" && is.null(given$hmax), st$ratio)
  hgrid <- up$h; cvgrid <- up$cv; lower <- up$lower; upper <- up$upper
  bar_plan(bar, rest_seconds(xs, hgrid, cvgrid, kern, cl, threads, method == "geometric"))
  refine <- brent_refiner(a, s, xs, evaluate, bar)
  if (method == "grid") {
    bracket <- grid_basins(hgrid, cvgrid)[[1L]][c("flag", "h3", "cv3")]
    if (a$native_grid) check_native_grid(a, s, xs, hgrid, bracket, st, call)
    found <- c(refine_basins(list(bracket), refine),
               list(points = data.frame(h = hgrid, cv = cvgrid, lower = cvgrid, upper = cvgrid)))
  } else {
    values <- function(h) as.double(evaluate(h))
    found <- search_dips(geometric_search(hgrid, cvgrid, values, refine, lower, upper,
                                          below = sum(hgrid < st$hmin)), values, refine, xs)
  }
  found <- with_global(found, up$global)
  edge_warning(found$bracket, hgrid, given, method, apart,
               st$ends[["floor"]] == st$ends[["ties"]], to_user)
  if (found$refined$flag == 1L)
    warning(sprintf(paste0("The refinement stopped at its iteration limit (`maxit` = %d); ",
                           "the bandwidth is the best grid point (h = %s)."),
                    a$maxit, format(to_user(found$refined$hopt))), call. = FALSE)
  h <- to_user(found$refined$hopt)
  if (!fit) return(list(h = h))
  set_apart <- apart_at(s, found$refined$hopt, kern)
  bar_stage(bar, "fit")
  final <- local_fit(x, x, y, h, kern, threads, bar, explained = set_apart)
  bar_close(bar)
  bandwidth_fields(a, st, found, final, set_apart, length(hgrid))
}

# The error, or the warning, for grid bandwidths where the criterion is NaN.
nan_note <- function(x, h, lower, kern, capped) {
  if (all(is.na(lower))) vastrel_error(criterion_nan_message(x, h, lower, kern, capped))
  if (anyNA(lower)) warning(criterion_nan_message(x, h, lower, kern, capped), call. = FALSE)
}

# Where the criterion still falls at the top of the default grid (`go`), the
# grid goes on up, by the same ratio, to the widest finite bandwidth and
# then to the global window (h = Inf), whose value is `global`.
grid_upward <- function(g, evaluate, go, ratio) {
  g$global <- NULL
  if (!go) return(g)
  repeat {
    k <- length(g$h)
    low <- min(g$lower[-k], na.rm = TRUE)
    if (is.na(g$cv[k]) && !is.na(g$lower[k]) && g$lower[k] <= low)
      g$cv[k] <- g$lower[k] <- g$upper[k] <- evaluate(g$h[k])
    if (!isTRUE(g$lower[k] < low)) break
    if (g$h[k] >= widest_finite) {
      g$global <- evaluate(Inf)
      break
    }
    up <- pmin(g$h[k] * ratio^(1:4), widest_finite)
    up <- unique(up[up > g$h[k]])
    v <- evaluate(up)
    g$h <- c(g$h, up); g$cv <- c(g$cv, v); g$lower <- c(g$lower, v); g$upper <- c(g$upper, v)
  }
  g
}

# Brent's method, the native routine, on the data with the observations
# set apart at the bracket's start given y = 0: there its criterion is
# the search's up to the factor n / (n - k).  Where the refinement ends
# at a bandwidth that sets apart other observations, its value is taken
# again, and the start kept if that is lower.
brent_refiner <- function(a, s, xs, evaluate, bar) {
  y <- a$y; kern <- a$kern; n <- length(y)
  function(b) {
    bar_stage(bar, "refinement")
    bar_plan(bar, remaining_seconds(xs, b$h3[2L], kern, NULL, a$threads))
    ap <- apart_at(s, b$h3[2L], kern)
    ya <- y
    ya[ap] <- 0
    cv3 <- if (length(ap)) rep(attr(evaluate(b$h3[2L]), "native"), 3L) else b$cv3
    r <- native_brentcv(xs, ya, kern, a$tol, a$maxit, b$h3, cv3, a$threads)
    bar_tick(bar, 15 * criterion_seconds(xs, b$h3[2L], kern, NULL, a$threads))
    now <- apart_at(s, r$hopt, kern)
    if (identical(now, ap)) {
      if (length(ap)) r$cvopt <- (r$cvopt * n) / (n - length(ap))
      return(r)
    }
    v <- as.double(evaluate(r$hopt))
    if (isTRUE(v <= b$cv3[2L])) list(flag = r$flag, hopt = r$hopt, cvopt = v)
    else list(flag = r$flag, hopt = b$h3[2L], cvopt = b$cv3[2L])
  }
}

# `native_grid = TRUE`: the native grid search must find the bracket the
# criterion over the grid gives.
check_native_grid <- function(a, s, xs, hgrid, bracket, st, call) {
  check_none_apart(apart_counts(s, hgrid, a$kern), call)
  native <- native_gridcv(xs, a$y, a$kern, st$hmin, st$hmax, a$ngrid, a$threads)
  if (!identical(native, bracket))
    vastrel_error(paste("the grid search and the criterion over the grid disagree;",
                        "please report this with the data."))
}

# The global window's value among the points, and as the result where it
# is lower than the refined minimum.
with_global <- function(found, global) {
  if (is.null(global)) return(found)
  found$points <- rbind(found$points, data.frame(h = Inf, cv = as.double(global),
                                                 lower = as.double(global),
                                                 upper = as.double(global)))
  if (isTRUE(global < found$refined$cvopt)) {
    found$bracket <- list(flag = 0L, h3 = rep(Inf, 3L), cv3 = rep(as.double(global), 3L))
    found$refined <- list(flag = 0L, hopt = Inf, cvopt = as.double(global))
  }
  found
}

# The object's fields from the search's result, in the user's units.
bandwidth_fields <- function(a, st, found, final, set_apart, coarse) {
  to_user <- st$to_user
  points <- found$points
  points$h <- to_user(points$h)
  table <- found$table
  for (col in c("lower", "start", "upper", "h")) table[[col]] <- to_user(table[[col]])
  list(
    h = to_user(found$refined$hopt), cv = found$refined$cvopt, kernel = names(a$kernel),
    n = length(a$x), grid = points,
    bracket = list(h = to_user(found$bracket$h3), cv = found$bracket$cv3),
    edge = found$bracket$flag == 1L, maxit_reached = found$refined$flag == 1L,
    refinements = table,
    fitted = final$fit, flagged = final$flagged, x = a$x, y = a$y, apart = set_apart,
    sparse = sparse_share(st$xs, found$refined$hopt, a$kern),
    settings = list(method = a$method, hmin = to_user(st$hmin), hmax = to_user(st$hmax),
                    ngrid = a$ngrid, ratio = st$ratio, coarse = coarse,
                    floor = to_user(st$ends[["floor"]]), apart = a$apart, tol = a$tol,
                    maxit = a$maxit))
}

# The one constructor of the bandwidth object.  `fields` are its data; the
# object also holds an environment, `cache`, where what is derived from the
# fit when first asked for (the residual noise: sigma, the degrees of
# freedom, the smoother's traces) is kept, so that sigma(), summary(),
# predict(se.fit = TRUE), the bands and the plot compute it once per object.
new_bandwidth <- function(fields) {
  fields$cache <- new.env(parent = emptyenv())
  structure(fields, class = "vastrel_bandwidth")
}

# The warning for a minimum at an end of the search: only where the search
# could not go on (an end given by the user, the lower end of the domain, or
# an evenly spaced grid), with the arguments that move it.
edge_warning <- function(bracket, hgrid, given, method, apart, tied, to_user) {
  at <- bracket$h3[1L]
  if (bracket$flag != 1L || !is.finite(at)) return(invisible())
  lower <- at == hgrid[1L]
  advice <- if (lower && !is.null(given$hmin)) "Give a smaller `hmin`."
    else if (lower && method == "grid")
      "Give a smaller `hmin`, or use `method = \"geometric\"`, which goes down to where the criterion is defined."
    else if (lower && tied) paste0(
      "below it the windows of tied observations would hold only their ties (their slope ",
      "is 0/0), and the criterion is not defined.")
    else if (lower) sprintf(paste0(
      "below it more than `apart` = %s of the observations would be set apart. A larger ",
      "`apart`, or a transform of x that evens out its spacing (such as log(x)), lets the ",
      "search go lower."), format(apart))
    else if (!is.null(given$hmax)) "Give a larger `hmax`."
    else "Give a larger `hmax`, or use `method = \"geometric\"`, which goes on up to h = Inf."
  warning(sprintf("The criterion is smallest at the %s end of the grid (h = %s); %s",
                  if (lower) "lower" else "upper", format(to_user(at)), advice), call. = FALSE)
}

# Where a fixed bandwidth serves the data poorly: the observations with
# fewer than 3 others in their window at h (x, h in the native units; for
# the Gaussian kernel within 2 h), when they are 1% or more of the sample
# while the median observation has 20 or more.  NULL otherwise.
sparse_share <- function(x, h, kern) {
  if (!is.finite(h)) return(NULL)
  xs <- sort(x)
  r <- if (kern == 1L) 2 * h else h
  count <- findInterval(x + r, xs) - findInterval(x - r, xs, left.open = TRUE) - 1L
  few <- which(count < 3L)
  if (length(few) < 0.01 * length(x) || stats::median(count) < 20) return(NULL)
  list(rows = few, median = stats::median(count))
}

select_bandwidth.formula <- function(formula, data = NULL, subset, na.action, ...) {
  call <- as_generic(sys.call(), "select_bandwidth")
  fr <- formula_frame(formula, match.call(), parent.frame(), call)
  bw <- as_user_call(select_bandwidth.default(fr$x, fr$y, ...), call, fr$labels)
  bw$call <- as_generic(match.call(), "select_bandwidth")
  bw[c("labels", "na.action", "terms", "formula", "row_names")] <-
    fr[c("labels", "na.action", "terms", "formula", "row_names")]
  bw
}

# What h is for each kernel, in words: two lines each.
bandwidth_meaning <- list(
  epanechnikov = c("the half-width of the kernel's window, in units of %s",
                   "(observations farther than h from a point get no weight there)"),
  gaussian = c("the standard deviation of the Gaussian kernel, in units of %s",
               "(weights are 61%% of the peak at distance h, 14%% at 2h)"))

# The observations set apart at the chosen h, in words: how many, and where.
apart_lines <- function(object, f) {
  k <- length(object$apart)
  if (!k) return(NULL)
  where <- sort(object$x[object$apart])
  c(sprintf("  %d observation%s set apart at h, alone in %s leave-one-out window%s:", k,
            if (k == 1L) " is" else "s are", if (k == 1L) "its" else "their",
            if (k == 1L) "" else "s"),
    sprintf("    the criterion is the mean over the other %d (%s)", object$n - k,
            if (k <= 3L) paste("x =", paste(f(where), collapse = ", "))
            else sprintf("x from %s to %s", f(where[1L]), f(where[k]))))
}

# The note that a fixed bandwidth serves the data poorly, with a transform
# of x to try.
sparse_lines <- function(object, f) {
  sp <- object$sparse
  if (is.null(sp)) return(NULL)
  k <- length(sp$rows)
  c(sprintf(paste0("  note: a fixed bandwidth serves these data poorly: %d observations (%.1f%%, ",
                   "x from %s to %s)"), k, 100 * k / object$n,
            f(min(object$x[sp$rows])), f(max(object$x[sp$rows]))),
    sprintf(paste0("    have fewer than 3 others in their window at h, where the median ",
                   "observation has %s; a transform"), format(sp$median)),
    sprintf("    of x that evens out its spacing, such as %s, may serve better",
            if (min(object$x) > 0) "log(x)" else "asinh(x) or the ranks of x"))
}

# How sharply the criterion picks h: the grid bandwidths whose criterion lies
# within `within` (relative) of the smallest value found, grid or refined,
# their range and how many grid bandwidths that range holds (a criterion with
# two valleys has some between that are not within), and how much higher the
# criterion is at the bracket's ends.
sharpness <- function(object, within = 0.01) {
  g <- object$grid
  best <- min(c(g$cv, object$cv), na.rm = TRUE)
  # A bandwidth known by an interval counts when its lower end is near.
  near <- which(g$lower <= best + within * abs(best))
  h <- if (length(near)) range(g$h[near]) else c(NA, NA)
  list(within = within, h = h, count = length(near),
       between = sum(g$h >= h[1L] & g$h <= h[2L], na.rm = TRUE),
       rise = (object$bracket$cv[c(1L, 3L)] - best) / abs(best), nan = sum(is.na(g$lower)),
       bounded = sum(is.na(g$cv) & !is.na(g$lower)))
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
  if (!is.finite(object$h))
    meaning <- c("the global window: every value of %s gets the same weight, a fit",
                 "of one line whose slope the estimate's ridge shrinks (all but the mean)")
  c(sprintf("  %s, %d observations, %s kernel",
            if (is.null(object$formula)) sprintf("%s on %s", lab[["y"]], lab[["x"]])
            else deparse(object$formula, width.cutoff = 500L)[1L],
            object$n, kernel_title(object$kernel)),
    sprintf("  h = %s: %s", f(object$h), sprintf(meaning[1L], lab[["x"]])),
    paste0(pad, sprintf(meaning[2L])),
    sprintf("  criterion %s: the mean squared leave-one-out prediction error at h,",
            f(object$cv)),
    sprintf("    in squared units of %s (its root: %s)", lab[["y"]], f(sqrt(object$cv))),
    apart_lines(object, f),
    search_line(object, f),
    if (sh$count > 1L && sh$count == sh$between)
      sprintf("  the criterion is within 1%% of its minimum for grid bandwidths %s to %s",
              f(sh$h[1L]), f(sh$h[2L]))
    else if (sh$count > 1L)
      sprintf(paste0("  the criterion is within 1%% of its minimum at %d of the %d grid ",
                     "bandwidths from %s to %s"), sh$count, sh$between, f(sh$h[1L]), f(sh$h[2L]))
    else if (!object$edge)
      sprintf("  the criterion is within 1%% of its minimum %s;\n    %s",
              if (sh$count == 1L) sprintf("only at the grid bandwidth %s", f(sh$h[1L]))
              else "at no grid bandwidth", bracket_rise(object$bracket$h, sh$rise, f, pc)),
    if (sh$bounded > 0L)
      sprintf(paste0("  %d wide grid bandwidth%s known only by an interval, which lies above\n",
                     "    the minimum (`bounds = FALSE` evaluates %s)"), sh$bounded,
              if (sh$bounded == 1L) " is" else "s are", if (sh$bounded == 1L) "it" else "them"),
    if (sh$nan > 0L)
      sprintf("  note: the criterion is NaN at %d grid bandwidth%s (see the warning)", sh$nan,
              if (sh$nan == 1L) "" else "s"),
    if (object$edge) "  note: the criterion is smallest at an end of the grid",
    sparse_lines(object, f),
    if (object$maxit_reached) "  note: the refinement stopped at its iteration limit")
}

# How much higher the criterion is at the bracket's ends, in words; an end
# where it is NaN (where the windows of tied observations hold only their
# ties) is said to be so, never given as a percentage.
bracket_rise <- function(h, rise, f, pc) {
  ends <- c(h[1L], h[3L])
  if (!anyNA(rise))
    return(sprintf("it is %s and %s higher at the bracket's ends %s and %s", pc(rise[1L]),
                   pc(rise[2L]), f(ends[1L]), f(ends[2L])))
  at <- c("lower", "upper")
  ok <- !is.na(rise)
  paste(c(if (any(ok)) sprintf("it is %s higher at the bracket's %s end %s", pc(rise[ok]),
                               at[ok], f(ends[ok])),
          sprintf("the criterion is NaN at its %s end %s", at[!ok], f(ends[!ok]))),
        collapse = "; ")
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
          s$coarse, f(min(object$grid$h)), f(max(object$grid$h[is.finite(object$grid$h)])),
          format(s$ratio, digits = 3L),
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
  new_bandwidth_summary(list(
    description = describe_bandwidth(object, max(3L, getOption("digits") - 3L)),
    h = object$h, cv = object$cv, kernel = object$kernel, n = object$n,
    bracket = object$bracket, edge = object$edge, maxit_reached = object$maxit_reached,
    settings = object$settings,
    grid_best = object$grid[which.min(object$grid$cv), , drop = FALSE],
    residuals = summary(res), rmse = sqrt(mean(res^2, na.rm = TRUE)),
    sigma = noise$sigma, df = noise$df,
    flagged = sum(object$flagged)))
}

# The summary's constructor: `fields` are the lines that describe the
# object, its numbers and those of its residuals.
new_bandwidth_summary <- function(fields) structure(fields, class = "summary.vastrel_bandwidth")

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
