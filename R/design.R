# The data form of matching (query and reference rows of one data frame) and
# the distance matched on.

# The matching data of the data form: query points are the rows of `data`
# whose group is `treated`, the reference points all the others.  `formula`
# (group ~ columns) stands for `group` and `match_on`.
match_design <- function(formula, data, match_on, outcome, group, treated,
                         allow_nonfinite, call) {
  if (!is.data.frame(data))
    arg_error(sprintf("`data` must be a data frame, not %s.", describe(data)), call)
  if (!is.null(formula)) {
    if (!is.null(match_on) || !is.null(group))
      arg_error(paste("With a formula the group is its left-hand side and the matching",
                      "columns its right-hand side: leave out `match_on` and `group`."), call)
    if (length(formula) != 3L || length(all.vars(formula[[2L]])) != 1L)
      arg_error("The formula must have the group on its left, as in `am ~ wt + hp`.", call)
    group <- deparse(formula[[2L]])
    match_on <- attr(stats::terms(formula, data = data), "term.labels")
  }
  cols <- names(data)
  column_name <- function(v, name, single) {
    if (!is.character(v) || (single && length(v) != 1L) || length(v) < 1L || anyNA(v))
      arg_error(sprintf("`%s` must be %s of `data`, not %s.", name,
                        if (single) "the name of a column" else "names of columns",
                        describe(v)), call)
    missing_cols <- setdiff(v, cols)
    if (length(missing_cols))
      arg_error(sprintf("`%s`: `data` has no column \"%s\"%s.", name, missing_cols[1L],
                        if (is.null(formula)) "" else
                          " (the formula takes plain column names only)"), call)
    v
  }
  match_on <- column_name(match_on, "match_on", FALSE)
  if (anyDuplicated(match_on))
    arg_error(sprintf("`match_on` names column \"%s\" twice.",
                      match_on[anyDuplicated(match_on)]), call)
  group <- column_name(group, "group", TRUE)
  if (!is.null(outcome)) {
    outcome <- column_name(outcome, "outcome", TRUE)
    if (outcome == group)
      arg_error(sprintf("`outcome` and `group` must be different columns, not both \"%s\".",
                        group), call)
  }
  roles <- c(group = group, outcome = outcome)
  for (role in names(roles))
    if (roles[[role]] %in% match_on)
      arg_error(sprintf("The %s \"%s\" cannot be a matching column too%s.", role,
                        roles[[role]], if (is.null(formula)) "" else
                          sprintf(" (write `. - %s` to leave it out)", roles[[role]])), call)
  g <- data[[group]]
  if (!is.atomic(g) || !is.null(dim(g)) || anyNA(g))
    arg_error(sprintf("`data$%s` (the group) must be a vector without missing values.",
                      group), call)
  values <- if (is.factor(g)) levels(g) else sort(unique(g))
  shown <- paste(utils::head(values, 5L), collapse = ", ")
  if (length(values) > 5L) shown <- paste0(shown, ", ...")
  if (is.null(treated)) {
    if (is.logical(g)) {
      treated <- TRUE
    } else if (length(values) == 2L) {
      treated <- values[2L]
    } else if (length(values) < 2L) {
      arg_error(sprintf(paste("The group `data$%s` has a single value (%s): matching needs",
                              "query and reference rows."), group, shown), call)
    } else {
      arg_error(sprintf("`treated` must be given: the group `data$%s` has %d values (%s), not 2.",
                        group, length(values), shown), call)
    }
  }
  if (!is.atomic(treated) || length(treated) != 1L || is.na(treated))
    arg_error(sprintf("`treated` must be a single value of `data$%s`, not %s.", group,
                      describe(treated)), call)
  query <- g == treated
  if (!any(query))
    arg_error(sprintf("`treated` (%s) matches no row of `data$%s` (values %s).",
                      format(treated), group, shown), call)
  if (all(query))
    arg_error(sprintf("Every row of `data` has %s == %s: there are no reference rows.",
                      group, format(treated)), call)
  frame <- data[match_on]
  for (col in c(match_on, outcome))
    check_numeric_vector(data[[col]], paste0("data$", col), call,
                         allow_nonfinite = allow_nonfinite)
  y <- if (!is.null(outcome)) data[[outcome]]
  rn <- rownames(data)
  list(X0 = as.matrix(frame[query, , drop = FALSE]),
       X = as.matrix(frame[!query, , drop = FALSE]),
       Y = y[!query], Y0 = y[query], query_names = rn[query], reference_names = rn[!query],
       design = list(group = group, treated = treated, match_on = match_on,
                     outcome = outcome))
}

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
