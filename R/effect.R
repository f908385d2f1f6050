# Treatment effects from nearest-neighbour matches: ATT, ATC and ATE with the
# Abadie-Imbens standard errors, bias correction, calipers and exact matching
# (matching without replacement: R/effect_norep.R).
#
# The units are put in one canonical order first (by group, cell, covariates,
# outcome and adjustment variables), so that every match list, every sum and
# every regression sees the same sequence whatever the order of the rows: the
# results are the same bits under a permutation of the data.  Every match,
# both directions of the ATE and the within-group matches of the variances,
# is measured in one metric, on the covariate differences in the data's
# units, among points of units with equal covariates (R/match_core.R).

match_effect <- function(formula = NULL, data = NULL, treatment = NULL,
                         estimand = c("ATT", "ATC", "ATE"), m = 1L, replace = TRUE,
                         ratio = 1L, order = NULL, var_matches = 4L,
                         variance = c("population", "sample"), homoskedastic = FALSE,
                         bias_adjust = FALSE, caliper = NULL,
                         caliper_unit = c("distance", "sd"), exact = NULL,
                         short_cells = c("keep", "drop"), tol = 2^-1074, seed = NULL,
                         scale = TRUE, distance = c("euclidean", "mahalanobis"),
                         covariance = NULL, level = 0.95, subset = NULL,
                         na.action = c("fail", "omit"), X = NULL, Y = NULL,
                         threads = getOption("Vastrel.threads"), cl = NULL, progress = NA,
                         score = NULL, score_scale = NULL, score_variance = NULL,
                         weights = NULL, conditional_variance = c("ai", "matching")) {
  call <- sys.call()
  treatment_label <- label_of(substitute(treatment), "treatment")
  given <- given_arguments(c("m", "ratio", "order", "var_matches", "variance", "homoskedastic",
                             "conditional_variance", "caliper_unit", "scale"), environment())
  a <- check_effect_arguments(estimand, m, replace, ratio, order, var_matches, variance,
                              homoskedastic, bias_adjust, caliper, caliper_unit, short_cells,
                              tol, seed, scale, distance, level, na.action, threads, cl,
                              progress, score, score_scale, score_variance, weights,
                              conditional_variance, formula, given,
                              rows = subset_rows(substitute(subset), data, parent.frame(), call),
                              call = call)
  input <- effect_input(a, formula, data, treatment, treatment_label, X, Y, exact, bias_adjust,
                        score, score_scale, score_variance, weights, call)
  core <- effect_core(input, a, covariance, call)
  new_effect(core, input, a, call)
}

# The inputs of match_effect() as one list: the units of effect_frame() or
# effect_matrices() (the rows `subset` keeps), their weights
# (`unequal_weights`: NULL for equal ones, R/effect_weights.R), the
# covariates of the balance (X_balance) and, matching on a score
# (R/score.R), the score as the one covariate matched on, with its model
# and the score_variance asked for.  No field is a prefix of another, so
# that reading one left NULL never returns its neighbour.
effect_input <- function(a, formula, data, treatment, treatment_label, X, Y, exact, bias_adjust,
                         score, score_scale, score_variance, weights, call) {
  if (!is.null(a$rows)) {
    subsetted <- subset_inputs(a$rows, data, treatment, score, weights)
    data <- subsetted$data; treatment <- subsetted$treatment; score <- subsetted$score
    weights <- subsetted$weights
  }
  score_req <- if (!is.null(score)) {
    r <- score_request(score, formula, data, call)
    treatment <- score_treatment(r, treatment, call)
    r
  }
  score_variance <- if (a$norep$replace)
    check_score_variance(score_variance, score_req, a$variance, exact, a$caliper, weights, call)
  check_effect_form(formula, data, X, Y, call)
  input <- if (!is.null(formula))
    effect_frame(formula, data, treatment, treatment_label, exact, bias_adjust, a$na.action, call,
                 weights)
  else effect_matrices(X, Y, treatment, exact, bias_adjust, a$na.action, call, weights)
  input$X_balance <- input$X
  input$unequal_weights <- unit_weights(input$weights)
  input$score_variance <- score_variance
  if (!is.null(score_req)) {
    s <- match_score(score_req, score_scale, input, call)
    input$X_balance <- cbind(input$X, score = s$score)
    input$X <- cbind(score = s$score)
    input$factors <- NULL
    input$labels$covariates <- s$label
    input$score_model <- s$model
  }
  input
}

