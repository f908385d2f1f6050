# The leave-one-out cross-validation criterion at given bandwidths, and the
# explanation of its NaN values.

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
  bar <- progress_bar(resolve_progress(progress, function()
    criterion_seconds(x, h, kern, cl, threads)), criterion_seconds(x, h, kern, cl, threads),
    "criterion")
  cv <- criterion_values(x, y, h, kern, cl, bar, threads)
  bar_close(bar)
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

# The criterion of the data x, y (x in the user's units) at the bandwidths
# h, through the native routine on x and h in its units (see units.R): the
# bandwidths that share an exponent in one call.  Each value is computed on
# its own, so the grouping, like any split of h into blocks on any worker,
# gives the same bits as one call per bandwidth.
criterion_at <- function(h, x, y, kern, threads) {
  e <- bandwidth_exponent(unit_exponent(x), h)
  if (all(e == e[1L])) return(native_cvfct(pow2(x, -e[1L]), y, pow2(h, -e[1L]), kern, threads))
  cv <- double(length(h))
  for (g in unique(e)) {
    at <- e == g
    cv[at] <- native_cvfct(pow2(x, -g), y, pow2(h[at], -g), kern, threads)
  }
  cv
}

# The criterion at every bandwidth of h, in blocks when there are workers to
# keep busy or a progress bar `bar` to move (about 20 rounds).  The thread
# count travels with each block, so that a worker of cl runs its call on as
# many threads.
criterion_values <- function(x, y, h, kern, cl, bar, threads) {
  nh <- length(h)
  workers <- if (is.null(cl)) 1L else length(cl)
  nblocks <- min(nh, if (is.null(bar)) workers else 20L * workers)
  blocks <- lapply(split_blocks(nh, ceiling(nh / nblocks)), function(ids) h[ids])
  costs <- if (is.null(bar)) rep(1, length(blocks)) else
    vapply(blocks, function(b) criterion_seconds(x, b, kern, cl, threads), 0)
  if (length(blocks) == 1L && is.null(cl)) {
    cv <- criterion_at(h, x, y, kern, threads)
    bar_tick(bar, costs)
    return(cv)
  }
  unlist(run_blocks(blocks, criterion_at, list(x = x, y = y, kern = kern, threads = threads),
                    cl = cl, bar = bar, costs = costs))
}

# Why some criterion values are NaN, in one message: bandwidths at which the
# leave-one-out window of a tied observation holds only its ties.
criterion_nan_message <- function(x, h, cv, kern) {
  bad <- is.na(cv)
  shown <- format(h[bad][seq_len(min(sum(bad), 4L))], digits = 3L)
  sprintf("The criterion is NaN at %s (h = %s%s): %s",
          if (length(h) == 1L) "the bandwidth"
          else if (all(bad)) sprintf("all %d bandwidths", length(h))
          else sprintf("%d of %d bandwidths", sum(bad), length(h)),
          paste(shown, collapse = ", "), if (sum(bad) > 4L) ", ..." else "",
          tie_cause(x, h[bad], kern) %||%
            "an intermediate result of the estimate is not finite.")
}

# The tie explanation when it holds at every bandwidth of h: some value of x
# held by two or more observations whose nearest distinct value gets a zero
# weight.  NULL otherwise.
tie_cause <- function(x, h, kern) {
  u <- sort(unique(x))
  if (length(u) == 1L)
    return(paste0("x has a single value, so the window of every observation holds only ",
                  "observations tied with it and every local slope is 0/0; only the global ",
                  "window (h = Inf) gives a value."))
  tied <- tabulate(match(x, u), length(u)) >= 2L
  if (!any(tied)) return(NULL)
  far <- max(nearest_gaps(u)[tied])
  # The weight depends on far / h only.
  if (!all(vapply(h, function(hk) kernel_weight(far / hk, 1, kern), 0) == 0)) return(NULL)
  sprintf(paste0("at these bandwidths the leave-one-out window of some observation holds ",
                 "only observations tied with it (the same value of x), so its local slope ",
                 "is 0/0. Bandwidths above %s%s avoid it."),
          if (kern == 1L) "about " else "",
          format(if (kern == 1L) far / 38.6 else far, digits = 3L))
}
