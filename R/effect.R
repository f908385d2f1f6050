# Treatment effects from nearest-neighbour matches: ATT, ATC and ATE with the
# Abadie-Imbens standard errors, bias correction, calipers and exact matching.
#
# The units are put in one canonical order first (by group, cell, covariates,
# outcome and adjustment variables), so that every match list, every sum and
# every regression sees the same sequence whatever the order of the rows: the
# results are the same bits under a permutation of the data.  Every match,
# both directions of the ATE and the within-group matches of the variances,
# is measured on one set of coordinates, transformed once.

match_effect <- function(formula = NULL, data = NULL, treatment = NULL,
                         estimand = c("ATT", "ATC", "ATE"), m = 1L, var_matches = 4L,
                         variance = c("population", "sample"), homoskedastic = FALSE,
                         bias_adjust = FALSE, caliper = NULL,
                         caliper_unit = c("distance", "sd"), exact = NULL,
                         short_cells = c("keep", "drop"), tol = 2^-1074,
                         scale = TRUE, distance = c("euclidean", "mahalanobis"),
                         covariance = NULL, level = 0.95, subset = NULL,
                         na.action = c("fail", "omit"), X = NULL, Y = NULL,
                         threads = getOption("Vastrel.threads"), cl = NULL, progress = NA,
                         score = NULL, score_scale = NULL) {
  call <- sys.call()
  scale_given <- !missing(scale)
  treatment_label <- label_of(substitute(treatment), "treatment")
  estimand <- check_choice_exact(estimand, "estimand", c("ATT", "ATC", "ATE"), call)
  variance <- check_choice(variance, "variance", c("population", "sample"), call)
  homoskedastic <- check_flag(homoskedastic, "homoskedastic", call)
  m <- check_count(m, "m", call, lower = 1L)
  var_matches <- check_count(var_matches, "var_matches", call, lower = 1L)
  tol <- check_number(tol, "tol", call, lower = 0, finite = FALSE)
  level <- check_level(level, "level", call)
  unit_given <- !missing(caliper_unit)
  caliper_unit <- check_choice(caliper_unit, "caliper_unit", c("distance", "sd"), call)
  cal <- check_caliper(caliper, caliper_unit, unit_given, call)
  caliper <- cal$caliper
  caliper_unit <- cal$unit
  short_cells <- check_choice(short_cells, "short_cells", c("keep", "drop"), call)
  na.action <- check_na_action(na.action, call)
  distance <- check_choice(distance, "distance", c("euclidean", "mahalanobis"), call)
  scale <- check_flag(scale, "scale", call)
  threads <- check_threads(threads, call)
  cl <- check_cluster(cl, call)
  progress <- check_progress(progress, call)
  rows <- subset_rows(substitute(subset), data, parent.frame(), call)
  if (!is.null(rows)) {
    subsetted <- subset_inputs(rows, data, treatment, score)
    data <- subsetted$data; treatment <- subsetted$treatment; score <- subsetted$score
  }

  # Matching on a score (R/score.R): the units are matched on it alone, and
  # the balance table keeps the covariates beside it.
  if (is.null(score) && !is.null(score_scale))
    arg_error("`score_scale` is used only with `score`.", call)
  score_req <- if (!is.null(score)) {
    if (is.null(formula)) arg_error("`score` is used only with `formula` and `data`.", call)
    r <- score_request(score, formula, data, call)
    treatment <- score_treatment(r, treatment, call)
    r
  }
  input <- if (!is.null(formula)) {
    if (!is.null(X) || !is.null(Y))
      arg_error("Give either `formula` with `data`, or `X` and `Y`, not both.", call)
    effect_frame(formula, data, treatment, treatment_label, exact, bias_adjust, na.action, call)
  } else {
    if (is.null(X) || is.null(Y))
      arg_error("`formula` and `data`, or `X` and `Y`, are needed.", call)
    if (!is.null(data)) arg_error("`data` is used only with `formula`.", call)
    effect_matrices(X, Y, treatment, exact, bias_adjust, na.action, call)
  }
  balance_X <- input$X
  if (!is.null(score_req)) {
    s <- match_score(score_req, score_scale, input, call)
    balance_X <- cbind(input$X, score = s$score)
    input$X <- cbind(score = s$score)
    input$labels$covariates <- s$label
  }
  if (!is.null(cl)) prepare_cluster(cl, call)
  groups <- c(treated = sum(input$treated), control = sum(!input$treated))
  # The m matches are drawn from the other group of each direction the
  # estimand takes (the controls for the ATT); every group gives its own
  # units' variances from var_matches matches among themselves.
  drawn <- c(treated = estimand != "ATT", control = estimand != "ATC")
  for (g in names(groups)) {
    need <- max(if (drawn[[g]]) m else 0, as.double(var_matches) + 1)
    if (groups[[g]] < need)
      arg_error(sprintf(paste0("The %s group has %d unit%s: at least %.0f are needed (%s",
                               "var_matches + 1 = %.0f for the variance)."),
                        g, groups[[g]], if (groups[[g]] == 1L) "" else "s", need,
                        if (drawn[[g]]) sprintf("m = %d matches drawn from it, and ", m) else "",
                        as.double(var_matches) + 1), call)
  }
  moments <- group_moments(input$X, input$treated)
  metric <- effect_metric(input$X, scale && distance == "euclidean", distance, covariance,
                          if (scale_given && scale && distance == "mahalanobis") call, moments,
                          call)

  # The canonical order, and its inverse for the results per unit.
  keys <- c(list(!input$treated), if (!is.null(input$cells)) list(input$cells),
            columns_of(input$X), list(input$Y), if (!is.null(input$A)) columns_of(input$A))
  o <- do.call(order, c(keys, method = "radix"))
  unit <- list(Z = metric$transform(input$X)[o, , drop = FALSE], X = input$X[o, , drop = FALSE],
               Y = input$Y[o], treated = input$treated[o],
               cells = if (!is.null(input$cells)) input$cells[o],
               A = if (!is.null(input$A)) input$A[o, , drop = FALSE],
               row = o, names = if (!is.null(input$names)) input$names[o])
  opts <- list(m = m, tol = tol, threads = threads, cl = cl, progress = progress,
               short_cells = short_cells,
               width = caliper_widths(caliper, caliper_unit, colnames(input$X), metric$sd_all,
                                      call))
  fit <- effect_fit(unit, estimand, var_matches, variance, homoskedastic,
                    bias = !is.null(input$A), caliper = caliper, caliper_unit = caliper_unit,
                    opts = opts, call = call)
  back <- order(o)
  per_unit <- data.frame(treated = input$treated, own = fit$own[back], K = fit$K[back],
                         Kp = fit$Kp[back], sigma2 = fit$sigma2[back],
                         y1hat = fit$y1hat[back], y0hat = fit$y0hat[back])
  # The names are the data's row names, unique already.
  if (!is.null(input$names)) attr(per_unit, "row.names") <- input$names
  dropped <- which(fit$dropped[back])
  est <- fit$tau
  se <- sqrt(fit$variance[[variance]])
  if (!is.finite(se)) {
    vastrel_warning(sprintf(paste("The standard error cannot be estimated (%s); it is NA, and",
                                  "so are z, the p-value and the interval."),
                            if (sum(fit$own) < 2L) sprintf(paste(
                              "the %s variance needs at least two units in the estimate, and",
                              "it is over %d"), variance, sum(fit$own)) else
                              sprintf("the %s variance is %s", variance,
                                      format(fit$variance[[variance]]))), call)
    se <- NA_real_
  }
  z <- est / se
  q <- stats::qnorm((1 + level) / 2)
  structure(list(
    estimate = est, se = se, variance = fit$variance[[variance]], variances = fit$variance,
    conf.int = c(est - q * se, est + q * se), level = level, z = z,
    p.value = 2 * stats::pnorm(-abs(z)), estimand = estimand, variance_type = variance,
    homoskedastic = homoskedastic, n = c(groups, used = sum(fit$own)),
    dropped = dropped, dropped_names = if (length(dropped)) {
      if (is.null(input$names)) as.character(dropped) else input$names[dropped]
    } else character(0), dropped_treated = input$treated[dropped],
    units = per_unit, m = m, var_matches = var_matches, tol = tol, caliper = caliper,
    caliper_unit = caliper_unit, metric = metric[names(metric) != "transform"],
    bias_adjust = if (!is.null(input$A)) list(variables = colnames(input$A),
                                              slopes = fit$slopes),
    exact = input$exact_names, short_cells = list(rule = short_cells, counts = fit$short),
    matches = fit$matches,
    balance = if (is.null(score_req)) balance_table(input$X, input$treated,
                                                    fit$own[back] + fit$K[back], moments)
              else balance_table(balance_X, input$treated, fit$own[back] + fit$K[back]),
    labels = input$labels, data = input$data, rows = input$rows, call = call),
    class = "vastrel_effect")
}