# The matches and the estimate: the metric, the units in canonical order,
# the fit with or without replacement, the estimated score's own
# variability (R/effect_score_variance.R), the inference and the per-unit
# results in the order of the rows.
effect_core <- function(input, a, covariance, call) {
  if (!is.null(a$cl)) prepare_cluster(a$cl, call)
  groups <- c(treated = sum(input$treated), control = sum(!input$treated))
  if (a$norep$replace) check_effect_groups(groups, a$estimand, a$m, a$var_matches, call)
  moments <- group_moments(input$X, input$treated)
  mcols <- if (a$distance == "mahalanobis") coded_columns(input) else seq_along(moments)
  metric <- effect_metric(input$X[, mcols, drop = FALSE], a$scale &&
                            (a$distance == "euclidean" || a$given[["scale"]]), a$distance,
                          covariance, moments[mcols], call)
  metric$sd_all <- vapply(moments, pooled_sd, 0)
  canon <- canonical_units(input, a, metric, mcols)
  unit <- canon$unit
  opts <- list(m = a$m, tol = a$tol, threads = a$threads, cl = a$cl, progress = a$progress,
               call = call, short_cells = a$short_cells, conditional = a$conditional_variance,
               width = caliper_widths(a$caliper, a$caliper_unit, colnames(input$X),
                                      metric$sd_all, call))
  fit <- if (a$norep$replace)
    effect_fit(unit, a$estimand, a$var_matches, a$variance, a$homoskedastic,
               bias = !is.null(input$A), caliper = a$caliper, caliper_unit = a$caliper_unit,
               opts = opts, call = call)
  else norep_fit(unit, a$estimand, a$norep, canon$seed, a$caliper, a$caliper_unit, opts, call)
  score_terms <- if (identical(input$score_variance, "adjusted")) {
    o <- canon$o
    adj <- score_variance_adjustment(unit, fit, a$estimand,
                                     within(input$score_model, {D <- D[o, , drop = FALSE]; p <- p[o]}),
                                     a$var_matches, opts)
    fit$variance$adjusted <- fit$variance$population + adj$term
    adj
  }
  back <- order(canon$o)
  list(fit = fit, groups = groups, metric = metric, seed = canon$seed, score_terms = score_terms,
       units = effect_unit_frame(fit, input, back), dropped = which(fit$dropped[back]),
       inference = effect_inference(fit, if (is.null(score_terms)) a$variance else "adjusted",
                                    a$variance, a$level, call))
}

