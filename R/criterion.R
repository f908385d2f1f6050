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
