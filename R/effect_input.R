# The inputs of match_effect(): the data form (a formula and a data frame)
# and the matrix form, both turned into the covariate matrix X, the outcome
# Y, the treatment indicator, the exact-matching cells and the adjustment
# variables.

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

effect_frame <- function(formula, data, treatment, treatment_label, exact, bias_adjust,
                         na.action, call, weights = NULL) {
  check_effect_formula(formula, call)
  check_data_frame(data, call)
  check_frame_treatment(treatment, data, call)
  tname <- if (is.character(treatment) && length(treatment) == 1L) treatment else treatment_label
  if (is.character(treatment) && length(treatment) == 1L) treatment <- data[[treatment]]
  # `outcome ~ .` stands for every other column but the treatment and the
  # exact-matching variables.
  if ("." %in% all.vars(formula[[3L]])) {
    others <- setdiff(names(data), c(tname, if (inherits(exact, "formula")) all.vars(exact)))
    formula <- stats::formula(stats::terms(formula, data = data[others]))
  }
  formulas <- list(formula = formula,
                   exact = if (!is.null(exact)) exact,
                   bias_adjust = if (inherits(bias_adjust, "formula")) bias_adjust)
  check_side_formulas(formulas[-1L], call)
  vars <- unique(unlist(lapply(formulas, all.vars)))
  vars <- setdiff(vars, ".")
  check_columns(vars, data, call)
  check_treatment_apart(tname, formula, call)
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
  check_outcome(y, deparse(formula[[2L]]), call)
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
  check_has_variables(M, what, call)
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
  X <- check_effect_X(X, call)
  n <- nrow(X)
  check_effect_Y_treatment(Y, treatment, n, call)
  A <- NULL
  if (is.matrix(bias_adjust) || is.data.frame(bias_adjust)) {
    A <- as.matrix(bias_adjust)
    check_rows_of_X(nrow(A) == n, "`bias_adjust` must have one row", call)
    if (is.null(colnames(A))) colnames(A) <- sprintf("a%d", seq_len(ncol(A)))
  } else if (check_flag(bias_adjust, "bias_adjust", call)) A <- X
  cells <- NULL
  if (!is.null(exact)) {
    cols <- if (is.data.frame(exact) || is.list(exact)) as.list(exact) else list(exact = exact)
    check_rows_of_X(all(lengths(cols) == n), "`exact` must have one value", call)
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
  check_finite_Y(Y[!drop], call)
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