# The units in one canonical order (by group, cell, covariates, outcome,
# weight and adjustment variables), and its permutation `o` of the rows.
# Under tol = 0 the units that share a point (group, cell and covariates)
# are put in an order drawn from the seed, which breaks their ties; `seed`
# is the one drawn when none was given, NULL when nothing is drawn.
canonical_units <- function(input, a, metric, mcols) {
  w <- input$unequal_weights
  seed <- a$seed
  keys <- c(list(!input$treated), if (!is.null(input$cells)) list(input$cells),
            columns_of(input$X), list(input$Y), if (!is.null(w)) list(w),
            if (!is.null(input$A)) columns_of(input$A))
  o <- do.call(base::order, c(keys, method = "radix"))
  n <- length(o)
  key <- seq_len(n)
  if (is.null(seed) && (a$tol == 0 || identical(a$norep$order, "random")))
    seed <- sample.int(.Machine$integer.max, 1L)
  if (a$tol == 0) {
    id <- unit_points(list(Y = input$Y[o], X = input$X[o, , drop = FALSE],
                           treated = input$treated[o],
                           cells = if (!is.null(input$cells)) input$cells[o]))$id
    draw <- seeded_permutation(seed, n)
    within <- order(id, draw, method = "radix")
    o <- o[within]
    key <- draw[within]
  } else if (!identical(a$norep$order, "random")) seed <- NULL
  unit <- list(X = input$X[o, , drop = FALSE], Y = input$Y[o], treated = input$treated[o],
               cells = if (!is.null(input$cells)) input$cells[o],
               A = if (!is.null(input$A)) input$A[o, , drop = FALSE],
               row = o, names = if (!is.null(input$names)) input$names[o],
               w = if (!is.null(w)) w[o])
  unit$space <- match_space(unit, unit$X[, mcols, drop = FALSE], metric, key)
  list(unit = unit, o = o, seed = seed)
}

# The per-unit results in the order of the rows (`back` undoes the
# canonical order).
effect_unit_frame <- function(fit, input, back) {
  per_unit <- data.frame(treated = input$treated, own = fit$own[back], K = fit$K[back],
                         Kp = fit$Kp[back], sigma2 = fit$sigma2[back],
                         y1hat = fit$y1hat[back], y0hat = fit$y0hat[back])
  # Equal weights are no weights (R/effect_weights.R): no column of them.
  if (!is.null(input$unequal_weights)) per_unit$weight <- input$unequal_weights
  # The names are the data's row names, unique already.
  if (!is.null(fit$set)) per_unit$set <- fit$set[back]
  if (!is.null(input$names)) attr(per_unit, "row.names") <- input$names
  per_unit
}

# The estimate with the standard error of the variance `reported`, the
# z statistic, its p-value and the interval at `level`; a variance that
# cannot be estimated gives NA for them all, with a warning that says why.
effect_inference <- function(fit, reported, variance, level, call) {
  est <- fit$tau
  v <- fit$variance[[reported]]
  se <- if (isTRUE(v >= 0)) sqrt(v) else NA_real_
  if (!is.finite(se)) {
    vastrel_warning(sprintf(paste("The standard error cannot be estimated (%s); it is NA, and",
                                  "so are z, the p-value and the interval."),
                            if (sum(fit$own) < 2L) sprintf(paste(
                              "the %s variance needs at least two units in the estimate, and",
                              "it is over %d"), variance, sum(fit$own)) else
                              sprintf("the %s variance is %s", reported, format(v))), call)
    se <- NA_real_
  }
  z <- est / se
  q <- stats::qnorm((1 + level) / 2)
  list(estimate = est, se = se, variance = v, conf.int = c(est - q * se, est + q * se), z = z,
       p.value = 2 * stats::pnorm(-abs(z)))
}

# A match_effect() result (class vastrel_effect), from the core's results,
# the input and the checked arguments.
new_effect <- function(core, input, a, call) {
  fit <- core$fit
  inf <- core$inference
  dropped <- core$dropped
  structure(list(
    estimate = inf$estimate, se = inf$se, variance = inf$variance, variances = fit$variance,
    conf.int = inf$conf.int, level = a$level, z = inf$z, p.value = inf$p.value,
    estimand = a$estimand, variance_type = a$variance, homoskedastic = a$homoskedastic,
    conditional_variance = a$conditional_variance,
    weights = if (!is.null(input$weights)) list(equal = is.null(input$unequal_weights),
                                                zero = input$zero_weights),
    score_variance = input$score_variance, score_adjustment = core$score_terms,
    n = c(core$groups, used = sum(fit$own)),
    dropped = dropped, dropped_names = if (length(dropped)) {
      if (is.null(input$names)) as.character(dropped) else input$names[dropped]
    } else character(0), dropped_treated = input$treated[dropped],
    units = core$units, m = a$m, replace = a$norep$replace, ratio = a$norep$ratio,
    order = a$norep$order, var_matches = a$var_matches, tol = a$tol, seed = core$seed,
    caliper = a$caliper, caliper_unit = a$caliper_unit,
    metric = core$metric[!names(core$metric) %in% c("transform", "W", "order")],
    bias_adjust = if (!is.null(input$A)) list(variables = colnames(input$A),
                                              slopes = fit$slopes),
    exact = input$exact_names, short_cells = list(rule = a$short_cells, counts = fit$short),
    matches = fit$matches,
    # What the balance table is computed from when it is shown (R/balance.R),
    # with the treatment and the weights in `units`.
    X_balance = input$X_balance,
    labels = input$labels, data = input$data, rows = input$rows, call = call),
    class = "vastrel_effect")
}