columns_of <- function(M) lapply(seq_len(ncol(M)), function(j) M[, j])

# The estimate on the units in canonical order.
effect_fit <- function(unit, estimand, var_matches, variance, homoskedastic, bias, caliper,
                       caliper_unit, opts, call) {
  n <- length(unit$Y)
  tr <- which(unit$treated)
  co <- which(!unit$treated)
  directions <- list()
  if (estimand %in% c("ATT", "ATE")) directions$treated <- match_direction(tr, co, unit, opts)
  if (estimand %in% c("ATC", "ATE")) directions$control <- match_direction(co, tr, unit, opts)
  short <- Filter(Negate(is.null), lapply(directions, `[[`, "short"))
  dropped <- logical(n)
  for (g in names(directions)) {
    d <- directions[[g]]
    ok <- admissible(d, caliper, caliper_unit)
    dropped[d$query[!ok]] <- TRUE
    directions[[g]] <- keep_queries(d, ok)
  }
  own <- logical(n)
  K <- Kp <- double(n)
  uses <- integer(n)
  for (d in directions) {
    own[d$query] <- TRUE
    w <- match_uses(d$counts, d$index, n)
    K <- K + w$K
    Kp <- Kp + w$Kp
    uses <- uses + w$uses
  }
  if (!any(own))
    arg_error(sprintf("No unit has an admissible match%s: the estimate is over no units.",
                      if (is.null(caliper)) " (every exact-matching cell lacks the other group)"
                      else sprintf(" within the caliper (%s)", describe_caliper_values(caliper))),
              call)
  # The units whose sigma^2 the variance needs: for the sample variance (and
  # the one sigma^2 per group) every unit averaged over or used as a match;
  # the population variance needs none of the units averaged over that are
  # not matches themselves (their sigma^2 enters through (d - tau)^2), nor
  # the matches used once only (K^2 - K' = 0).
  need_sample <- own | uses > 0L
  need <- if (variance == "sample" || homoskedastic) need_sample else
    uses > 0L & (own | uses >= 2L)
  sigma2 <- rep(NA_real_, n)
  for (g in c(TRUE, FALSE)) {
    q <- which(need & unit$treated == g)
    group <- which(unit$treated == g)
    sigma2[q] <- within_group_variance(q, group, unit, var_matches, opts)
  }
  if (homoskedastic) sigma2 <- pooled_variance(sigma2, unit$treated)
  y1hat <- y0hat <- rep(NA_real_, n)
  slopes <- list()
  for (g in names(directions)) {
    d <- directions[[g]]
    yhat <- d$yhat
    if (bias && length(d$query)) {
      weight <- match_uses(d$counts, d$index, n)$K
      used <- which(weight > 0)
      b <- adjustment_slopes(unit$A[used, , drop = FALSE], unit$Y[used], weight[used])
      names(b) <- colnames(unit$A)
      slopes[[if (g == "treated") "control" else "treated"]] <- b
      yhat <- yhat + adjustment_shift(b, unit$A, d$query, d$counts, d$index)
    }
    if (g == "treated") {
      y1hat[d$query] <- unit$Y[d$query]; y0hat[d$query] <- yhat
    } else {
      y0hat[d$query] <- unit$Y[d$query]; y1hat[d$query] <- yhat
    }
  }
  diff <- y1hat[own] - y0hat[own]
  tau <- mean_exact(diff)
  s2 <- ifelse(need, sigma2, 0)
  # The spread of the differences about tau is no variance on a single unit.
  v <- c(population = if (sum(own) < 2L) NA_real_ else
           effect_variance(diff, tau, own, K, Kp, uses, s2, "population"),
         sample = if (identical(need, need_sample))
           effect_variance(diff, tau, own, K, Kp, uses, s2, "sample") else NA_real_)
  list(tau = tau, variance = as.list(v), own = own, K = K, Kp = Kp, sigma2 = sigma2,
       y1hat = y1hat, y0hat = y0hat, dropped = dropped, slopes = slopes,
       matches = lapply(directions, `[[`, "fits"), short = short)
}

