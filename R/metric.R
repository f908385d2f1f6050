# The distance matched on: its checks and messages, for nn_match() and
# match_effect() alike.

# The distance to match on: Euclidean on the coordinates given (the rows pass
# unchanged), on the columns divided by the reference points' standard
# deviations, or Mahalanobis.  The Mahalanobis distance with covariance S =
# R'R (R the upper Cholesky factor) is the Euclidean distance between the
# rows x of the points mapped to x R^-1, which a triangular solve computes.
match_metric <- function(X, scale, distance, covariance, columns, call) {
  scale <- check_flag(scale, "scale", call)
  name <- check_choice(distance, "distance", c("euclidean", "mahalanobis"), call)
  column <- function(j) sprintf("column %d%s of `X`", j,
                                if (is.null(columns)) "" else sprintf(" (\"%s\")", columns[j]))
  if (name == "euclidean" && !is.null(covariance))
    arg_error("`covariance` is used only with `distance = \"mahalanobis\"`.", call)
  if (scale) {
    if (name == "mahalanobis")
      arg_error(paste("`scale = TRUE` has no effect on the Mahalanobis distance, which",
                      "does not depend on the scale of the columns: give one of them."), call)
    if (nrow(X) < 2L)
      arg_error("`scale = TRUE` needs at least two reference points (rows of `X`).", call)
    sd <- apply(X, 2L, stats::sd)
    bad <- which(!(sd > 0))
    if (length(bad))
      arg_error(sprintf("`scale = TRUE`: %s has standard deviation %s, so it cannot be standardised.",
                        column(bad[1L]), format(sd[bad[1L]])), call)
    names(sd) <- if (is.null(columns)) sprintf("column %d", seq_along(sd)) else columns
    return(list(name = "scaled", sd = sd,
                transform = function(A) A / rep(unname(sd), each = nrow(A))))
  }
  if (name == "euclidean") return(list(name = name, transform = identity))
  k <- ncol(X)
  if (is.null(covariance)) {
    S <- stats::cov(X)
    what <- "the covariance of the reference points (stats::cov)"
  } else {
    S <- check_numeric_matrix(covariance, "covariance", call)
    if (nrow(S) != k || ncol(S) != k)
      arg_error(sprintf("`covariance` must be a %d x %d matrix, not %d x %d.", k, k,
                        nrow(S), ncol(S)), call)
    if (!isSymmetric(S))
      arg_error("`covariance` must be symmetric.", call)
    what <- "the covariance given"
  }
  if (anyNA(S))
    arg_error(paste("`distance = \"mahalanobis\"`: the covariance of the reference points is",
                    "NaN (they have missing or infinite coordinates); give `covariance`."), call)
  R <- tryCatch(chol(S), error = function(e) NULL)
  if (is.null(R) || rcond(R, triangular = TRUE) < .Machine$double.eps)
    arg_error(sprintf(paste0("`distance = \"mahalanobis\"`: %s is singular or not positive ",
                             "definite%s."), if (is.null(covariance)) what else "`covariance`",
                      if (is.null(covariance)) sprintf(
                        " (%d reference points in %d dimensions); give `covariance`",
                        nrow(X), k) else ""), call)
  dimnames(S) <- list(columns, columns)
  list(name = name, covariance = S, source = what,
       transform = function(A) {
         if (nrow(A) == 0L) return(A)
         t(backsolve(R, t(A), transpose = TRUE))
       })
}

# The coordinates every match is measured on, the same for both directions
# and for the within-group matches: the covariates divided by their standard
# deviations over both groups (scale), as given, or mapped by the inverse
# Cholesky factor of a covariance (Mahalanobis: the covariance over both
# groups unless given).  sd_all (the standard deviations over both groups)
# is the unit of a caliper in standard deviations; sd_groups the within-group
# ones of the balance table.
effect_metric <- function(X, scale, distance, covariance, conflict, moments, call) {
  if (!is.null(conflict))
    arg_error(paste("`scale = TRUE` has no effect on the Mahalanobis distance, which does",
                    "not depend on the scale of the covariates: give one of them."), call)
  columns <- colnames(X)
  sd_all <- vapply(moments, pooled_sd, 0)
  if (distance == "euclidean" && !is.null(covariance))
    arg_error("`covariance` is used only with `distance = \"mahalanobis\"`.", call)
  if (distance == "euclidean") {
    if (!scale) return(list(name = "euclidean", sd_all = sd_all, transform = identity))
    bad <- which(!(sd_all > 0))
    if (length(bad))
      arg_error(sprintf(paste("`scale = TRUE`: the covariate \"%s\" is constant, so it cannot be",
                              "standardised."), columns[bad[1L]]), call)
    return(list(name = "scaled", sd = sd_all, sd_all = sd_all,
                transform = function(A) A / rep(unname(sd_all), each = nrow(A))))
  }
  k <- ncol(X)
  if (is.null(covariance)) {
    centred <- sweep(X, 2L, apply(X, 2L, mean_exact))
    S <- matrix(0, k, k)
    for (a in seq_len(k)) for (b in seq_len(a))
      S[a, b] <- S[b, a] <- sum_exact(centred[, a] * centred[, b]) / (nrow(X) - 1)
    source <- "the covariance of the covariates over both groups"
  } else {
    S <- check_numeric_matrix(covariance, "covariance", call)
    if (nrow(S) != k || ncol(S) != k || !isSymmetric(unname(S)))
      arg_error(sprintf("`covariance` must be a symmetric %d x %d matrix.", k, k), call)
    source <- "the covariance given"
  }
  R <- tryCatch(chol(S), error = function(e) NULL)
  if (is.null(R) || rcond(R, triangular = TRUE) < .Machine$double.eps)
    arg_error(sprintf("`distance = \"mahalanobis\"`: %s is singular or not positive definite.",
                      source), call)
  dimnames(S) <- list(columns, columns)
  list(name = "mahalanobis", covariance = S, source = source, sd_all = sd_all,
       transform = function(A) {
         Z <- t(backsolve(R, t(A), transpose = TRUE))
         colnames(Z) <- columns
         Z
       })
}