columns_of <- function(M) lapply(seq_len(ncol(M)), function(j) M[, j])

# A permutation of 1..n drawn from `seed` by R's default generators, the
# caller's random state left as it was.
seeded_permutation <- function(seed, n) {
  with_rng_state({
    RNGkind("Mersenne-Twister", "Inversion", "Rejection")
    set.seed(seed)
    sample.int(n)
  })
}

# The estimate on the units in canonical order.
effect_fit <- function(unit, estimand, var_matches, variance, homoskedastic, bias, caliper,
                       caliper_unit, opts, call) {
  n <- length(unit$Y)
  space <- unit$space
  directions <- list()
  if (estimand %in% c("ATT", "ATE")) directions$treated <- match_direction(TRUE, unit, opts)
  if (estimand %in% c("ATC", "ATE")) directions$control <- match_direction(FALSE, unit, opts)
  short <- Filter(Negate(is.null), lapply(directions, `[[`, "short"))
  dropped <- logical(n)
  for (g in names(directions)) {
    d <- directions[[g]]
    ok <- admissible(point_view(d, space), caliper, caliper_unit)
    dropped[point_units(d$qp[!ok], space)] <- TRUE
    directions[[g]] <- keep_points(d, ok)
  }
  own <- logical(n)
  for (d in directions) own[point_units(d$qp, space)] <- TRUE
  w <- entry_weights(directions, space, n)
  K <- w$K; Kp <- w$Kp; uses <- w$uses
  sw <- unit$w
  if (!is.null(sw)) {
    pre <- weighted_prefixes(sw, unit$Y)
    w <- weighted_entry_weights(directions, space, sw, pre)
    K <- w$K; Kp <- w$Kp
  }
  if (!any(own)) no_match_error(caliper, call)
  # The units whose sigma^2 the variance needs: for the sample variance (and
  # the one sigma^2 per group) every unit averaged over or used as a match;
  # the population variance needs none of the units averaged over that are
  # not matches themselves (their sigma^2 enters through (d - tau)^2), nor
  # the matches used once only (K^2 - K' = 0).
  need_sample <- own | uses > 0
  need <- if (variance == "sample" || homoskedastic) need_sample else
    uses > 0 & (own | uses >= 2)
  sigma2 <- rep(NA_real_, n)
  for (g in c(TRUE, FALSE)) {
    q <- which(need & unit$treated == g)
    sigma2[q] <- within_group_variance(q, g, unit, var_matches, opts)
  }
  if (homoskedastic) sigma2 <- pooled_variance(sigma2, unit$treated)
  y1hat <- y0hat <- rep(NA_real_, n)
  slopes <- list()
  for (g in names(directions)) {
    d <- directions[[g]]
    q <- point_units(d$qp, space)
    per_point <- rep.int(seq_along(d$qp), space$size[d$qp])
    S <- if (is.null(sw)) d$counts else entry_sums(d, pre$w, space)
    yhat <- matched_means(d, if (is.null(sw)) space$Yprefix else pre$wY, space, S)[per_point]
    if (bias && length(d$qp)) {
      weight <- if (is.null(sw)) entry_weights(list(d), space, n)$K else
        weighted_entry_weights(list(d), space, sw, pre)$K
      used <- which(weight > 0)
      b <- adjustment_slopes(unit$A[used, , drop = FALSE], unit$Y[used], weight[used])
      names(b) <- colnames(unit$A)
      slopes[[if (g == "treated") "control" else "treated"]] <- b
      yhat <- yhat + adjustment_shift(b, unit$A, q, per_point, d, space, sw, S)
    }
    if (g == "treated") {
      y1hat[q] <- unit$Y[q]; y0hat[q] <- yhat
    } else {
      y0hat[q] <- unit$Y[q]; y1hat[q] <- yhat
    }
  }
  diff <- y1hat[own] - y0hat[own]
  tau <- effect_estimate(diff, own, sw)
  s2 <- ifelse(need, sigma2, 0)
  # The spread of the differences about tau is no variance on a single unit.
  v <- c(population = if (sum(own) < 2L) NA_real_ else
           effect_variance(diff, tau, own, K, Kp, uses, s2, "population", sw),
         sample = if (identical(need, need_sample))
           effect_variance(diff, tau, own, K, Kp, uses, s2, "sample", sw) else NA_real_)
  list(tau = tau, variance = as.list(v), own = own, K = K, Kp = Kp, sigma2 = sigma2,
       y1hat = y1hat, y0hat = y0hat, dropped = dropped, slopes = slopes,
       matches = lapply(directions, direction_matches, unit = unit), short = short)
}

