# Treatment effects by kernel matching: the counterfactual outcome of each
# unit is the local linear ridge fit of the other group's outcomes on a
# scalar score, evaluated at the unit's own score, with the bandwidth chosen
# by leave-one-out cross-validation in that other group.  Units outside the
# other group's range of scores, or whose fit has no observation within the
# bandwidth, are off the common support and dropped.
#
# It is a function of its own rather than a method of match_effect(): its
# arguments (the score, the bandwidth and kernel, the trimming, the
# bootstrap) and its variance (the bootstrap, where nearest-neighbour
# matching has an analytic one) are its own.  Its result extends the class
# of match_effect()'s, so that coef(), vcov(), confint(), nobs() and
# as.data.frame() serve both.

kernel_effect <- function(formula, data, treatment = NULL, score = NULL,
                          estimand = c("ATT", "ATC", "ATE"), h = NULL, search = list(),
                          kernel = c("epanechnikov", "gaussian"), score_scale = NULL,
                          trim = 0, B = 499L, fixed = FALSE, seed = NULL, level = 0.95,
                          subset = NULL, na.action = c("fail", "omit"),
                          threads = getOption("Vastrel.threads"), cl = NULL, progress = NA) {
  call <- sys.call()
  treatment_label <- label_of(substitute(treatment), "treatment")
  a <- check_kernel_effect_arguments(estimand, kernel, trim, B, fixed, seed, level, na.action,
                                     threads, cl, progress, h, search,
                                     rows = subset_rows(substitute(subset), data, parent.frame(),
                                                        call), call = call)
  k <- kernel_input(formula, data, treatment, treatment_label, score, score_scale, a$rows,
                    a$na.action, call)
  core <- kernel_core(k, a, call)
  new_kernel_effect(core$point, core$units, core$p, k$input, core$boot, k$req, a$level, call)
}

# The point estimate, its bootstrap and the per-unit results
# (kernel_units()).  One canonical order of the units (by group, covariates,
# outcome and the score's inputs), so that the propensity fit, and with it
# every bit of the result, is the same under a permutation of the rows.
kernel_core <- function(k, a, call) {
  input <- k$input
  keys <- c(list(!input$treated), columns_of(input$X), list(input$Y),
            if (!is.null(k$M)) columns_of(k$M), if (!is.null(k$given)) list(k$given))
  o <- do.call(order, c(keys, method = "radix"))
  treated <- input$treated[o]
  check_kernel_groups(c(treated = sum(treated), control = sum(!treated)), call)
  p <- list(Y = input$Y[o], treated = treated, M = if (!is.null(k$M)) k$M[o, , drop = FALSE],
            estimand = a$estimand, kern = a$kern, trim = a$trim, h = a$h, search = a$search,
            threads = a$threads)
  if (k$req$kind == "model") {
    model <- propensity_fit(p$M, treated, k$scale, call)
    p$score <- model$score
    p$start <- model$coefficients
  } else {
    p$score <- given_score(k$given[o], k$scale, "`score`", call)
  }
  p$scale <- k$scale
  seconds <- system.time(point <- kernel_estimate(p, seq_along(treated), refit = FALSE,
                                                  call = call))[["elapsed"]]
  check_common_support(point$kept, a$estimand, a$trim, call)
  boot <- NULL
  if (a$B > 0L) {
    # The bandwidths of the point estimate stand in every replicate when
    # they are kept fixed, and the score's coefficients with them.
    pb <- p
    if (a$fixed) pb$h <- list(control = point$directions$treated$h,
                              treated = point$directions$control$h)
    if (!is.null(a$cl)) prepare_cluster(a$cl, call)
    show <- resolve_progress(a$progress, function() a$B * seconds / max(1L, length(a$cl)))
    boot <- bootstrap_replicates(pb, a$B, a$seed, refit = k$req$kind == "model" && !a$fixed,
                                 cl = a$cl, progress = show, cost = seconds)
    boot <- c(boot, bootstrap_intervals(boot$estimates, point$tau, a$level))
    boot$fixed <- a$fixed
  }
  list(point = point, p = p, boot = boot, units = kernel_units(point, p, input, o))
}

