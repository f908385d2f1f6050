# The bandwidth chosen by leave-one-out cross-validation: the selector, the
# object's constructor, and its print and summary methods.

select_bandwidth <- function(x, ...) UseMethod("select_bandwidth")

select_bandwidth.default <- function(x, y, kernel = c("epanechnikov", "gaussian"),
                                     method = c("geometric", "grid"),
                                     hmin = NULL, hmax = NULL, ngrid = 25L, tol = 1e-4,
                                     maxit = 100L, cl = NULL, progress = NA,
                                     native_grid = FALSE, bounds = TRUE,
                                     threads = getOption("Vastrel.threads"), ...) {
  call <- as_generic(sys.call(), "select_bandwidth")
  labels <- c(x = label_of(substitute(x), "x"), y = label_of(substitute(y), "y"))
  check_no_dots(..., call = call)
  x <- check_numeric_vector(x, "x", call, min_length = 3L)
  y <- check_numeric_vector(y, "y", call)
  check_same_length(x, y, "x", "y", call)
  if (max(x) == min(x))
    arg_error("`x` must have at least two distinct values.", call)
  kernel <- check_kernel(kernel, call)  # the native kern, named by the kernel
  method <- check_choice(method, "method", c("geometric", "grid"), call)
  ngrid <- check_count(ngrid, "ngrid", call, lower = 3L, upper = 1e6)
  tol <- check_number(tol, "tol", call, lower = 0, lower_strict = TRUE)
  maxit <- check_count(maxit, "maxit", call, lower = 1L)
  given <- list(hmin = if (!is.null(hmin)) check_number(hmin, "hmin", call, lower = 0,
                                                        lower_strict = TRUE),
                hmax = if (!is.null(hmax)) check_number(hmax, "hmax", call, lower = 0,
                                                        lower_strict = TRUE))
  cl <- check_cluster(cl, call)
  progress <- check_progress(progress, call)
  native_grid <- check_flag(native_grid, "native_grid", call)
  bounds <- check_flag(bounds, "bounds", call)
  threads <- check_threads(threads, call)
  if (native_grid && method != "grid")
    arg_error(paste0("`native_grid = TRUE` checks the evenly spaced grid of the native ",
                     "grid search; use it with `method = \"grid\"`."), call)
  kern <- unname(kernel)
  # The whole search runs on x and bandwidths in the native units, one power
  # of two for all its calls (see units.R); what it reports goes back to the
  # user's units, exactly.
  e <- search_exponent(x, max(unlist(given), 0))
  xs <- pow2(x, -e)
  to_user <- function(h) pow2(h, e)
  ends <- default_grid_ends(xs, kern, ngrid)
  for (end in names(given)) if (!is.null(given[[end]])) ends[[end]] <- pow2(given[[end]], -e)
  if (ends[["hmin"]] >= ends[["hmax"]])
    arg_error(sprintf("`hmin` (%s) must be smaller than `hmax` (%s).",
                      format(to_user(ends[["hmin"]])), format(to_user(ends[["hmax"]]))), call)
  if (!is.null(cl)) prepare_cluster(cl, call)

  hmin <- ends[["hmin"]]; hmax <- ends[["hmax"]]
  hgrid <- grid_points(hmin, hmax, ngrid)
  # The geometric grid ends where the evenly spaced one does, so that both
  # report an end of the range with the same bandwidth.
  if (method == "geometric") hgrid <- geometric_points(hmin, hgrid[ngrid], scan_ratio)
  # The wide coarse points that a bound may settle (cv_bounds.R): known by
  # an interval unless the search needs their value.
  bounded <- if (method == "geometric" && bounds)
    bound_candidates(xs, hgrid, kern) else integer()
  valued <- setdiff(seq_along(hgrid), bounded)
  seconds <- function() search_seconds(xs, hgrid[valued], kern, cl, threads)
  bar <- progress_bar(resolve_progress(progress, seconds), seconds(), "grid")
  on.exit(bar_close(bar, finished = FALSE))
  cvgrid <- rep(NA_real_, length(hgrid))
  cvgrid[valued] <- criterion_values(xs, y, hgrid[valued], kern, cl, bar, threads)
  intervals <- grid_intervals(xs, y, hgrid, bounded, kern)
  lower <- ifelse(is.na(intervals$lower), cvgrid, intervals$lower)
  upper <- ifelse(is.na(intervals$upper), cvgrid, intervals$upper)
  unbounded <- bounded[is.na(lower[bounded])]
  cvgrid[unbounded] <- lower[unbounded] <- upper[unbounded] <-
    criterion_values(xs, y, hgrid[unbounded], kern, cl, bar, threads)
  if (all(is.na(lower)))
    vastrel_error(criterion_nan_message(x, to_user(hgrid), lower, kern))
  if (anyNA(lower))
    warning(criterion_nan_message(x, to_user(hgrid), lower, kern), call. = FALSE)
  bar_plan(bar, remaining_seconds(xs, hgrid[which.min(cvgrid)], kern, cl, threads,
                                  fine = if (method == "geometric") 12L else 0L))
  # Brent's method: the native routine, or its mirror in R when a progress
  # bar is to move with each evaluation; both give the same bits.
  refine <- function(b) {
    if (is.null(bar)) return(native_brentcv(xs, y, kern, tol, maxit, b$h3, b$cv3, threads))
    bar_stage(bar, "refinement")
    brent_refine(b$h3, b$cv3, tol, maxit, function(h)
      criterion_values(xs, y, h, kern, NULL, bar, threads))
  }
  if (method == "grid") {
    bracket <- grid_bracket(hgrid, cvgrid)
    if (native_grid) {
      native <- native_gridcv(xs, y, kern, hmin, hmax, ngrid, threads)
      if (!identical(native, bracket))
        vastrel_error(paste("the grid search and the criterion over the grid disagree;",
                            "please report this with the data."))
    }
    found <- c(refine_basins(list(bracket), refine),
               list(points = data.frame(h = hgrid, cv = cvgrid, lower = cvgrid, upper = cvgrid)))
  } else {
    found <- geometric_search(hgrid, cvgrid, function(h)
      criterion_values(xs, y, h, kern, cl, bar, threads), refine, lower, upper)
  }
  bracket <- found$bracket
  refined <- found$refined
  if (bracket$flag == 1L)
    warning(sprintf(paste0("The criterion is smallest at the %s end of the grid ",
                           "(h = %s); the bandwidth is that grid point. Widen the ",
                           "grid with `hmin` or `hmax`."),
                    if (bracket$h3[1L] == hgrid[1L]) "lower" else "upper",
                    format(to_user(bracket$h3[1L]))), call. = FALSE)
  if (refined$flag == 1L)
    warning(sprintf(paste0("The refinement stopped at its iteration limit (`maxit` = %d); ",
                           "the bandwidth is the best grid point (h = %s)."),
                    maxit, format(to_user(refined$hopt))), call. = FALSE)
  h <- to_user(refined$hopt)
  bar_stage(bar, "fit")
  final <- local_fit(x, x, y, h, kern, threads, bar)
  bar_close(bar)
  if (is.null(given$hmin) && anyNA(final$fit[!final$flagged]))
    vastrel_error(sprintf(paste0("At the chosen bandwidth h = %s the fit is NaN at %d observations ",
                        "(windows holding only their own value of x); give `hmin` above ",
                        "the largest gap between neighbouring values of x (%s)."),
                 format(h), sum(is.na(final$fit[!final$flagged])),
                 format(max(nearest_gaps(unique(sort(x)))))))
  points <- found$points
  points$h <- to_user(points$h)
  table <- found$table
  for (col in c("lower", "start", "upper", "h")) table[[col]] <- to_user(table[[col]])
  new_bandwidth(list(
    h = h, cv = refined$cvopt, kernel = names(kernel), n = length(x),
    grid = points,
    bracket = list(h = to_user(bracket$h3), cv = bracket$cv3),
    edge = bracket$flag == 1L, maxit_reached = refined$flag == 1L,
    refinements = table,
    fitted = final$fit, flagged = final$flagged, x = x, y = y,
    settings = list(method = method, hmin = to_user(hmin), hmax = to_user(hmax),
                    ngrid = ngrid,
                    ratio = if (method == "geometric") hgrid[2L] / hgrid[1L],
                    coarse = length(hgrid),
                    tol = tol, maxit = maxit),
    call = as_generic(match.call(), "select_bandwidth"), labels = labels,
    na.action = NULL, terms = NULL))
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

# How sharply the criterion picks h: the grid bandwidths whose criterion lies
# within `within` (relative) of the smallest value found, grid or refined,
# and how much higher the criterion is at the bracket's ends.
sharpness <- function(object, within = 0.01) {
  g <- object$grid
  best <- min(c(g$cv, object$cv), na.rm = TRUE)
  # A bandwidth known by an interval counts when its lower end is near.
  near <- which(g$lower <= best + within * abs(best))
  list(within = within, h = if (length(near)) range(g$h[near]) else c(NA, NA),
       count = length(near),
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