# The units of the points pp, point by point, each point's units in order.
point_units <- function(pp, space) {
  size <- space$size[pp]
  rep.int(space$start[pp], size) + sequence(size) - 1L
}

# The matches of one group's points (`treated`: TRUE or FALSE) among the
# other group's, within each exact-matching cell when there are cells (a
# cell with fewer than m units of the other group matched, or left without
# matches under short_cells = "drop"), and within the caliper per covariate
# when there is one.
match_direction <- function(treated, unit, opts) {
  space <- unit$space
  qp <- which(space$treated == treated)
  rp <- which(space$treated != treated)
  search <- function(q, r) {
    if (is.null(opts$width) || !length(r)) match_points(q, r, opts$m, opts$tol, space, opts)
    else caliper_points(q, r, unit, opts$width, opts)
  }
  cells <- space$cells
  if (is.null(cells)) return(search(qp, rp))
  parts <- cell_parts(qp, rp, cells)
  set <- bind_sets(lapply(parts, function(p) {
    if (opts$short_cells == "drop" && sum(space$size[p$r]) < opts$m) search(p$q, integer(0))
    else search(p$q, p$r)
  }))
  set$short <- short_cells(parts, opts$m, space$size)
  set
}

# The query points q and reference points r of each cell that holds query
# points, cell by cell in increasing order, each in its own order: one pass
# over the points, not one a cell.
cell_parts <- function(q, r, cells) {
  levels <- sort(unique(cells[q]))
  qs <- split(q, factor(cells[q], levels = levels))
  rs <- split(r, factor(cells[r], levels = levels))
  lapply(seq_along(levels), function(i) list(q = qs[[i]], r = rs[[i]]))
}

# Match sets of disjoint query points as one.
bind_sets <- function(sets) {
  offset <- cumsum(c(0L, vapply(sets, function(s) length(s$qp), 0L)))
  field <- function(f) unlist(lapply(sets, function(s) s$entries[[f]]), use.names = FALSE)
  list(qp = unlist(lapply(sets, `[[`, "qp"), use.names = FALSE),
       counts = unlist(lapply(sets, `[[`, "counts"), use.names = FALSE),
       entries = list(q = unlist(lapply(seq_along(sets), function(i) sets[[i]]$entries$q +
                                          offset[i]), use.names = FALSE),
                      p = field("p"), take = field("take"), d2 = field("d2")))
}