# The data form of kernel_effect() on the rows `rows` of `data` (NULL: all):
# the effect_frame() of the outcome and covariates, the score's request and scale, the propensity model's design
# matrix M (or the score given, `given`), with the rows whose score inputs
# are missing refused or dropped first.
kernel_input <- function(formula, data, treatment, treatment_label, score, score_scale, rows,
                         na.action, call) {
  if (!is.null(rows)) {
    subsetted <- subset_inputs(rows, data, treatment, score)
    data <- subsetted$data; treatment <- subsetted$treatment; score <- subsetted$score
  }
  check_effect_formula(formula, call)
  check_data_frame(data, call)
  req <- score_request(score, formula, data, call)
  treatment <- score_treatment(req, treatment, call)
  check_treatment_given(treatment, call)
  scale <- check_score_scale(score_scale, req$kind, call)
  cut <- score_missing_rows(req, data, na.action, call)
  if (any(cut)) {
    data <- data[!cut, , drop = FALSE]
    if (!(is.character(treatment) && length(treatment) == 1L)) treatment <- treatment[!cut]
    if (req$kind == "values") req$values <- req$values[!cut]
  }
  input <- effect_frame(formula, data, treatment, treatment_label, NULL, FALSE, na.action, call)
  input$labels$omitted <- input$labels$omitted + sum(cut)
  M <- if (req$kind == "model") propensity_design(req, input, call)
  given <- switch(req$kind, column = as.double(input$data[[req$name]]),
                  values = req$values[input$rows])
  if (!is.null(given)) check_finite_score(given, call)
  list(input = input, req = req, scale = scale, M = M, given = given)
}

# Rows with missing values in the score's own inputs (the propensity model's
# variables not in `formula`, or the score column or vector): refused with
# the column named, or dropped.
score_missing_rows <- function(req, data, na.action, call) {
  columns <- switch(req$kind,
                    model = {
                      vars <- setdiff(all.vars(req$formula), ".")
                      check_columns(vars, data, call)
                      as.list(data[vars])
                    },
                    column = data[req$name],
                    values = list(score = req$values))
  missing_rows(columns, na.action, call)
}

# The estimate on the units `rows` (unit numbers of the canonical order; a
# bootstrap sample repeats some), with the score re-estimated on them when
# `refit`.  `call` is NULL in the replicates, whose warnings are muffled.
kernel_estimate <- function(p, rows, refit, call) {
  treated <- p$treated[rows]
  Y <- p$Y[rows]
  s <- if (refit) propensity_fit(p$M[rows, , drop = FALSE], treated, p$scale, NULL,
                                 start = p$start)$score else p$score[rows]
  # A bootstrap sample repeats units; the bandwidth is chosen on its
  # distinct units, since a copy of the unit left out would predict it.
  distinct <- !duplicated(rows)
  directions <- list()
  # "treated": the treated units' Y0 from the controls' fit; "control": the
  # controls' Y1 from the treated units' fit.
  if (p$estimand %in% c("ATT", "ATE"))
    directions$treated <- kernel_direction(s[treated], s[!treated], Y[!treated],
                                           distinct[!treated], p$h$control, p, call)
  if (p$estimand %in% c("ATC", "ATE"))
    directions$control <- kernel_direction(s[!treated], s[treated], Y[treated],
                                           distinct[treated], p$h$treated, p, call)
  diff <- c(if (!is.null(d <- directions$treated)) Y[treated][d$kept] - d$fit[d$kept],
            if (!is.null(d <- directions$control)) d$fit[d$kept] - Y[!treated][d$kept])
  kept <- logical(length(rows))
  for (g in names(directions)) kept[which(treated == (g == "treated"))[directions[[g]]$kept]] <- TRUE
  list(tau = if (length(diff)) mean_exact(diff) else NA_real_, kept = kept, score = s,
       directions = directions)
}

