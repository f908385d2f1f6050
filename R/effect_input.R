# The inputs of match_effect(): the data form (a formula and a data frame)
# and the matrix form, both turned into the covariate matrix X, the outcome
# Y, the treatment indicator, the exact-matching cells and the adjustment
# variables.

# An estimand's name, in any case.
check_choice_exact <- function(v, name, choices, call) {
  if (identical(v, choices)) return(choices[1L])
  if (!is.character(v) || length(v) != 1L || is.na(v) || !(toupper(v) %in% choices))
    arg_error(sprintf("`%s` must be one of \"%s\", not %s.", name,
                      paste(choices, collapse = "\", \""), describe(v)), call)
  toupper(v)
}

# "fail" (refuse missing values, naming the column) or "omit" (drop the
# rows that have any); stats::na.fail and stats::na.omit stand for them.
check_na_action <- function(v, call) {
  if (is.function(v)) {
    if (identical(v, stats::na.fail)) return("fail")
    if (identical(v, stats::na.omit) || identical(v, stats::na.exclude)) return("omit")
    arg_error("`na.action` must be \"fail\", \"omit\", na.fail or na.omit.", call)
  }
  check_choice(v, "na.action", c("fail", "omit"), call)
}

# The treatment as a logical vector, by the group rule: TRUE, or the second
# level (of a factor) or second sorted value is the treated group.
treatment_indicator <- function(t, name, call) {
  if (!is.atomic(t) || !is.null(dim(t)))
    arg_error(sprintf("`%s` (the treatment) must be a vector, not %s.", name, describe(t)), call)
  rule <- treated_group(t)
  if (is.null(rule$value))
    arg_error(sprintf("The treatment `%s` must take exactly two values, not %d (%s).", name,
                      length(rule$values), rule$shown), call)
  list(treated = rule$treated, label = format(rule$value))
}

# Rows with missing values: refused with the column named, or dropped.
missing_rows <- function(columns, na.action, call) {
  bad <- Reduce(`|`, lapply(columns, function(v) {
    if (is.null(dim(v))) is.na(v) else rowSums(is.na(v)) > 0
  }), FALSE)
  if (any(bad) && na.action == "fail") {
    first <- names(columns)[vapply(columns, anyNA, TRUE)][1L]
    arg_error(sprintf(paste0("`%s` has %d missing value%s; remove them or give ",
                             "`na.action = \"omit\"` to drop those rows."), first,
                      sum(is.na(columns[[first]])),
                      if (sum(is.na(columns[[first]])) == 1L) "" else "s"), call)
  }
  bad
}

# The inputs of the data form restricted to the rows `rows` of `data`: the
# data, and the treatment, the score and the weights where they are given
# as vectors of one value per row.
subset_inputs <- function(rows, data, treatment, score, weights = NULL) {
  per_row <- function(v) is.atomic(v) && is.null(dim(v)) && length(v) == nrow(data) &&
    !(is.character(v) && length(v) == 1L)
  list(data = data[rows, , drop = FALSE],
       treatment = if (per_row(treatment)) treatment[rows] else treatment,
       score = if (per_row(score)) score[rows] else score,
       weights = if (per_row(weights)) weights[rows] else weights)
}

# Integer codes of the cells of the variables in `cols` (a list of vectors).
cell_codes <- function(cols) {
  if (!length(cols)) return(NULL)
  as.integer(interaction(lapply(cols, as.factor), drop = TRUE, lex.order = TRUE))
}

finite_matrix <- function(M, what, call) {
  if (!is.numeric(M))
    arg_error(sprintf("%s must be numeric.", what), call)
  bad <- which(!is.finite(M), arr.ind = TRUE)
  if (length(bad))
    arg_error(sprintf("%s: column \"%s\" has infinite values.", what,
                      colnames(M)[bad[1L, 2L]]), call)
  storage.mode(M) <- "double"
  M
}