# The units `q` matched among the units `r` (unit numbers of the canonical
# order), within each exact-matching cell when there are cells.  Returns the
# query units, their counts, matches (unit numbers), mean matched outcomes
# and distances, the nn_match results, and which queries found no candidate.
match_direction <- function(q, r, unit, opts) {
  cells <- unit$cells
  parts <- if (is.null(cells)) list(list(q = q, r = r)) else
    lapply(sort(unique(cells[q])), function(c) list(q = q[cells[q] == c], r = r[cells[r] == c]))
  out <- lapply(parts, function(p) {
    if (!length(p$r) || (opts$short_cells == "drop" && length(p$r) < opts$m))
      return(list(query = p$q, counts = integer(length(p$q)), index = integer(0),
                  yhat = rep(NA_real_, length(p$q)), distance = double(0), fit = NULL))
    fit <- if (!is.null(opts$width)) caliper_nn(p$q, p$r, unit, opts$width, opts$m, opts) else
      effect_nn(unit$Z[p$q, , drop = FALSE], unit$Z[p$r, , drop = FALSE], unit$Y[p$r],
                min(opts$m, length(p$r)), opts)
    # Which units of the data the points are, for the user of the matches.
    fit$query_rows <- unit$row[p$q]
    fit$reference_rows <- unit$row[p$r]
    if (!is.null(unit$names)) {
      fit$query_names <- unit$names[p$q]
      fit$reference_names <- unit$names[p$r]
    }
    list(query = p$q, counts = fit$counts, index = p$r[fit$index], yhat = fit$yhat,
         distance = fit$distance, fit = fit)
  })
  list(query = unlist(lapply(out, `[[`, "query")),
       counts = unlist(lapply(out, `[[`, "counts")),
       index = unlist(lapply(out, `[[`, "index")),
       yhat = unlist(lapply(out, `[[`, "yhat")),
       distance = unlist(lapply(out, `[[`, "distance")),
       fits = Filter(Negate(is.null), lapply(out, `[[`, "fit")),
       short = if (!is.null(cells)) short_cells(parts, opts$m))
}