# The fit of the outcomes yr of the other group (scores sr) at the scores
# sq, with the bandwidth h or, when NULL, the one chosen on the distinct
# units of (sr, yr).  The common support is the other group's range of
# scores, or the range between its `trim` and 1 - `trim` quantiles.
kernel_direction <- function(sq, sr, yr, distinct, h, p, call) {
  quiet <- is.null(call)
  bw <- NULL
  if (is.null(h)) {
    # Its own fitted values (NaN where a window holds one score) do not
    # enter the estimate.
    # A replicate (quiet) reads the bandwidth alone: no fit at its units.
    args <- c(list(if (all(distinct)) sr else sr[distinct],
                   if (all(distinct)) yr else yr[distinct],
                   kernel = names(p$kern), threads = p$threads), p$search)
    if (quiet) h <- muffled(do.call(select_h, args), quiet, "")
    else {
      bw <- muffled(search_warnings(do.call(select_bandwidth, args)), quiet, "fits are NaN")
      h <- bw$h
    }
  }
  support <- if (p$trim > 0) stats::quantile(sr, c(p$trim, 1 - p$trim), names = FALSE) else
    range(sr)
  inside <- sq >= support[1L] & sq <= support[2L]
  fit <- rep(NA_real_, length(sq))
  flagged <- logical(length(sq))
  if (any(inside)) {
    f <- muffled(llr_fit(sr, yr, x0 = sq[inside], h = h, kernel = names(p$kern),
                         threads = p$threads), quiet, c("no observations within", "fits are NaN"))
    fit[inside] <- f$fit
    # A window whose observations all share one score has no slope (NaN):
    # no effective observations either.
    flagged[inside] <- f$flagged | is.nan(f$fit)
  }
  list(h = h, bandwidth = bw, support = support, fit = fit, outside = !inside,
       flagged = flagged, kept = inside & !flagged & !is.na(fit))
}

# expr (a search of select_bandwidth()) with the arguments its warnings name
# written as kernel_effect() takes them: in `search`.
search_warnings <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    msg <- conditionMessage(w)
    new <- gsub("`(\\w+)` = ([^ ,;)]+)", "`search = list(\\1 = \\2)`", msg)
    new <- gsub("`(hmin|hmax|apart|maxit)`", "`search = list(\\1 = )`", new)
    new <- gsub("`method = \"geometric\"`", "`search = list(method = \"geometric\")`", new,
                fixed = FALSE)
    if (!identical(new, msg)) {
      warning(new, call. = FALSE)
      invokeRestart("muffleWarning")
    }
  })
}

# expr with every warning muffled (quiet) or only those whose message holds
# one of the strings `pattern` (counted or moot for the caller).
muffled <- function(expr, quiet, pattern) {
  withCallingHandlers(expr, warning = function(w) {
    if (quiet || any(vapply(pattern, grepl, TRUE, conditionMessage(w), fixed = TRUE)))
      invokeRestart("muffleWarning")
  })
}

# Each unit's weight in the other group's fits, its weight in the estimate:
# the fit at x0 is linear in the outcomes, sum_j l_j(x0) y_j, with the
# local linear ridge smoother's equivalent kernel (R/smoother.R)
#   l_j = w_j / S0 + a w_j (x_j - xbar),  a = d / (Sxx + ridge),
# so a unit's weight is the sum of its l_j over the units fitted (sq), and
# the weighted mean of the other group's outcomes, or of any covariate, is
# the mean of their fits.  Each fit's weights add up to 1, so the other
# group's weights add up to the number of units fitted, as the units
# themselves do; near the ends of the support some may be negative.  The
# sums are formed in the native units (R/units.R), where the ridge and the
# global window are defined, in chunks of units fitted, to bound the
# memory, taken in increasing score so that a chunk reaches only the units
# of the other group within about h of its scores for the Epanechnikov
# kernel, the native reach for the Gaussian (the rest weigh exactly 0 there:
# the band is a little wider than h, beyond any rounding of u, and the
# Gaussian weight is +0 from gauss_zero_at on, inside its reach).
kernel_balance_weights <- function(sq, sr, h, kern, chunk = 2^20) {
  w <- double(length(sr))
  if (!length(sq)) return(w)
  nu <- native_units(sr, h, sort(sq))
  xr <- nu$x
  xq <- nu$x0
  hs <- nu$h
  code <- unname(kern)
  gauss <- code == 1L
  global <- !(hs < global_window)
  if (global) return(global_weights(xq, xr, kernel_weight(0, hs, code)))
  lo <- min(xq[1L], min(xr))
  hi <- max(xq[length(xq)], max(xr))
  if (!gauss && hi - lo <= hs) return(wide_epan_weights(xq, xr, hs))
  if (gauss && hi - lo <= 2 * hs) return(wide_gauss_weights(xq, xr, hs, (lo + hi) / 2))
  reach <- if (gauss) gauss_reach * hs else hs * (1 + 2^-40)
  per <- max(1L, chunk %/% length(sr))
  for (ids in split_blocks(length(xq), per)) {
    q <- xq[ids]
    rows <- if (global) seq_along(xr) else
      which(xr >= q[1L] - reach & xr <= q[length(q)] + reach)
    k <- kernel_weight(outer(xr[rows], q, "-"), hs, code)
    s0 <- colSums(k)
    xbar <- colSums(k * xr[rows]) / s0
    r <- xr[rows] - rep(xbar, each = length(rows))
    d <- q - xbar
    ridge <- ridge_of(d, hs, code)
    a <- d / (colSums(k * r * r) + ridge)
    w[rows] <- w[rows] + rowSums(k * (rep(1 / s0, each = length(rows)) +
                                        rep(a, each = length(rows)) * r))
  }
  w
}