# A direction as admissible() reads it: each query point by its first unit,
# its number of entries, and each entry's point by its first unit with its
# distance (the units of a point share their covariates).
point_view <- function(d, space) {
  e <- d$entries
  list(query = space$start[d$qp], counts = tabulate(e$q, length(d$qp)),
       index = space$start[e$p], distance = sqrt(e$d2))
}

keep_points <- function(d, ok) {
  e <- d$entries
  kept <- ok[e$q]
  list(qp = d$qp[ok], counts = d$counts[ok],
       entries = list(q = cumsum(ok)[e$q[kept]], p = e$p[kept], take = e$take[kept],
                      d2 = e$d2[kept]))
}

# TRUE for each query of direction d that has a match and, with a caliper
# on the distance, all of whose matches lie within it (a caliper per
# covariate has restricted the candidates already: see caliper_points()).
admissible <- function(d, caliper, caliper_unit) {
  ok <- d$counts > 0
  if (is.null(caliper) || caliper_unit != "distance") return(ok)
  per_match <- rep.int(seq_along(d$counts), d$counts)
  ok & tabulate(per_match[d$distance > caliper], nbins = length(ok)) == 0
}

# sigma^2 of the units `need` of group `g`, each matched among the other
# units of its own group, and of its own cell when there are cells (the
# whole group for a unit alone in its cell), with var_matches matches and
# the same tie rule.  Each point is matched among all of them with one
# match more, and then the unit is removed from its own matches where it is
# among them (at distance 0, with the others of its point), else the last
# match goes: what is left is exactly its matches among the others.  Every
# sum is exact, so that the bits do not depend on the points.
within_group_variance <- function(need, g, unit, var_matches, opts) {
  if (!length(need)) return(double(0))
  space <- unit$space
  qp <- unique(space$id[need])
  gp <- which(space$treated == g)
  cells <- space$cells
  parts <- if (is.null(cells)) list(list(q = qp, r = gp)) else {
    size <- rowsum(space$size[gp], cells[gp])
    solo <- size[match(cells[qp], as.integer(rownames(size))), 1L] < 2
    c(list(list(q = qp[solo], r = gp)),
      cell_parts(qp[!solo], gp, cells))
  }
  sigma2 <- double(length(need))
  for (part in parts) {
    if (!length(part$q)) next
    set <- match_points(part$q, part$r, var_matches + 1L, opts$tol, space, opts)
    e <- set$entries
    # Per query point: how many of its own units are among its matches, and
    # the last unit matched.
    self <- e$p == set$qp[e$q]
    own_taken <- double(length(set$qp))
    own_taken[e$q[self]] <- e$take[self]
    last_entry <- cumsum(tabulate(e$q, length(set$qp)))
    last_unit <- space$start[e$p[last_entry]] + e$take[last_entry] - 1L
    total <- entry_levels(set, space$Yprefix, space)
    l <- need[space$id[need] %in% part$q]
    i <- match(space$id[l], set$qp)
    among <- l - space$start[space$id[l]] + 1L <= own_taken[i]
    out <- ifelse(among, l, last_unit[i])
    L <- set$counts[i] - 1
    ybar <- combine_levels(total[i, , drop = FALSE] - space$Ylev[out, , drop = FALSE],
                           attr(space$Yprefix, "scale")) / L
    sigma2[match(l, need)] <- if (identical(opts$conditional, "matching"))
      sample_conditional_variance(unit$Y[l], ybar, L,
                                  match_spread(set, total, space, unit$Y, i, out, ybar))
    else conditional_variance(unit$Y[l], ybar, L)
  }
  sigma2
}