effect_frame <- function(formula, data, treatment, treatment_label, exact, bias_adjust,
                         na.action, call, weights = NULL) {
  check_effect_formula(formula, call)
  check_data_frame(data, call)
  if (is.character(treatment) && length(treatment) == 1L) {
    if (!treatment %in% names(data))
      arg_error(sprintf("`treatment`: `data` has no column \"%s\".", treatment), call)
    tname <- treatment
    treatment <- data[[treatment]]
  } else {
    tname <- treatment_label
    if (length(treatment) != nrow(data))
      arg_error(sprintf(paste("`treatment` must be the name of a column of `data` or a vector",
                              "with one value per row (%d), not %s."), nrow(data),
                        describe(treatment)), call)
  }
  # `outcome ~ .` stands for every other column but the treatment and the
  # exact-matching variables.
  if ("." %in% all.vars(formula[[3L]])) {
    others <- setdiff(names(data), c(tname, if (inherits(exact, "formula")) all.vars(exact)))
    formula <- stats::formula(stats::terms(formula, data = data[others]))
  }
  formulas <- list(formula = formula,
                   exact = if (!is.null(exact)) exact,
                   bias_adjust = if (inherits(bias_adjust, "formula")) bias_adjust)
  for (f in names(formulas)[-1L]) if (!is.null(formulas[[f]]) && !inherits(formulas[[f]], "formula"))
    arg_error(sprintf("`%s` must be a one-sided formula such as ~ sex + region in the data form.",
                      f), call)
  vars <- unique(unlist(lapply(formulas, all.vars)))
  vars <- setdiff(vars, ".")
  missing_vars <- setdiff(vars, names(data))
  if (length(missing_vars))
    arg_error(sprintf("`data` has no column \"%s\".", missing_vars[1L]), call)
  if (tname %in% all.vars(formula))
    arg_error(sprintf("The treatment \"%s\" cannot be in the formula too.", tname), call)
  w <- weights_column(weights, data, nrow(data), call)
  columns <- c(stats::setNames(list(treatment), tname), as.list(data[vars]),
               if (!is.null(w)) list(weights = w))
  drop <- missing_rows(columns, na.action, call)
  omitted <- sum(drop)
  zero <- weight_rows(w, drop, treatment, call)
  drop <- zero$drop
  kept <- data[!drop, , drop = FALSE]
  tr <- treatment_indicator(treatment[!drop], tname, call)
  frame <- stats::model.frame(formula, kept, na.action = stats::na.pass)
  y <- stats::model.response(frame)
  if (!is.numeric(y) || !is.null(dim(y)))
    arg_error(sprintf("The outcome `%s` must be a numeric vector.", deparse(formula[[2L]])), call)
  if (any(!is.finite(y)))
    arg_error(sprintf("The outcome `%s` has infinite values.", deparse(formula[[2L]])), call)
  X <- design_matrix(formula, kept, "The covariates", call)
  factors <- attr(X, "factors")
  attr(X, "factors") <- NULL
  rownames(X) <- NULL
  A <- NULL
  if (inherits(bias_adjust, "formula")) {
    A <- design_matrix(bias_adjust, kept, "`bias_adjust`", call)
    attr(A, "factors") <- NULL
    rownames(A) <- NULL
  } else if (!identical(check_flag(bias_adjust, "bias_adjust", call), FALSE)) A <- X
  exact_names <- if (!is.null(exact)) all.vars(exact)
  rn <- if (.row_names_info(data) > 0L) rownames(data) else as.character(seq_len(nrow(data)))
  list(X = X, factors = factors, Y = as.double(y), treated = tr$treated, A = A,
       cells = cell_codes(as.list(kept[exact_names])), exact_names = exact_names,
       names = rn[!drop], rows = which(!drop), data = kept,
       weights = if (!is.null(w)) w[!drop], zero_weights = zero$zero,
       labels = list(outcome = deparse(formula[[2L]]), treatment = tname,
                     treated = tr$label, covariates = colnames(X), omitted = omitted))
}

# The model matrix of the right-hand side of `f`, without the intercept,
# with (all_levels) an indicator for every level of each factor (the levels
# in use), so that no level is a reference: a distance between levels is
# then the same under any reference level or order of the levels, and the
# balance table has a row a level.  Its attribute `factors` lists each such
# factor's columns.
design_matrix <- function(f, data, what, call, all_levels = TRUE) {
  tt <- stats::delete.response(stats::terms(f, data = data))
  mf <- stats::model.frame(tt, data, na.action = stats::na.pass)
  full <- NULL
  if (all_levels) {
    mf <- droplevels(mf)
    discrete <- names(mf)[vapply(mf, function(v) is.factor(v) || is.character(v) ||
                                   is.logical(v), TRUE)]
    full <- lapply(stats::setNames(discrete, discrete), function(v)
      stats::contrasts(as.factor(mf[[v]]), contrasts = FALSE))
  }
  M <- stats::model.matrix(tt, mf, contrasts.arg = if (length(full)) full)
  keep <- colnames(M) != "(Intercept)"
  term <- attr(M, "assign")[keep]
  M <- M[, keep, drop = FALSE]
  if (!ncol(M)) arg_error(sprintf("%s: the formula has no variables.", what), call)
  factors <- lapply(which(attr(tt, "term.labels") %in% names(full)), function(t) which(term == t))
  structure(finite_matrix(M, what, call), factors = factors[lengths(factors) > 1L])
}