# The same weights in O(n) instead of O(n1 n0) where the bandwidth is wide
# beside the data (the usual answer when the outcome is nearly linear in the
# score).  Not the loop's bits, but the same weights to rounding.  Each
# window's moments S0, sum k t, sum k t^2 (t = (x - c) / h) and each unit's
# weight sum_q k(x_j - q) (A_q + B_q t_j), with A = 1 / S0 - a h tbar and
# B = a h the local linear weight's two parts, follow from sums over the
# units once the kernel splits into functions of x_j and of q alone.
local_linear_parts <- function(s, S0, S1, S2, h, kern) {
  tbar <- S1 / S0
  d <- h * (s - tbar)
  a <- d / (h * h * (S2 - S0 * tbar * tbar) + ridge_of(d, h, kern))
  list(A = 1 / S0 - a * h * tbar, B = a * h)
}

# The global window weighs every pair alike, by the kernel's peak.
global_weights <- function(xq, xr, peak) {
  xbar <- mean(xr)
  a <- (xq - xbar) / (peak * sum((xr - xbar)^2) + global_ridge)
  peak * (length(xq) / (peak * length(xr)) + (xr - xbar) * sum(a))
}

# Epanechnikov windows that hold every unit of the other group: the weight
# is the polynomial epan_peak ((1 - s^2) + 2 s t - t^2), centred at the
# mean of the units weighed.
wide_epan_weights <- function(xq, xr, h) {
  c0 <- mean(xr)
  t <- (xr - c0) / h
  s <- (xq - c0) / h
  M <- vapply(0:4, function(p) sum(t^p), 0)
  mom <- function(p) epan_peak * (M[p + 1L] - M[p + 3L] + 2 * s * M[p + 2L] - s * s * M[p + 1L])
  ll <- local_linear_parts(s, mom(0L), mom(1L), mom(2L), h, 2L)
  A <- ll$A; B <- ll$B
  u <- 1 - s * s
  epan_peak * (sum(u * A) + t * (sum(u * B) + 2 * sum(s * A)) + t * t * (2 * sum(s * B) - sum(A)) -
                 t * t * t * sum(B))
}