# Where every unit is matched: its point (units with equal covariates in one
# group and cell, or every unit alone under options(Vastrel.one_by_one =
# TRUE), which gives the same bits), the points' coordinates for the native
# search and their covariates for the distances, each unit's key (its order
# within its point, ascending) and the exact levels of the outcomes.
match_space <- function(unit, Xm, metric, key,
                        collapse = !isTRUE(getOption("Vastrel.one_by_one"))) {
  pts <- unit_points(unit, collapse)
  Xp <- Xm[pts$start, , drop = FALSE]
  coords <- search_coordinates(Xp, metric)
  Ylev <- exact_levels(unit$Y)
  list(id = pts$id, start = pts$start, size = pts$size, Zp = coords$Z, Xp = Xp, E = coords$E,
       metric = metric, key = key, treated = unit$treated[pts$start],
       cells = if (!is.null(unit$cells)) unit$cells[pts$start], Ylev = Ylev,
       Yprefix = level_prefix(Ylev))
}

# The matches of a direction for the user, per exact-matching cell: the
# query and reference units of the cell (rows and names of the data), each
# query unit's count, and the entries, expanded into pairs by
# as.data.frame() only when asked for.
direction_matches <- function(d, unit) {
  space <- unit$space
  qcell <- if (is.null(space$cells)) rep(1L, length(d$qp)) else space$cells[d$qp]
  lapply(split(seq_along(d$qp), qcell), function(i) {
    qu <- point_units(d$qp[i], space)
    e <- d$entries
    sel <- e$q %in% i
    ref <- which(unit$treated != unit$treated[qu[1L]])
    if (!is.null(unit$cells)) ref <- ref[unit$cells[ref] == unit$cells[qu[1L]]]
    new_effect_matches(counts = rep.int(d$counts[i], space$size[d$qp[i]]),
                       query_rows = unit$row[qu], reference_rows = unit$row[ref],
                       query_names = if (!is.null(unit$names)) unit$names[qu],
                       reference_names = if (!is.null(unit$names)) unit$names[ref],
                       reference_units = ref, query_size = space$size[d$qp[i]],
                       entries = list(q = match(e$q[sel], i), first = space$start[e$p[sel]],
                                      take = e$take[sel], d2 = e$d2[sel]))
  })
}

# One cell's matches (class vastrel_effect_matches): each query unit's
# count of matches, the query and reference units' rows and names, the
# reference units among the cell's units, the size of each query point and
# the entries (query point, first unit, units taken, squared distance).
new_effect_matches <- function(counts, query_rows, reference_rows, query_names, reference_names,
                               reference_units, query_size, entries) {
  structure(list(counts = counts, query_rows = query_rows, reference_rows = reference_rows,
                 query_names = query_names, reference_names = reference_names,
                 reference_units = reference_units, query_size = query_size,
                 entries = entries),
            class = "vastrel_effect_matches")
}

# The pairs of one cell's matches, one row each: the query unit (its number
# among the cell's query units, and its name), its rank, the reference unit
# (the same), the distance and its share of the query unit's weight.
as.data.frame.vastrel_effect_matches <- function(x, row.names = NULL, optional = FALSE, ...) {
  e <- x$entries
  per_point <- split(seq_along(e$q), factor(e$q, levels = seq_along(x$query_size)))
  qpos <- rep.int(seq_along(x$query_size), x$query_size)  # each query unit's point
  units <- lapply(per_point, function(k)
    unlist(lapply(k, function(j) e$first[j] + seq_len(e$take[j]) - 1L), use.names = FALSE))
  dist <- lapply(per_point, function(k) sqrt(rep.int(e$d2[k], e$take[k])))
  query <- rep.int(seq_along(qpos), lengths(units)[qpos])
  reference <- match(unlist(units[qpos], use.names = FALSE), x$reference_units)
  out <- list(query = query)
  if (!is.null(x$query_names)) out$query_name <- x$query_names[query]
  out$rank <- sequence(lengths(units)[qpos])
  out$reference <- reference
  if (!is.null(x$reference_names)) out$reference_name <- x$reference_names[reference]
  out$distance <- unlist(dist[qpos], use.names = FALSE)
  out$share <- 1 / x$counts[query]
  as.data.frame(out, row.names = row.names, optional = optional, stringsAsFactors = FALSE)
}
