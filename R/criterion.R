# The leave-one-out cross-validation criterion at given bandwidths, and the
# explanation of its NaN values.

cv_criterion <- function(x, ...) UseMethod("cv_criterion")

cv_criterion.default <- function(x, y, h, kernel = c("epanechnikov", "gaussian"),
                                 cl = NULL, progress = NA, allow_nonfinite = FALSE,
                                 native = FALSE, apart = 0.05,
                                 threads = getOption("Vastrel.threads"), ...) {
  call <- as_generic(sys.call(), "cv_criterion")
  check_no_dots(..., call = call)
  check_given(!missing(h), "h", "give one or more bandwidths", call)
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  x <- check_numeric_vector(x, "x", call, min_length = 2L,
                            allow_nonfinite = allow_nonfinite)
  y <- check_numeric_vector(y, "y", call, allow_nonfinite = allow_nonfinite)
  check_same_length(x, y, "x", "y", call)
  h <- check_bandwidths(h, "h", call)
  native <- check_flag(native, "native", call)
  apart <- check_number(apart, "apart", call, lower = 0, upper = 0.5)
  kern <- unname(check_kernel(kernel, call))
  cl <- check_cluster(cl, call)
  progress <- check_progress(progress, call)
  threads <- check_threads(threads, call)
  if (!is.null(cl)) prepare_cluster(cl, call)
  bar <- progress_bar(resolve_progress(progress, function()
    criterion_seconds(x, h, kern, cl, threads)), criterion_seconds(x, h, kern, cl, threads),
    "criterion")
  finite <- all(is.finite(x)) && all(is.finite(y))
  if (native || !finite) {
    cv <- criterion_values(x, y, h, kern, cl, bar, threads)
    capped <- logical(length(h))
  } else {
    r <- search_criterion(x, y, h, kern, apart, cl, bar, threads)
    cv <- r$cv
    capped <- structure(r$capped, cap = apart)
    if (any(r$apart > 0L)) attr(cv, "apart") <- r$apart
  }
  bar_close(bar)
  if (anyNA(cv) && finite)
    warning(criterion_nan_message(x, h, cv, kern, capped), call. = FALSE)
  cv
}

# The search's criterion at the bandwidths h in the user's units, in the
# native units of each (see criterion_at()); with the count set apart at
# each, and whether its NaN is the cap's.
search_criterion <- function(x, y, h, kern, cap, cl, bar, threads) {
  cv <- double(length(h)); apart <- integer(length(h)); capped <- logical(length(h))
  for (g in native_groups(x, h)) {
    at <- g$at
    v <- apart_criterion(apart_setup(g$x), y, g$h, kern, cap, cl, bar, threads)
    cv[at] <- v
    apart[at] <- attr(v, "apart")
    capped[at] <- attr(v, "apart") > cap * length(x)
  }
  list(cv = cv, apart = apart, capped = capped)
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
  groups <- native_groups(x, h)
  if (length(groups) == 1L) return(native_cvfct(groups[[1L]]$x, y, groups[[1L]]$h, kern, threads))
  cv <- double(length(h))
  for (g in groups) cv[g$at] <- native_cvfct(g$x, y, g$h, kern, threads)
  cv
}

# The criterion at every bandwidth of h, in one block for each worker of cl
# (one native call without a cluster), the progress bar `bar` moving as
# blocks finish by their expected cost.  The thread count travels with each
# block, so that a worker of cl runs its call on as many threads.
criterion_values <- function(x, y, h, kern, cl, bar, threads) {
  nh <- length(h)
  workers <- if (is.null(cl)) 1L else length(cl)
  nblocks <- min(nh, workers)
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
criterion_nan_message <- function(x, h, cv, kern, capped = logical(length(h))) {
  bad <- is.na(cv)
  if (any(capped))
    return(sprintf(paste0("The criterion is NaN at %d of %d bandwidths (h = %s%s): more than ",
                          "`apart` = %s of the observations would be set apart there (no other ",
                          "observation in their window)."), sum(bad), length(h),
                   paste(format(h[bad][seq_len(min(sum(bad), 4L))], digits = 3L), collapse = ", "),
                   if (sum(bad) > 4L) ", ..." else "", format(attr(capped, "cap") %||% 0.05)))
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
          format(if (kern == 1L) far / gauss_zero_at else far, digits = 3L))
}