# The columns of the covariates without the first level's indicator of each
# factor, for what needs them independent of the intercept: the covariance
# of the Mahalanobis distance (which no reference level changes) and a
# propensity model.
coded_columns <- function(input) {
  k <- ncol(input$X)
  if (!length(input$factors)) return(seq_len(k))
  setdiff(seq_len(k), vapply(input$factors, `[`, 0L, 1L))
}

effect_matrices <- function(X, Y, treatment, exact, bias_adjust, na.action, call,
                            weights = NULL) {
  if (is.data.frame(X)) X <- as.matrix(X)
  if (is.null(dim(X))) X <- matrix(X, ncol = 1L)
  if (!is.matrix(X) || !is.numeric(X))
    arg_error(sprintf("`X` must be a numeric matrix, not %s.", describe(X)), call)
  if (is.null(colnames(X))) colnames(X) <- sprintf("x%d", seq_len(ncol(X)))
  bad <- which(duplicated(colnames(X)) | is.na(colnames(X)) | !nzchar(colnames(X)))
  if (length(bad))
    arg_error(sprintf("`X` must have distinct, non-empty column names (or none): column %d is %s.",
                      bad[1L], describe(colnames(X)[bad[1L]])), call)
  n <- nrow(X)
  if (!is.numeric(Y) || !is.null(dim(Y)) || length(Y) != n)
    arg_error(sprintf("`Y` must be a numeric vector with one value per row of `X` (%d), not %s.",
                      n, describe(Y)), call)
  if (is.null(treatment) || length(treatment) != n)
    arg_error(sprintf("`treatment` must have one value per row of `X` (%d), not %s.", n,
                      describe(treatment)), call)
  A <- NULL
  if (is.matrix(bias_adjust) || is.data.frame(bias_adjust)) {
    A <- as.matrix(bias_adjust)
    if (nrow(A) != n) arg_error("`bias_adjust` must have one row per row of `X`.", call)
    if (is.null(colnames(A))) colnames(A) <- sprintf("a%d", seq_len(ncol(A)))
  } else if (check_flag(bias_adjust, "bias_adjust", call)) A <- X
  cells <- NULL
  if (!is.null(exact)) {
    cols <- if (is.data.frame(exact) || is.list(exact)) as.list(exact) else list(exact = exact)
    if (any(lengths(cols) != n))
      arg_error("`exact` must have one value per row of `X`.", call)
    cells <- cols
  }
  w <- weights_column(weights, NULL, n, call)
  columns <- c(list(treatment = treatment, Y = Y), as.list(as.data.frame(X)),
               if (!is.null(A)) list(bias_adjust = A), cells,
               if (!is.null(w)) list(weights = w))
  drop <- missing_rows(columns, na.action, call)
  omitted <- sum(drop)
  zero <- weight_rows(w, drop, treatment, call)
  drop <- zero$drop
  X <- finite_matrix(X[!drop, , drop = FALSE], "`X`", call)
  if (!is.null(A)) A <- finite_matrix(A[!drop, , drop = FALSE], "`bias_adjust`", call)
  if (any(!is.finite(Y[!drop]))) arg_error("`Y` has infinite values.", call)
  tr <- treatment_indicator(treatment[!drop], "treatment", call)
  rn <- rownames(X)
  if (anyDuplicated(rn)) rn <- NULL  # no names rather than names that mix units up
  rownames(X) <- NULL
  list(X = X, Y = as.double(Y[!drop]), treated = tr$treated, A = A,
       cells = if (!is.null(cells)) cell_codes(lapply(cells, `[`, !drop)),
       exact_names = if (!is.null(cells)) names(cells), names = rn,
       rows = which(!drop), weights = if (!is.null(w)) w[!drop], zero_weights = zero$zero,
       data = data.frame(X, check.names = FALSE, .y = Y[!drop], .treatment = treatment[!drop]),
       labels = list(outcome = "Y", treatment = "treatment", treated = tr$label,
                     covariates = colnames(X), omitted = omitted))
}