# One call of nn_match on coordinates already transformed: Euclidean, the
# tie tolerance always given, the columns of both matrices in one order and
# unnamed (the user's names, duplicated or empty ones included, are not
# nn_match's to check).
effect_nn <- function(Z0, Z, Y, m, opts) {
  Z0 <- unname(Z0)
  Z <- unname(Z)
  nn_match(Z0, Z, Y, m = m, tol = opts$tol, scale = FALSE, distance = "euclidean",
           threads = opts$threads, cl = opts$cl, progress = opts$progress)
}

# TRUE for each query of direction d that has a match and, with a caliper
# on the distance, all of whose matches lie within it (a caliper per
# covariate has restricted the candidates already: see caliper_nn()).
admissible <- function(d, caliper, caliper_unit) {
  ok <- d$counts > 0
  if (is.null(caliper) || caliper_unit != "distance") return(ok)
  per_match <- rep.int(seq_along(d$counts), d$counts)
  ok & tabulate(per_match[d$distance > caliper], nbins = length(ok)) == 0
}

keep_queries <- function(d, ok) {
  per_match <- rep.int(ok, d$counts)
  list(query = d$query[ok], counts = d$counts[ok], index = d$index[per_match],
       yhat = d$yhat[ok], distance = d$distance[per_match], fits = d$fits)
}

# sigma^2 of the units `need`, each matched among the other units of its own
# group (`group`), and of its own cell when there are cells (the whole group
# for a unit alone in its cell), with var_matches matches and the same tie
# rule.  The unit is matched among all of them with one match more, and then
# removed from its own matches: it lies at distance 0, first among its ties,
# so that the rest is exactly its matches among the others, ties at distance
# 0 included.  Under tol = 0 (no chain) it may fall outside its own first
# var_matches + 1 when more than that many units share its coordinates; then
# the last match goes instead, which leaves the first var_matches of the
# others again.
within_group_variance <- function(need, group, unit, var_matches, opts) {
  if (!length(need)) return(double(0))
  cells <- unit$cells
  parts <- if (is.null(cells)) list(list(q = need, r = group)) else {
    size <- table(cells[group])
    solo <- size[as.character(cells[need])] < 2L
    c(list(list(q = need[solo], r = group)),
      lapply(sort(unique(cells[need[!solo]])), function(c)
        list(q = need[!solo & cells[need] == c], r = group[cells[group] == c])))
  }
  sigma2 <- double(length(need))
  for (p in parts) {
    if (!length(p$q)) next
    fit <- effect_nn(unit$Z[p$q, , drop = FALSE], unit$Z[p$r, , drop = FALSE], unit$Y[p$r],
                     min(var_matches + 1L, length(p$r)), opts)
    others <- drop_self(p$q, fit$counts, p$r[fit$index])
    L <- others$counts
    ybar <- match_sums(unit$Y[others$index], L) / L
    sigma2[match(p$q, need)] <- conditional_variance(unit$Y[p$q], ybar, L)
  }
  sigma2
}

# Each query unit's matches without itself: the unit removed where it is
# among them, else its last match.
drop_self <- function(query, counts, index) {
  owner <- rep.int(query, counts)
  self <- owner == index
  has_self <- tabulate(rep.int(seq_along(query), counts)[self], nbins = length(query)) > 0
  last <- cumsum(as.double(counts))  # in doubles: an integer sum overflows
  drop <- self
  drop[last[!has_self]] <- TRUE
  list(counts = counts - 1L, index = index[!drop])
}
