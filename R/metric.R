# The distance matched on and the group rule, for nn_match() and
# match_effect() alike (their checks and messages are in checks.R).

# The distance to match on: Euclidean on the coordinates given, on the
# columns divided by their standard deviations (scaled), or Mahalanobis.
# `spread` says over which rows the metric is measured and how the callers
# name things: its `n` rows (`points`, in words), `sd()` and `cov()` of them
# (computed only when needed), `source` (the covariance in words) and
# `column(j)` (column j in words).  The Mahalanobis distance with
# covariance S = R'R (R the upper Cholesky factor) is the Euclidean distance
# between the rows x mapped to x R^-1: `W` holds R^-1 (columns in their given
# order), `transform` the mapping by a triangular solve.
covariate_metric <- function(scale, distance, covariance, k, columns, spread, call) {
  name <- check_metric_name(scale, distance, covariance, spread, call)
  if (name == "scaled") {
    sd <- check_scale_sd(spread$sd(), spread, call)
    names(sd) <- if (is.null(columns)) sprintf("column %d", seq_along(sd)) else columns
    return(list(name = "scaled", sd = sd,
                transform = function(A) A / rep(unname(sd), each = nrow(A))))
  }
  if (name == "euclidean") return(list(name = name, transform = identity))
  given <- !is.null(covariance)
  S <- if (given) check_covariance(covariance, k, call) else spread$cov()
  what <- if (given) "the covariance given" else spread$source
  R <- check_covariance_factor(S, what, given, spread, k, call)
  dimnames(S) <- list(columns, columns)
  list(name = name, covariance = S, source = what, W = backsolve(R, diag(k)),
       transform = function(A) {
         if (nrow(A) == 0L) return(A)
         Z <- t(backsolve(R, t(A), transpose = TRUE))
         colnames(Z) <- columns
         Z
       })
}

# The spread of nn_match(): the reference points, the rows of `X`.
reference_spread <- function(X, columns) {
  list(n = nrow(X), points = "reference points (rows of `X`)",
       sd = function() apply(X, 2L, stats::sd), cov = function() stats::cov(X),
       source = "the covariance of the reference points (stats::cov)",
       column = function(j) sprintf("column %d%s of `X`", j,
                                    if (is.null(columns)) "" else sprintf(" (\"%s\")", columns[j])))
}

# The spread of match_effect(): both groups, from their moments (the
# standard deviations) and an order-free covariance.
effect_spread <- function(X, moments) {
  k <- ncol(X)
  list(n = nrow(X), points = "units", sd = function() vapply(moments, pooled_sd, 0),
       cov = function() {
         centred <- sweep(X, 2L, apply(X, 2L, mean_exact))
         S <- matrix(0, k, k)
         for (a in seq_len(k)) for (b in seq_len(a))
           S[a, b] <- S[b, a] <- sum_exact(centred[, a] * centred[, b]) / (nrow(X) - 1)
         S
       },
       source = "the covariance of the covariates over both groups",
       column = function(j) sprintf("the covariate \"%s\"", colnames(X)[j]))
}

# The metric of match_effect() on the covariates X (`moments` their group
# moments), with `order`, the columns in the order of their names, in which
# the squares of a distance are summed.
effect_metric <- function(X, scale, distance, covariance, moments, call) {
  metric <- covariate_metric(scale, distance, covariance, ncol(X), colnames(X),
                             effect_spread(X, moments), call)
  metric$order <- order(colnames(X), method = "radix")
  metric
}

# The group rule, for the query rows of nn_match() and the treated units of
# match_effect(): the values of g (a factor's levels in use, else its sorted
# values), and the treated value, `treated` when given, else TRUE for a
# logical g, else the second of exactly two values (the second level, the
# larger value); NULL when g does not decide it.  `treated` is the indicator
# (NULL with the value), `shown` the first values in words.
treated_group <- function(g, treated = NULL) {
  values <- if (is.factor(g)) levels(droplevels(g)) else sort(unique(g[!is.na(g)]))
  shown <- paste(utils::head(values, 5L), collapse = ", ")
  if (length(values) > 5L) shown <- paste0(shown, ", ...")
  value <- if (!is.null(treated)) treated else if (is.logical(g)) TRUE else
    if (length(values) == 2L) values[2L]
  indicator <- if (!is.null(value) && is.atomic(value) && length(value) == 1L && !is.na(value)) {
    if (is.factor(g) || is.character(g)) as.character(g) == as.character(value) else g == value
  }
  list(values = values, shown = shown, value = value, treated = indicator)
}
