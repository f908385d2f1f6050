# The score a kernel match is made on: a numeric column or vector given by
# the user, or a propensity score estimated by logistic regression, on the
# probability or the logit scale.

# The propensity model: a logistic regression of the treatment on the
# design matrix M (no intercept column; one is added), fitted by glm.fit.
# Returns the coefficients, the fitted probabilities and the score of every
# unit on `scale`.  A model
# that separates the groups is refused: its fitted probabilities at 0 or 1
# would put the two groups apart, with no common support to match on.
propensity_fit <- function(M, treated, scale, call, start = NULL) {
  D <- cbind("(Intercept)" = 1, M)
  fit <- withCallingHandlers(
    stats::glm.fit(D, as.double(treated), family = stats::binomial(), start = start),
    warning = function(w) invokeRestart("muffleWarning"))
  p <- fit$fitted.values
  eps <- 10 * .Machine$double.eps
  edge <- p <= eps | p >= 1 - eps
  if (!is.null(call)) check_propensity_fit(fit, edge, eps, colnames(D), call)
  list(coefficients = fit$coefficients, fitted = p,
       score = if (scale == "logit") fit$linear.predictors else p)
}

# The score of each unit of an effect_frame() result, for matching on it:
# the propensity model is fitted with the units in one canonical order (by
# group, covariates, outcome and the model's own variables), so that the
# score is the same bits under a permutation of the rows.  The score's own
# variables must have no missing values among the units used.  An estimated
# score comes with its model (the design with its intercept and the fitted
# probabilities, in the order of the units) for the variance that allows
# for its estimation.
match_score <- function(req, scale, input, call) {
  scale <- check_score_scale(scale, req$kind, call)
  if (req$kind == "model") {
    M <- propensity_design(req, input, call)
    check_propensity_complete(M, call)
    o <- do.call(order, c(list(!input$treated), columns_of(input$X), list(input$Y),
                          columns_of(M), method = "radix"))
    s <- p <- double(length(o))
    model <- propensity_fit(M[o, , drop = FALSE], input$treated[o], scale, call)
    s[o] <- model$score
    p[o] <- model$fitted
    model <- list(D = cbind("(Intercept)" = 1, M), p = p)
    label <- sprintf("the propensity score of %s (%s scale)", propensity_terms(req, input$labels),
                     scale)
  } else {
    v <- if (req$kind == "column") as.double(input$data[[req$name]]) else req$values[input$rows]
    check_score_values(v, call)
    s <- given_score(v, scale, "`score`", call)
    label <- if (req$kind == "column") req$name else "the score given"
    model <- NULL
  }
  list(score = s, label = label, model = model)
}

# The propensity model's design matrix (without the intercept): that of its
# own formula, or the covariates of the effect's formula.
propensity_design <- function(req, input, call) {
  if (is.null(req$formula)) return(input$X[, coded_columns(input), drop = FALSE])
  M <- design_matrix(req$formula, input$data, "The propensity model", call, all_levels = FALSE)
  attr(M, "factors") <- NULL
  M
}

# Its right-hand side, in words.
propensity_terms <- function(req, labels) {
  if (is.null(req$formula)) return(paste(labels$covariates, collapse = " + "))
  paste(deparse(req$formula[[2L]], width.cutoff = 500L), collapse = " ")
}