# The criterion the search minimises.  An observation whose leave-one-out
# window holds no effective observation at h (the native estimate flags it:
# its weights sum to 2^-52 or less) is predicted there by 0, so the native
# criterion adds y^2 for it: a term that depends on where y lies, not on how
# well the curve is estimated.  Such an observation is set apart: it leaves
# the criterion, which is the mean squared error of the others.  It lies in
# no other observation's window (an Epanechnikov weight is symmetric, so it
# is exactly 0 there; a Gaussian one is at most 2^-52), so the others' sum is
# the native criterion of the data with its y set to 0, whose own term is
# then 0:  CV_apart(h) = (n CV_native(x, y', h)) / (n - k),  k set apart.
# Where none is set apart this is the native value itself, bit for bit.  At
# most a share `apart` of the observations may be set apart; where more are,
# the criterion is NaN (undefined), like a criterion whose windows hold only
# ties.

# The distance from each observation to its nearest other one (0 when tied),
# and the sorted sample, once for all the bandwidths of a search.
apart_setup <- function(x) {
  o <- order(x)
  g <- double(length(x))
  g[o] <- nearest_gaps(x[o])
  list(x = x, g = g, xs = x[o], gtop = max(g))
}

# The observations set apart at the bandwidth h (x in the native units):
# the native flag, decided from the nearest distance where its weight
# settles it, from the window's weights summed in R where they are far from
# the threshold, and by the native estimate itself in between.
apart_at <- function(s, h, kern) {
  reach <- if (kern == 1L) 8 * h else h * (1 - 2^-20)
  if (!(h < global_window) || s$gtop < reach) return(integer())
  cand <- which(s$g >= reach)
  near <- kernel_weight(s$g[cand], h, kern)  # the largest weight in the window
  if (kern != 1L) {
    apart <- cand[near == 0]
    open <- cand[near > 0 & near <= flag_limit]
  } else {
    # The Gaussian weights beyond 13 h add less than 2^-30 of the threshold
    # for up to 10^12 observations; R's exp is within an ulp or two of the
    # native one.
    open <- cand[near <= flag_limit * (1 + 2^-30)]
    x0 <- s$x[open]
    lo <- findInterval(x0 - 13 * h, s$xs, left.open = TRUE) + 1L
    hi <- findInterval(x0 + 13 * h, s$xs)
    s0 <- vapply(seq_along(open), function(i) {
      u <- x0[i] - s$xs[lo[i]:hi[i]]
      sum(kernel_weight(u[u != 0], h, kern))  # g > 0: only the observation itself is at 0
    }, 0)
    apart <- open[s0 < flag_limit * (1 - 2^-30)]
    open <- open[abs(s0 / flag_limit - 1) <= 2^-30]
  }
  for (i in open) {
    if (native_llr(s$x[i], s$x[-i], double(length(s$x) - 1L), h, kern, 1L)$flag == 1L)
      apart <- c(apart, i)
  }
  sort(apart)
}

# How many observations are set apart at each bandwidth of h.
apart_counts <- function(s, h, kern) vapply(h, function(hk) length(apart_at(s, hk, kern)), 0L)

# The search's criterion at the bandwidths h (x, h in the native units; s
# from apart_setup()), with the count set apart at each ("apart") and the
# native value of the data with their y set to 0 ("native").  Bandwidths
# that set apart the same observations share a native call.
apart_criterion <- function(s, y, h, kern, cap, cl, bar, threads) {
  n <- length(y)
  sets <- lapply(h, apart_at, s = s, kern = kern)
  key <- vapply(sets, function(a) paste(a, collapse = " "), "")
  cv <- native <- double(length(h))
  for (k in unique(key)) {
    at <- which(key == k)
    a <- sets[[at[1L]]]
    if (length(a) > cap * n) {
      cv[at] <- native[at] <- NaN
      next
    }
    ya <- y
    ya[a] <- 0
    native[at] <- criterion_values(s$x, ya, h[at], kern, cl, bar, threads)
    cv[at] <- if (length(a)) (native[at] * n) / (n - length(a)) else native[at]
  }
  structure(cv, apart = lengths(sets), native = native, sets = sets)
}

# For each bandwidth of h, whether its criterion cv is NaN because more than
# a share `cap` of the observations would be set apart there.
capped_at <- function(s, h, cv, kern, cap) {
  out <- logical(length(h))
  nan <- which(is.na(cv))
  out[nan] <- apart_counts(s, h[nan], kern) > cap * length(s$x)
  structure(out, cap = cap)
}