# Gaussian windows on data within h of the centre c0: with t and s in
# [-1, 1], exp(-(t - s)^2 / 2) = exp(-t^2 / 2) exp(-s^2 / 2) exp(t s), and
# exp(t s) = sum_n (t s)^n / n! to degree gauss_series_degree errs by less
# than e / 27! < 2^-90, far below the rounding of the weights (the terms
# alternate for t s < 0, costing at most a factor e^2 in relative accuracy).
gauss_series_degree <- 26L
wide_gauss_weights <- function(xq, xr, h, c0) {
  P <- gauss_series_degree
  t <- (xr - c0) / h
  s <- (xq - c0) / h
  et <- exp(gauss_exponent(t))
  es <- exp(gauss_exponent(s))
  powers <- function(v, to) outer(v, 0:to, "^")
  Ts <- powers(t, P + 2L)                      # t^m, m = 0..P+2
  G <- colSums(et * Ts)                         # sum_j exp(-t^2/2) t^m
  Sn <- sweep(powers(s, P), 2L, factorial(0:P), "/")  # s^n / n!
  mom <- function(p) gauss_k0 * es * drop(Sn %*% G[seq_len(P + 1L) + p])
  ll <- local_linear_parts(s, mom(0L), mom(1L), mom(2L), h, 1L)
  HA <- colSums(es * ll$A * Sn)                # sum_q exp(-s^2/2) A s^n / n!
  HB <- colSums(es * ll$B * Sn)
  Tn <- Ts[, seq_len(P + 1L), drop = FALSE]
  gauss_k0 * et * (drop(Tn %*% HA) + t * drop(Tn %*% HB))
}

# The per-unit results in the order of the rows: each unit's group, whether
# the estimate uses it, its weight in the other group's fits (K), its score
# and outcome, both potential outcomes, and why it is off the support.
kernel_units <- function(point, p, input, o) {
  n <- length(p$Y)
  treated <- p$treated
  own <- point$kept
  K <- double(n)
  y1hat <- y0hat <- rep(NA_real_, n)
  flagged <- outside <- logical(n)
  dirs <- point$directions
  for (g in names(dirs)) {
    d <- dirs[[g]]
    q <- which(treated == (g == "treated"))
    r <- which(treated != (g == "treated"))
    K[r] <- kernel_balance_weights(point$score[q][d$kept], point$score[r], d$h, p$kern)
    outside[q] <- d$outside
    flagged[q] <- d$flagged
    if (g == "treated") {
      y1hat[q] <- p$Y[q]; y0hat[q] <- d$fit
    } else {
      y0hat[q] <- p$Y[q]; y1hat[q] <- d$fit
    }
  }
  back <- order(o)
  units <- data.frame(treated = treated, own = own, K = K, score = point$score, y = p$Y,
                      y1hat = y1hat,
                      y0hat = y0hat, outside = outside, flagged = flagged)[back, ]
  attr(units, "row.names") <- input$names
  units
}

# A kernel_effect() result (class vastrel_kernel_effect, extending
# vastrel_effect) from the point estimate, its per-unit results `units`
# and its bootstrap.
new_kernel_effect <- function(point, units, p, input, boot, req, level, call) {
  treated <- p$treated
  dirs <- point$directions
  dropped <- which(units$outside | units$flagged)
  est <- point$tau
  se <- if (!is.null(boot)) boot$se else NA_real_
  structure(list(
    estimate = est, se = se, variance = se^2,
    conf.int = if (!is.null(boot)) boot$normal else c(NA_real_, NA_real_),
    level = level, z = est / se, p.value = 2 * stats::pnorm(-abs(est / se)),
    estimand = p$estimand, method = "kernel",
    n = c(treated = sum(treated), control = sum(!treated), used = sum(point$kept)),
    dropped = dropped, dropped_names = input$names[dropped],
    dropped_outside = sum(units$outside), dropped_flagged = sum(units$flagged),
    units = units, kernel = names(p$kern), trim = p$trim,
    # By the group whose outcomes are fitted: "control" for the treated
    # units' counterfactuals.
    bandwidth = stats::setNames(lapply(dirs, function(d) list(
      h = d$h, chosen = !is.null(d$bandwidth), object = d$bandwidth, support = d$support)),
      c(treated = "control", control = "treated")[names(dirs)]),
    score = list(kind = req$kind, scale = p$scale, name = req$name,
                 terms = if (req$kind == "model") propensity_terms(req, input$labels),
                 coefficients = if (req$kind == "model") p$start),
    bootstrap = boot,
    X_balance = cbind(input$X, score = units$score),
    labels = input$labels, data = input$data, rows = input$rows, call = call),
    class = c("vastrel_kernel_effect", "vastrel_effect"))
}
